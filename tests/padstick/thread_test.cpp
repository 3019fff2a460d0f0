// The plug-in's own threads: the window search, the XInput poll, and shutdown while they work.
#include <filesystem>
#include <fstream>
#include <thread>

#include "fixture.h"

namespace padstick_test {
namespace {

using namespace padstick;
using Clock = std::chrono::steady_clock;

// Model pad path; the poll test expects its instance part, 2B4A8A5, in the keys of pad 3.
const std::string kPadPath = "\\\\?\\HID#VID_045E&PID_02EA&IG_00#3&2B4A8A5&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030}";

// Checks the condition every 2 ms until it holds or the limit (five seconds by default) has
// passed. The condition is checked at least once, and false means the limit ran out.
template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A fresh folder holding padstick/usb.ids becomes the client's plug-in folder, and the recording
// table and a plug-in id are registered before any test calls init.
class Threads : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        folder = makeTestFolder("padstick-threads");
        std::filesystem::create_directories(folder / "padstick");
        // One vendor line and one tab-indented product line; PollThreadReportsPadButtons reads the
        // product name back through vxmplugin_keyDeviceName.
        std::ofstream(folder / "padstick" / "usb.ids") << "045e  Microsoft Corp.\n\t02ea  Model pad\n";
        client.pluginFolder = folder.string();
        vxmplugin_setFunctionPointers(recordingTable());
        vxmplugin_registerPluginID("padstick-test");
    }
    void TearDown() override {
        // Several tests have already shut down, so this call must also cope with a plug-in that is
        // not running.
        vxmplugin_shutdown();
        std::filesystem::remove_all(folder);
        CoreTest::TearDown();
    }
    std::filesystem::path folder;
};

TEST_F(Threads, HookThreadFindsTheWindowAndShutdownGivesItBack) {
    sim.setXInputLoadable(false);
    ASSERT_EQ(vxmplugin_init(), 0);
    ASSERT_TRUE(waitFor([] { return client.logged("Unable to load xinput1_4.dll, xbox one controller support unavailable"); }));
    // The window is added only after init, so the hook thread has to keep searching until it
    // appears.
    const WindowHandle raw = sim.addWindow("raw", sim.ownProcessId());
    ASSERT_TRUE(waitFor([] { return client.logged("Cleared device list"); })) << "the window was not found";
    EXPECT_TRUE(client.logged("Found client raw input wnd proc"));
    EXPECT_NE(sim.windowProc(raw), sim.clientProc());
    EXPECT_EQ(vxmplugin_init(), 0) << "a second start while running";
    vxmplugin_shutdown();
    EXPECT_EQ(sim.windowProc(raw), sim.clientProc());
    // Shutdown empties the device records and both name tables.
    EXPECT_TRUE(DeviceCache.empty() && VendorNames.empty() && ProductNames.empty());
}

TEST_F(Threads, ShutdownDuringTheWindowSearchEndsWithinItsPause) {
    // A pause no shutdown on any machine comes near: one that waited for it takes all of it.
    windowSearchPause = std::chrono::seconds(30);
    sim.setXInputLoadable(false);
    ASSERT_EQ(vxmplugin_init(), 0);
    // Waiting for the first search places the shutdown inside the 30 s pause.
    ASSERT_TRUE(waitFor([&] { return sim.windowSearches() > 0; })) << "the window search never ran";
    const auto start = Clock::now();
    vxmplugin_shutdown();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(15)) << "shutdown waited for the search's pause";
    EXPECT_EQ(sim.windowSearches(), 1) << "the search went on after the stop";
    EXPECT_FALSE(client.logged("Found client raw input wnd proc"));
    // The window procedure was never replaced, because no window was found.
    EXPECT_EQ(sim.procedureReplacements(), 0);
}

TEST_F(Threads, PollThreadReportsPadButtons) {
    sim.addDevice(joystick(1, kPadPath, 5));
    sim.addWindow("raw", sim.ownProcessId());
    // A connected pad with the model ids at index 3, with no button held yet.
    sim.setPad(3, SimulatedPlatform::Pad{true, 0x045E, 0x02EA, 0});
    ASSERT_EQ(vxmplugin_init(), 0);
    ASSERT_TRUE(waitFor([] { return client.logged("Found device " + kPadPath); }));
    sim.setPadButtons(3, 0x1000);
    ASSERT_TRUE(waitFor([] {
        std::lock_guard<std::mutex> lock(client.mutex);
        return !client.events.empty();
    })) << "no key event from the poll thread";
    // Bit 12 of 0x1000 is button 13; the middle field comes from the rescanned record and the last
    // field from pad index 3.
    EXPECT_EQ(client.takeEvents(), (std::vector<KeyEvent>{{"#13#2B4A8A5#3", 0}}));
    EXPECT_EQ(client.eventPluginIds.front(), "padstick-test");
    EXPECT_TRUE(sim.threadPriorityRaised());
    EXPECT_STREQ(vxmplugin_keyDeviceName("#13#2B4A8A5#3"), "Model pad");
    vxmplugin_shutdown();
    // Shutdown unloads the XInput library.
    EXPECT_FALSE(sim.xinputLoaded());
}

TEST_F(Threads, MessagesOnTheWindowThreadDuringShutdown) {
    SimulatedPlatform::Device device = joystick(1, "\\\\?\\HID#VID_0079&PID_0006#3&ABC&0&0000#{X}");
    sim.addDevice(device);
    const WindowHandle raw = sim.addWindow("raw", sim.ownProcessId());
    ASSERT_EQ(vxmplugin_init(), 0);
    ASSERT_TRUE(waitFor([] { return client.logged("Found client raw input wnd proc"); }));
    std::atomic<bool> done{false};
    std::thread windowThread([&] {
        for (int i = 0; !done; ++i) {
            if (i % 2) sim.press(1, 1); else sim.release(1, 1);
            // Presses and releases alternate, and every 50th message, starting with the first, is
            // a device change, so rescans are mixed in with reports.
            sim.dispatch(raw, i % 50 ? kMessageInput : kMessageDeviceChange, 0, sim.inputFor(1));
        }
    });
    ASSERT_TRUE(waitFor([] {
        std::lock_guard<std::mutex> lock(client.mutex);
        return client.events.size() > 20;
    }));
    // Shutdown runs while the window thread is still dispatching; the procedure must still end up
    // as the client's.
    vxmplugin_shutdown();
    done = true;
    windowThread.join();
    EXPECT_EQ(sim.windowProc(raw), sim.clientProc());
}

}  // namespace
}  // namespace padstick_test
