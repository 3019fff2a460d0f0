/*
 * Sits between the network layer and the command processor (SCBody). Static callbacks receive the
 * Query as the user pointer and forward to member functions. A new connection gets the banner and
 * the welcome text, an entry in m_ClientMap keyed by its id, and a "dummy_connectionestablished"
 * packet. Received chunks lose their CRs and telnet negotiation, are added to the connection's
 * pending input and are cut into QueryPacket lines; this pauses while the poller reports its
 * output queue full and resumes in onDrained. Closing has two flags: m_Closing, set by the one
 * final error line, and m_Removed, set with the one "dummy_connectionlost" packet. Housekeeping
 * erases removed entries and removes idle ones.
 */
#include "query.h"

#include <algorithm>
#include <cstring>

#include "clock.h"
#include "command_builder.h"
#include "plugin_interface.h"
#include "plugin_state.h"

namespace {

// Sent raw, before any processor output. Its line end has the same LF CR order as kLineEnd.
const char kBanner[] = "VXM Client\n\r";
const char kWelcome[] =
    "Welcome to the Voxmere 3 Telquery interface, type \"help\" for a list of commands and \"help <command>\" for "
    "information on a specific command.\n\r"
    "Use the \"auth\" command to authenticate yourself. See \"help auth\" for details.\n\r";

}  // namespace

Query::Query(SCBody* body, NetWorking::ErrorCallback errorCallback)
    : m_Body(body), m_Network(new NetWorking(errorCallback, &Query::logNetworkLine)) {}

void Query::logNetworkLine(const std::string& text, int level) { telquery::logLine(text, level); }

// The network is stopped before the table is cleared, so no callback can reach an entry while it
// is being destroyed.
Query::~Query() {
    m_ShuttingDown = true;
    stopNetwork();
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_ClientMap.clear();
}

void Query::stopNetwork() {
    m_ShuttingDown = true;
    // Cleared before the network is reset: deliver and deliverLine return at once on a null body,
    // so a callback still running hands nothing on.
    m_Body = nullptr;
    m_Network.reset();
}

size_t Query::clientCount() {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return m_ClientMap.size();
}

uint32_t Query::newestClientId() {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    // The map is ordered by id, so rbegin is the highest id; the result is 0 when the table is
    // empty.
    return m_ClientMap.empty() ? 0 : m_ClientMap.rbegin()->first;
}

std::string Query::errorLine(uint32_t code, const std::string& extra) {
    CommandBuilder line(StringRef("error"));
    // The code is narrowed to 16 bits for the id field.
    line.addUInt16("id", static_cast<uint16_t>(code));
    std::string msg = telquery::hostErrorText(code);
    line.addEscaped("msg", StringRef(msg));
    if (!extra.empty()) line.addEscaped("extra_msg", StringRef(extra));
    return line.toString();
}

uint32_t Query::startListening(const std::vector<std::string>& addresses) {
    NetWorkingCallbacks callbacks;
    callbacks.data = &Query::onDataCallback;
    callbacks.newConnection = &Query::onNewConnectionCallback;
    callbacks.lost = &Query::onConnectionLostCallback;
    callbacks.drained = &Query::onDrainedCallback;
    for (const std::string& address : addresses) {
        telquery_net::SocketHandle handle =
            m_Network ? m_Network->createListener(callbacks, this, address) : telquery_net::kInvalidSocket;
        if (handle == telquery_net::kInvalidSocket) {
            telquery::logLine("bind failed on " + address + ":" + std::to_string(telquery_helpers::listenPort()), 1);
            return ERR_LISTEN_FAILED;
        }
        uint16_t port = telquery_net::localPort(handle);
        telquery::logLine(
            "listening on " + address + ":" + std::to_string(port ? port : telquery_helpers::listenPort()), 4);
    }
    return ERR_OK;
}

QueryClientPtr Query::findClient(uint32_t id) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    auto found = m_ClientMap.find(id);
    // Returns a shared_ptr copy, so the entry stays valid for the caller even if housekeeping
    // erases it meanwhile.
    return found == m_ClientMap.end() ? nullptr : found->second;
}

void Query::deliver(const char* text, uint32_t clientId) {
    SCBody* body = m_Body.load();
    if (!body) return;
    // By the SCBody contract, onPacket takes ownership of the packet.
    QueryPacket* packet = new QueryPacket;
    packet->text = text;
    packet->clientId = clientId;
    body->onPacket(packet);
}

void Query::deliverLine(const char* line, size_t length, QueryClient& client) {
    SCBody* body = m_Body.load();
    if (!body) return;
    QueryPacket* packet = new QueryPacket;
    packet->text.assign(line, length);
    packet->clientId = client.m_ClientId;
    body->onPacket(packet);
}

// --- network callbacks -------------------------------------------------------------------------

void Query::onDataCallback(char* buffer, int32_t length, uint32_t id, const PeerAddress&, void* user) {
    static_cast<Query*>(user)->onData(id, buffer, length);
}

bool Query::onNewConnectionCallback(uint32_t id, const PeerAddress&, void* user, NetWorkingPollTCPSelect* poller) {
    return static_cast<Query*>(user)->onNewConnection(id, poller);
}

void Query::onConnectionLostCallback(uint32_t id, const PeerAddress&, void* user) {
    static_cast<Query*>(user)->onConnectionLost(id);
}

void Query::onDrainedCallback(uint32_t id, const PeerAddress&, void* user) { static_cast<Query*>(user)->onDrained(id); }

bool Query::onNewConnection(uint32_t id, NetWorkingPollTCPSelect* poller) {
    if (m_ShuttingDown) {
        rejectConnection(id, poller, ERR_SHUTTING_DOWN, std::string());
        return false;
    }
    // The banner and welcome are sent before the limit check, so a refused peer sees them and then
    // the error line.
    poller->send(std::string(kBanner, sizeof(kBanner) - 1), id);
    poller->send(std::string(kWelcome, sizeof(kWelcome) - 1), id);
    QueryClientPtr client;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        // Entries marked removed count until housekeeping erases them. With 201 entries, the next
        // connection is refused with ERR_TOO_MANY_CLIENTS.
        if (m_ClientMap.size() >= kMaxClients) {
            client = nullptr;
        } else {
            client = std::make_shared<QueryClient>(id, poller, telquery_helpers::nowSeconds());
            m_ClientMap[id] = client;
        }
    }
    if (!client) {
        rejectConnection(id, poller, ERR_TOO_MANY_CLIENTS, std::string());
        return false;
    }
    // The connection's lock is held while the establish packet is handed on, which serialises it
    // with handOverLines for this connection.
    std::lock_guard<std::recursive_mutex> clientLock(client->m_Mutex);
    deliver("dummy_connectionestablished", id);
    return true;
}

void Query::rejectConnection(uint32_t id, NetWorkingPollTCPSelect* poller, uint32_t code, const std::string& extra) {
    poller->send(errorLine(code, extra), id);
    poller->closeConnection(id);
}

void Query::onData(uint32_t id, char* buffer, int32_t length) {
    // Takes ownership of the new[] buffer at once, so every early return frees it.
    std::unique_ptr<char[]> owned(buffer);
    QueryClientPtr client = findClient(id);
    if (!client) return;
    if (m_ShuttingDown) {
        sendErrorAndCloseConnection(id, ERR_SHUTTING_DOWN, std::string());
        return;
    }
    if (client->m_Removed || client->m_Closing) return;
    char* data = owned.get();
    size_t size = length > 0 ? static_cast<size_t>(length) : 0;
    // A chunk with a NUL is not text at all.
    if (std::memchr(data, '\0', size)) return;
    // In place: every CR goes, then telnet negotiation (0xFF and the two chars after it, as far as
    // this chunk goes) from what is left.
    size_t kept = 0;
    // Counts the chars still to drop after 0xFF. CRs are skipped before this count and use none of
    // it. Example: "a\xFF\xFB\x01b" keeps "ab".
    int negotiation = 0;
    for (size_t i = 0; i < size; ++i) {
        char c = data[i];
        if (c == '\r') continue;
        if (negotiation > 0) {
            --negotiation;
            continue;
        }
        if (c == '\xFF') {
            negotiation = 2;
            continue;
        }
        data[kept++] = c;
    }
    size = kept;
    // A chunk made only of CRs and negotiation is not counted as activity.
    if (size == 0) return;

    std::lock_guard<std::recursive_mutex> clientLock(client->m_Mutex);
    client->m_LastActivity = telquery_helpers::nowSeconds();
    // Checked again under the connection's lock, because it may have been closed or removed since
    // the check without the lock.
    if (client->m_Removed || client->m_Closing) {
        client->m_PendingInput.clear();
        return;
    }
    client->m_PendingInput.append(data, size);
    const size_t pendingSize = client->m_PendingInput.size();
    // Raises the peak only when this connection's pending input is larger. On failure
    // compare_exchange_weak reloads peak, so the loop ends once peak is at least pendingSize.
    size_t peak = m_PeakPendingInput.load();
    while (pendingSize > peak && !m_PeakPendingInput.compare_exchange_weak(peak, pendingSize)) {
    }
    handOverLines(*client);
}

void Query::onDrained(uint32_t id) {
    QueryClientPtr client = findClient(id);
    if (!client || m_ShuttingDown) return;
    std::lock_guard<std::recursive_mutex> clientLock(client->m_Mutex);
    // Its kept requests move again: that is activity as much as a new chunk is, so a peer that
    // reads its answers slowly is not taken for idle.
    client->m_LastActivity = telquery_helpers::nowSeconds();
    handOverLines(*client);
}

void Query::handOverLines(QueryClient& client) {
    std::string& pending = client.m_PendingInput;
    size_t lineStart = 0;
    // Starts past the bytes already known to hold no LF.
    size_t searchFrom = client.m_PendingScanned;
    bool held = false;
    for (;;) {
        if (client.m_Removed || client.m_Closing) {
            pending.clear();
            client.m_PendingScanned = 0;
            return;
        }
        size_t lf = pending.find('\n', searchFrom);
        if (lf == std::string::npos) break;
        // An empty line (an LF right after the previous one) is dropped without a packet.
        if (lf > lineStart) {
            // Backpressure per request: once its answers fill the queue, this line and the rest wait.
            if (client.m_Poller->holdInputWhileFull(client.m_ClientId)) {
                held = true;
                break;
            }
            deliverLine(pending.data() + lineStart, lf - lineStart, client);
        }
        // Delivered lines are erased in one step after the loop, not line by line.
        lineStart = searchFrom = lf + 1;
    }
    pending.erase(0, lineStart);
    // When held, the pending input starts with a kept line that has an LF, so scanning must start
    // again at 0. Otherwise the whole remainder has no LF.
    client.m_PendingScanned = held ? 0 : pending.size();
    // Kept lines waiting on backpressure do not trip the limit; only a remainder without an LF
    // does. For example, 1048577 such bytes end the connection with ERR_PARAM_INVALID.
    if (!held && pending.size() > kMaxPendingInput) {
        pending.clear();
        pending.shrink_to_fit();
        client.m_PendingScanned = 0;
        if (closeWithFinalLine(client, ERR_PARAM_INVALID, std::string())) markRemoved(client);
    }
}

void Query::receive(uint32_t clientId, const char* data, int32_t length) {
    // At least one byte, so a zero or negative length still yields a buffer for onData to free;
    // onData treats a non-positive length as 0.
    char* buffer = new char[length > 0 ? length : 1];
    std::memcpy(buffer, data, static_cast<size_t>(length > 0 ? length : 0));
    onData(clientId, buffer, length);
}

void Query::onConnectionLost(uint32_t id) {
    onRemoveConnection(id);
    housekeeping();
}

// --- operations for the processor --------------------------------------------------------------

void Query::packetSend(uint32_t clientId, std::string&& text) {
    QueryClientPtr client = findClient(clientId);
    if (!client) {
        telquery::logLine("packetSend called with an invalid socketID:" + std::to_string(clientId), 1);
        return;
    }
    // After the final line nothing more is sent.
    if (client->m_Closing) return;
    text += kLineEnd;
    client->m_Poller->send(std::move(text), client->m_ClientId);
}

void Query::sendErrorAndCloseConnection(uint32_t clientId, uint32_t code, const std::string& extra) {
    QueryClientPtr client = findClient(clientId);
    if (!client) {
        telquery::logLine("sendErrorAndCloseConnection called with an invalid socketID:" + std::to_string(clientId), 1);
        return;
    }
    closeWithFinalLine(*client, code, extra);
}

bool Query::closeWithFinalLine(QueryClient& client, uint32_t code, const std::string& extra) {
    // Its first closing line is its last line.
    if (client.m_Closing.exchange(true)) return false;
    client.m_Poller->send(errorLine(code, extra), client.m_ClientId);
    client.m_Poller->closeConnection(client.m_ClientId);
    return true;
}

void Query::markRemoved(QueryClient& client) {
    // Its place in the table is free at the next housekeeping pass.
    if (!client.m_Removed.exchange(true)) deliver("dummy_connectionlost", client.m_ClientId);
}

void Query::sendErrorAndRemoveConnection(uint32_t clientId, const std::string& extra) {
    QueryClientPtr client = findClient(clientId);
    if (!client) {
        telquery::logLine("sendErrorAndRemoveConnection called with an invalid socketID:" + std::to_string(clientId),
                          1);
        return;
    }
    // The lock makes the final line and the removal one step with respect to this connection's
    // line handover.
    std::lock_guard<std::recursive_mutex> clientLock(client->m_Mutex);
    // The final line and the close are asked for before the entry is marked removed: from then on a
    // housekeeping pass (on any thread, even inside the processor's handling of the loss) may erase
    // the entry, and a later lookup would find nothing to send to or close.
    if (closeWithFinalLine(*client, ERR_OK, extra)) markRemoved(*client);
}

void Query::onRemoveConnection(uint32_t id) {
    QueryClientPtr client = findClient(id);
    if (!client) {
        telquery::logLine("onRemoveConnection called with an invalid clientSocketID: " + std::to_string(id), 1);
        return;
    }
    {
        // Under the connection's own lock: no line of it reaches the processor after this, and what
        // it kept goes now rather than when housekeeping erases the entry.
        std::lock_guard<std::recursive_mutex> clientLock(client->m_Mutex);
        // Swapping with an empty string releases the capacity, which clear would keep.
        std::string().swap(client->m_PendingInput);
        client->m_PendingScanned = 0;
        bool wasRemoved = client->m_Removed.exchange(true);
        // During shutdown the entry is marked removed without telling the processor.
        if (!wasRemoved && !m_ShuttingDown) deliver("dummy_connectionlost", id);
    }
    // The close is requested after the connection's lock is released.
    client->m_Poller->closeConnection(id);
}

bool Query::housekeeping() {
    int64_t now = telquery_helpers::nowSeconds();
    std::vector<uint32_t> idle;
    {
        // try_to_lock skips the pass and returns false rather than waiting for another thread. The
        // mutex is recursive, so a thread that already holds it still gets it.
        std::unique_lock<std::recursive_mutex> lock(m_Mutex, std::try_to_lock);
        if (!lock.owns_lock()) return false;
        for (auto it = m_ClientMap.begin(); it != m_ClientMap.end();) {
            QueryClient& client = *it->second;
            int64_t last = client.m_LastActivity.load();
            if (client.m_Removed) {
                // A removed entry stays for at least one second after its last activity: with last
                // = 100 it is erased once now is 101 or later.
                if (now >= last + 1) {
                    it = m_ClientMap.erase(it);
                    continue;
                }
            } else if (now >= last + kIdleSeconds) {
                idle.push_back(it->first);
            }
            ++it;
        }
    }
    // Run after the table lock is released, so each connection's lock is taken without the table
    // lock held.
    for (uint32_t id : idle) onRemoveConnection(id);
    // Only counts passes that got the lock and ran.
    ++m_HousekeepingPasses;
    return true;
}
