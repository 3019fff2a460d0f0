// The device platform where there is no raw input, HID library or XInput: no devices, no
// client window, an empty registry. The plug-in loads and runs, and finds nothing.
#include <thread>
#include <unistd.h>

#include "device_platform.h"

namespace padstick {

namespace {

// Every query here either fails or returns nothing, so no device, window or pad is ever reported.
class NullPlatform final : public DevicePlatform {
public:
    // Every raw-input message reads as unreadable here.
    bool readRawInput(std::intptr_t, RawInputBlock&) override { return false; }
    bool deviceName(DeviceHandle, std::u16string&) override { return false; }
    // This reports success with no entries, which is different from the failure statuses of the
    // list query.
    DeviceListStatus deviceList(std::vector<RawDeviceEntry>& entries) override {
        entries.clear();
        return DeviceListStatus::ok;
    }
    void readHidButtons(DeviceHandle, const std::vector<uint8_t>&, HidButtonRead&) override {}
    bool hidDeviceSet(HidDeviceSet&) override { return false; }
    bool hidAttributes(const std::string&, uint16_t&, uint16_t&) override { return false; }
    bool readUserRegistryValue(const std::string&, const std::string&, std::string&) override { return false; }
    std::vector<TopLevelWindow> topLevelWindows() override { return {}; }
    // This is the only call here that reaches the system. It uses the POSIX getpid, so a search by
    // process id still compares against a real id.
    uint32_t currentProcessId() override { return static_cast<uint32_t>(::getpid()); }
    // There is no procedure to read, replace or hook; 0 stands for none throughout.
    WindowProcAddress windowProc(WindowHandle) override { return 0; }
    WindowProcAddress replaceWindowProc(WindowHandle, WindowProcAddress) override { return 0; }
    WindowProcAddress hookWindowProc(WindowProcedure) override { return 0; }
    std::intptr_t callWindowProc(WindowProcAddress, WindowHandle, uint32_t, std::uintptr_t, std::intptr_t) override {
        return 0;
    }
    bool loadXInput(const std::function<std::string()>&) override { return false; }
    void unloadXInput() override {}
    bool padButtons(int, uint16_t&) override { return false; }
    // Both ids are zeroed, as the Windows version does when its capabilities entry is missing.
    void padIds(int, uint16_t& vendorId, uint16_t& productId) override { vendorId = productId = 0; }
    void raiseThreadPriority() override {}
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
};

}  // namespace

// A single function-local instance is built on the first call and returned to every caller.
DevicePlatform& defaultDevicePlatform() {
    static NullPlatform platform;
    return platform;
}

}  // namespace padstick
