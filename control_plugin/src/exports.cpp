// What the voice client sees of the control plug-in: identity, set-up, start and stop, and the two
// server error exports that route a late answer to the pipe connection that asked.
#include <cstring>
#include <exception>

#include "parser.h"
#include "plugin_interface.h"
#include "plugin_state.h"

using namespace control;

namespace {

int routeServerAnswer(const char* returnCode, unsigned int error, const char* extraMessage,
                      unsigned int failedPermissionID) {
    const ParsedReturnCode parsed = parseReturnCode(returnCode);
    if (!parsed.own) return 0;
    std::shared_ptr<Parser> parser = currentParser();
    if (!parser) return 0;
    // Code 4 is consumed without an answer.
    if (error != ERR_LATER) {
        parser->sendError(parsed.connectionID, error, extraMessage ? std::string(extraMessage) : std::string(),
                          static_cast<int32_t>(failedPermissionID), parsed.clientReturnCode);
    }
    return 1;
}

}  // namespace

VXM_PLUGIN_EXPORT const char* vxmplugin_name(void) { return "Control"; }
VXM_PLUGIN_EXPORT const char* vxmplugin_version(void) { return "1.3"; }
VXM_PLUGIN_EXPORT int vxmplugin_apiVersion(void) { return kPluginApiVersion; }
VXM_PLUGIN_EXPORT const char* vxmplugin_author(void) { return "Voxmere Systems GmbH"; }
VXM_PLUGIN_EXPORT const char* vxmplugin_description(void) {
    return "Provides an interface to control Voxmere from another application.";
}
VXM_PLUGIN_EXPORT int vxmplugin_requestAutoload(void) { return 1; }
VXM_PLUGIN_EXPORT int vxmplugin_offersConfigure(void) { return 0; }
VXM_PLUGIN_EXPORT void vxmplugin_configure(void* /*handle*/, void* /*parentWidget*/) {}

VXM_PLUGIN_EXPORT void vxmplugin_setFunctionPointers(HostFunctionTable funcs) { setHostFunctions(funcs); }

VXM_PLUGIN_EXPORT void vxmplugin_setFunctionPointersExtra(FlushPrivateChannelCreationFn flushPrivateChannelCreation) {
    setFlushPrivateChannelCreationFunction(flushPrivateChannelCreation);
}

VXM_PLUGIN_EXPORT void vxmplugin_registerPluginID(const char* id) {
    try {
        // Zero-filled, and read only within its 128 bytes: a host that forgets the NUL does no harm.
        char buffer[128];
        std::memset(buffer, 0, sizeof(buffer));
        const HostFunctionTable& host = hostFunctions();
        if (host.makeReturnCodePrefix) host.makeReturnCodePrefix(id ? id : "", buffer, sizeof(buffer));
        setReturnCodePrefix(buffer, sizeof(buffer));
    } catch (...) {
    }
}

VXM_PLUGIN_EXPORT int vxmplugin_init(void) {
    try {
        // A running processor is kept.
        if (currentParser()) return 0;
        int32_t error = 0;
        auto parser = std::make_shared<Parser>(error);
        if (error == 0) {
            setCurrentParser(parser);
            writeLog("Control Plugin started, accepting connections", 4);
            return 0;
        }
        parser.reset();
    } catch (...) {
    }
    writeLog("Failed to initialize Control Plugin", 2);
    return 1;
}

VXM_PLUGIN_EXPORT void vxmplugin_shutdown(void) {
    try {
        // Stopped here, on the host's thread; an event export still holding a reference only
        // keeps the memory alive, never the pipe.
        if (std::shared_ptr<Parser> parser = takeCurrentParser()) parser->stop();
    } catch (...) {
    }
}

VXM_PLUGIN_EXPORT int vxmplugin_onServerErrorEvent(uint64_t /*serverConnectionHandlerID*/, const char* /*errorMessage*/,
                                                   unsigned int error, const char* returnCode,
                                                   const char* extraMessage) {
    try {
        return routeServerAnswer(returnCode, error, extraMessage, 0);
    } catch (...) {
        return 0;
    }
}

VXM_PLUGIN_EXPORT int vxmplugin_onServerPermissionErrorEvent(uint64_t /*serverConnectionHandlerID*/,
                                                             const char* errorMessage, unsigned int error,
                                                             const char* returnCode, unsigned int failedPermissionID) {
    try {
        return routeServerAnswer(returnCode, error, errorMessage, failedPermissionID);
    } catch (...) {
        return 0;
    }
}
