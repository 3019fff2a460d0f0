/*
 * The test fills tables here, and the plug-in reads them back through the DevicePlatform calls.
 * These tables hold devices, registry values, windows with their installed procedures, four pad
 * slots and a clock. Every table is guarded by m_Mutex, and each public member locks it for its
 * own duration. The lock is released before a window procedure or the client's folder callback
 * runs, so those can call back into the platform. Procedures are plain addresses: the client's
 * fixed address only records the message, and any other non-zero address is called as a
 * WindowProcedure.
 */
#include "platform_simulated.h"

#include <algorithm>

namespace padstick {

using Lock = std::lock_guard<std::mutex>;

// The clock starts 1000 hours past the steady clock's epoch. A default time_point is therefore
// already in the past when compared with now().
SimulatedPlatform::SimulatedPlatform() : m_Now(std::chrono::hours(1000)) {}

// The caller must hold m_Mutex. The pointer stays valid only until m_Devices next changes, and
// with duplicate handles the first device wins.
SimulatedPlatform::Device* SimulatedPlatform::findDevice(DeviceHandle handle) {
    for (Device& device : m_Devices)
        if (device.handle == handle) return &device;
    return nullptr;
}

// Handles are not checked for duplicates; removeDevice later erases every device with the handle.
void SimulatedPlatform::addDevice(const Device& device) {
    Lock lock(m_Mutex);
    m_Devices.push_back(device);
}

void SimulatedPlatform::removeDevice(DeviceHandle handle) {
    Lock lock(m_Mutex);
    m_Devices.erase(std::remove_if(m_Devices.begin(), m_Devices.end(),
                                   [&](const Device& device) { return device.handle == handle; }),
                    m_Devices.end());
}

// An unknown handle is ignored. pressed is a set, so pressing twice holds the usage once.
void SimulatedPlatform::press(DeviceHandle handle, uint16_t usage) {
    Lock lock(m_Mutex);
    if (Device* device = findDevice(handle)) device->pressed.insert(usage);
}

void SimulatedPlatform::release(DeviceHandle handle, uint16_t usage) {
    Lock lock(m_Mutex);
    if (Device* device = findDevice(handle)) device->pressed.erase(usage);
}

void SimulatedPlatform::setRawInputReadable(bool readable) {
    Lock lock(m_Mutex);
    m_RawInputReadable = readable;
}

void SimulatedPlatform::setDeviceListStatus(DeviceListStatus status) {
    Lock lock(m_Mutex);
    m_ListStatus = status;
}

void SimulatedPlatform::setHidSetAvailable(bool available) {
    Lock lock(m_Mutex);
    m_HidSetAvailable = available;
}

// The key joins subKey and valueName with '\n'; readUserRegistryValue builds the same key.
void SimulatedPlatform::setRegistryValue(const std::string& subKey, const std::string& valueName, const std::string& data) {
    Lock lock(m_Mutex);
    m_Registry[subKey + '\n' + valueName] = data;
}

WindowHandle SimulatedPlatform::addWindow(const std::string& className, uint32_t processId) {
    Lock lock(m_Mutex);
    // Handles follow list position: 0x10000, 0x10010, 0x10020 and so on, never 0. Each new window
    // starts with the client's procedure installed.
    const WindowHandle window = 0x10000 + m_Windows.size() * 0x10;
    m_Windows.push_back(TopLevelWindow{window, className, processId});
    m_Procs[window] = m_ClientProc;
    return window;
}

// The procedure is copied under the lock and called after it is released. The plug-in's procedure
// may call windowProc or replaceWindowProc, which lock the same non-recursive mutex. An unknown
// window gets a 0 entry, and the call then returns 0.
std::intptr_t SimulatedPlatform::dispatch(WindowHandle window, uint32_t message, std::uintptr_t wParam,
                                          std::intptr_t lParam) {
    WindowProcAddress proc;
    {
        Lock lock(m_Mutex);
        proc = m_Procs[window];
    }
    return callWindowProc(proc, window, message, wParam, lParam);
}

// A copy is returned, so the test can read it while the plug-in keeps appending.
std::vector<SimulatedPlatform::ClientMessage> SimulatedPlatform::clientMessages() const {
    Lock lock(m_Mutex);
    return m_ClientMessages;
}

int SimulatedPlatform::windowSearches() const {
    Lock lock(m_Mutex);
    return m_WindowSearches;
}

int SimulatedPlatform::procedureReplacements() const {
    Lock lock(m_Mutex);
    return m_Replacements;
}

void SimulatedPlatform::setXInputLoadable(bool loadable) {
    Lock lock(m_Mutex);
    m_XInputLoadable = loadable;
}

void SimulatedPlatform::setXInputInSystem(bool present) {
    Lock lock(m_Mutex);
    m_XInputInSystem = present;
}

std::string SimulatedPlatform::xinputFolder() const {
    Lock lock(m_Mutex);
    return m_XInputFolder;
}

bool SimulatedPlatform::xinputLoaded() const {
    Lock lock(m_Mutex);
    return m_XInputLoaded;
}

void SimulatedPlatform::setPad(int userIndex, const Pad& pad) {
    Lock lock(m_Mutex);
    m_Pads[userIndex] = pad;
}

void SimulatedPlatform::setPadButtons(int userIndex, uint16_t buttons) {
    Lock lock(m_Mutex);
    m_Pads[userIndex].buttons = buttons;
}

void SimulatedPlatform::advance(std::chrono::milliseconds step) {
    Lock lock(m_Mutex);
    m_Now += step;
}

bool SimulatedPlatform::threadPriorityRaised() const {
    Lock lock(m_Mutex);
    return m_PriorityRaised;
}

// The lParam is the device handle, as produced by inputFor. The report is one zero byte, which is
// enough to be non-empty; the buttons come from the pressed set in readHidButtons.
bool SimulatedPlatform::readRawInput(std::intptr_t lParam, RawInputBlock& block) {
    Lock lock(m_Mutex);
    const Device* device = findDevice(static_cast<DeviceHandle>(lParam));
    if (!m_RawInputReadable || !device) return false;
    block.isHid = device->isHid;
    block.device = device->handle;
    block.report.assign(1, 0);
    return true;
}

bool SimulatedPlatform::deviceName(DeviceHandle handle, std::u16string& name) {
    Lock lock(m_Mutex);
    const Device* device = findDevice(handle);
    if (!device || !device->nameReadable) return false;
    name = device->name;
    return true;
}

// A non-ok status returns with no entries. Otherwise there is one entry per device, in the order
// the devices were added.
DeviceListStatus SimulatedPlatform::deviceList(std::vector<RawDeviceEntry>& entries) {
    Lock lock(m_Mutex);
    entries.clear();
    if (m_ListStatus != DeviceListStatus::ok) return m_ListStatus;
    for (const Device& device : m_Devices) {
        RawDeviceEntry entry;
        entry.handle = device.handle;
        entry.infoRead = device.infoReadable;
        entry.isHid = device.isHid;
        entry.usagePage = device.usagePage;
        entry.usage = device.usage;
        entries.push_back(entry);
    }
    return DeviceListStatus::ok;
}

// The report is not read. When the layout is unreadable, read is left exactly as the caller passed
// it.
void SimulatedPlatform::readHidButtons(DeviceHandle handle, const std::vector<uint8_t>&, HidButtonRead& read) {
    Lock lock(m_Mutex);
    const Device* device = findDevice(handle);
    if (!device || !device->layoutReadable) return;
    read.layoutRead = true;
    read.usagePage = device->buttonUsagePage;
    read.usageMin = device->usageMin;
    read.maxUsages = device->maxUsages;
    if (!device->usagesReadable) return;
    // Like HidP_GetUsages, more usages than the list holds is a failure.
    if (device->pressed.size() > std::min<uint32_t>(device->maxUsages, 256)) return;
    // The set yields usages in ascending order; for example, pressed {3, 1} gives [1, 3].
    read.usagesRead = true;
    read.usages.assign(device->pressed.begin(), device->pressed.end());
}

// Entries are appended without clearing set. Devices with an empty instance id or interface path
// add nothing to that list.
bool SimulatedPlatform::hidDeviceSet(HidDeviceSet& set) {
    Lock lock(m_Mutex);
    if (!m_HidSetAvailable) return false;
    for (const Device& device : m_Devices) {
        if (!device.instanceId.empty()) set.instanceIds.push_back(device.instanceId);
        if (!device.interfacePath.empty()) set.interfacePaths.push_back(device.interfacePath);
    }
    return true;
}

// The first device with this path whose attributes are readable gives the ids.
bool SimulatedPlatform::hidAttributes(const std::string& interfacePath, uint16_t& vendorId, uint16_t& productId) {
    Lock lock(m_Mutex);
    for (const Device& device : m_Devices) {
        if (device.interfacePath != interfacePath || !device.attributesReadable) continue;
        vendorId = device.attributeVendorId;
        productId = device.attributeProductId;
        return true;
    }
    return false;
}

bool SimulatedPlatform::readUserRegistryValue(const std::string& subKey, const std::string& valueName,
                                              std::string& data) {
    Lock lock(m_Mutex);
    const auto value = m_Registry.find(subKey + '\n' + valueName);
    if (value == m_Registry.end()) return false;
    data = value->second;
    return true;
}

std::vector<TopLevelWindow> SimulatedPlatform::topLevelWindows() {
    Lock lock(m_Mutex);
    ++m_WindowSearches;
    return m_Windows;
}

// No lock is taken because m_ProcessId is const.
uint32_t SimulatedPlatform::currentProcessId() { return m_ProcessId; }

WindowProcAddress SimulatedPlatform::windowProc(WindowHandle window) {
    Lock lock(m_Mutex);
    const auto proc = m_Procs.find(window);
    return proc == m_Procs.end() ? 0 : proc->second;
}

// Only a known window counts as a replacement. For an unknown window the function returns 0 and
// changes nothing.
WindowProcAddress SimulatedPlatform::replaceWindowProc(WindowHandle window, WindowProcAddress newProc) {
    Lock lock(m_Mutex);
    const auto proc = m_Procs.find(window);
    if (proc == m_Procs.end()) return 0;
    ++m_Replacements;
    const WindowProcAddress previous = proc->second;
    proc->second = newProc;
    return previous;
}

// The returned address is the function itself, so callWindowProc can call it directly without a
// trampoline or stored state.
WindowProcAddress SimulatedPlatform::hookWindowProc(WindowProcedure procedure) {
    return reinterpret_cast<WindowProcAddress>(procedure);
}

// A message to the client's address is recorded and answered by clientResult, e.g. message 0x0010
// gives 0x5010. Address 0 answers 0. Any other procedure runs with m_Mutex released.
std::intptr_t SimulatedPlatform::callWindowProc(WindowProcAddress proc, WindowHandle window, uint32_t message,
                                                std::uintptr_t wParam, std::intptr_t lParam) {
    if (proc == m_ClientProc) {
        Lock lock(m_Mutex);
        m_ClientMessages.push_back(ClientMessage{window, message, wParam, lParam});
        return clientResult(message);
    }
    if (proc == 0) return 0;
    return reinterpret_cast<WindowProcedure>(proc)(window, message, wParam, lParam);
}

// When XInput is in the system, pluginFolder is never called, so xinputFolder keeps its previous
// value. Otherwise the folder is recorded whether or not loading succeeds.
bool SimulatedPlatform::loadXInput(const std::function<std::string()>& pluginFolder) {
    {
        Lock lock(m_Mutex);
        if (m_XInputInSystem) return m_XInputLoaded = true;
    }
    const std::string folder = pluginFolder();  // calls the client: not under our lock
    Lock lock(m_Mutex);
    m_XInputFolder = folder;
    m_XInputLoaded = m_XInputLoadable;
    return m_XInputLoaded;
}

void SimulatedPlatform::unloadXInput() {
    Lock lock(m_Mutex);
    m_XInputLoaded = false;
}

// userIndex must be 0 to 3, since m_Pads has four slots and the index is used unchecked.
bool SimulatedPlatform::padButtons(int userIndex, uint16_t& buttons) {
    Lock lock(m_Mutex);
    if (!m_Pads[userIndex].connected) return false;
    buttons = m_Pads[userIndex].buttons;
    return true;
}

// A disconnected slot reports vendor and product 0.
void SimulatedPlatform::padIds(int userIndex, uint16_t& vendorId, uint16_t& productId) {
    Lock lock(m_Mutex);
    vendorId = m_Pads[userIndex].connected ? m_Pads[userIndex].vendorId : 0;
    productId = m_Pads[userIndex].connected ? m_Pads[userIndex].productId : 0;
}

void SimulatedPlatform::raiseThreadPriority() {
    Lock lock(m_Mutex);
    m_PriorityRaised = true;
}

std::chrono::steady_clock::time_point SimulatedPlatform::now() {
    Lock lock(m_Mutex);
    return m_Now;
}

}  // namespace padstick
