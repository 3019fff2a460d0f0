// Selecting a server connection, who the user is there, connecting and disconnecting it; the
// command rows of help and the lists are entered here too.
#include <string>
#include <system_error>

#include "command_builder.h"
#include "host_memory.h"
#include "number_conversion.h"
#include "parser.h"
#include "plugin_state.h"

using telquery::host;

// Each row pairs a command word with its handler. The array is static, so the table stays valid
// after the call, and its element count (twelve here) comes from its size.
void Parser::addSelectionCommands() {
    static const CommandRow rows[] = {
        {"connect", &Parser::cmdConnect},
        {"disconnect", &Parser::cmdDisconnect},
        {"use", &Parser::cmdUse},
        {"whoami", &Parser::cmdWhoami},
        {"help", &Parser::cmdHelp},
        {"currentschandlerid", &Parser::cmdCurrentSchandlerId},
        {"serverconnectinfo", &Parser::cmdServerConnectInfo},
        {"channelconnectinfo", &Parser::cmdChannelConnectInfo},
        {"clientlist", &Parser::cmdClientList},
        {"channellist", &Parser::cmdChannelList},
        {"channelclientlist", &Parser::cmdChannelClientList},
        {"serverconnectionhandlerlist", &Parser::cmdServerConnectionHandlerList},
    };
    addCommands(rows, sizeof(rows) / sizeof(rows[0]));
}

namespace {

// The answer of use is the word selected followed by the schandlerid item of the chosen id.
std::string selectedLine(uint64_t id) {
    CommandBuilder line(StringRef("selected"));
    line.addUInt64("schandlerid", id);
    return line.toString();
}

}  // namespace

// The id comes from one of three places, checked in this order: a schandlerid item, a bare second
// token ('use 2'), or, with only the command word, the connection currently shown in the client.
// The id is stored only after the host's list of connections confirms it.
HostErrorCode Parser::cmdUse(ParameterParser& request, QueryPacket& packet) {
    // The command word counts as one item, so one more is the most allowed: 'use 2' has two items,
    // while 'use 2 3' is refused.
    if (request.paramCount() > 2)
        return ERR_PARAM_INVALID;
    uint64_t id = 0;
    if (request.hasParam("schandlerid")) {
        id = request.getUInt64("schandlerid");
        if (request.getError() != 0)
            return request.getError();
    } else if (request.paramCount() == 2) {
        // 'use 2': the whole second token is the id.
        std::string token = request.getParamText(1);
        std::error_code error;
        id = com::voxmere::strings::parseUInt64(StringRef(token), error);
        // A token that is no unsigned number, such as 'use abc', fails the conversion.
        if (error)
            return ERR_PARAM_CONVERT;
    } else {
        id = host().getCurrentServerConnectionHandlerID();
    }
    ClientState* state = findClientState(packet.clientId);
    // This is checked only after the id is read, so a bad id is reported before a missing query
    // connection.
    if (!state) {
        telquery::logLine("Could not find matching query connection...", 2);
        return ERR_NO_QUERY_CONNECTION;
    }
    telquery::HostMemory<uint64_t> list;
    // The host fills a list ended by a 0 entry. Any host error is returned and nothing is
    // selected.
    HostErrorCode error = list.accept(host().getServerConnectionHandlerList(list.receive()));
    if (error != 0)
        return error;
    bool found = false;
    // A null list counts as empty, so the id is not found. An id of 0 can never match, since 0
    // ends the list.
    for (const uint64_t* entry = list.get(); entry && *entry != 0; ++entry)
        if (*entry == id)
            found = true;
    // The host's list is given back before either return that follows.
    list.reset();
    if (!found)
        return ERR_USE_FAILED;
    state->selectedHandlerID = id;
    packetSend(packet.clientId, selectedLine(id));
    return ERR_OK;
}

// Reports the own client id and its channel on the selected connection. If either host call fails,
// its error is returned and nothing is sent.
HostErrorCode Parser::cmdWhoami(ParameterParser&, QueryPacket& packet) {
    ClientState* state = findClientState(packet.clientId);
    if (!state)
        return ERR_CLIENT_UNKNOWN;
    anyID clientId = 0;
    if (HostErrorCode error = host().getClientID(state->selectedHandlerID, &clientId))
        return error;
    uint64_t channelId = 0;
    if (HostErrorCode error = host().getChannelOfClient(state->selectedHandlerID, clientId, &channelId))
        return error;
    CommandBuilder line;
    line.addUInt16("clid", clientId);
    line.addUInt64("cid", channelId);
    packetSend(packet.clientId, line.toString());
    return ERR_OK;
}

// Answers with the connection currently shown in the client, which may differ from the one this
// query client selected with use.
HostErrorCode Parser::cmdCurrentSchandlerId(ParameterParser&, QueryPacket& packet) {
    CommandBuilder line;
    line.addUInt64("schandlerid", host().getCurrentServerConnectionHandlerID());
    packetSend(packet.clientId, line.toString());
    return ERR_OK;
}

namespace {

// An item of the request as text: the given value when the key is present, else the empty text.
std::string optionalText(ParameterParser& request, const char* key) {
    std::string value = request.getString(key);
    // A missing key sets the parser's error. Clearing it keeps that error from failing the checks
    // of later mandatory items.
    request.clearError();
    return value;
}

// A profile item of "connect": the given name, else the client's default profile of that kind
// (the empty text when the list fails or names no valid default).
std::string profileOrDefault(ParameterParser& request, const char* key, int32_t kind) {
    if (request.hasParam(key))
        return optionalText(request, key);
    // This stays -1 if the host sets no default, and the range check below turns that into the
    // empty text. For example, three names with index 3 also give the empty text.
    int32_t defaultIndex = -1;
    telquery::HostNameList names;
    if (names.accept(host().getprofilelist(kind, &defaultIndex, names.receive())) != 0)
        return std::string();
    if (defaultIndex < 0 || static_cast<size_t>(defaultIndex) >= names.size())
        return std::string();
    return telquery::copyHostText(names.at(static_cast<size_t>(defaultIndex)));
}

}  // namespace

// Connects only when this client's selected connection is disconnected. The address is mandatory;
// every other item is optional, and each profile falls back to the client's default of its kind.
HostErrorCode Parser::cmdConnect(ParameterParser& request, QueryPacket& packet) {
    ClientState* state = findClientState(packet.clientId);
    if (!state)
        return ERR_CLIENT_UNKNOWN;
    // The guard is the selected connection's status, while the client connects in its current tab.
    int32_t status = 0;
    if (HostErrorCode error = host().getConnectionStatus(state->selectedHandlerID, &status))
        return error;
    // Any other status, connecting ones included, is refused with ERR_NOT_AUTHORIZED.
    if (status != STATUS_DISCONNECTED)
        return ERR_NOT_AUTHORIZED;
    std::string address = request.getString("address");
    if (request.getError() != 0)
        return ERR_PARAM_NOT_FOUND;
    const std::string password = optionalText(request, "password");
    const std::string nickname = optionalText(request, "nickname");
    const std::string channel = optionalText(request, "channel");
    const std::string channelPassword = optionalText(request, "channel_pw");
    const std::string token = optionalText(request, "token");
    const std::string capture = profileOrDefault(request, "capture_profile", 0);
    const std::string playback = profileOrDefault(request, "playback_profile", 1);
    const std::string hotkey = profileOrDefault(request, "hotkey_profile", 2);
    const std::string sound = profileOrDefault(request, "soundpack", 3);
    const std::string identity = profileOrDefault(request, "identity", 4);
    uint64_t newConnection = 0;
    return host().guiconnect(1, "", address.c_str(), password.c_str(), nickname.c_str(), channel.c_str(),
                             channelPassword.c_str(), capture.c_str(), playback.c_str(), hotkey.c_str(), sound.c_str(),
                             identity.c_str(), token.c_str(), "", &newConnection);
}

// Only an established connection may be disconnected; one still being set up is refused like a
// closed one. The msg item is optional and is passed to the host with the request.
HostErrorCode Parser::cmdDisconnect(ParameterParser& request, QueryPacket& packet) {
    ClientState* state = findClientState(packet.clientId);
    if (!state)
        return ERR_CLIENT_UNKNOWN;
    int32_t status = 0;
    if (HostErrorCode error = host().getConnectionStatus(state->selectedHandlerID, &status))
        return error;
    if (status != STATUS_CONNECTION_ESTABLISHED)
        return ERR_NOT_AUTHORIZED;
    const std::string message = optionalText(request, "msg");
    return host().disconnectfromserver(state->selectedHandlerID, message.c_str());
}
