// The command table: one row per command word. New commands are added here, row by row.
#include "commands.h"

namespace control {

// Builds the table on the first call as a function-local static. C++ initializes such a static
// exactly once, even when threads call at the same time, and every later call returns that same
// vector without rebuilding it. The vector's order is the order of the rows written below.
const std::vector<CommandRow>& commandTable() {
    // Each row pairs the command word a controller sends with the handler for it. Renaming a
    // string changes the word controllers must write, and the mixed spellings (all lower case for
    // the bookmark and GUI words, camel case elsewhere) are part of that. Two rows write "&"
    // before the handler and the rest do not; for a plain function name both give the same
    // pointer.
    static const std::vector<CommandRow> rows = {
        // Connection.
        {"connect", &commands::connect},
        {"getControlPluginVersion", &commands::getControlPluginVersion},

        // Answered while the line is handled.
        {"getbookmarklist", commands::getbookmarklist},
        {"getprofilelist", commands::getprofilelist},
        {"guiconnect", commands::guiconnect},
        {"guiconnectbookmark", commands::guiconnectbookmark},
        {"disconnectfromserver", commands::disconnectfromserver},
        {"createbookmark", commands::createbookmark},
        {"getServerConnectionHandlerList", commands::getServerConnectionHandlerList},
        {"getCurrentServerConnectionHandlerID", commands::getCurrentServerConnectionHandlerID},
        {"getConnectionStatus", commands::getConnectionStatus},
        {"getServerConnectInfo", commands::getServerConnectInfo},
        {"getChannelConnectInfo", commands::getChannelConnectInfo},
        {"getClientVersion", commands::getClientVersion},
        {"getClientVersionNumber", commands::getClientVersionNumber},
        // Sound.
        {"systemset3DSettings", commands::systemset3DSettings},
        {"systemset3DListenerAttributes", commands::systemset3DListenerAttributes},
        {"set3DWaveAttributes", commands::set3DWaveAttributes},
        {"channelSet3DAttributes", commands::channelSet3DAttributes},
        {"setPlaybackConfigValue", commands::setPlaybackConfigValue},
        {"getPlaybackConfigValueAsFloat", commands::getPlaybackConfigValueAsFloat},
        {"setClientVolumeModifier", commands::setClientVolumeModifier},
        // Variables.
        {"getClientID", commands::getClientID},
        {"getClientSelfVariableAsInt", commands::getClientSelfVariableAsInt},
        {"getClientSelfVariableAsString", commands::getClientSelfVariableAsString},
        {"getClientVariableAsInt", commands::getClientVariableAsInt},
        {"getClientVariableAsUInt64", commands::getClientVariableAsUInt64},
        {"getClientVariableAsString", commands::getClientVariableAsString},
        {"getChannelVariableAsInt", commands::getChannelVariableAsInt},
        {"getChannelVariableAsUInt64", commands::getChannelVariableAsUInt64},
        {"getChannelVariableAsString", commands::getChannelVariableAsString},
        {"getServerVariableAsInt", commands::getServerVariableAsInt},
        {"getServerVariableAsUInt64", commands::getServerVariableAsUInt64},
        {"getServerVariableAsString", commands::getServerVariableAsString},
        {"getConnectionVariableAsUInt64", commands::getConnectionVariableAsUInt64},
        {"getConnectionVariableAsDouble", commands::getConnectionVariableAsDouble},
        {"getConnectionVariableAsString", commands::getConnectionVariableAsString},
        {"setClientSelfVariableAsInt", commands::setClientSelfVariableAsInt},
        {"setClientSelfVariableAsString", commands::setClientSelfVariableAsString},
        {"setChannelVariableAsInt", commands::setChannelVariableAsInt},
        {"setChannelVariableAsUInt64", commands::setChannelVariableAsUInt64},
        {"setChannelVariableAsString", commands::setChannelVariableAsString},
        {"requestServerVariables", commands::requestServerVariables},
        // Lists and look-ups.
        {"getClientList", commands::getClientList},
        {"getChannelList", commands::getChannelList},
        {"getChannelClientList", commands::getChannelClientList},
        {"getChannelOfClient", commands::getChannelOfClient},
        {"getParentChannelOfChannel", commands::getParentChannelOfChannel},
        {"getChannelIDFromChannelNames", commands::getChannelIDFromChannelNames},
        {"getClientDisplayName", commands::getClientDisplayName},
        {"getPermissionIDByName", commands::getPermissionIDByName},
        {"getClientNeededPermission", commands::getClientNeededPermission},

        // Requests to the server, answered later.
    };
    // Callers get a reference rather than a copy. Because the vector is a const static, it lives
    // until the program ends and its rows never move or change, so a pointer or reference to a row
    // stays valid for the whole run.
    return rows;
}

}  // namespace control
