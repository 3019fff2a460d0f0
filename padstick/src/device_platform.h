// The one seam between the gamepad plug-in's logic and the operating system: raw input, HID
// parsing, device setup, the registry, the client's window and XInput. The Win32 implementation
// only makes the calls; every decision stays in the portable core.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace padstick {

// Opaque handles (HANDLE, HWND and window procedures on Windows).
using DeviceHandle = std::uintptr_t;
using WindowHandle = std::uintptr_t;
using WindowProcAddress = std::uintptr_t;
using WindowProcedure = std::intptr_t (*)(WindowHandle window, uint32_t message, std::uintptr_t wParam,
                                          std::intptr_t lParam);

// The window messages the hook handles; same values as on Windows.
constexpr uint32_t kMessageInput = 0x00FF;         // WM_INPUT
constexpr uint32_t kMessageDeviceChange = 0x0219;  // WM_DEVICECHANGE

// One raw-input block as read for a WM_INPUT message.
struct RawInputBlock {
    bool isHid = false;
    DeviceHandle device = 0;
    std::vector<uint8_t> report;  // the first HID report of the block
};

// One entry of the raw-input device list with its device info.
struct RawDeviceEntry {
    DeviceHandle handle = 0;
    bool infoRead = false;  // RIDI_DEVICEINFO succeeded
    bool isHid = false;
    uint16_t usagePage = 0;
    uint16_t usage = 0;
};

enum class DeviceListStatus { ok, countFailed, allocationFailed, fillFailed };

// What HID parsing gave for one report of a device.
struct HidButtonRead {
    bool layoutRead = false;  // preparsed data, caps and at least one input button capability
    uint16_t usagePage = 0;   // of the first input button capability
    uint16_t usageMin = 0;    // its minimum (or single) usage
    uint32_t maxUsages = 0;   // HidP_MaxUsageListLength for that page
    bool usagesRead = false;  // HidP_GetUsages succeeded (asked for at most min(maxUsages, 256))
    std::vector<uint16_t> usages;
};

// The present HID devices as device setup lists them.
struct HidDeviceSet {
    std::vector<std::string> instanceIds;     // one per device whose id could be read
    std::vector<std::string> interfacePaths;  // every HID interface of the set
};

struct TopLevelWindow {
    WindowHandle window = 0;
    std::string className;  // at most 99 bytes
    uint32_t processId = 0;
};

class DevicePlatform {
public:
    virtual ~DevicePlatform() = default;

    // Raw input. readRawInput is false when the block cannot be read whole.
    virtual bool readRawInput(std::intptr_t lParam, RawInputBlock& block) = 0;
    // The device's name in UTF-16 units; false when it cannot be read.
    virtual bool deviceName(DeviceHandle device, std::u16string& name) = 0;
    virtual DeviceListStatus deviceList(std::vector<RawDeviceEntry>& entries) = 0;
    virtual void readHidButtons(DeviceHandle device, const std::vector<uint8_t>& report, HidButtonRead& read) = 0;

    // Device setup and HID attributes; false when the set cannot be obtained.
    virtual bool hidDeviceSet(HidDeviceSet& set) = 0;
    virtual bool hidAttributes(const std::string& interfacePath, uint16_t& vendorId, uint16_t& productId) = 0;

    // A value under HKEY_CURRENT_USER, its data whole; false when the key or value is missing.
    virtual bool readUserRegistryValue(const std::string& subKey, const std::string& valueName, std::string& data) = 0;

    // Windows of this desktop, in enumeration order, and the own process.
    virtual std::vector<TopLevelWindow> topLevelWindows() = 0;
    virtual uint32_t currentProcessId() = 0;
    virtual WindowProcAddress windowProc(WindowHandle window) = 0;
    // Installs newProc and returns the procedure that was installed before.
    virtual WindowProcAddress replaceWindowProc(WindowHandle window, WindowProcAddress newProc) = 0;
    // The address to install on the window so that messages reach procedure (the plug-in's own).
    virtual WindowProcAddress hookWindowProc(WindowProcedure procedure) = 0;
    virtual std::intptr_t callWindowProc(WindowProcAddress proc, WindowHandle window, uint32_t message,
                                         std::uintptr_t wParam, std::intptr_t lParam) = 0;

    // XInput, loaded at run time. pluginFolder asks the client for its plug-in folder (UTF-8); it
    // is called only when the system's own library does not load.
    virtual bool loadXInput(const std::function<std::string()>& pluginFolder) = 0;
    virtual void unloadXInput() = 0;
    // Digital buttons of the pad at a user index; false when no pad answers.
    virtual bool padButtons(int userIndex, uint16_t& buttons) = 0;
    // USB ids of the pad at a user index (0 when the library leaves them unset).
    virtual void padIds(int userIndex, uint16_t& vendorId, uint16_t& productId) = 0;

    // The calling thread runs at time-critical priority from now on.
    virtual void raiseThreadPriority() = 0;
    virtual std::chrono::steady_clock::time_point now() = 0;
};

// The platform of this build: Win32 on Windows, one without devices elsewhere.
DevicePlatform& defaultDevicePlatform();

}  // namespace padstick
