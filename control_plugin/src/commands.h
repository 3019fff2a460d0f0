// Command handlers. Each takes the tokenized line and the request and returns a HostErrorCode;
// one that answered itself marks the request answered (Parser::sendReply does), and then its
// result is not sent. command_table.cpp lists them by command word.
#pragma once

#include "parser.h"

namespace control {
namespace commands {

// Connection commands.
HostErrorCode connect(Parser& parser, ParameterParser& params, Request& request);
HostErrorCode getControlPluginVersion(Parser& parser, ParameterParser& params, Request& request);

// Commands answered while the line is handled. Most are rows built from the shapes of
// command_forms.h, hence pointers rather than functions.
using Handler = HostErrorCode (*)(Parser& parser, ParameterParser& params, Request& request);

// Connections, bookmarks, profiles, versions (commands_connection.cpp).
HostErrorCode getbookmarklist(Parser& parser, ParameterParser& params, Request& request);
HostErrorCode getprofilelist(Parser& parser, ParameterParser& params, Request& request);
HostErrorCode guiconnect(Parser& parser, ParameterParser& params, Request& request);
HostErrorCode guiconnectbookmark(Parser& parser, ParameterParser& params, Request& request);
HostErrorCode createbookmark(Parser& parser, ParameterParser& params, Request& request);
HostErrorCode getCurrentServerConnectionHandlerID(Parser& parser, ParameterParser& params, Request& request);
HostErrorCode getServerConnectInfo(Parser& parser, ParameterParser& params, Request& request);
HostErrorCode getChannelConnectInfo(Parser& parser, ParameterParser& params, Request& request);
extern const Handler disconnectfromserver;
extern const Handler getServerConnectionHandlerList;
extern const Handler getConnectionStatus;
extern const Handler getClientVersion;
extern const Handler getClientVersionNumber;

// Sound (commands_sound.cpp).
extern const Handler systemset3DSettings;
extern const Handler systemset3DListenerAttributes;
extern const Handler set3DWaveAttributes;
extern const Handler channelSet3DAttributes;
extern const Handler setPlaybackConfigValue;
extern const Handler getPlaybackConfigValueAsFloat;
extern const Handler setClientVolumeModifier;

// Variables (commands_variables.cpp).
extern const Handler getClientID;
extern const Handler getClientSelfVariableAsInt;
extern const Handler getClientSelfVariableAsString;
extern const Handler getClientVariableAsInt;
extern const Handler getClientVariableAsUInt64;
extern const Handler getClientVariableAsString;
extern const Handler getChannelVariableAsInt;
extern const Handler getChannelVariableAsUInt64;
extern const Handler getChannelVariableAsString;
extern const Handler getServerVariableAsInt;
extern const Handler getServerVariableAsUInt64;
extern const Handler getServerVariableAsString;
extern const Handler getConnectionVariableAsUInt64;
extern const Handler getConnectionVariableAsDouble;
extern const Handler getConnectionVariableAsString;
extern const Handler setClientSelfVariableAsInt;
extern const Handler setClientSelfVariableAsString;
extern const Handler setChannelVariableAsInt;
extern const Handler setChannelVariableAsUInt64;
extern const Handler setChannelVariableAsString;
extern const Handler requestServerVariables;

// Lists and look-ups (commands_lists.cpp).
extern const Handler getClientList;
extern const Handler getChannelList;
extern const Handler getChannelClientList;
extern const Handler getChannelOfClient;
extern const Handler getParentChannelOfChannel;
HostErrorCode getChannelIDFromChannelNames(Parser& parser, ParameterParser& params, Request& request);
HostErrorCode getClientDisplayName(Parser& parser, ParameterParser& params, Request& request);
extern const Handler getPermissionIDByName;
extern const Handler getClientNeededPermission;

// Requests to the server, answered later (commands_server_requests.cpp).
// The server connection ("scHandler"; with allowCurrent a missing one is the client's current
// connection) and the return code the host hands back with the answer. 1538 without a connection.
HostErrorCode prepareServerRequest(ParameterParser& params, const Request& request, uint64_t& scHandlerID,
                                   std::string& hostReturnCode, bool allowCurrent);
// The commands of exactly one host request each: one handler, one data row per command word.
HostErrorCode serverRequest(Parser& parser, ParameterParser& params, Request& request);
std::vector<std::string> singleServerRequestWords();
HostErrorCode setPrioritySpeaker(Parser& parser, ParameterParser& params, Request& request);
HostErrorCode convPrivateChannelCreation(Parser& parser, ParameterParser& params, Request& request);

}  // namespace commands
}  // namespace control
