/*
 * Implements the shared fixture: one global ClientRecord that the recording host function table
 * fills, take-and-clear accessors for it, and CoreTest set-up and tear-down around each test. The
 * three recording callbacks copy the plug-in's log lines, hotkey events and folder queries into
 * client under its mutex, and the log and hotkey callbacks first count the call if the calling
 * thread holds the plug-in's cache lock. SetUp resets the record and the plug-in's globals and
 * points the core at the fixture's SimulatedPlatform. TearDown unhooks the window, empties the
 * caches and fails the test if any call was counted under the cache lock.
 */
#include "fixture.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>

namespace padstick_test {

using namespace padstick;

ClientRecord client;

std::ostream& operator<<(std::ostream& out, const KeyEvent& event) {
    return out << "{" << event.key << ", " << event.released << "}";
}

// Swapping under the lock hands back every line so far and leaves the list empty, so a line added
// by another thread meanwhile is neither lost nor taken twice.
std::vector<std::string> ClientRecord::takeLogs() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> taken;
    taken.swap(logs);
    return taken;
}

std::vector<KeyEvent> ClientRecord::takeEvents() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<KeyEvent> taken;
    taken.swap(events);
    return taken;
}

// Exact match only; unlike takeLogs it leaves the lines in place.
bool ClientRecord::logged(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::string& entry : logs)
        if (entry == line) return true;
    return false;
}

namespace {

// The client must never be called while the plug-in holds its cache lock. Asked per thread: the
// mutex alone cannot tell whether the caller or another of the plug-in's threads holds it.
void noteCacheLock() {
    if (cacheLockHeldHere()) ++client.callsUnderCacheLock;
}

HostErrorCode recordLog(const char* message, int32_t level, const char* channel, uint64_t logID) {
    noteCacheLock();
    std::lock_guard<std::mutex> lock(client.mutex);
    // Every log line must come at level 4, on the "Gamepad Plugin" channel, with log id 0.
    EXPECT_EQ(level, 4);
    EXPECT_STREQ(channel, "Gamepad Plugin");
    EXPECT_EQ(logID, 0u);
    client.logs.emplace_back(message);
    return 0;
}

void recordKey(const char* pluginID, const char* keyIdentifier, int32_t released) {
    noteCacheLock();
    std::lock_guard<std::mutex> lock(client.mutex);
    client.events.push_back(KeyEvent{keyIdentifier, released});
    client.eventPluginIds.emplace_back(pluginID);
}

void pluginFolder(char* path, std::size_t maxLen, const char*) {
    std::lock_guard<std::mutex> lock(client.mutex);
    ++client.folderQueries;
    // snprintf truncates the folder to maxLen and keeps the buffer NUL-terminated.
    std::snprintf(path, maxLen, "%s", client.pluginFolder.c_str());
}

}  // namespace

HostFunctionTable recordingTable() {
    // Value-initialised, so each entry not set below stays null.
    HostFunctionTable table{};
    table.writeLogLine = recordLog;
    table.reportHotkeyEvent = recordKey;
    table.queryPluginFolder = pluginFolder;
    return table;
}

// Each char is widened unchanged, which only holds for ASCII text.
std::u16string utf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::filesystem::path makeTestFolder(const std::string& stem) {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    // create_directory returns false for an existing folder, so the next counter value is tried;
    // after 100 taken names it throws.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate =
            base / (stem + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        if (std::filesystem::create_directory(candidate)) return candidate;
    }
    throw std::runtime_error("cannot create a test folder in " + base.string());
}

void CoreTest::SetUp() {
    {
        std::lock_guard<std::mutex> lock(client.mutex);
        client.logs.clear();
        client.events.clear();
        client.eventPluginIds.clear();
        client.pluginFolder.clear();
        client.folderQueries = 0;
        client.callsUnderCacheLock = 0;
    }
    hostFunctions = recordingTable();
    devicePlatform = &sim;
    stopRequested = false;
    // A 100 ms pause between window searches keeps tests that start the hook thread short.
    windowSearchPause = std::chrono::milliseconds(100);
    DeviceCache.clear();
    VendorNames.clear();
    ProductNames.clear();
    pollState = PollState{};
}

void CoreTest::TearDown() {
    // Runs first, while devicePlatform still points at sim.
    unhookClientWindow();
    DeviceCache.clear();
    VendorNames.clear();
    ProductNames.clear();
    devicePlatform = nullptr;
    // Checked last, so calls made during the unhook count too.
    EXPECT_EQ(client.callsUnderCacheLock.load(), 0) << "the client was called under the cache lock";
}

SimulatedPlatform::Device CoreTest::joystick(DeviceHandle handle, const std::string& path, uint16_t usage) {
    SimulatedPlatform::Device device;
    device.handle = handle;
    device.name = utf16(path);
    device.usage = usage;
    return device;
}

WindowHandle CoreTest::hookWindow() {
    sim.addWindow("raw", sim.ownProcessId());
    // The window must be found first; subclassing a zero handle is flagged by the EXPECT_NE.
    window = findRawInputWindow();
    EXPECT_NE(window, 0u);
    subclassClientWindow(window);
    return window;
}

std::intptr_t CoreTest::sendInput(DeviceHandle handle) {
    // The message carries the simulated input of the given device, and the result is what the
    // hooked window procedure returned.
    return sim.dispatch(window, kMessageInput, 0, sim.inputFor(handle));
}

}  // namespace padstick_test
