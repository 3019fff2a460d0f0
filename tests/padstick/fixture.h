// A simulated device platform and a recording client for the gamepad plug-in's core.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "padstick.h"
#include "platform_simulated.h"

namespace padstick_test {

using padstick::SimulatedPlatform;

struct KeyEvent {
    std::string key;
    int released;
    bool operator==(const KeyEvent& other) const { return key == other.key && released == other.released; }
};
std::ostream& operator<<(std::ostream& out, const KeyEvent& event);

// What the plug-in told the client; filled from any thread.
struct ClientRecord {
    std::mutex mutex;
    std::vector<std::string> logs;
    std::vector<KeyEvent> events;
    std::vector<std::string> eventPluginIds;
    std::string pluginFolder;
    int folderQueries = 0;
    // Calls made by a thread that held the plug-in's cache lock at the time.
    std::atomic<int> callsUnderCacheLock{0};

    std::vector<std::string> takeLogs();
    std::vector<KeyEvent> takeEvents();
    bool logged(const std::string& line);
};
extern ClientRecord client;

HostFunctionTable recordingTable();

class CoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A HID device with a path of the usual form; usage 4 (joystick) unless given.
    SimulatedPlatform::Device joystick(padstick::DeviceHandle handle, const std::string& path, uint16_t usage = 4);
    // The client's raw-input window, found and subclassed as the hook thread would.
    padstick::WindowHandle hookWindow();
    std::intptr_t sendInput(padstick::DeviceHandle handle);

    SimulatedPlatform sim;
    padstick::WindowHandle window = 0;
};

std::u16string utf16(const std::string& ascii);

// A new, empty folder under the temporary folder, unique over processes (parallel runs of one
// binary share heap addresses and gtest seeds, so neither can name it).
std::filesystem::path makeTestFolder(const std::string& stem);

}  // namespace padstick_test
