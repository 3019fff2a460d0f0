// The device platform of Windows: raw input, HID parsing, device setup, the registry, the
// client's window and XInput. Only calls and size checks; every decision is in the core.
#include <windows.h>
#include <winternl.h>

#include <setupapi.h>
#include <xinput.h>
// mingw's HID headers lack C linkage of their own.
extern "C" {
#include <hidsdi.h>
}

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>

#include "device_platform.h"

namespace padstick {

namespace {

// Bounds for sizes the system reports; anything larger is taken as a failed call.
constexpr UINT kMaxDeviceNameChars = 32768;
// The preparsed data of one device is capped at 1 MiB.
constexpr UINT kMaxPreparsedBytes = 1u << 20;
constexpr DWORD kMaxInterfaceDetailBytes = 65536;
constexpr DWORD kMaxRegistryValueBytes = 65536;
// A device enumeration that fails this often with anything but "no more items" is given up.
constexpr int kMaxEnumerationErrors = 64;

using GetStateFunction = DWORD(WINAPI*)(DWORD userIndex, XINPUT_STATE* state);
using GetCapabilitiesFunction = DWORD(WINAPI*)(DWORD, DWORD userIndex, DWORD, void* block);
using AddDllDirectoryFunction = void*(WINAPI*)(PCWSTR directory);
using RemoveDllDirectoryFunction = BOOL(WINAPI*)(void* cookie);

// One procedure serves every hooked window. hookWindowProc stores it and the trampoline loads it
// on each message; atomic access lets those two run on different threads.
std::atomic<WindowProcedure> hookedProcedure{nullptr};

// Until a procedure is stored, or after it is cleared, messages go to DefWindowProcA.
LRESULT CALLBACK hookTrampoline(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const WindowProcedure procedure = hookedProcedure.load();
    if (procedure)
        return procedure(reinterpret_cast<WindowHandle>(window), message, static_cast<std::uintptr_t>(wParam),
                         static_cast<std::intptr_t>(lParam));
    return DefWindowProcA(window, message, wParam, lParam);
}

// The buffer starts zeroed, so a class name that cannot be read gives an empty string and never
// unterminated text. Returning TRUE makes EnumWindows visit every top-level window.
BOOL CALLBACK collectWindow(HWND window, LPARAM parameter) {
    auto* windows = reinterpret_cast<std::vector<TopLevelWindow>*>(parameter);
    char className[100] = {};
    GetClassNameA(window, className, sizeof className - 1);
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    windows->push_back(TopLevelWindow{reinterpret_cast<WindowHandle>(window), className, processId});
    return TRUE;
}

// The first call sizes the result and the second converts. An empty input or a failed sizing call
// gives an empty string.
std::wstring widen(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

// A separator is added unless the folder already ends in one, so "C:\\plugins" and "padstick" give
// "C:\\plugins\\padstick". An empty folder gives the bare name.
std::wstring joinPath(std::wstring folder, const wchar_t* name) {
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    return folder + name;
}

class Win32Platform final : public DevicePlatform {
public:
    // The first call asks only for the size and returns 0 on success. The buffer is built of
    // uint64_t so the RAWINPUT it holds is 8-byte aligned. The second call must copy exactly that
    // size.
    bool readRawInput(std::intptr_t lParam, RawInputBlock& block) override {
        const HRAWINPUT handle = reinterpret_cast<HRAWINPUT>(lParam);
        UINT size = 0;
        if (GetRawInputData(handle, RID_INPUT, nullptr, &size, sizeof(RAWINPUTHEADER)) != 0) return false;
        if (size < sizeof(RAWINPUTHEADER)) return false;
        std::vector<uint64_t> buffer((size + sizeof(uint64_t) - 1) / sizeof(uint64_t));
        if (GetRawInputData(handle, RID_INPUT, buffer.data(), &size, sizeof(RAWINPUTHEADER)) != size) return false;
        const auto* input = reinterpret_cast<const RAWINPUT*>(buffer.data());
        block.device = reinterpret_cast<DeviceHandle>(input->header.hDevice);
        block.isHid = input->header.dwType == RIM_TYPEHID;
        // For a keyboard or mouse, only device and type are filled and report is left as it was.
        if (!block.isHid) return true;
        const std::size_t reportOffset = offsetof(RAWINPUT, data.hid.bRawData);
        // This guards the subtraction below, so size - reportOffset cannot wrap around.
        if (size < reportOffset) return false;
        const DWORD reportSize = input->data.hid.dwSizeHid;
        // The first report must lie inside the block the system gave us.
        if (input->data.hid.dwCount < 1 || reportSize == 0 || reportSize > size - reportOffset) return false;
        block.report.assign(input->data.hid.bRawData, input->data.hid.bRawData + reportSize);
        return true;
    }

    // The count from the first call bounds the copy. The buffer has one extra zeroed unit, so the
    // text always ends, and it is cut at the first NUL within the copied units.
    bool deviceName(DeviceHandle device, std::u16string& name) override {
        const HANDLE handle = reinterpret_cast<HANDLE>(device);
        UINT chars = 0;
        if (GetRawInputDeviceInfoW(handle, RIDI_DEVICENAME, nullptr, &chars) != 0) return false;
        if (chars == 0 || chars > kMaxDeviceNameChars) return false;
        std::vector<wchar_t> buffer(chars + 1, L'\0');
        UINT capacity = chars;
        const UINT copied = GetRawInputDeviceInfoW(handle, RIDI_DEVICENAME, buffer.data(), &capacity);
        if (copied == static_cast<UINT>(-1) || copied > chars) return false;
        const std::size_t length = std::find(buffer.begin(), buffer.begin() + copied, L'\0') - buffer.begin();
        name.assign(buffer.begin(), buffer.begin() + length);
        return true;
    }

    // The count is queried first. A failed allocation is reported as its own status, and zero
    // devices is success with no entries.
    DeviceListStatus deviceList(std::vector<RawDeviceEntry>& entries) override {
        entries.clear();
        UINT count = 0;
        if (GetRawInputDeviceList(nullptr, &count, sizeof(RAWINPUTDEVICELIST)) == static_cast<UINT>(-1))
            return DeviceListStatus::countFailed;
        std::vector<RAWINPUTDEVICELIST> list;
        try {
            list.resize(count);
        } catch (const std::bad_alloc&) {
            return DeviceListStatus::allocationFailed;
        }
        if (count == 0) return DeviceListStatus::ok;
        const UINT filled = GetRawInputDeviceList(list.data(), &count, sizeof(RAWINPUTDEVICELIST));
        if (filled == static_cast<UINT>(-1)) return DeviceListStatus::fillFailed;
        // Only the entries the second call filled are kept, if it filled fewer than the count.
        list.resize(std::min<std::size_t>(filled, list.size()));
        for (const RAWINPUTDEVICELIST& item : list) {
            RawDeviceEntry entry;
            entry.handle = reinterpret_cast<DeviceHandle>(item.hDevice);
            RID_DEVICE_INFO info{};
            info.cbSize = sizeof info;
            UINT size = sizeof info;
            const UINT result = GetRawInputDeviceInfoA(item.hDevice, RIDI_DEVICEINFO, &info, &size);
            // Both 0 and -1 mean no info. Such an entry keeps its default type and usage fields.
            entry.infoRead = result != static_cast<UINT>(-1) && result != 0;
            if (entry.infoRead) {
                entry.isHid = info.dwType == RIM_TYPEHID;
                // The usage fields are only there for HID devices.
                if (entry.isHid) {
                    entry.usagePage = info.hid.usUsagePage;
                    entry.usage = info.hid.usUsage;
                }
            }
            entries.push_back(entry);
        }
        return DeviceListStatus::ok;
    }

    // Any failed step returns early. layoutRead is set only after the button capabilities are
    // read, and usagesRead only after HidP_GetUsages succeeds. Only the first input button
    // capability is used, so buttons on other usage pages are not seen.
    void readHidButtons(DeviceHandle device, const std::vector<uint8_t>& report, HidButtonRead& read) override {
        const HANDLE handle = reinterpret_cast<HANDLE>(device);
        UINT size = 0;
        if (GetRawInputDeviceInfoA(handle, RIDI_PREPARSEDDATA, nullptr, &size) != 0) return;
        // A zero or oversized report of the preparsed size is treated as a failed call.
        if (size == 0 || size > kMaxPreparsedBytes) return;
        std::vector<uint64_t> preparsed((size + sizeof(uint64_t) - 1) / sizeof(uint64_t));
        if (GetRawInputDeviceInfoA(handle, RIDI_PREPARSEDDATA, preparsed.data(), &size) == static_cast<UINT>(-1)) return;
        const auto data = reinterpret_cast<PHIDP_PREPARSED_DATA>(preparsed.data());
        HIDP_CAPS caps{};
        if (HidP_GetCaps(data, &caps) != HIDP_STATUS_SUCCESS || caps.NumberInputButtonCaps == 0) return;
        std::vector<HIDP_BUTTON_CAPS> buttonCaps(caps.NumberInputButtonCaps);
        USHORT capsLength = caps.NumberInputButtonCaps;
        if (HidP_GetButtonCaps(HidP_Input, buttonCaps.data(), &capsLength, data) != HIDP_STATUS_SUCCESS || capsLength == 0)
            return;
        read.layoutRead = true;
        read.usagePage = buttonCaps[0].UsagePage;
        // For a single usage the value lies where the range's minimum does.
        read.usageMin = buttonCaps[0].Range.UsageMin;
        read.maxUsages = HidP_MaxUsageListLength(HidP_Input, read.usagePage, data);
        // The list holds at most 256 usages, which is the size of usages below. An empty report
        // leaves the layout known but reads no usages.
        ULONG listLength = std::min<ULONG>(read.maxUsages, 256);
        if (listLength == 0 || report.empty()) return;
        std::vector<USAGE> usages(256);
        // HidP_GetUsages takes a non-const report pointer, so it gets a copy.
        std::vector<char> reportCopy(report.begin(), report.end());
        if (HidP_GetUsages(HidP_Input, read.usagePage, 0, usages.data(), &listLength, data, reportCopy.data(),
                           static_cast<ULONG>(reportCopy.size())) != HIDP_STATUS_SUCCESS)
            return;
        read.usagesRead = true;
        read.usages.assign(usages.begin(), usages.begin() + std::min<ULONG>(listLength, 256));
    }

    // The first pass collects instance ids of present HID devices and tolerates up to 64 failures
    // other than ERROR_NO_MORE_ITEMS, counted over the whole pass. The second pass collects
    // interface paths and stops at the first failed enumeration. Both lists are appended to set,
    // and the function returns true even if both stay empty.
    bool hidDeviceSet(HidDeviceSet& set) override {
        GUID hidClass;
        HidD_GetHidGuid(&hidClass);
        const HDEVINFO devices = SetupDiGetClassDevsA(&hidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (devices == INVALID_HANDLE_VALUE) return false;
        int errors = 0;
        for (DWORD index = 0;; ++index) {
            SP_DEVINFO_DATA device{};
            device.cbSize = sizeof device;
            if (!SetupDiEnumDeviceInfo(devices, index, &device)) {
                if (GetLastError() == ERROR_NO_MORE_ITEMS || ++errors > kMaxEnumerationErrors) break;
                continue;
            }
            char instanceId[4000] = {};
            if (SetupDiGetDeviceInstanceIdA(devices, &device, instanceId, sizeof instanceId - 1, nullptr))
                set.instanceIds.emplace_back(instanceId);
        }
        for (DWORD index = 0;; ++index) {
            SP_DEVICE_INTERFACE_DATA interfaceData{};
            interfaceData.cbSize = sizeof interfaceData;
            if (!SetupDiEnumDeviceInterfaces(devices, nullptr, &hidClass, index, &interfaceData)) break;
            DWORD needed = 0;
            // This call only reports the needed size; its failure is expected and not checked.
            SetupDiGetDeviceInterfaceDetailA(devices, &interfaceData, nullptr, 0, &needed, nullptr);
            if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) || needed > kMaxInterfaceDetailBytes) continue;
            std::vector<uint64_t> buffer((needed + sizeof(uint64_t) - 1) / sizeof(uint64_t));
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
            // cbSize must be the fixed size of the structure, not the needed size.
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
            if (!SetupDiGetDeviceInterfaceDetailA(devices, &interfaceData, detail, needed, nullptr, nullptr)) continue;
            const std::size_t pathCapacity = needed - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
            // strnlen over the bytes after DevicePath keeps the length inside the buffer even
            // without a terminator.
            set.interfacePaths.emplace_back(detail->DevicePath, strnlen(detail->DevicePath, pathCapacity));
        }
        SetupDiDestroyDeviceInfoList(devices);
        return true;
    }

    bool hidAttributes(const std::string& interfacePath, uint16_t& vendorId, uint16_t& productId) override {
        // Access 0 is enough to query attributes. Sharing read and write leaves the device open to
        // others meanwhile.
        const HANDLE device = CreateFileA(interfacePath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
        if (device == INVALID_HANDLE_VALUE) return false;
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof attributes;
        const bool read = HidD_GetAttributes(device, &attributes) != FALSE;
        // The handle is closed whether or not the attributes were read.
        CloseHandle(device);
        if (!read) return false;
        vendorId = attributes.VendorID;
        productId = attributes.ProductID;
        return true;
    }

    bool readUserRegistryValue(const std::string& subKey, const std::string& valueName, std::string& data) override {
        HKEY key;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
        DWORD size = 0;
        // The size query includes no terminator guarantee. Values over 64 KiB count as unreadable.
        bool read = RegQueryValueExA(key, valueName.c_str(), nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS &&
                    size <= kMaxRegistryValueBytes;
        if (read) {
            std::vector<char> buffer(size + 1, '\0');
            read = RegQueryValueExA(key, valueName.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(buffer.data()),
                                    &size) == ERROR_SUCCESS;
            // At most the byte count reported by the second call is copied, bounded by the buffer
            // without its extra zero.
            if (read) data.assign(buffer.data(), std::min<std::size_t>(size, buffer.size() - 1));
        }
        RegCloseKey(key);
        return read;
    }

    std::vector<TopLevelWindow> topLevelWindows() override {
        std::vector<TopLevelWindow> windows;
        // This returns windows of every process; the caller filters them by process id and class.
        EnumWindows(collectWindow, reinterpret_cast<LPARAM>(&windows));
        return windows;
    }

    uint32_t currentProcessId() override { return GetCurrentProcessId(); }

    WindowProcAddress windowProc(WindowHandle window) override {
        return static_cast<WindowProcAddress>(GetWindowLongPtrA(reinterpret_cast<HWND>(window), GWLP_WNDPROC));
    }

    // The previous procedure is returned, or 0 when the call fails.
    WindowProcAddress replaceWindowProc(WindowHandle window, WindowProcAddress newProc) override {
        return static_cast<WindowProcAddress>(
            SetWindowLongPtrA(reinterpret_cast<HWND>(window), GWLP_WNDPROC, static_cast<LONG_PTR>(newProc)));
    }

    // Each call overwrites the stored procedure, so the trampoline always forwards to the most
    // recent one.
    WindowProcAddress hookWindowProc(WindowProcedure procedure) override {
        hookedProcedure = procedure;
        return reinterpret_cast<WindowProcAddress>(&hookTrampoline);
    }

    std::intptr_t callWindowProc(WindowProcAddress proc, WindowHandle window, uint32_t message, std::uintptr_t wParam,
                                 std::intptr_t lParam) override {
        // With no saved procedure, the message gets the system's default handling.
        if (proc == 0) return DefWindowProcA(reinterpret_cast<HWND>(window), message, wParam, lParam);
        return CallWindowProcA(reinterpret_cast<WNDPROC>(proc), reinterpret_cast<HWND>(window), message, wParam, lParam);
    }

    // The search order is the system copy, then xinput1_4.dll in the plug-in's padstick folder,
    // then the xinput1_4_win7.dll copy there. pluginFolder is called only when the system copy
    // fails. The library is kept only if both entries resolve.
    bool loadXInput(const std::function<std::string()>& pluginFolder) override {
        HMODULE module = nullptr;
        // The system's copy by its full path: no search that a planted file could win.
        wchar_t systemFolder[MAX_PATH] = {};
        // GetSystemDirectoryW returns the required size when the buffer is too small, so only a
        // result below MAX_PATH is a complete path.
        const UINT length = GetSystemDirectoryW(systemFolder, MAX_PATH);
        if (length > 0 && length < MAX_PATH) module = LoadLibraryW(joinPath(systemFolder, L"xinput1_4.dll").c_str());
        if (!module) {
            const std::wstring folder = widen(pluginFolder());
            if (!folder.empty()) {
                const std::wstring ownFolder = joinPath(folder, L"padstick");
                module = LoadLibraryW(joinPath(ownFolder, L"xinput1_4.dll").c_str());
                if (!module) module = loadFromUserFolder(ownFolder, joinPath(ownFolder, L"xinput1_4_win7.dll"));
            }
        }
        if (!module) return false;
        const auto getState = reinterpret_cast<GetStateFunction>(
            reinterpret_cast<void*>(GetProcAddress(module, "XInputGetState")));
        const auto getCapabilities = reinterpret_cast<GetCapabilitiesFunction>(
            reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(108))));
        // The library is freed on this path, so a library without both entries stays loaded
        // nowhere.
        if (!getState || !getCapabilities) {
            FreeLibrary(module);
            return false;
        }
        xinputModule = module;
        m_GetState = getState;
        getPadCapabilities = getCapabilities;
        return true;
    }

    // All three are cleared together, so padButtons and padIds report nothing afterwards.
    void unloadXInput() override {
        if (xinputModule) FreeLibrary(xinputModule);
        xinputModule = nullptr;
        m_GetState = nullptr;
        getPadCapabilities = nullptr;
    }

    bool padButtons(int userIndex, uint16_t& buttons) override {
        if (!m_GetState) return false;
        XINPUT_STATE state{};
        // Any result other than ERROR_SUCCESS, such as no pad in the slot, reads as no buttons.
        if (m_GetState(static_cast<DWORD>(userIndex), &state) != ERROR_SUCCESS) return false;
        buttons = state.Gamepad.wButtons;
        return true;
    }

    void padIds(int userIndex, uint16_t& vendorId, uint16_t& productId) override {
        // Zeroing first means the early return below leaves 0 for both ids.
        vendorId = productId = 0;
        if (!getPadCapabilities) return;
        // The library fills 32 bytes or so; a larger zeroed block leaves room to spare.
        alignas(8) unsigned char block[64] = {};
        getPadCapabilities(1, static_cast<DWORD>(userIndex), 1, block);
        // Entry 108 is unnamed and its block has no published layout; the USB ids are the uint16s at
        // bytes 20 and 22. They decide whether the pad is a model polled here and which raw-input
        // device it is matched to, so the offsets must stay as they are; a library that leaves them
        // out leaves the zeroed block's 0, which matches no model.
        std::memcpy(&vendorId, block + 20, sizeof vendorId);
        std::memcpy(&productId, block + 22, sizeof productId);
    }

    void raiseThreadPriority() override {
        // This affects only the calling thread, so it must be called on the thread to be raised.
        // Failures are not reported.
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
        SetThreadPriorityBoost(GetCurrentThread(), FALSE);
    }

    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }

private:
    // Older systems lack the user-directory calls; they are looked up so the plug-in still loads.
    static HMODULE loadFromUserFolder(const std::wstring& folder, const std::wstring& file) {
        // Without AddDllDirectory, LOAD_WITH_ALTERED_SEARCH_PATH searches the file's own folder
        // for its dependencies. With it, the folder is added only for this load and removed right
        // after.
        const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        const auto addDirectory = reinterpret_cast<AddDllDirectoryFunction>(
            reinterpret_cast<void*>(GetProcAddress(kernel, "AddDllDirectory")));
        const auto removeDirectory = reinterpret_cast<RemoveDllDirectoryFunction>(
            reinterpret_cast<void*>(GetProcAddress(kernel, "RemoveDllDirectory")));
        if (!addDirectory || !removeDirectory) return LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        void* cookie = addDirectory(folder.c_str());
        const HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_SEARCH_USER_DIRS);
        if (cookie) removeDirectory(cookie);
        return module;
    }

    // loadXInput sets these three together and unloadXInput clears them together.
    HMODULE xinputModule = nullptr;
    GetStateFunction m_GetState = nullptr;
    GetCapabilitiesFunction getPadCapabilities = nullptr;
};

}  // namespace

// A single function-local instance is built on the first call and shared by every caller.
DevicePlatform& defaultDevicePlatform() {
    static Win32Platform platform;
    return platform;
}

}  // namespace padstick
