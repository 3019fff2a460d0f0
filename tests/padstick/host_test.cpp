// The plug-in loaded by the stand-in voice client: the deliverable itself, and the same core over
// simulated devices, driven through its exports only.
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform_simulated.h"
#include "voice_host.h"
#include "voice_host_gtest.h"

namespace {

using padstick::SimulatedPlatform;
using voice_host::Call;
using voice_host::VoiceHost;
using namespace std::chrono_literals;

// The pad's path has IG_00 and instance 2B4A8A5, the stick's instance is 3A1B2C; these reappear in
// key texts such as "#13#2B4A8A5#1" and "#1#3A1B2C#0".
const std::string kPadPath = "\\\\?\\HID#VID_045E&PID_02EA&IG_00#3&2B4A8A5&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030}";
const std::string kStickPath = "\\\\?\\HID#VID_0079&PID_0006#7&3A1B2C&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030}";
// The exact line logged when XInput cannot be loaded.
const char kXInputMessage[] = "Unable to load xinput1_4.dll, xbox one controller support unavailable";

// Only the log, the plug-in folder and the key events are the plug-in's to call.
void trapAllButPadstickEntries(VoiceHost& host) {
    // Any call into another slot is trapped, so a stray call into the host shows up.
    for (int slot = 0; slot < voice_host::slot::count; ++slot)
        if (slot != voice_host::slot::writeLogLine && slot != voice_host::slot::queryPluginFolder &&
            slot != voice_host::slot::reportHotkeyEvent)
            host.trapSlot(slot);
}

void writeNameList(VoiceHost& host) {
    // Vendors 045e and 0079 each get one product, matching the two paths above, so both devices
    // get list names.
    std::filesystem::create_directories(host.pluginFolder() + "padstick");
    std::ofstream(host.pluginFolder() + "padstick/usb.ids")
        << "045e  Microsoft Corp.\n\t02ea  Model pad\n0079  DragonRise Inc.\n\t0006  Generic USB Joystick\n";
}

// Checks level, channel and log id on every log call while gathering the messages; a null message
// appears as "<null>".
std::vector<std::string> logMessages(const VoiceHost& host) {
    std::vector<std::string> messages;
    for (const Call& call : host.calls(voice_host::slot::writeLogLine)) {
        EXPECT_EQ(call.arg("level"), "4");
        EXPECT_EQ(call.arg("channel"), "Gamepad Plugin");
        EXPECT_EQ(call.arg("logID"), "0");
        messages.push_back(call.arg("message").value_or("<null>"));
    }
    return messages;
}

std::optional<Call> waitForLog(const VoiceHost& host, const std::string& message) {
    // Waits up to 5 s for a log call with exactly this message.
    return host.waitForCall(voice_host::slot::writeLogLine, 5s,
                            [&](const Call& call) { return call.arg("message") == message; });
}

std::optional<Call> waitForKey(const VoiceHost& host, const std::string& key, const std::string& released) {
    return host.waitForCall(voice_host::slot::reportHotkeyEvent, 5s, [&](const Call& call) {
        return call.arg("keyIdentifier") == key && call.arg("released") == released;
    });
}

// The deliverable library itself, reached through its exports.
TEST(PadstickLibrary, IdentityAndHotkeyExports) {
    VoiceHost host;
    voice_host::Plugin& plugin = host.load(PADSTICK_LIBRARY);
    EXPECT_STREQ(plugin.exports().name(), "Gamepad and Joystick Hotkey Support");
    EXPECT_STREQ(plugin.exports().version(), "1.2");
    EXPECT_EQ(plugin.exports().apiVersion(), 23);
    EXPECT_STREQ(plugin.exports().author(), "Voxmere Systems GmbH");
    EXPECT_STREQ(plugin.function<const char*()>("vxmplugin_keyPrefix")(), "Padstick");
    EXPECT_STREQ(plugin.function<const char*(const char*)>("vxmplugin_displayKeyText")("#16#AB#2"), "BUTTON 16");
    // No device has been seen, so any key names an unknown device.
    EXPECT_STREQ(plugin.function<const char*(const char*)>("vxmplugin_keyDeviceName")("#16#AB#2"), "Unknown Device");
    auto freeMemory = plugin.function<void(void*)>("vxmplugin_freeMemory");
    ASSERT_NE(freeMemory, nullptr);
    // freeMemory must take memory from malloc as well as null.
    freeMemory(std::malloc(16));
    freeMemory(nullptr);
    // Optional entry points the plug-in must not export.
    for (const char* absent : {"vxmplugin_configure", "vxmplugin_offersConfigure", "vxmplugin_requestAutoload"})
        EXPECT_EQ(plugin.symbol(absent), nullptr) << absent;
}

TEST(PadstickLibrary, InitWithoutNameListFailsAndStartsNothing) {
    VoiceHost host;
    trapAllButPadstickEntries(host);
    voice_host::Plugin& plugin = host.load(PADSTICK_LIBRARY);
    EXPECT_EQ(plugin.start(), -1);
    EXPECT_EQ(logMessages(host), std::vector<std::string>{"Unable to find usb.ids"});
    const auto folderCalls = host.calls(voice_host::slot::queryPluginFolder);
    // The name-list lookup asks for the folder once; a second query would mean the XInput search
    // ran, which belongs to a started thread.
    ASSERT_EQ(folderCalls.size(), 1u) << "XInput was looked for: a thread would have started";
    EXPECT_EQ(folderCalls[0].arg("pluginID"), plugin.id());
    EXPECT_EQ(folderCalls[0].arg("maxLen"), "512");
    plugin.shutdown();
    // One log call and one folder query: shutdown adds no call.
    EXPECT_EQ(host.calls().size(), 2u);
    EXPECT_EQ(host.memoryProblems(), "");
}

TEST(PadstickLibrary, StartsAndStopsWithTheNameList) {
    VoiceHost host;
    trapAllButPadstickEntries(host);
    writeNameList(host);
    voice_host::Plugin& plugin = host.load(PADSTICK_LIBRARY);
    ASSERT_EQ(plugin.start(), 0);
    // XInput is not available here, so its message is the only log line.
    EXPECT_EQ(logMessages(host), std::vector<std::string>{kXInputMessage});
    plugin.shutdown();
    const std::size_t callsAtShutdown = host.callCount();
    // After 50 ms the call count must not have grown: no plug-in thread may still call the host.
    std::this_thread::sleep_for(50ms);  // nothing of the plug-in may still run
    EXPECT_EQ(host.callCount(), callsAtShutdown);
}

// The same core over simulated devices, loaded as a library.
class SimulatedDevices : public ::testing::Test {
protected:
    void SetUp() override {
        trapAllButPadstickEntries(host);
        writeNameList(host);
        plugin = &host.load(PADSTICK_SIM_MODULE);
        // The simulated module exports this hook so its core uses the fixture's platform; it must
        // be set before start.
        auto use = plugin->function<void(padstick::DevicePlatform*)>("padstick_useDevicePlatform");
        ASSERT_NE(use, nullptr);
        use(&sim);
    }
    const char* deviceName(const char* key) {
        return plugin->function<const char*(const char*)>("vxmplugin_keyDeviceName")(key);
    }

    SimulatedPlatform sim;
    VoiceHost host;
    voice_host::Plugin* plugin = nullptr;
};

TEST_F(SimulatedDevices, ButtonsOfJoysticksAndPadsBecomeKeyEvents) {
    SimulatedPlatform::Device stick;
    stick.handle = 1;
    stick.name = std::u16string(kStickPath.begin(), kStickPath.end());
    SimulatedPlatform::Device pad = stick;
    pad.handle = 2;
    pad.name = std::u16string(kPadPath.begin(), kPadPath.end());
    // Usage 5 marks the pad; the stick keeps the Device default.
    pad.usage = 5;
    sim.addDevice(stick);
    sim.addDevice(pad);
    // An XInput pad with the pad's vendor and product ids, so polled buttons map to its record.
    sim.setPad(1, SimulatedPlatform::Pad{true, 0x045E, 0x02EA, 0});
    const padstick::WindowHandle window = sim.addWindow("raw", sim.ownProcessId());

    ASSERT_EQ(plugin->start(), 0);
    // "Found device" for the pad's path is the sign that the window was found and hooked.
    ASSERT_TRUE(waitForLog(host, "Found device " + kPadPath)) << "the window was not hooked";
    EXPECT_EQ(deviceName("#1#3A1B2C#0"), std::string("Generic USB Joystick"));
    EXPECT_EQ(deviceName("#13#2B4A8A5#1"), std::string("Model pad"));

    // This thread plays the client's window thread.
    sim.press(1, 3);
    // The hook passes the message on: the result is the client's own procedure's result.
    EXPECT_EQ(sim.dispatch(window, padstick::kMessageInput, 0, sim.inputFor(1)),
              SimulatedPlatform::clientResult(padstick::kMessageInput));
    // Button 3 of the stick, "0" for pressed.
    auto pressed = waitForKey(host, "#3#3A1B2C#0", "0");
    ASSERT_TRUE(pressed);
    EXPECT_EQ(pressed->arg("pluginID"), plugin->id());

    // 0x1000 is bit 12; the key expected is button 13 of the pad's record.
    sim.setPadButtons(1, 0x1000);
    ASSERT_TRUE(waitForKey(host, "#13#2B4A8A5#1", "0")) << "the poll thread reported nothing";
    // An empty Pad stands for an unplugged pad; its held button must be released.
    sim.setPad(1, SimulatedPlatform::Pad{});
    ASSERT_TRUE(waitForKey(host, "#13#2B4A8A5#1", "1")) << "the unplugged pad's button stayed down";

    // A device change releases the stick's button that was still down.
    sim.dispatch(window, padstick::kMessageDeviceChange, 0, 0);
    EXPECT_TRUE(waitForKey(host, "#3#3A1B2C#0", "1"));

    plugin->shutdown();
    // Shutdown puts the client's own window procedure back.
    EXPECT_EQ(sim.windowProc(window), sim.clientProc());
    EXPECT_FALSE(sim.xinputLoaded());
    // XInput was looked for in the host's plug-in folder.
    EXPECT_EQ(sim.xinputFolder(), host.pluginFolder());
    EXPECT_EQ(host.memoryProblems(), "");
}

TEST_F(SimulatedDevices, ShutdownDuringTheWindowSearch) {
    // A pause no shutdown on any machine comes near: one that waited for it takes all of it.
    auto setPause = plugin->function<void(int)>("padstick_setWindowSearchPause");
    ASSERT_NE(setPause, nullptr);
    // 30 000 ms, twice the 15 s bound checked below.
    setPause(30000);
    // XInput fails to load, so its log line marks that start got past it.
    sim.setXInputLoadable(false);
    ASSERT_EQ(plugin->start(), 0);
    ASSERT_TRUE(waitForLog(host, kXInputMessage));
    const auto searched = std::chrono::steady_clock::now() + 5s;
    while (sim.windowSearches() == 0 && std::chrono::steady_clock::now() < searched) std::this_thread::sleep_for(2ms);
    ASSERT_GT(sim.windowSearches(), 0) << "the window search never ran";
    const auto start = std::chrono::steady_clock::now();
    plugin->shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s) << "shutdown waited out the search's pause";
    // Exactly one search: the stop ended the pause instead of letting the loop run again.
    EXPECT_EQ(sim.windowSearches(), 1) << "the search went on after the stop";
    // No window was subclassed.
    EXPECT_EQ(sim.procedureReplacements(), 0);
    EXPECT_EQ(logMessages(host), std::vector<std::string>{kXInputMessage});
}

}  // namespace
