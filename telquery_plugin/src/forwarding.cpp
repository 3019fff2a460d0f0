// Every command word outside the command table goes to the server through the client; its answer
// comes back later through the server error export. Requests whose data come as a notification are
// passed on only to a client registered for that notification.
#include "host_entry.h"
#include "parser.h"
#include "plugin_state.h"

using telquery::hostEntry;

namespace {
// "clientdbedit" is understood from the build after this one.
constexpr uint64_t kLastBuildWithoutClientDbEdit = 14813;
}  // namespace

void Parser::addForwardingTable() {
    static const char* const kRows[][2] = {
        {"clientgetids", "notifyclientids"},
        {"clientgetdbidfromuid", "notifyclientdbidfromuid"},
        {"clientgetnamefromuid", "notifyclientnamefromuid"},
        {"clientgetnamefromdbid", "notifyclientnamefromdbid"},
        {"clientgetuidfromclid", "notifyclientuidfromclid"},
        {"clientdblist", "notifyclientdblist"},
        {"servergrouplist", "notifyservergrouplist"},
        {"servergroupsbyclientid", "notifyservergroupsbyclientid"},
        {"servergrouppermlist", "notifyservergrouppermlist"},
        {"servergroupclientlist", "notifyservergroupclientlist"},
        {"clientpermlist", "notifyclientpermlist"},
        {"channelgrouplist", "notifychannelgrouplist"},
        {"channelgrouppermlist", "notifychannelgrouppermlist"},
        {"channelgroupclientlist", "notifychannelgroupclientlist"},
        {"channelpermlist", "notifychannelpermlist"},
        {"channelclientpermlist", "notifychannelclientpermlist"},
        {"permoverview", "notifypermoverview"},
        {"tokenadd", "notifytokenadd"},
        {"tokenlist", "notifytokenlist"},
        {"messageget", "notifymessage"},
        {"messagelist", "notifymessagelist"},
        {"banlist", "notifybanlist"},
        {"complainlist", "notifycomplainlist"},
        {"ftlist", "notifyfiletransferlist"},
    };
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    for (const auto& row : kRows)
        m_NotifyForCommand[row[0]] = row[1];
}

bool Parser::registeredFor(const ClientState& state, uint64_t connection, const std::string& event) {
    auto holds = [&](uint64_t key) {
        auto found = state.registrations.find(key);
        return found != state.registrations.end() && (found->second.count(event) || found->second.count("any"));
    };
    return holds(connection) || holds(0);
}

uint64_t Parser::serverBuild(uint64_t connection) {
    uint64_t build = 0;
    if (hostEntry(telquery::host().serverBuildNumber)(connection, &build) != 0)
        return 0;
    return build;
}

HostErrorCode Parser::forwardCommand(ParameterParser& request, QueryPacket& packet) {
    ClientState* state = findClientState(packet.clientId);
    if (!state)
        return ERR_CLIENT_UNKNOWN;
    const uint64_t sch = state->selectedHandlerID;
    const std::string word = request.getParamText(0);
    if (word == "clientdbedit" && serverBuild(sch) <= kLastBuildWithoutClientDbEdit)
        return ERR_SERVER_TOO_OLD;
    auto notification = m_NotifyForCommand.find(word);
    if (notification != m_NotifyForCommand.end() && !registeredFor(*state, sch, notification->second)) {
        // The answer would reach nobody: tell the user how to receive it instead.
        packetSend(packet.clientId, "The command '" + word +
                                        "' requires you to register for a notification to receive an answer.\n\r"
                                        "For example you can use 'clientnotifyregister schandlerid=" +
                                        std::to_string(sch) + " event=" + notification->second + "'");
        return answered(packet);
    }
    // From the first token (a leading "|" is no part of the command) to the end of the trimmed line,
    // as received: escapes stay as they are for the server.
    const StringRef line = request.line();
    const char* begin = request.getKeyAt(0).data;
    const std::string command(begin, static_cast<size_t>(line.data + line.length - begin));
    HostErrorCode result = hostEntry(telquery::host().forwardQueryCommand)(sch, command.c_str(), requestReturnCode(packet.clientId).c_str());
    // Accepted: the server's answer brings the final line.
    return result == ERR_OK ? answered(packet) : result;
}
