// Client, channel and server variables, changes to the own client, and muting.
#include <string>
#include <vector>

#include "command_builder.h"
#include "host_entry.h"
#include "host_memory.h"
#include "multi_param_list.h"
#include "parser.h"
#include "plugin_state.h"


namespace {

using telquery::HostMemory;
using telquery::hostEntry;
using FlagByName = HostErrorCode (*)(const char*, std::size_t*);

// The client's number of a property name as written in the request; false for an unknown name.
bool propertyFlag(FlagByName lookUp, const std::string& name, std::size_t& flag) {
    flag = 0;
    return hostEntry(lookUp)(name.c_str(), &flag) == 0;
}

std::string unknownParameter(const std::string& key, const char* command) {
    return "Unknown parameter '" + key + "' to " + command;
}

// The properties a user may set on his own client with "clientupdate": nickname, input and output
// muted, away and its message, channel commander and the host's further self-settable ones.
bool isSelfSettable(std::size_t flag) {
    static const std::size_t kSettable[] = {1, 5, 6, 10, 15, 38, 39, 41, 53, 55, 57};
    for (std::size_t settable : kSettable)
        if (flag == settable)
            return true;
    return false;
}

// How the two per-group readers differ: which id, how it is read, and which host entries.
struct VariableReader {
    const char* command;
    const char* idKey;
    bool wideId;  // "cid" is 64 bits, "clid" 16
    FlagByName (*flagByName)();
    HostErrorCode (*read)(uint64_t sch, uint64_t id, std::size_t flag, char** result);
};

const VariableReader kClientReader{
    "clientvariable", "clid", false, [] { return telquery::host().clientPropertyFlagByName; },
    [](uint64_t sch, uint64_t id, std::size_t flag, char** result) {
        return hostEntry(telquery::host().getClientVariableAsString)(sch, static_cast<anyID>(id), flag, result);
    }};

const VariableReader kChannelReader{
    "channelvariable", "cid", true, [] { return telquery::host().channelPropertyFlagByName; },
    [](uint64_t sch, uint64_t id, std::size_t flag, char** result) {
        return hostEntry(telquery::host().getChannelVariableAsString)(sch, id, flag, result);
    }};

}  // namespace

void Parser::addVariableCommands() {
    static const CommandRow rows[] = {
        {"verifyserverpassword", &Parser::cmdVerifyServerPassword},
        {"verifychannelpassword", &Parser::cmdVerifyChannelPassword},
        {"clientvariable", &Parser::cmdClientVariable},
        {"channelvariable", &Parser::cmdChannelVariable},
        {"servervariable", &Parser::cmdServerVariable},
        {"clientupdate", &Parser::cmdClientUpdate},
        {"clientmute", &Parser::cmdClientMute},
        {"clientunmute", &Parser::cmdClientUnmute},
        {"hashpassword", &Parser::cmdHashPassword},
    };
    addCommands(rows, sizeof(rows) / sizeof(rows[0]));
}

namespace {

// One "|" group per request group, each led by its id; any failure sends nothing but its own line.
HostErrorCode readVariables(Parser& parser, const VariableReader& reader, uint64_t sch, ParameterParser& request,
                            uint32_t clientId, CommandBuilder& line) {
    MultiParamList groups;
    groups.fill(request);
    bool firstGroup = true;
    while (ParameterParser* group = groups.next()) {
        uint64_t id = reader.wideId ? group->getUInt64(reader.idKey) : group->getUInt16(reader.idKey);
        if (group->getError() != 0)
            return group->getError();
        if (reader.wideId)
            line.addUInt64(reader.idKey, id);
        else
            line.addUInt16(reader.idKey, static_cast<uint16_t>(id));
        for (uint32_t i = 0; i < group->paramCount(); ++i) {
            // The command word by its place: an escaped word unescapes to the command but its raw
            // key is not the command's.
            if (firstGroup && i == 0)
                continue;
            StringRef key = group->getKeyAt(i);
            if (key == StringRef(reader.idKey) || key == StringRef(reader.command))
                continue;
            const std::string name = key.str();
            std::size_t flag = 0;
            if (!propertyFlag(reader.flagByName(), name, flag)) {
                parser.packetSend(clientId, unknownParameter(name, reader.command));
                return ERR_PARAM_INVALID;
            }
            HostMemory<char> value;
            if (HostErrorCode error = value.accept(reader.read(sch, id, flag, value.receive())))
                return error;
            line.addEscaped(key, StringRef(value.get()));
        }
        line.addSeparator();
        firstGroup = false;
    }
    return ERR_OK;
}

}  // namespace

HostErrorCode Parser::cmdClientVariable(ParameterParser& request, QueryPacket& packet) {
    ClientState* state = findClientState(packet.clientId);
    if (!state)
        return ERR_CLIENT_UNKNOWN;
    CommandBuilder line;
    if (HostErrorCode error = readVariables(*this, kClientReader, state->selectedHandlerID, request, packet.clientId, line))
        return error;
    packetSend(packet.clientId, line.toString());
    return ERR_OK;
}

HostErrorCode Parser::cmdChannelVariable(ParameterParser& request, QueryPacket& packet) {
    ClientState* state = findClientState(packet.clientId);
    if (!state)
        return ERR_CLIENT_UNKNOWN;
    CommandBuilder line;
    if (HostErrorCode error = readVariables(*this, kChannelReader, state->selectedHandlerID, request, packet.clientId, line))
        return error;
    packetSend(packet.clientId, line.toString());
    return ERR_OK;
}

HostErrorCode Parser::cmdServerVariable(ParameterParser& request, QueryPacket& packet) {
    ClientState* state = findClientState(packet.clientId);
    if (!state)
        return ERR_CLIENT_UNKNOWN;
    const HostFunctionTable& host = telquery::host();
    CommandBuilder line;
    // Every item after the command word names a property; "|" means nothing here.
    for (uint32_t i = 1; i < request.paramCount(); ++i) {
        StringRef key = request.getKeyAt(i);
        const std::string name = key.str();
        std::size_t flag = 0;
        HostMemory<char> value;
        if (!propertyFlag(host.serverPropertyFlagByName, name, flag) ||
            value.accept(hostEntry(host.getServerVariableAsString)(state->selectedHandlerID, flag, value.receive())) != 0) {
            packetSend(packet.clientId, unknownParameter(name, "servervariable"));
            return ERR_PARAM_INVALID;
        }
        line.addEscaped(key, StringRef(value.get()));
    }
    packetSend(packet.clientId, line.toString());
    return ERR_OK;
}

HostErrorCode Parser::cmdClientUpdate(ParameterParser& request, QueryPacket& packet) {
    ClientState* state = findClientState(packet.clientId);
    if (!state)
        return ERR_CLIENT_UNKNOWN;
    const HostFunctionTable& host = telquery::host();
    const uint64_t sch = state->selectedHandlerID;
    auto flushWithoutAnswer = [&] { hostEntry(host.flushClientSelfUpdates)(sch, nullptr); };
    // Every key is checked before anything is set, so a bad key changes nothing.
    std::vector<std::size_t> flags;
    for (uint32_t i = 1; i < request.paramCount(); ++i) {
        const std::string name = request.getKeyAt(i).str();
        std::size_t flag = 0;
        if (!propertyFlag(host.clientPropertyFlagByName, name, flag) || !isSelfSettable(flag)) {
            packetSend(packet.clientId, unknownParameter(name, "clientupdate"));
            flushWithoutAnswer();
            return ERR_PARAM_INVALID;
        }
        flags.push_back(flag);
    }
    for (uint32_t i = 1; i < request.paramCount(); ++i) {
        const std::string value = request.getValueAt(i);
        if (HostErrorCode error = hostEntry(host.setClientSelfVariableAsString)(sch, flags[i - 1], value.c_str())) {
            // What was set before the failure still goes out.
            flushWithoutAnswer();
            return error;
        }
    }
    HostErrorCode flushed = hostEntry(host.flushClientSelfUpdates)(sch, requestReturnCode(packet.clientId).c_str());
    if (flushed == ERR_OK)
        return answered(packet);  // the server's answer brings the final line
    if (flushed == ERR_NO_LINE)
        return ERR_OK;  // nothing to send to the server
    return flushed;
}

HostErrorCode Parser::cmdClientMute(ParameterParser& request, QueryPacket& packet) { return muteClients(request, packet, true); }

HostErrorCode Parser::cmdClientUnmute(ParameterParser& request, QueryPacket& packet) { return muteClients(request, packet, false); }

HostErrorCode Parser::muteClients(ParameterParser& request, QueryPacket& packet, bool mute) {
    ClientState* state = findClientState(packet.clientId);
    if (!state)
        return ERR_CLIENT_UNKNOWN;
    MultiParamList groups;
    groups.fill(request);
    std::vector<anyID> toMuteIDs;
    while (ParameterParser* group = groups.next()) {
        anyID clid = group->getUInt16("clid");
        if (group->getError() != 0)
            return group->getError();
        // 0 ends the client's array: the ids behind it would silently stay as they are.
        if (clid == 0)
            return ERR_PARAM_CONVERT;
        toMuteIDs.push_back(clid);
    }
    toMuteIDs.push_back(0);
    const HostFunctionTable& host = telquery::host();
    return hostEntry(mute ? host.requestMuteClients : host.requestUnmuteClients)(state->selectedHandlerID, toMuteIDs.data(), nullptr);
}
