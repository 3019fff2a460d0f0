#include "parser.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>
#include <vector>

#include "clock.h"
#include "command_builder.h"
#include "plugin_state.h"


namespace {

// The network layer's failure texts are of no use to the user of the query interface.
void discardNetworkError(const std::string&) {}

bool isSecretKey(std::string key) {
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto endsWith = [&key](const std::string& tail) {
        return key.size() >= tail.size() && key.compare(key.size() - tail.size(), tail.size(), tail) == 0;
    };
    // Passwords travel under several names: channel_pw, cpw (channel password), pw, *_pw.
    return key == "apikey" || key == "token" || key == "pw" || key == "cpw" || endsWith("_pw") ||
           key.find("password") != std::string::npos;
}

}  // namespace

Parser::Parser(unsigned& listenResult) : m_Query(this, &discardNetworkError) {
    m_TickThread.reset(new telquery_helpers::ThreadSpawn<Parser>(this, &Parser::tickThread));
    // The commands of the frame; each further command family adds its own rows the same way.
    static const CommandRow frame[] = {
        {"quit", &Parser::cmdQuit},
        {"dummy_connectionlost", &Parser::cmdConnectionLost},
        {"dummy_connectionestablished", &Parser::cmdConnectionEstablished},
        {"clientnotifyregister", &Parser::cmdClientNotifyRegister},
        {"clientnotifyunregister", &Parser::cmdClientNotifyUnregister},
        {"auth", &Parser::cmdAuth},
    };
    addCommands(frame, sizeof(frame) / sizeof(frame[0]));
    addSelectionCommands();
    addVariableCommands();
    addForwardingTable();
    // Listening starts last, so no line can meet a half-built table.
    std::vector<std::string> addresses{telquery::g_openRemote ? "0.0.0.0" : "127.0.0.1"};
    listenResult = m_Query.startListening(addresses);
}

Parser::~Parser() {
    // No lock of ours is held while the threads end: they may be waiting for it.
    m_Query.setShuttingDown();
    m_TickStop = true;
    m_TickThread.reset();
    m_Query.stopNetwork();
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_ClientStates.clear();
    m_NotifyForCommand.clear();
    m_Commands.clear();
    m_Authenticated.clear();
}

void Parser::addCommands(const CommandRow* rows, size_t count) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    for (size_t i = 0; i < count; ++i)
        m_Commands[rows[i].word] = rows[i].handler;
}

void Parser::tickThread() {
    int64_t lastSeen = telquery_helpers::nowSeconds();
    int64_t lastRunMs = 0;
    bool first = true;
    while (!m_TickStop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (m_TickStop)
            break;
        int64_t seconds = telquery_helpers::nowSeconds();
        if (seconds == lastSeen && !first)
            continue;
        first = false;
        lastSeen = seconds;
        int64_t nowMs = seconds * 1000;
        // Once a second; a clock set back runs it at once.
        if (lastRunMs + 1000 <= nowMs || lastRunMs > nowMs) {
            m_Query.housekeeping();
            lastRunMs = nowMs;
        }
    }
}

std::string Parser::hostErrorText(uint32_t code) { return telquery::hostErrorText(code); }

std::string Parser::requestReturnCode(uint32_t clientId) const { return telquery::returnCodePrefix() + std::to_string(clientId); }

bool Parser::isAuthenticated(uint32_t clientId) const {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    auto found = m_Authenticated.find(clientId);
    return found != m_Authenticated.end() && found->second;
}

ClientState* Parser::findClientState(uint32_t clientId) {
    auto found = m_ClientStates.find(clientId);
    return found == m_ClientStates.end() ? nullptr : &found->second;
}

void Parser::packetSend(uint32_t clientId, const std::string& text) {
    std::string line;
    // Room for the line end the connection manager appends, so a long answer is not copied twice.
    line.reserve(text.size() + Query::kLineEnd.size());
    line = text;
    packetSend(clientId, std::move(line));
}

void Parser::packetSend(uint32_t clientId, std::string&& text) {
    m_Query.packetSend(clientId, std::move(text));
}

std::string Parser::maskSecrets(const std::string& line) {
    static const char kMask[] = "********";
    std::string out;
    out.reserve(line.size());
    size_t pos = 0;
    while (pos < line.size()) {
        char c = line[pos];
        if (c == ' ' || c == '|') {
            out += c;
            ++pos;
            continue;
        }
        size_t end = line.find_first_of(" |", pos);
        if (end == std::string::npos)
            end = line.size();
        size_t eq = line.find('=', pos);
        if (eq != std::string::npos && eq < end && isSecretKey(line.substr(pos, eq - pos)))
            out.append(line, pos, eq + 1 - pos).append(kMask);
        else
            out.append(line, pos, end - pos);
        pos = end;
    }
    return out;
}

bool Parser::needsAuthentication(const std::string& word, bool inTable) {
    // Authenticating, reading the help and leaving work without the key, and so do the manager's
    // own lines.
    static const char* const kOpen[] = {"auth", "help", "quit", "dummy_connectionestablished", "dummy_connectionlost"};
    if (!inTable)
        return true;
    for (const char* open : kOpen)
        if (word == open)
            return false;
    return true;
}

void Parser::onPacket(QueryPacket* packet) {
    std::unique_ptr<QueryPacket> owned(packet);
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // A handler that throws (memory, a length past its limit) must not end the voice client: the
    // request is refused as invalid and the connection goes on.
    try {
        handlePacket(*owned);
    } catch (...) {
        if (!owned->answered)
            sendError(owned->clientId, ERR_PARAM_INVALID, std::string(), 0);
    }
}

void Parser::handlePacket(QueryPacket& packet) {
    const std::string& text = packet.text;
    if (telquery::g_loggingEnabled && text.compare(0, 6, "dummy_") != 0)
        telquery::logLine("received: " + maskSecrets(text), 4);
    ParameterParser request;
    if (!request.parse(StringRef(text))) {
        sendError(packet.clientId, ERR_PARAM_INVALID, std::string(), 0);
        return;
    }
    if (request.paramCount() == 0)
        return;
    std::string word = request.getParamText(0);
    auto found = m_Commands.find(word);
    const bool inTable = found != m_Commands.end();
    HostErrorCode result;
    if (needsAuthentication(word, inTable) && !isAuthenticated(packet.clientId))
        result = ERR_NOT_AUTHORIZED;
    else
        result = inTable ? (this->*(found->second))(request, packet) : forwardCommand(request, packet);
    // Whether a final line goes out is the handler's flag, never its result: a host code 3 or 4
    // passed through must still reach the client, or it would wait for an answer forever.
    if (packet.answered)
        return;
    sendError(packet.clientId, result, std::string(), 0);
}

void Parser::sendError(uint32_t clientId, uint32_t errorCode, const std::string& extraMessage, uint32_t failedPermissionId) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    CommandBuilder line(StringRef("error"));
    line.addUInt64("id", errorCode);
    std::string msg = hostErrorText(errorCode);
    line.addEscaped("msg", StringRef(msg));
    if (!extraMessage.empty())
        line.addEscaped("extra_msg", StringRef(extraMessage));
    uint16_t permission = static_cast<uint16_t>(failedPermissionId & 0xFFFFu);
    if (permission != 0)
        line.addUInt16("failed_permid", permission);
    packetSend(clientId, line.toString());
}

void Parser::broadcastNotification(const std::string& text) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    ParameterParser notification;
    if (!notification.parse(StringRef(text)) || notification.paramCount() < 2)
        return;
    uint64_t sch = notification.getUInt64("schandlerid");
    if (notification.getError() != 0)
        return;
    std::string event = notification.getParamText(0);
    for (auto& entry : m_ClientStates) {
        // Notifications are for authenticated connections only.
        if (!isAuthenticated(entry.first))
            continue;
        if (registeredFor(entry.second, sch, event))
            packetSend(entry.first, text);
    }
}

void Parser::clearAuthenticatedClients() {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_Authenticated.clear();
}

void Parser::replaceApiKey(const std::string& key) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    telquery::setApiKey(key);
    m_Authenticated.clear();
}

// --- commands -------------------------------------------------------------------------------

HostErrorCode Parser::cmdQuit(ParameterParser&, QueryPacket& packet) {
    m_Query.sendErrorAndRemoveConnection(packet.clientId, std::string());
    return answered(packet);
}

HostErrorCode Parser::cmdConnectionLost(ParameterParser&, QueryPacket& packet) {
    m_ClientStates.erase(packet.clientId);
    return answered(packet);
}

HostErrorCode Parser::cmdConnectionEstablished(ParameterParser&, QueryPacket& packet) {
    ClientState& state = m_ClientStates[packet.clientId];
    auto current = telquery::host().getCurrentServerConnectionHandlerID;
    state.selectedHandlerID = current ? current() : 0;
    CommandBuilder line(StringRef("selected"));
    line.addUInt64("schandlerid", state.selectedHandlerID);
    packetSend(packet.clientId, line.toString());
    return answered(packet);
}

HostErrorCode Parser::cmdClientNotifyRegister(ParameterParser& request, QueryPacket& packet) {
    uint64_t sch = request.getUInt64("schandlerid");
    if (request.getError() != 0)
        return request.getError();
    std::string event = request.getString("event");
    if (request.getError() != 0)
        return request.getError();
    ClientState* state = findClientState(packet.clientId);
    if (!state) {
        telquery::logLine("Could not find matching query connection.", 2);
        return ERR_NO_QUERY_CONNECTION;
    }
    // A registration already there changes nothing and gets no final line.
    return state->registrations[sch].insert(event).second ? ERR_OK : answered(packet);
}

HostErrorCode Parser::cmdClientNotifyUnregister(ParameterParser&, QueryPacket& packet) {
    ClientState* state = findClientState(packet.clientId);
    if (!state) {
        telquery::logLine("Could not find matching query connection..", 2);
        return ERR_NO_QUERY_CONNECTION;
    }
    if (state->registrations.empty())
        return answered(packet);
    state->registrations.clear();
    return ERR_OK;
}

HostErrorCode Parser::cmdAuth(ParameterParser& request, QueryPacket& packet) {
    std::string given = request.getString("apikey");
    if (request.getError() != 0)
        return ERR_PARAM_NOT_FOUND;
    std::string expected = telquery::apiKey();
    // An empty stored key never opens the door.
    bool match = !expected.empty() && telquery::sameKey(given, expected);
    m_Authenticated[packet.clientId] = match;
    return match ? ERR_OK : ERR_PARAM_INVALID;
}
