// The client's raw-input window: finding and subclassing it, HID button reports and rescans.
#include <algorithm>
#include <thread>

#include "padstick.h"

namespace padstick {

const std::array<std::pair<uint16_t, uint16_t>, 6> XInputModels = {{
    {0x045E, 0x02D1},
    {0x045E, 0x02DD},
    {0x045E, 0x02E3},
    {0x045E, 0x02E6},
    {0x045E, 0x02EA},
    {0x045E, 0x02FF},
}};

std::atomic<WindowHandle> clientRawWindow{0};
std::atomic<WindowProcAddress> savedWindowProc{0};
std::chrono::milliseconds windowSearchPause{100};

namespace {

const char kRawWindowClass[] = "raw";
constexpr std::size_t kFoundDeviceLimit = 255;

// While false our procedure only passes messages on: before the subclassing and after shutdown.
std::atomic<bool> hookActive{false};
// Messages inside our procedure, over all threads, and on this thread (a shutdown that runs
// inside our procedure must not wait for itself).
std::atomic<int> messagesInside{0};
thread_local int messagesInsideHere = 0;

struct InsideProcedure {
    InsideProcedure() {
        ++messagesInside;
        ++messagesInsideHere;
    }
    ~InsideProcedure() {
        --messagesInsideHere;
        --messagesInside;
    }
};

void reportKey(const std::string& key, int released) {
    if (hostFunctions.reportHotkeyEvent) hostFunctions.reportHotkeyEvent(pluginId ? pluginId : "", key.c_str(), released);
}

// Cuts a UTF-8 text to at most limit bytes without splitting a character.
std::string cutUtf8(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

void handleInput(std::intptr_t lParam) {
    RawInputBlock block;
    if (!platform().readRawInput(lParam, block)) {
        logLine("Failed to get raw input data");
        return;
    }
    if (!block.isHid) return;
    DeviceRecord record;
    lookupDeviceByHandle(block.device, record);
    // A device that could not be named or identified has no place to keep its states.
    if (record.path.empty()) return;
    // These pads are read through XInput; their raw reports would double every event.
    if (isXInputModel(record.vendorId, record.productId)) return;
    const int count = decodeHidButtons(block, record);
    std::vector<unsigned> changed;
    for (int i = 0; i < count; ++i)
        if (record.previous[i] != record.current[i]) changed.push_back(static_cast<unsigned>(i));
    if (changed.empty()) return;
    {
        CacheLock lock;
        DeviceCache[record.path] = record;
    }
    for (unsigned i : changed)
        reportKey(keyIdentifier(i + 1, record.instance, record.collection), record.previous[i] ? 1 : 0);
}

}  // namespace

bool isXInputModel(uint16_t vendorId, uint16_t productId) {
    return std::find(XInputModels.begin(), XInputModels.end(), std::make_pair(vendorId, productId)) != XInputModels.end();
}

std::string keyIdentifier(unsigned button, const std::string& instance, unsigned fourthField) {
    return "#" + std::to_string(button) + "#" + instance + "#" + std::to_string(fourthField);
}

WindowHandle findRawInputWindow() {
    const uint32_t ownProcess = platform().currentProcessId();
    for (const TopLevelWindow& window : platform().topLevelWindows())
        if (window.processId == ownProcess && window.className == kRawWindowClass) return window.window;
    return 0;
}

void subclassClientWindow(WindowHandle window) {
    // The old procedure is known before ours is installed, so a message that arrives in between
    // is passed on and never meets an empty procedure.
    savedWindowProc = platform().windowProc(window);
    clientRawWindow = window;
    hookActive = true;
    const WindowProcAddress previous = platform().replaceWindowProc(window, platform().hookWindowProc(&rawInputWndProc));
    if (previous == 0) {
        hookActive = false;
        clientRawWindow = 0;
        return;
    }
    savedWindowProc = previous;
    logLine("Found client raw input wnd proc");
    rescanDevices();
}

void hookClientWindow() {
    for (;;) {
        const WindowHandle window = findRawInputWindow();
        if (window != 0) {
            if (!stopRequested) subclassClientWindow(window);
            return;
        }
        if (stopRequested || pauseUnlessStopped(windowSearchPause)) return;
    }
}

void unhookClientWindow() {
    const WindowHandle window = clientRawWindow.exchange(0);
    if (window == 0) return;
    hookActive = false;
    // Give the procedure back only while ours is on top; another subclass over ours keeps
    // calling us, and we keep passing its messages on.
    if (platform().windowProc(window) == platform().hookWindowProc(&rawInputWndProc)) platform().replaceWindowProc(window, savedWindowProc);
    while (messagesInside.load() > messagesInsideHere) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::intptr_t rawInputWndProc(WindowHandle window, uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    InsideProcedure inside;
    if (hookActive) {
        try {
            if (message == kMessageInput)
                handleInput(lParam);
            else if (message == kMessageDeviceChange)
                rescanDevices();
        } catch (...) {
            // Nothing may unwind into the client's message loop.
        }
    }
    return platform().callWindowProc(savedWindowProc, window, message, wParam, lParam);
}

int decodeHidButtons(const RawInputBlock& block, DeviceRecord& record) {
    HidButtonRead read;
    platform().readHidButtons(block.device, block.report, read);
    if (!read.layoutRead) return 0;
    const int count = static_cast<int>(std::min<uint32_t>(read.maxUsages, 256));
    if (count == 0) return 0;
    std::copy(record.current.begin(), record.current.begin() + count, record.previous.begin());
    if (read.usagesRead) {
        record.current.fill(0);
        // Only buttons that are compared keep a state, so a rescan never releases a button
        // that was never reported pressed.
        for (uint16_t usage : read.usages)
            if (usage >= read.usageMin && usage - read.usageMin < count) record.current[usage - read.usageMin] = 1;
    }
    return count;
}

void rescanDevices() {
    DeviceCacheMap oldRecords;
    {
        CacheLock lock;
        oldRecords.swap(DeviceCache);
        logLine("Cleared device list");
    }
    std::vector<RawDeviceEntry> entries;
    switch (platform().deviceList(entries)) {
    case DeviceListStatus::countFailed:
        logLine("Failed to get raw input device list count");
        break;
    case DeviceListStatus::allocationFailed:
        logLine("Failed to allocate raw input device list");
        break;
    case DeviceListStatus::fillFailed:
        logLine("Failed to get raw input device list");
        break;
    case DeviceListStatus::ok:
        for (const RawDeviceEntry& entry : entries) {
            if (!entry.infoRead || !entry.isHid || (entry.usage != 4 && entry.usage != 5)) continue;
            DeviceRecord record;
            lookupDeviceByHandle(entry.handle, record);
            logLine(cutUtf8("Found device " + record.path, kFoundDeviceLimit));
        }
        break;
    }
    // The old states are gone with the cache: every button still held goes up, whatever the
    // list gave, so no hotkey stays down. XInput pads are released by the poll thread.
    for (const auto& entry : oldRecords) {
        const DeviceRecord& old = entry.second;
        if (old.path.empty() || isXInputModel(old.vendorId, old.productId)) continue;
        for (unsigned n = 1; n <= old.current.size(); ++n)
            if (old.current[n - 1] == 1) reportKey(keyIdentifier(n, old.instance, old.collection), 1);
    }
}

}  // namespace padstick
