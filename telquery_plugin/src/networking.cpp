#include "networking.h"

#include <chrono>
#include <thread>

#include "clock.h"

namespace telquery_helpers {
namespace {
std::atomic<uint16_t> g_listenPort{kDefaultListenPort};
std::atomic<uint16_t> g_lastBoundPort{0};
}  // namespace
void setListenPort(uint16_t port) { g_listenPort.store(port); }
uint16_t listenPort() { return g_listenPort.load(); }
uint16_t lastBoundPort() { return g_lastBoundPort.load(); }
static void noteBoundPort(uint16_t port) { g_lastBoundPort.store(port); }
}  // namespace telquery_helpers

namespace {

constexpr size_t kReceiveSize = 1500;
constexpr int64_t kClosedKeepSeconds = 10;

// Connection ids are unique over all pollers and never given twice.
std::mutex g_lastIdMutex;
uint32_t g_lastId = 0;

uint32_t nextConnectionId() {
    std::lock_guard<std::mutex> lock(g_lastIdMutex);
    return ++g_lastId;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// NetWorking

NetWorking::NetWorking(ErrorCallback errorCallback) : m_ErrorCallback(errorCallback) {
    int error = 0;
    if (!telquery_net::startup(error)) {
        reportError("WSAStartup throw: " + socketErrorText(error));
        return;
    }
    m_Started = true;
    for (int i = 0; i < kPollerCount; ++i)
        m_Pollers.emplace_back(new NetWorkingPollTCPSelect(this));
    m_ListenThread.reset(new telquery_helpers::ThreadSpawn<NetWorking>(this, &NetWorking::listenThread));
}

NetWorking::~NetWorking() {
    m_Stop = true;
    m_ListenThread.reset();
    for (auto& poller : m_Pollers)
        poller->stop();
    m_Pollers.clear();
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        for (auto& entry : m_Listeners)
            telquery_net::closeSocket(entry.second->socket);
        m_Listeners.clear();
    }
    if (m_Started)
        telquery_net::cleanup();
}

void NetWorking::reportError(const std::string& text) {
    if (m_ErrorCallback)
        m_ErrorCallback(text);
}

telquery_net::SocketHandle NetWorking::createListener(const NetWorkingCallbacks& callbacks, void* user, const std::string& address) {
    using namespace telquery_net;
    if (!m_Started) {
        reportError("socket throw: " + socketErrorText(0));
        return kInvalidSocket;
    }
    SocketHandle s = openTcpSocket();
    if (s == kInvalidSocket) {
        reportError("socket throw: " + socketErrorText(lastError()));
        return kInvalidSocket;
    }
    uint32_t ip = 0;
    if (!parseIPv4(address, ip)) {
        reportError("bind convert throw: " + socketErrorText(lastError()));
        closeSocket(s);
        return kInvalidSocket;
    }
    if (!setAddressReuse(s))
        reportError("setSocketReUseAddr throw: " + socketErrorText(lastError()));
    if (!bindIPv4(s, ip, telquery_helpers::listenPort())) {
        reportError("bind throw: " + socketErrorText(lastError()));
        closeSocket(s);
        return kInvalidSocket;
    }
    if (!setNonBlocking(s))
        reportError("setSocketNoneBlocking throw: " + socketErrorText(lastError()));
    if (!setReceiveBuffer(s, kReceiveBufferBytes))
        reportError("setSocketReceiveBuffer throw: " + socketErrorText(lastError()));
    if (!setDontFragment(s))
        reportError("setsockopt() set IP_DONTFRAGMENT throw: " + socketErrorText(lastError()));
    if (!listenOn(s)) {
        reportError("listen throw: " + socketErrorText(lastError()));
        closeSocket(s);
        return kInvalidSocket;
    }
    telquery_helpers::noteBoundPort(localPort(s));
    auto record = std::make_shared<SocketRecord>();
    record->socket = s;
    record->callbacks = callbacks;
    record->user = user;
    record->connectionId = static_cast<uint32_t>(s);
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_Listeners[s] = record;
    return s;
}

NetWorkingPollTCPSelect* NetWorking::choosePoller() {
    NetWorkingPollTCPSelect* candidate = m_Pollers.front().get();
    size_t minimum = 65535;
    for (auto& poller : m_Pollers) {
        size_t count = poller->socketCount();
        if (count < minimum) {
            minimum = count;
            candidate = poller.get();
        }
    }
    return candidate;
}

void NetWorking::listenThread() {
    using namespace telquery_net;
    while (!m_Stop) {
        std::vector<WaitEntry> entries;
        {
            std::lock_guard<std::recursive_mutex> lock(m_Mutex);
            for (auto& entry : m_Listeners) {
                if (entries.size() >= kMaxWaitSockets)
                    break;
                WaitEntry w;
                w.socket = entry.first;
                w.wantRead = true;
                entries.push_back(w);
            }
        }
        if (entries.empty()) {
            sleepMs(10);
            continue;
        }
        int ready = waitSockets(entries, kWaitMs);
        if (ready == 0)
            continue;
        if (ready < 0) {
            int error = lastError();
            if (!isInterrupted(error)) {
                reportError("listen select throw: " + socketErrorText(error));
                sleepMs(20);
            }
            continue;
        }
        struct Accepted {
            SocketRecordPtr record;
            NetWorkingPollTCPSelect* poller;
        };
        std::vector<Accepted> accepted;
        bool acceptFailed = false;
        {
            std::lock_guard<std::recursive_mutex> lock(m_Mutex);
            for (const WaitEntry& w : entries) {
                auto found = m_Listeners.find(w.socket);
                if (found == m_Listeners.end())
                    continue;
                if (w.failed && !w.readable)
                    reportError("listener socket error");
                if (!w.readable)
                    continue;
                PeerAddress peer;
                SocketHandle s = acceptFrom(w.socket, peer);
                if (s == kInvalidSocket) {
                    int error = lastError();
                    if (!isWouldBlock(error) && !isInterrupted(error)) {
                        reportError("accept throw: " + socketErrorText(error));
                        acceptFailed = true;
                    }
                    continue;
                }
                if (!setNonBlocking(s))
                    reportError("setSocketNoneBlocking throw: " + socketErrorText(lastError()));
                if (!setReceiveBuffer(s, kReceiveBufferBytes))
                    reportError("setSocketReceiveBuffer throw: " + socketErrorText(lastError()));
                setOobInline(s);
                auto record = std::make_shared<SocketRecord>();
                record->socket = s;
                record->peer = peer;
                record->callbacks = found->second->callbacks;
                record->user = found->second->user;
                NetWorkingPollTCPSelect* poller = choosePoller();
                poller->addSocket(record);
                accepted.push_back({record, poller});
            }
        }
        // The owner hears of the connection before its poller watches it, so nothing of it can
        // arrive before the owner knows it.
        for (Accepted& a : accepted) {
            if (a.record->callbacks.newConnection)
                a.record->callbacks.newConnection(a.record->connectionId, a.record->peer, a.record->user, a.poller);
            a.poller->markAnnounced(a.record);
        }
        // Out of descriptors: give the system a moment instead of spinning on the pending accept.
        if (acceptFailed)
            sleepMs(20);
    }
}

// ---------------------------------------------------------------------------------------------
// NetWorkingPollTCPSelect

NetWorkingPollTCPSelect::NetWorkingPollTCPSelect(NetWorking* owner) : m_Owner(owner) {
    m_Thread.reset(new telquery_helpers::ThreadSpawn<NetWorkingPollTCPSelect>(this, &NetWorkingPollTCPSelect::pollThread));
}

NetWorkingPollTCPSelect::~NetWorkingPollTCPSelect() { stop(); }

void NetWorkingPollTCPSelect::stop() {
    m_Stop = true;
    m_Thread.reset();
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    for (auto& entry : m_Sockets) {
        telquery_net::closeSocket(entry.second->socket);
        entry.second->socket = telquery_net::kInvalidSocket;
        entry.second->sendQueue.clear();
        entry.second->queuedBytes = 0;
    }
    m_Sockets.clear();
    m_Closed.clear();
}

void NetWorkingPollTCPSelect::reportError(const std::string& text) {
    if (m_Owner)
        m_Owner->reportError(text);
}

size_t NetWorkingPollTCPSelect::socketCount() {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return m_Sockets.size();
}

void NetWorkingPollTCPSelect::addSocket(const SocketRecordPtr& record) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    record->connectionId = nextConnectionId();
    record->announced = false;
    m_Sockets[record->connectionId] = record;
}

void NetWorkingPollTCPSelect::markAnnounced(const SocketRecordPtr& record) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    record->announced = true;
}

void NetWorkingPollTCPSelect::send(char* buffer, uint32_t length, uint32_t connectionId) {
    std::unique_ptr<char[]> owned(buffer);
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    auto found = m_Sockets.find(connectionId);
    if (found == m_Sockets.end())
        return;
    SocketRecord& record = *found->second;
    // A closing connection's last line stays its last; a lost one gets nothing more.
    if (record.closedByRequest || record.overflowed || record.socket == telquery_net::kInvalidSocket)
        return;
    if (length == 0)
        return;
    auto enqueue = [&record](std::unique_ptr<char[]> data, uint32_t size) {
        if (record.queuedBytes + size > kMaxQueuedBytes) {
            record.overflowed = true;
            record.sendQueue.clear();
            record.queuedBytes = 0;
            return;
        }
        record.queuedBytes += size;
        record.sendQueue.push_back({std::move(data), size});
    };
    if (!record.sendQueue.empty()) {
        enqueue(std::move(owned), length);
        return;
    }
    int sent = telquery_net::sendBytes(record.socket, owned.get(), static_cast<int>(length));
    if (sent == static_cast<int>(length))
        return;
    uint32_t taken = 0;
    if (sent < 0) {
        int error = telquery_net::lastError();
        if (!telquery_net::isWouldBlock(error) && !telquery_net::isInterrupted(error)) {
            reportError("ERROR: while tcp send errorCode: " + std::to_string(error) + ", errorMsg: " + NetWorking::socketErrorText(error));
            return;
        }
    } else {
        taken = static_cast<uint32_t>(sent);
    }
    uint32_t rest = length - taken;
    std::unique_ptr<char[]> copy(new char[rest]);
    std::copy(owned.get() + taken, owned.get() + length, copy.get());
    enqueue(std::move(copy), rest);
}

void NetWorkingPollTCPSelect::resend(const SocketRecordPtr& recordPtr) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    SocketRecord& record = *recordPtr;
    if (record.socket == telquery_net::kInvalidSocket || record.sendQueue.empty())
        return;
    SocketRecord::Buffer& head = record.sendQueue.front();
    int sent = telquery_net::sendBytes(record.socket, head.data.get(), static_cast<int>(head.length));
    bool dropHead = false;
    if (sent == static_cast<int>(head.length)) {
        dropHead = true;
    } else if (sent < 0) {
        int error = telquery_net::lastError();
        if (!telquery_net::isWouldBlock(error) && !telquery_net::isInterrupted(error)) {
            reportError("ERROR: while tcp_resend send errorCode: " + std::to_string(error) + ", errorMsg: " + NetWorking::socketErrorText(error));
            dropHead = true;
        }
    } else {
        uint32_t taken = static_cast<uint32_t>(sent);
        uint32_t rest = head.length - taken;
        std::unique_ptr<char[]> copy(new char[rest]);
        std::copy(head.data.get() + taken, head.data.get() + head.length, copy.get());
        head.data = std::move(copy);
        head.length = rest;
        record.queuedBytes -= taken;
    }
    if (dropHead) {
        record.queuedBytes -= head.length;
        record.sendQueue.pop_front();
        if (record.sendQueue.empty() && record.closeAfterDrain)
            closeSocket(recordPtr);
    }
}

void NetWorkingPollTCPSelect::closeConnection(uint32_t connectionId) {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    auto found = m_Sockets.find(connectionId);
    if (found == m_Sockets.end())
        return;
    SocketRecordPtr record = found->second;
    record->closedByRequest = true;
    if (!record->sendQueue.empty()) {
        record->closeAfterDrain = true;
        record->drainDeadline = telquery_helpers::nowSeconds() + kMaxDrainSeconds;
    } else {
        closeSocket(record);
    }
}

void NetWorkingPollTCPSelect::closeSocket(const SocketRecordPtr& record) {
    bool callLost = false;
    PeerAddress peer;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        if (record->socket == telquery_net::kInvalidSocket)
            return;
        telquery_net::closeSocket(record->socket);
        record->socket = telquery_net::kInvalidSocket;
        record->sendQueue.clear();
        record->queuedBytes = 0;
        record->closeTime = telquery_helpers::nowSeconds();
        m_Sockets.erase(record->connectionId);
        m_Closed.push_back(record);
        if (!record->closedByRequest && record->callbacks.lost) {
            record->closedByRequest = true;
            callLost = true;
            peer = record->peer;
        }
    }
    if (callLost)
        record->callbacks.lost(record->connectionId, peer, record->user);
    purgeClosed();
}

void NetWorkingPollTCPSelect::purgeClosed() {
    int64_t now = telquery_helpers::nowSeconds();
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    while (!m_Closed.empty() && m_Closed.front()->closeTime + kClosedKeepSeconds <= now)
        m_Closed.pop_front();
}

void NetWorkingPollTCPSelect::pollThread() {
    using namespace telquery_net;
    while (!m_Stop) {
        std::vector<WaitEntry> entries;
        std::vector<SocketRecordPtr> watched;
        std::vector<bool> draining;
        std::vector<SocketRecordPtr> lost;
        std::vector<SocketRecordPtr> expired;
        {
            std::lock_guard<std::recursive_mutex> lock(m_Mutex);
            int64_t now = telquery_helpers::nowSeconds();
            for (auto& entry : m_Sockets) {
                const SocketRecordPtr& record = entry.second;
                if (!record->announced)
                    continue;
                if (record->overflowed) {
                    lost.push_back(record);
                    continue;
                }
                if (record->closeAfterDrain && now >= record->drainDeadline) {
                    expired.push_back(record);
                    continue;
                }
                if (entries.size() >= kMaxWaitSockets)
                    continue;
                WaitEntry w;
                w.socket = record->socket;
                w.wantRead = !record->closeAfterDrain;
                w.wantWrite = !record->sendQueue.empty();
                entries.push_back(w);
                watched.push_back(record);
                draining.push_back(record->closeAfterDrain);
            }
        }
        for (auto& record : lost)
            closeSocket(record);
        for (auto& record : expired)
            closeSocket(record);
        if (entries.empty()) {
            sleepMs(10);
            continue;
        }
        int ready = waitSockets(entries, NetWorking::kWaitMs);
        if (ready == 0)
            continue;
        if (ready < 0) {
            int error = lastError();
            if (!isInterrupted(error)) {
                reportError("poll select throw: " + NetWorking::socketErrorText(error));
                sleepMs(10);
            }
            continue;
        }
        std::vector<SocketRecordPtr> writable;
        std::vector<SocketRecordPtr> readable;
        std::vector<SocketRecordPtr> broken;
        for (size_t i = 0; i < entries.size(); ++i) {
            // A draining connection that failed (reset, hung up) can take nothing more; waiting for
            // the drain limit would only spin on its error.
            if (entries[i].failed && draining[i]) {
                broken.push_back(watched[i]);
                continue;
            }
            if (entries[i].writable && !entries[i].failed)
                writable.push_back(watched[i]);
            if (entries[i].readable || entries[i].failed)
                readable.push_back(watched[i]);
        }
        for (auto& record : broken)
            closeSocket(record);
        for (auto& record : writable)
            resend(record);
        for (auto& record : readable) {
            std::unique_ptr<char[]> buffer;
            int got = 0;
            int error = 0;
            {
                // Read under the lock: once another thread closed the socket its number may
                // already belong to a new connection.
                std::lock_guard<std::recursive_mutex> lock(m_Mutex);
                if (record->socket == kInvalidSocket || record->closeAfterDrain || record->closedByRequest)
                    continue;
                buffer.reset(new char[kReceiveSize]);
                got = receiveBytes(record->socket, buffer.get(), static_cast<int>(kReceiveSize));
                if (got < 0)
                    error = lastError();
            }
            if (got > 0) {
                if (record->callbacks.data)
                    record->callbacks.data(buffer.release(), got, record->connectionId, record->peer, record->user);
                else
                    buffer.reset();
            } else if (got < 0 && (isWouldBlock(error) || isInterrupted(error))) {
                continue;  // nothing there after all; the connection stays
            } else {
                closeSocket(record);
            }
        }
    }
}
