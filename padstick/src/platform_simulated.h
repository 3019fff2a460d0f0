// A device platform made of tables, for tests: devices with names, usages, button layouts and
// attributes, a registry, top-level windows with their procedures, four XInput slots and a clock
// that only moves when told. Thread-safe; no lock is held while a window procedure runs.
#pragma once

#include <map>
#include <mutex>
#include <set>

#include "device_platform.h"

namespace padstick {

class SimulatedPlatform final : public DevicePlatform {
public:
    struct Device {
        DeviceHandle handle = 0;
        std::u16string name;
        bool nameReadable = true;
        bool infoReadable = true;
        bool isHid = true;
        uint16_t usagePage = 1;
        uint16_t usage = 4;  // joystick
        // Button layout of the first input button capability.
        bool layoutReadable = true;
        uint16_t buttonUsagePage = 9;
        uint16_t usageMin = 1;
        uint32_t maxUsages = 16;
        bool usagesReadable = true;
        std::set<uint16_t> pressed;  // usages held down
        // Device setup and attributes.
        std::string instanceId;
        std::string interfacePath;
        bool attributesReadable = true;
        uint16_t attributeVendorId = 0;
        uint16_t attributeProductId = 0;
    };
    struct Pad {
        bool connected = false;
        uint16_t vendorId = 0;
        uint16_t productId = 0;
        uint16_t buttons = 0;
    };
    struct ClientMessage {
        WindowHandle window;
        uint32_t message;
        std::uintptr_t wParam;
        std::intptr_t lParam;
    };
    // What the client's own window procedure returns for a message.
    static std::intptr_t clientResult(uint32_t message) { return 0x5000 + static_cast<std::intptr_t>(message); }

    SimulatedPlatform();

    // ---- the test's side -------------------------------------------------------------------
    void addDevice(const Device& device);  // plugged in, at the end of the list
    void removeDevice(DeviceHandle handle);
    void press(DeviceHandle handle, uint16_t usage);
    void release(DeviceHandle handle, uint16_t usage);
    // The lParam of a WM_INPUT message that carries the device's current report.
    std::intptr_t inputFor(DeviceHandle handle) const { return static_cast<std::intptr_t>(handle); }
    void setRawInputReadable(bool readable);
    void setDeviceListStatus(DeviceListStatus status);
    void setHidSetAvailable(bool available);
    void setRegistryValue(const std::string& subKey, const std::string& valueName, const std::string& data);

    // A top-level window with the client's own procedure.
    WindowHandle addWindow(const std::string& className, uint32_t processId);
    uint32_t ownProcessId() const { return m_ProcessId; }
    WindowProcAddress clientProc() const { return m_ClientProc; }
    // Delivers a message the way the system would: to the window's installed procedure.
    std::intptr_t dispatch(WindowHandle window, uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
    std::vector<ClientMessage> clientMessages() const;
    int windowSearches() const;  // calls of topLevelWindows
    int procedureReplacements() const;

    // Loadable from the plug-in's folder; or present in the system, found without the folder.
    void setXInputLoadable(bool loadable);
    void setXInputInSystem(bool present);
    std::string xinputFolder() const;
    bool xinputLoaded() const;
    void setPad(int userIndex, const Pad& pad);
    void setPadButtons(int userIndex, uint16_t buttons);
    void advance(std::chrono::milliseconds step);
    bool threadPriorityRaised() const;

    // ---- DevicePlatform ------------------------------------------------------------------------
    bool readRawInput(std::intptr_t lParam, RawInputBlock& block) override;
    bool deviceName(DeviceHandle device, std::u16string& name) override;
    DeviceListStatus deviceList(std::vector<RawDeviceEntry>& entries) override;
    void readHidButtons(DeviceHandle device, const std::vector<uint8_t>& report, HidButtonRead& read) override;
    bool hidDeviceSet(HidDeviceSet& set) override;
    bool hidAttributes(const std::string& interfacePath, uint16_t& vendorId, uint16_t& productId) override;
    bool readUserRegistryValue(const std::string& subKey, const std::string& valueName, std::string& data) override;
    std::vector<TopLevelWindow> topLevelWindows() override;
    uint32_t currentProcessId() override;
    WindowProcAddress windowProc(WindowHandle window) override;
    WindowProcAddress replaceWindowProc(WindowHandle window, WindowProcAddress newProc) override;
    WindowProcAddress hookWindowProc(WindowProcedure procedure) override;
    std::intptr_t callWindowProc(WindowProcAddress proc, WindowHandle window, uint32_t message, std::uintptr_t wParam,
                                 std::intptr_t lParam) override;
    bool loadXInput(const std::function<std::string()>& pluginFolder) override;
    void unloadXInput() override;
    bool padButtons(int userIndex, uint16_t& buttons) override;
    void padIds(int userIndex, uint16_t& vendorId, uint16_t& productId) override;
    void raiseThreadPriority() override;
    std::chrono::steady_clock::time_point now() override;

private:
    Device* findDevice(DeviceHandle handle);

    mutable std::mutex m_Mutex;
    std::vector<Device> m_Devices;
    bool m_RawInputReadable = true;
    DeviceListStatus m_ListStatus = DeviceListStatus::ok;
    bool m_HidSetAvailable = true;
    std::map<std::string, std::string> m_Registry;
    const uint32_t m_ProcessId = 4242;
    const WindowProcAddress m_ClientProc = 0xC11E47;
    std::vector<TopLevelWindow> m_Windows;
    std::map<WindowHandle, WindowProcAddress> m_Procs;
    std::vector<ClientMessage> m_ClientMessages;
    int m_Replacements = 0;
    int m_WindowSearches = 0;
    bool m_XInputLoadable = true;
    bool m_XInputInSystem = false;
    bool m_XInputLoaded = false;
    std::string m_XInputFolder;
    Pad m_Pads[4];
    std::chrono::steady_clock::time_point m_Now;
    bool m_PriorityRaised = false;
};

}  // namespace padstick
