// The exports the voice client calls, and the start and stop of the two threads.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "padstick.h"

namespace padstick {

namespace {

// Started by startInput and joined by stopInput; pollThread exists only when XInput loaded.
std::thread hookThread;
std::thread pollThread;
// Set before the threads start, so a repeated start returns 0 at once; it is cleared only at the
// end of stopInput.
bool inputRunning = false;
bool xinputLoaded = false;

// Returned pointers point into these buffers, so each call overwrites the previous text.
char keyTextBuffer[50];
char deviceNameBuffer[100] = "Unknown Device";

}  // namespace

// Returns 0 even when a thread fails to start; the failure is only logged.
int startInput() {
    if (inputRunning) return 0;
    inputRunning = true;
    try {
        hookThread = std::thread(hookClientWindow);
    } catch (const std::exception&) {
        logLine("Unable to start the window search");
    }
    xinputLoaded = loadXInputLibrary();
    if (xinputLoaded) {
        try {
            pollThread = std::thread(pollXInput);
        } catch (const std::exception&) {
            logLine("Unable to start the XInput poll");
        }
    }
    return 0;
}

// Both threads are joined first. That way neither reads the cache or name tables while they are
// cleared, nor calls XInput after it is unloaded.
void stopInput() {
    requestStop();
    if (hookThread.joinable()) hookThread.join();
    if (pollThread.joinable()) pollThread.join();
    unhookClientWindow();
    {
        CacheLock lock;
        DeviceCache.clear();
        VendorNames.clear();
        ProductNames.clear();
    }
    if (xinputLoaded) {
        platform().unloadXInput();
        xinputLoaded = false;
    }
    inputRunning = false;
}

}  // namespace padstick

using namespace padstick;

VXM_PLUGIN_EXPORT const char* vxmplugin_name(void) { return "Gamepad and Joystick Hotkey Support"; }
VXM_PLUGIN_EXPORT const char* vxmplugin_version(void) { return "1.2"; }
VXM_PLUGIN_EXPORT int vxmplugin_apiVersion(void) { return kPluginApiVersion; }
VXM_PLUGIN_EXPORT const char* vxmplugin_author(void) { return "Voxmere Systems GmbH"; }
VXM_PLUGIN_EXPORT const char* vxmplugin_description(void) {
    return "This plugin provides support for gamepads and joystick support for hotkeys\n"
           "It is compatible with hotkeys created before 3.1.1";
}

VXM_PLUGIN_EXPORT void vxmplugin_setFunctionPointers(HostFunctionTable funcs) { hostFunctions = funcs; }

// Keeps a private copy of id, with its NUL, after freeing the old one. A null id or a failed
// allocation leaves pluginId null.
VXM_PLUGIN_EXPORT void vxmplugin_registerPluginID(const char* id) {
    std::free(pluginId);
    pluginId = nullptr;
    if (!id) return;
    const std::size_t size = std::strlen(id) + 1;
    pluginId = static_cast<char*>(std::malloc(size));
    if (pluginId) std::memcpy(pluginId, id, size);
}

// Returns 0 when input is running or starts. Returns -1 when the name database does not load or
// anything throws.
VXM_PLUGIN_EXPORT int vxmplugin_init(void) {
    try {
        // A second start while the threads run would read the name list under their feet.
        if (inputRunning) return 0;
        bool loaded;
        {
            CacheLock lock;
            loaded = loadNameDatabase();
        }
        if (!loaded) return -1;
        return startInput();
    } catch (...) {
        return -1;
    }
}

// Exceptions from stopInput are swallowed, so pluginId is still freed.
VXM_PLUGIN_EXPORT void vxmplugin_shutdown(void) {
    try {
        stopInput();
    } catch (...) {
    }
    std::free(pluginId);
    pluginId = nullptr;
}

VXM_PLUGIN_EXPORT void vxmplugin_freeMemory(void* pointer) { std::free(pointer); }

VXM_PLUGIN_EXPORT const char* vxmplugin_keyPrefix(void) { return "Padstick"; }

// Skips the first char and takes text up to the first '#': "X12#ABC" gives "BUTTON 12".
VXM_PLUGIN_EXPORT const char* vxmplugin_displayKeyText(const char* keyIdentifier) {
    if (!keyIdentifier) return "";
    if (keyIdentifier[0] == '\0') return keyIdentifier;
    const char* button = keyIdentifier + 1;
    const std::size_t length = std::strcspn(button, "#");
    std::snprintf(keyTextBuffer, sizeof keyTextBuffer, "BUTTON %.*s", static_cast<int>(std::min<std::size_t>(length, 64)),
                  button);
    return keyTextBuffer;
}

// The instance is the text between the first and second '#' after the first char; "X12#ABC123#0"
// gives "ABC123". With several matches, the last in key order names the device. No match, or an
// exception, leaves "Unknown Device".
VXM_PLUGIN_EXPORT const char* vxmplugin_keyDeviceName(const char* keyIdentifier) {
    std::snprintf(deviceNameBuffer, sizeof deviceNameBuffer, "%s", "Unknown Device");
    if (!keyIdentifier || keyIdentifier[0] == '\0') return deviceNameBuffer;
    std::string instance(keyIdentifier + 1);
    const std::size_t firstHash = instance.find('#');
    if (firstHash != std::string::npos) instance.erase(0, firstHash + 1);
    instance = instance.substr(0, instance.find('#'));
    try {
        CacheLock lock;
        for (const auto& entry : DeviceCache)
            if (entry.second.instance == instance)
                std::snprintf(deviceNameBuffer, sizeof deviceNameBuffer, "%.99s", entry.second.productName.c_str());
    } catch (...) {
    }
    return deviceNameBuffer;
}
