// The face of the query plug-in to the voice client. Nothing crosses the C boundary as an
// exception: every export catches and gives its normal answer.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#include "command_builder.h"
#include "number_conversion.h"
#include "parser.h"
#include "plugin_interface.h"
#include "plugin_state.h"

namespace {

// Turns the host's connection status number into the word sent in notifyconnectstatuschange. A
// number outside 0 to 4 gives 'invalid'.
const char* statusWord(int status) {
    switch (status) {
    case 0: return "disconnected";
    case 1: return "connecting";
    case 2: return "connected";
    case 3: return "connection_establishing";
    case 4: return "connection_established";
    default: return "invalid";
    }
}

// Sends a line to every query client through the running processor. Before init or after shutdown
// there is none, and the line is dropped.
void broadcast(const std::string& line) {
    Parser* parser = telquery::g_parser.load();
    if (parser)
        parser->broadcastNotification(line);
}

// 1 when the return code is ours (strictly longer than our prefix and beginning with it).
int deliverServerAnswer(const char* returnCode, unsigned error, const std::string& extra, uint32_t failedPermissionId) {
    if (!returnCode)
        return 0;
    std::string prefix = telquery::returnCodePrefix();
    // Without a prefix every return code would look like ours, other plug-ins' answers included.
    if (prefix.empty())
        return 0;
    // The code must be longer than the prefix and start with it, and the rest is parsed as the
    // query client's id. For example, with a prefix P the code P17 gives client 17, while P alone
    // is not ours.
    size_t length = std::strlen(returnCode);
    if (length <= prefix.size() || std::memcmp(returnCode, prefix.data(), prefix.size()) != 0)
        return 0;
    std::error_code convertError;
    uint32_t clientId = com::voxmere::strings::parseUInt32(returnCode + prefix.size(), static_cast<uint32_t>(length - prefix.size()), convertError);
    Parser* parser = telquery::g_parser.load();
    // A code that is ours is claimed even when nothing is sent: when its tail is no number, when
    // no processor runs, or when the error is ERR_LATER.
    if (convertError || !parser || error == ERR_LATER)
        return 1;
    parser->sendError(clientId, error, extra, failedPermissionId);
    return 1;
}

}  // namespace

VXM_PLUGIN_EXPORT const char* vxmplugin_name(void) { return "Telquery"; }
VXM_PLUGIN_EXPORT const char* vxmplugin_version(void) { return "1.5"; }
VXM_PLUGIN_EXPORT int vxmplugin_apiVersion(void) { return kPluginApiVersion; }
VXM_PLUGIN_EXPORT const char* vxmplugin_author(void) { return "Voxmere Systems GmbH"; }
VXM_PLUGIN_EXPORT const char* vxmplugin_description(void) {
    return "Offers a local telnet interface on port 25639 to remotely control the Voxmere Client.";
}
VXM_PLUGIN_EXPORT int vxmplugin_requestAutoload(void) { return 1; }
// 2: an own configuration window; 0: none (the build without Qt has no options dialog).
VXM_PLUGIN_EXPORT int vxmplugin_offersConfigure(void) { return telquery::hasOptionsDialog() ? 2 : 0; }

VXM_PLUGIN_EXPORT void vxmplugin_setFunctionPointers(HostFunctionTable funcs) { telquery::setHost(funcs); }

// Keeps the id and asks the host for the return code prefix that deliverServerAnswer later
// matches. Without makeReturnCodePrefix the buffer stays all zero and the prefix empty, so no
// server answer is claimed.
VXM_PLUGIN_EXPORT void vxmplugin_registerPluginID(const char* id) {
    try {
        telquery::setPluginId(id);
        char buffer[128] = {0};
        if (telquery::host().makeReturnCodePrefix)
            telquery::host().makeReturnCodePrefix(id ? id : "", buffer, sizeof(buffer));
        // Forces an end within the 128 bytes whatever the host wrote, and strnlen keeps the length
        // within the buffer.
        buffer[sizeof(buffer) - 1] = '\0';
        telquery::setReturnCodePrefix(std::string(buffer, strnlen(buffer, sizeof(buffer))));
    } catch (...) {
    }
}

// Returns 0 on success, and 1 when the processor cannot listen or anything throws.
VXM_PLUGIN_EXPORT int vxmplugin_init(void) {
    try {
        // A settings file, or a key in it, that cannot be read gets no new key: it would replace the
        // user's. The plug-in starts without a key (every client that must authenticate is
        // refused) and the load has logged what the user must do.
        if (telquery::loadSettings() && telquery::apiKey().empty()) {
            telquery::setApiKey(telquery::createApiKey());
            telquery::saveSettings();
        }
        // A second start keeps the running processor.
        if (telquery::g_parser.load())
            return 0;
        unsigned listenResult = 0;
        // The constructor reports its listen result through the argument. On failure the
        // unique_ptr deletes the processor, which is published only after success.
        std::unique_ptr<Parser> parser(new Parser(listenResult));
        if (listenResult != 0)
            return 1;
        telquery::g_parser.store(parser.release());
        return 0;
    } catch (...) {
        return 1;
    }
}

VXM_PLUGIN_EXPORT void vxmplugin_shutdown(void) {
    try {
        telquery::destroyOptionsDialog();
        // The shared pointer is emptied first and the old processor deleted after, so later loads
        // see null.
        delete telquery::g_parser.exchange(nullptr);
    } catch (...) {
    }
}

// Logs the new id and the host's current one (0 when that entry is missing) to stdout, then
// notifies every query client.
VXM_PLUGIN_EXPORT void vxmplugin_currentServerConnectionChanged(uint64_t serverConnectionHandlerID) {
    try {
        auto current = telquery::host().getCurrentServerConnectionHandlerID;
        std::printf("TelqueryPlugin: currentServerConnectionChanged %llu (%llu)\n", static_cast<unsigned long long>(serverConnectionHandlerID),
                    static_cast<unsigned long long>(current ? current() : 0));
        std::fflush(stdout);
        CommandBuilder line(StringRef("notifycurrentserverconnectionchanged"));
        line.addUInt64("schandlerid", serverConnectionHandlerID);
        broadcast(line.toString());
    } catch (...) {
    }
}

VXM_PLUGIN_EXPORT void vxmplugin_onConnectStatusChangeEvent(uint64_t serverConnectionHandlerID, int newStatus, unsigned int errorNumber) {
    try {
        CommandBuilder line(StringRef("notifyconnectstatuschange"));
        line.addUInt64("schandlerid", serverConnectionHandlerID);
        line.addEscaped("status", StringRef(statusWord(newStatus)));
        // The error number is narrowed to 16 bits by the cast, so 65537 goes out as 1.
        line.addUInt16("error", static_cast<uint16_t>(errorNumber));
        broadcast(line.toString());
    } catch (...) {
    }
}

VXM_PLUGIN_EXPORT void vxmplugin_onTalkStatusChangeEvent(uint64_t serverConnectionHandlerID, int status, int isReceivedWhisper, anyID clientID) {
    try {
        CommandBuilder line(StringRef("notifytalkstatuschange"));
        line.addUInt64("schandlerid", serverConnectionHandlerID);
        line.addUInt16("status", static_cast<uint16_t>(status));
        line.addUInt16("isreceivedwhisper", static_cast<uint16_t>(isReceivedWhisper));
        line.addUInt16("clid", clientID);
        broadcast(line.toString());
    } catch (...) {
    }
}

// Adds the connection id after the first word of the host's notification: 'notifyx clid=5' from
// connection 1 becomes 'notifyx schandlerid=1 clid=5'. A text with no blank gets the item at its
// end. Nothing is built when no processor runs.
VXM_PLUGIN_EXPORT void vxmplugin_onIncomingTelqueryEvent(uint64_t serverConnectionHandlerID, const char* notificationText) {
    try {
        if (!telquery::g_parser.load())
            return;
        std::string text = notificationText ? notificationText : "";
        std::string item = " schandlerid=" + std::to_string(serverConnectionHandlerID);
        size_t blank = text.find(' ');
        if (blank == std::string::npos)
            text += item;
        else
            text.insert(blank, item);
        broadcast(text);
    } catch (...) {
    }
}

// Returns deliverServerAnswer's 1 when the answer belongs to a query request and 0 otherwise, and
// also 0 on an exception. A null extra message becomes empty text.
VXM_PLUGIN_EXPORT int vxmplugin_onServerErrorEvent(uint64_t, const char*, unsigned int error, const char* returnCode, const char* extraMessage) {
    try {
        return deliverServerAnswer(returnCode, error, extraMessage ? extraMessage : "", 0);
    } catch (...) {
        return 0;
    }
}

// Routes the answer the same way, but with no extra message and with the permission id that
// failed.
VXM_PLUGIN_EXPORT int vxmplugin_onServerPermissionErrorEvent(uint64_t, const char*, unsigned int error, const char* returnCode,
                                                            unsigned int failedPermissionID) {
    try {
        return deliverServerAnswer(returnCode, error, std::string(), failedPermissionID);
    } catch (...) {
        return 0;
    }
}
