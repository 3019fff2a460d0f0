// A tiny plug-in that exercises the stand-in voice client: it keeps the table like a real plug-in,
// logs at start and stop, and offers a few extra exports through which tests make it call entries.
#include "plugin_interface.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {
HostFunctionTable g_table;
bool g_haveTable = false;
FlushPrivateChannelCreationFn g_flushPrivate = nullptr;
std::string g_prefix;
std::string g_id;
int g_initResult = 0;
std::string g_text;  // the last text handed back by an extra export

const char* keep(std::string text) {
    g_text = std::move(text);
    return g_text.c_str();
}

void log(const char* message) {
    if (g_haveTable) g_table.writeLogLine(message, 4, "Fixture", 0);
}
}  // namespace

VXM_PLUGIN_EXPORT const char* vxmplugin_name(void) { return "Fixture"; }
VXM_PLUGIN_EXPORT const char* vxmplugin_version(void) { return "0.1"; }
VXM_PLUGIN_EXPORT int vxmplugin_apiVersion(void) { return kPluginApiVersion; }
VXM_PLUGIN_EXPORT const char* vxmplugin_author(void) { return "Test"; }
VXM_PLUGIN_EXPORT const char* vxmplugin_description(void) { return "Exercises the stand-in voice client."; }

VXM_PLUGIN_EXPORT void vxmplugin_setFunctionPointers(HostFunctionTable funcs) {
    g_table = funcs;
    g_haveTable = true;
}

VXM_PLUGIN_EXPORT void vxmplugin_setFunctionPointersExtra(FlushPrivateChannelCreationFn flush) { g_flushPrivate = flush; }

VXM_PLUGIN_EXPORT void vxmplugin_registerPluginID(const char* id) {
    g_id = id ? id : "";
    char buffer[128];
    g_table.makeReturnCodePrefix(id, buffer, sizeof buffer);
    g_prefix.assign(buffer, strnlen(buffer, sizeof buffer));
}

#ifndef FIXTURE_WITHOUT_INIT
VXM_PLUGIN_EXPORT int vxmplugin_init(void) {
    log("Fixture started");
    // For the run program's test: one request whose answer comes back through the server error export.
    if (const char* request = std::getenv("VOICE_HOST_FIXTURE_REQUEST")) {
        std::string returnCode = g_prefix + "1";
        g_table.requestSendServerTextMsg(1, request, returnCode.c_str());
    }
    return g_initResult;
}
#endif

VXM_PLUGIN_EXPORT void vxmplugin_shutdown(void) { log("Fixture stopped"); }

VXM_PLUGIN_EXPORT int vxmplugin_requestAutoload(void) { return 1; }

// Answers of requests: own return codes are logged and consumed.
VXM_PLUGIN_EXPORT int vxmplugin_onServerErrorEvent(uint64_t serverConnectionHandlerID, const char* errorMessage,
                                                   unsigned int error, const char* returnCode,
                                                   const char* extraMessage) {
    if (returnCode == nullptr || g_prefix.empty() || std::strncmp(returnCode, g_prefix.c_str(), g_prefix.size()) != 0)
        return 0;
    std::string line = "answer " + std::to_string(serverConnectionHandlerID) + " " + returnCode + " " +
                       std::to_string(error) + " " + (errorMessage ? errorMessage : "(null)") + " [" +
                       (extraMessage ? extraMessage : "(null)") + "]";
    log(line.c_str());
    return 1;
}

// ----- extra exports for the tests -----

VXM_PLUGIN_EXPORT void fixture_setInitResult(int result) { g_initResult = result; }

VXM_PLUGIN_EXPORT const char* fixture_prefix(void) { return g_prefix.c_str(); }

// Entry 0 used as a plug-in must: copy, then release once.
VXM_PLUGIN_EXPORT const char* fixture_clientVersion(void) {
    char* text = nullptr;
    if (g_table.getClientVersion(&text) != 0) return keep("");
    std::string copy = text;
    g_table.releaseHostMemory(text);
    return keep(copy);
}

// Entry 4 the same way; the empty text on failure.
VXM_PLUGIN_EXPORT const char* fixture_errorText(unsigned int code) {
    char* text = nullptr;
    if (g_table.lookupErrorMessage(code, &text) != 0) return keep("");
    std::string copy = text;
    g_table.releaseHostMemory(text);
    return keep(copy);
}

// Faults the tracked allocator must catch.
VXM_PLUGIN_EXPORT void fixture_leakClientVersion(void) {
    char* text = nullptr;
    g_table.getClientVersion(&text);
}

VXM_PLUGIN_EXPORT void fixture_releaseClientVersionTwice(void) {
    char* text = nullptr;
    if (g_table.getClientVersion(&text) != 0) return;
    g_table.releaseHostMemory(text);
    g_table.releaseHostMemory(text);
}

// Calls any slot of its copy of the table as a function without arguments.
VXM_PLUGIN_EXPORT void fixture_callSlot(int slot) {
    void (*entries[210])(void);
    std::memcpy(entries, &g_table, sizeof entries);
    if (slot >= 0 && slot < 210) entries[slot]();
}

VXM_PLUGIN_EXPORT unsigned int fixture_flushPrivate(uint64_t parent, const char* returnCode) {
    return g_flushPrivate ? g_flushPrivate(1, parent, returnCode) : 1u;
}

VXM_PLUGIN_EXPORT const char* fixture_configFolder(void) {
    char buffer[1024];
    g_table.queryConfigFolder(buffer, sizeof buffer);
    return keep(std::string(buffer, strnlen(buffer, sizeof buffer)));
}

// Logs from several threads at once, as plug-ins do from their own threads.
VXM_PLUGIN_EXPORT void fixture_logFromThreads(int threads, int lines) {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, lines] {
            for (int i = 0; i < lines; ++i) {
                std::string message = "thread " + std::to_string(t) + " line " + std::to_string(i);
                g_table.writeLogLine(message.c_str(), 4, "Fixture", 0);
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
}

// Event exports take a client id in a 32-bit slot; only its low 16 bits count.
VXM_PLUGIN_EXPORT unsigned int fixture_clientId(anyID clientID) { return clientID; }
