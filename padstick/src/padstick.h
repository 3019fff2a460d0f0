// The gamepad plug-in's portable core: plain functions over the plug-in-wide state below.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <istream>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "device_platform.h"
#include "plugin_interface.h"

namespace padstick {

// ---- plug-in-wide state --------------------------------------------------------------------
extern HostFunctionTable hostFunctions;
extern char* pluginId;                     // C-heap copy, or null
extern std::atomic<bool> stopRequested;
extern DevicePlatform* devicePlatform;     // null: the build's default platform
DevicePlatform& platform();

// Wakes the plug-in's threads out of their pauses once stopRequested is set.
void requestStop();
// Sleeps for the duration or until stopRequested is set; true when stop was requested.
bool pauseUnlessStopped(std::chrono::milliseconds duration);

// Writes one line on the plug-in's log channel. Under cacheMutex (held through a CacheLock) the
// line is kept and written once the lock is released, so the client is never called under it.
void logLine(const std::string& text);

// ---- name database ---------------------------------------------------------------------------
using VendorNameMap = std::unordered_map<uint16_t, std::string>;
using ProductNameMap = std::unordered_map<uint16_t, std::unordered_map<uint16_t, std::string>>;
extern VendorNameMap VendorNames;
extern ProductNameMap ProductNames;

bool loadNameDatabase();
// Reads the vendor section of an opened usb.ids stream into the two maps.
void readNameDatabase(std::istream& in);
// Reads a hexadecimal field as strtoul does; false when it holds no digit.
bool readHexField(const std::string& field, uint16_t& value);
// A line that is valid UTF-8 as it stands, any other line taken as Latin-1 and encoded.
std::string lineToUtf8(const std::string& line);

// ---- device identification and cache ----------------------------------------------------------
struct DeviceRecord {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string productName;
    std::string instance;
    uint16_t collection = 0;
    std::string path;
    std::array<uint8_t, 256> current{};
    std::array<uint8_t, 256> previous{};
};

// Ordered, so "first" and "last" matches over the cache are reproducible.
using DeviceCacheMap = std::map<std::string, DeviceRecord>;
extern DeviceCacheMap DeviceCache;
extern std::mutex cacheMutex;

// Holds cacheMutex; log lines written meanwhile go out after it is released.
class CacheLock {
public:
    CacheLock();
    ~CacheLock();
    CacheLock(const CacheLock&) = delete;
    CacheLock& operator=(const CacheLock&) = delete;
};
// True while this thread holds cacheMutex through a CacheLock (the only way it is taken).
bool cacheLockHeldHere();

// The path expressions recurse once per character: at this length a search needs a few hundred
// kilobytes of stack, which the client's window thread has; real device paths are far shorter.
constexpr std::size_t kMaxDevicePathLength = 1024;

bool identifyDevice(const std::string& path, DeviceRecord& record);
std::string queryOemName(const std::string& vendorText, const std::string& productText);
DeviceRecord lookupDevice(const std::u16string& path);
void lookupDeviceByHandle(DeviceHandle device, DeviceRecord& record);
DeviceRecord findDeviceByIds(uint16_t vendorId, uint16_t productId);
// Upper-cases every unit (towupper) and encodes the result as UTF-8.
std::string devicePathToUtf8(const std::u16string& path);

// ---- raw-input hook ------------------------------------------------------------------------------
extern const std::array<std::pair<uint16_t, uint16_t>, 6> XInputModels;
bool isXInputModel(uint16_t vendorId, uint16_t productId);
std::string keyIdentifier(unsigned button, const std::string& instance, unsigned fourthField);

extern std::atomic<WindowHandle> clientRawWindow;
extern std::atomic<WindowProcAddress> savedWindowProc;

// One search for the client's window: the first top-level window of class "raw" in this process.
WindowHandle findRawInputWindow();
// Subclasses the window, logs and runs the first rescan.
void subclassClientWindow(WindowHandle window);
void hookClientWindow();
// Between two searches of hookClientWindow; set before the thread starts (tests lengthen it).
extern std::chrono::milliseconds windowSearchPause;
// Gives the window its procedure back if ours is still installed, then waits until no message is
// inside our procedure any more.
void unhookClientWindow();
std::intptr_t rawInputWndProc(WindowHandle window, uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
int decodeHidButtons(const RawInputBlock& block, DeviceRecord& record);
void rescanDevices();

// ---- XInput polling --------------------------------------------------------------------------------
struct PadState {
    bool modelPad = false;
    std::array<uint8_t, 16> buttons{};  // as last reported to the client
    std::string instance;               // instance text the held buttons were reported with
};
struct PollState {
    std::array<PadState, 4> pads;
    std::chrono::steady_clock::time_point nextModelCheck{};  // earliest: the first pass checks
};
extern PollState pollState;  // touched only by the poll thread

bool loadXInputLibrary();
void pollXInputOnce();
void pollXInput();

// ---- lifecycle -------------------------------------------------------------------------------------
int startInput();
void stopInput();

}  // namespace padstick

// The gamepad plug-in's hotkey exports.
VXM_PLUGIN_EXPORT void vxmplugin_freeMemory(void* pointer);
VXM_PLUGIN_EXPORT const char* vxmplugin_keyPrefix(void);
VXM_PLUGIN_EXPORT const char* vxmplugin_displayKeyText(const char* keyIdentifier);
VXM_PLUGIN_EXPORT const char* vxmplugin_keyDeviceName(const char* keyIdentifier);
