// The password hash and the two password checks the server answers.
#include "command_builder.h"
#include "host_entry.h"
#include "parser.h"
#include "password_hash.h"
#include "plugin_state.h"

using telquery::hostEntry;

namespace {
// Servers up to this build cannot check passwords for us.
constexpr uint64_t kLastBuildWithoutPasswordCheck = 14689;
}  // namespace

// Reads the mandatory password, hashes it with telquery::passwordHash and answers with one
// passwordhash item. It does not look up the client's state or connection, so no server is
// involved.
HostErrorCode Parser::cmdHashPassword(ParameterParser& request, QueryPacket& packet) {
    const std::string password = request.getString("password");
    if (request.getError() != 0)
        return ERR_PARAM_NOT_FOUND;
    const std::string hash = telquery::passwordHash(password);
    CommandBuilder line;
    line.addEscaped("passwordhash", StringRef(hash));
    packetSend(packet.clientId, line.toString());
    return ERR_OK;
}

HostErrorCode Parser::cmdVerifyServerPassword(ParameterParser& request, QueryPacket& packet) {
    ClientState* state = findClientState(packet.clientId);
    if (!state)
        return ERR_CLIENT_UNKNOWN;
    const std::string password = request.getString("password");
    if (request.getError() != 0)
        return ERR_PARAM_NOT_FOUND;
    // The check is made on the connection this query client chose with use, not on the tab shown
    // in the client.
    const uint64_t sch = state->selectedHandlerID;
    // Builds up to and including the constant are refused: 14689 gives ERR_SERVER_TOO_OLD, while
    // 14690 goes on.
    if (serverBuild(sch) <= kLastBuildWithoutPasswordCheck)
        return ERR_SERVER_TOO_OLD;
    HostErrorCode result =
        hostEntry(telquery::host().verifyServerPassword)(sch, password.c_str(), requestReturnCode(packet.clientId).c_str());
    // Accepted: the server's answer brings the final line.
    return result == ERR_OK ? answered(packet) : result;
}

// Follows the server check with the channel id added, in this order: known client, then cid, then
// password, then server build. A bad cid returns the parser's own error code, while a missing
// password gives ERR_PARAM_NOT_FOUND.
HostErrorCode Parser::cmdVerifyChannelPassword(ParameterParser& request, QueryPacket& packet) {
    ClientState* state = findClientState(packet.clientId);
    if (!state)
        return ERR_CLIENT_UNKNOWN;
    const uint64_t cid = request.getUInt64("cid");
    if (request.getError() != 0)
        return request.getError();
    const std::string password = request.getString("password");
    if (request.getError() != 0)
        return ERR_PARAM_NOT_FOUND;
    const uint64_t sch = state->selectedHandlerID;
    if (serverBuild(sch) <= kLastBuildWithoutPasswordCheck)
        return ERR_SERVER_TOO_OLD;
    HostErrorCode result = hostEntry(telquery::host().verifyChannelPassword)(sch, cid, password.c_str(),
                                                                            requestReturnCode(packet.clientId).c_str());
    // Any host result other than ERR_OK goes back to the caller unchanged.
    return result == ERR_OK ? answered(packet) : result;
}
