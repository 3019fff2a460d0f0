// Lists of a server connection's clients and channels, and single look-ups.
#include "channel_path.h"
#include "command_forms.h"
#include "commands.h"

namespace control {
namespace commands {

using namespace forms;

namespace {
// Shared by the two permission rows below; it is a named constant array so that TextKey can take
// it as a template argument.
inline constexpr char kPermissionName[] = "permissionName";
}  // namespace

using T = HostFunctionTable;

// Client ids come back as anyID, channel ids as uint64_t; the clients of one channel also need a
// channel id.
const Handler getClientList = &idListGetter<&T::getClientList, anyID, ScHandler>;
const Handler getChannelList = &idListGetter<&T::getChannelList, uint64_t, ScHandler>;
const Handler getChannelClientList = &idListGetter<&T::getChannelClientList, anyID, ScHandler, ChannelID>;
const Handler getChannelOfClient = &getter<&T::getChannelOfClient, U64Item<kResult>, ScHandler, ClientID>;
const Handler getParentChannelOfChannel =
    &getter<&T::getParentChannelOfChannel, U64Item<kResult>, ScHandler, ChannelID>;
// The host's unsigned 32-bit permission id is answered as an int item.
const Handler getPermissionIDByName =
    &getter<&T::getPermissionIDByName, U32AsIntItem<kResult>, ScHandler, TextKey<kPermissionName>>;
const Handler getClientNeededPermission =
    &getter<&T::getClientNeededPermission, IntItem<kResult>, ScHandler, TextKey<kPermissionName>>;

HostErrorCode getChannelIDFromChannelNames(Parser& parser, ParameterParser& params, Request& request) {
    ChannelPath path;
    // The name is split first, so a bad path returns the split's code without any host call.
    const HostErrorCode split = splitChannelPath(params.getString("channelName"), path);
    if (split != ERR_OK) return split;
    const uint64_t scHandler = params.getUInt64(kScHandler);
    uint64_t channelID = 0;
    // The array passed is owned by path, which lives to the end of the function and so outlasts
    // the host call.
    const HostErrorCode code = hostFunctions().getChannelIDFromChannelNames(scHandler, path.array.data(), &channelID);
    if (code != ERR_OK) return code;
    CommandBuilder builder;
    Parser::writeSuccessPrefix(params, builder);
    builder.addUInt64(kResult, channelID);
    return parser.sendReply(builder, request);
}

HostErrorCode getClientDisplayName(Parser& parser, ParameterParser& params, Request& request) {
    const uint64_t scHandler = params.getUInt64(kScHandler);
    // Client ids are 16-bit, read with getUInt16.
    const anyID clientID = params.getUInt16(kClientID);
    HostBuffer name;
    const HostErrorCode code = hostFunctions().getClientDisplayName(scHandler, clientID, name.bytes, HostBuffer::kSize);
    if (code != ERR_OK) return code;
    CommandBuilder builder;
    Parser::writeSuccessPrefix(params, builder);
    builder.addEscaped("name", name.text());
    return parser.sendReply(builder, request);
}

}  // namespace commands
}  // namespace control
