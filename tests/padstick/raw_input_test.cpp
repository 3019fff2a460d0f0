// The subclassed raw-input window: button reports, device changes, and what reaches the client.
#include "fixture.h"

namespace padstick_test {
namespace {

using namespace padstick;

// Path of the joystick that each RawInput test registers as device 1; the expected key texts carry
// its instance part, 2B4A8A5, as their middle field.
const std::string kJoystickPath = "\\\\?\\HID#VID_0079&PID_0006#3&2B4A8A5&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030}";
// Path that XInputModelsAreLeftToThePoll registers. Reports from this device produce no key
// events.
const std::string kModelPadPath = "\\\\?\\HID#VID_045E&PID_02EA&IG_00#3&77AA&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030}";
// A path with neither of the other path forms; keys expected from it have an empty middle field,
// as in "#1##0".
const std::string kBluetoothPath =
    "\\\\?\\HID#{00001124-0000-1000-8000-00805F9B34FB}_VID&0002054C_PID&05C4&COL01#9&2B6C7F0&0&0000#{4D1E}";

// Device 1 exists before the window is hooked, so the rescan that hooking runs finds it. The log
// lines and events left by hooking are then drained, so each test counts only its own.
class RawInput : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        sim.addDevice(joystick(1, kJoystickPath));
        hookWindow();
        client.takeLogs();
        client.takeEvents();
    }
};

TEST_F(RawInput, PressAndReleaseOfButtonThree) {
    sim.press(1, 3);
    // The expected value is the client's result for this message, so equality shows the report
    // went on to the client.
    EXPECT_EQ(sendInput(1), SimulatedPlatform::clientResult(kMessageInput));
    sim.release(1, 3);
    sendInput(1);
    // A key text is button, instance and index, each after a '#'; the second value is 0 for a
    // press and 1 for a release.
    EXPECT_EQ(client.takeEvents(), (std::vector<KeyEvent>{{"#3#2B4A8A5#0", 0}, {"#3#2B4A8A5#0", 1}}));
    // A report that changes nothing reports nothing.
    sendInput(1);
    EXPECT_TRUE(client.takeEvents().empty());
    EXPECT_EQ(sim.clientMessages().size(), 3u) << "every WM_INPUT goes on to the client";
}

// Buttons pressed as 5 then 2 are expected as 2 then 5: the changes in one report are sent by
// rising button number, not by press order.
TEST_F(RawInput, TwoButtonsOfOneReportInRisingOrder) {
    sim.press(1, 5);
    sim.press(1, 2);
    sendInput(1);
    EXPECT_EQ(client.takeEvents(), (std::vector<KeyEvent>{{"#2#2B4A8A5#0", 0}, {"#5#2B4A8A5#0", 0}}));
}

TEST_F(RawInput, UsagesOutsideTheLayoutChangeNothing) {
    SimulatedPlatform::Device device = joystick(2, "\\\\?\\HID#VID_1111&PID_2222#3&OFFSET&0&0000#{X}");
    // With usageMin 5 and maxUsages 8, the layout covers usages 5 to 12 as buttons 1 to 8.
    device.usageMin = 5;
    device.maxUsages = 8;
    sim.addDevice(device);
    // Usages 4 and 13 sit just outside 5 to 12, and 261 and 0xFFFF lie far above it; none of them
    // may give an event.
    for (uint16_t usage : {uint16_t(4), uint16_t(13), uint16_t(5 + 256), uint16_t(0xFFFF)}) {
        sim.press(2, usage);
        sendInput(2);
        sim.release(2, usage);
        sendInput(2);
    }
    EXPECT_TRUE(client.takeEvents().empty());
    sim.press(2, 12);  // the last button of the layout
    sendInput(2);
    // The button number is usage minus usageMin plus one: 12 - 5 + 1 = 8.
    EXPECT_EQ(client.takeEvents(), (std::vector<KeyEvent>{{"#8#OFFSET#0", 0}}));
}

TEST_F(RawInput, UnreadableReportsProduceNothing) {
    struct Case {
        const char* title;
        void (*spoil)(SimulatedPlatform::Device&);
    };
    // Each case breaks one thing the report reader needs: the layout, the usages, the button
    // count, the name, the HID type or the path prefix.
    const Case cases[] = {
        {"no layout", [](SimulatedPlatform::Device& d) { d.layoutReadable = false; }},
        {"usages fail", [](SimulatedPlatform::Device& d) { d.usagesReadable = false; }},
        {"no buttons", [](SimulatedPlatform::Device& d) { d.maxUsages = 0; }},
        {"name unreadable", [](SimulatedPlatform::Device& d) { d.nameReadable = false; }},
        {"not a HID device", [](SimulatedPlatform::Device& d) { d.isHid = false; }},
        {"path without the HID prefix", [](SimulatedPlatform::Device& d) { d.name = utf16("\\\\?\\USB#VID_1&PID_2"); }},
    };
    // Handles start at 101, so no case meets device 1.
    DeviceHandle handle = 100;
    for (const Case& c : cases) {
        SimulatedPlatform::Device device = joystick(++handle, "\\\\?\\HID#VID_1111&PID_2222#3&SPOILT&0&0000#{X}");
        c.spoil(device);
        sim.addDevice(device);
        sim.press(handle, 1);
        EXPECT_EQ(sendInput(handle), SimulatedPlatform::clientResult(kMessageInput)) << c.title;
        EXPECT_TRUE(client.takeEvents().empty()) << c.title;
        sim.removeDevice(handle);
        // All cases share one path, and the path keys DeviceCache, so clearing the cache makes the
        // next case read its spoilt device afresh instead of finding the previous record.
        DeviceCache.clear();
    }
}

TEST_F(RawInput, RawInputThatCannotBeReadIsLoggedAndPassedOn) {
    sim.setRawInputReadable(false);
    sim.press(1, 1);
    EXPECT_EQ(sendInput(1), SimulatedPlatform::clientResult(kMessageInput));
    EXPECT_EQ(client.takeLogs(), std::vector<std::string>{"Failed to get raw input data"});
    EXPECT_TRUE(client.takeEvents().empty());
}

TEST_F(RawInput, XInputModelsAreLeftToThePoll) {
    // This device gets the same third argument as the one in the next test, so only the path keeps
    // its events away.
    sim.addDevice(joystick(3, kModelPadPath, 5));
    sim.press(3, 1);
    sendInput(3);
    EXPECT_TRUE(client.takeEvents().empty());
}

TEST_F(RawInput, DeviceWithoutEitherPathFormStillReportsKeys) {
    sim.addDevice(joystick(4, kBluetoothPath, 5));
    sim.press(4, 1);
    sendInput(4);
    sim.release(4, 1);
    sendInput(4);
    EXPECT_EQ(client.takeEvents(), (std::vector<KeyEvent>{{"#1##0", 0}, {"#1##0", 1}}));
}

TEST_F(RawInput, DeviceChangeReleasesHeldButtons) {
    sim.press(1, 3);
    sendInput(1);
    client.takeEvents();
    // A device-change message rescans: the held button 3 is released, the list is cleared, each
    // device found is logged, and the message still reaches the client.
    EXPECT_EQ(sim.dispatch(window, kMessageDeviceChange, 7, 0), SimulatedPlatform::clientResult(kMessageDeviceChange));
    EXPECT_EQ(client.takeEvents(), (std::vector<KeyEvent>{{"#3#2B4A8A5#0", 1}}));
    EXPECT_EQ(client.takeLogs(), (std::vector<std::string>{"Cleared device list", "Found device " + kJoystickPath}));
    // Still held: the next report presses it again.
    sendInput(1);
    // The rescan rebuilt device 1's record with nothing held, so the bit that is still set reads
    // as a new press.
    EXPECT_EQ(client.takeEvents(), (std::vector<KeyEvent>{{"#3#2B4A8A5#0", 0}}));
}

TEST_F(RawInput, RescanListFailuresStillReleaseHeldButtons) {
    const std::pair<DeviceListStatus, const char*> failures[] = {
        {DeviceListStatus::countFailed, "Failed to get raw input device list count"},
        {DeviceListStatus::allocationFailed, "Failed to allocate raw input device list"},
        {DeviceListStatus::fillFailed, "Failed to get raw input device list"},
    };
    for (const auto& failure : failures) {
        // The status is reset to ok so the press below runs with a working list. From the second
        // pass on DeviceCache is empty, so this press also shows that a report is read when no
        // record exists for it.
        sim.setDeviceListStatus(DeviceListStatus::ok);
        sim.press(1, 2);
        sendInput(1);
        EXPECT_EQ(client.takeEvents(), (std::vector<KeyEvent>{{"#2#2B4A8A5#0", 0}}));
        sim.setDeviceListStatus(failure.first);
        rescanDevices();
        // "Cleared device list" is logged before each failure, and button 2 is released whichever
        // of the three steps fails.
        EXPECT_EQ(client.takeLogs(), (std::vector<std::string>{"Cleared device list", failure.second}));
        EXPECT_EQ(client.takeEvents(), (std::vector<KeyEvent>{{"#2#2B4A8A5#0", 1}})) << failure.second;
        EXPECT_TRUE(DeviceCache.empty());
    }
}

TEST_F(RawInput, RescanTakesOnlyJoysticksAndGamePads) {
    sim.addDevice(joystick(2, "\\\\?\\HID#VID_0002&PID_0002#3&PAD&0&0000#{X}", 5));
    sim.addDevice(joystick(3, "\\\\?\\HID#VID_0003&PID_0003#3&MOUSE&0&0000#{X}", 2));
    SimulatedPlatform::Device keyboard = joystick(4, "\\\\?\\HID#VID_0004&PID_0004#3&KEYS&0&0000#{X}", 4);
    keyboard.isHid = false;
    sim.addDevice(keyboard);
    SimulatedPlatform::Device unknown = joystick(5, "\\\\?\\HID#VID_0005&PID_0005#3&INFO&0&0000#{X}", 4);
    unknown.infoReadable = false;
    sim.addDevice(unknown);
    rescanDevices();
    std::vector<std::string> paths;
    for (const auto& entry : DeviceCache) paths.push_back(entry.second.instance);
    // Devices 3, 4 and 5 are left out: the one added with third argument 2, the non-HID one and
    // the one whose info cannot be read.
    EXPECT_EQ(paths, (std::vector<std::string>{"PAD", "2B4A8A5"}));
}

TEST_F(RawInput, FoundDeviceLineIsCutTo255Characters) {
    // The path is 28 + 270 + 3 = 301 characters, so "Found device " plus the path makes 314, and
    // the log line keeps the first 255.
    const std::string longPath = "\\\\?\\HID#VID_1111&PID_2222#3&" + std::string(270, 'L') + "&0&";
    sim.removeDevice(1);
    sim.addDevice(joystick(2, longPath));
    rescanDevices();
    EXPECT_EQ(client.takeLogs(),
              (std::vector<std::string>{"Cleared device list", ("Found device " + longPath).substr(0, 255)}));
    EXPECT_EQ(DeviceCache.count(longPath), 1u) << "the record keeps the whole path";
}

TEST_F(RawInput, OtherMessagesReachTheClientUnchanged) {
    // A message that is neither input nor device change, sent with a negative lParam, must reach
    // the client with window, message and both parameters as sent.
    EXPECT_EQ(sim.dispatch(window, 0x0010, 0xABCD, -77), SimulatedPlatform::clientResult(0x0010));
    const auto messages = sim.clientMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].window, window);
    EXPECT_EQ(messages[0].message, 0x0010u);
    EXPECT_EQ(messages[0].wParam, 0xABCDu);
    EXPECT_EQ(messages[0].lParam, -77);
    EXPECT_TRUE(client.takeEvents().empty());
    EXPECT_TRUE(client.takeLogs().empty());
}

TEST_F(RawInput, ShutdownGivesTheProcedureBackOnlyWhileOursIsOnTop) {
    unhookClientWindow();
    EXPECT_EQ(sim.windowProc(window), sim.clientProc());
    // After shutdown a message still reaches the client, and nothing of ours runs.
    sim.press(1, 1);
    sendInput(1);
    EXPECT_TRUE(client.takeEvents().empty());

    hookWindow();
    const WindowProcAddress other = 0xBEEF;
    // Another procedure now sits on top of ours, so unhooking must leave it in place rather than
    // restore the client's.
    sim.replaceWindowProc(window, other);
    unhookClientWindow();
    EXPECT_EQ(sim.windowProc(window), other) << "another subclass was replaced";
}

TEST_F(CoreTest, WindowSearchTakesOnlyClassRawOfThisProcess) {
    sim.addWindow("raw", sim.ownProcessId() + 1);
    sim.addWindow("Raw", sim.ownProcessId());
    sim.addWindow("raw2", sim.ownProcessId());
    // None of these counts: the class must be exactly "raw", case included, and the window must
    // belong to this process.
    EXPECT_EQ(findRawInputWindow(), 0u);
    const WindowHandle first = sim.addWindow("raw", sim.ownProcessId());
    sim.addWindow("raw", sim.ownProcessId());
    // With two matching windows, the first one added is returned.
    EXPECT_EQ(findRawInputWindow(), first);
}

TEST_F(CoreTest, SubclassingLogsAndRescans) {
    sim.addDevice(joystick(1, kJoystickPath, 5));
    hookWindow();
    EXPECT_EQ(client.takeLogs(), (std::vector<std::string>{"Found client raw input wnd proc", "Cleared device list",
                                                           "Found device " + kJoystickPath}));
    EXPECT_EQ(savedWindowProc.load(), sim.clientProc());
    EXPECT_NE(sim.windowProc(window), sim.clientProc());
}

TEST(KeyIdentifier, HasTheFixedForm) {
    // An empty instance leaves two '#' side by side.
    EXPECT_EQ(padstick::keyIdentifier(3, "2B4A8A5", 0), "#3#2B4A8A5#0");
    EXPECT_EQ(padstick::keyIdentifier(256, "", 153), "#256##153");
    // With the same first id, the second id decides: 0x02FF counts as a model and 0x028E does not.
    EXPECT_TRUE(padstick::isXInputModel(0x045E, 0x02FF));
    EXPECT_FALSE(padstick::isXInputModel(0x045E, 0x028E));
}

}  // namespace
}  // namespace padstick_test
