// XInput pads of the six models: model check, button polls, unplugging, two pads of one model.
#include "fixture.h"

namespace padstick_test {
namespace {

using namespace padstick;
using std::chrono::milliseconds;

const std::string kPadPath = "\\\\?\\HID#VID_045E&PID_02EA&IG_00#3&2B4A8A5&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030}";
constexpr uint16_t kButtonA = 0x1000;  // bit 12: button 13
constexpr uint16_t kButtonB = 0x2000;
// Bit 0 is button 1, so a pad's key number is its bit index plus one.
constexpr uint16_t kDpadUp = 0x0001;

// Device 1 with the model path gets its record from a rescan, whose log lines are drained; each
// test sets its own pads.
class XInput : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        sim.addDevice(joystick(1, kPadPath, 5));
        rescanDevices();  // the pad's record, as the hook thread's first rescan makes it
        client.takeLogs();
    }
    // A connected pad with the ids that count as a model, holding the given buttons.
    static SimulatedPlatform::Pad modelPad(uint16_t buttons = 0) { return {true, 0x045E, 0x02EA, buttons}; }
};

TEST_F(XInput, ButtonOfBitTwelveIsButtonThirteen) {
    sim.setPad(0, modelPad());
    pollXInputOnce();
    sim.setPadButtons(0, kButtonA);
    pollXInputOnce();
    sim.setPadButtons(0, 0);
    pollXInputOnce();
    EXPECT_EQ(client.takeEvents(), (std::vector<KeyEvent>{{"#13#2B4A8A5#0", 0}, {"#13#2B4A8A5#0", 1}}));
}

TEST_F(XInput, SeveralButtonsOfOnePassInRisingOrder) {
    // Bits 0, 12 and 13 in one pass give buttons 1, 13 and 14 in rising order, whatever order the
    // mask was written in.
    sim.setPad(2, modelPad(kButtonB | kDpadUp | kButtonA));
    pollXInputOnce();
    EXPECT_EQ(client.takeEvents(),
              (std::vector<KeyEvent>{{"#1#2B4A8A5#2", 0}, {"#13#2B4A8A5#2", 0}, {"#14#2B4A8A5#2", 0}}));
}

TEST_F(XInput, PadPluggedInIsFoundAtTheNextModelCheck) {
    pollXInputOnce();  // the first pass checks at once: nothing there
    sim.setPad(1, modelPad(kButtonA));
    // At exactly 2000 ms no check has run yet, and one more millisecond triggers it, so a check
    // needs more than 2000 ms since the last one.
    sim.advance(milliseconds(2000));
    pollXInputOnce();
    EXPECT_TRUE(client.takeEvents().empty()) << "checked before two seconds had passed";
    sim.advance(milliseconds(1));
    pollXInputOnce();
    EXPECT_EQ(client.takeEvents(), (std::vector<KeyEvent>{{"#13#2B4A8A5#1", 0}}));
}

TEST_F(XInput, UnpluggingReleasesHeldButtons) {
    sim.setPad(0, modelPad(kButtonA | kButtonB));
    pollXInputOnce();
    client.takeEvents();
    sim.setPad(0, SimulatedPlatform::Pad{});
    pollXInputOnce();
    // Both held buttons are released, in rising order, when the pad goes.
    EXPECT_EQ(client.takeEvents(), (std::vector<KeyEvent>{{"#13#2B4A8A5#0", 1}, {"#14#2B4A8A5#0", 1}}));
    // Not polled any more until a model check finds it again.
    sim.setPad(0, modelPad(kButtonA));
    pollXInputOnce();
    EXPECT_TRUE(client.takeEvents().empty());
    // 2001 ms is just past the 2000 ms that the model check waits.
    sim.advance(milliseconds(2001));
    pollXInputOnce();
    EXPECT_EQ(client.takeEvents(), (std::vector<KeyEvent>{{"#13#2B4A8A5#0", 0}}));
}

TEST_F(XInput, AnotherPadAtTheIndexReleasesTheModelPadsButtons) {
    sim.setPad(0, modelPad(kButtonA));
    pollXInputOnce();
    client.takeEvents();
    sim.setPad(0, SimulatedPlatform::Pad{true, 0x045E, 0x028E, kButtonA});
    pollXInputOnce();
    // A pad with other ids at index 0 ends the model pad there and releases its button; the new
    // pad's own A press gives nothing.
    EXPECT_EQ(client.takeEvents(), (std::vector<KeyEvent>{{"#13#2B4A8A5#0", 1}}));
}

TEST_F(XInput, TwoPadsOfOneModelKeepTheirOwnStates) {
    sim.setPad(0, modelPad());
    sim.setPad(1, modelPad());
    pollXInputOnce();
    sim.setPadButtons(0, kButtonA);
    pollXInputOnce();
    sim.setPadButtons(1, kButtonA);
    pollXInputOnce();
    sim.setPadButtons(0, 0);
    pollXInputOnce();
    pollXInputOnce();
    // Pass by pass: nothing, press at 0, press at 1, release at 0, nothing. The index field keeps
    // the two pads apart.
    EXPECT_EQ(client.takeEvents(), (std::vector<KeyEvent>{
                                       {"#13#2B4A8A5#0", 0}, {"#13#2B4A8A5#1", 0}, {"#13#2B4A8A5#0", 1}}));
}

TEST_F(XInput, OtherPadsAreNeverPolled) {
    sim.setPad(0, SimulatedPlatform::Pad{true, 0x045E, 0x028E, kButtonA});
    pollXInputOnce();
    sim.advance(milliseconds(5000));
    // Even after a model check, the other pad is skipped.
    pollXInputOnce();
    EXPECT_TRUE(client.takeEvents().empty());
}

TEST_F(XInput, PadWithoutARecordWaitsForIt) {
    DeviceCache.clear();
    sim.setPad(0, modelPad(kButtonA));
    pollXInputOnce();
    pollXInputOnce();
    // With no record for the path, the pad's press is not reported, even after two passes.
    EXPECT_TRUE(client.takeEvents().empty());
    rescanDevices();
    pollXInputOnce();
    pollXInputOnce();
    // After the rescan, the held A arrives as one press.
    EXPECT_EQ(client.takeEvents(), (std::vector<KeyEvent>{{"#13#2B4A8A5#0", 0}}));
}

TEST_F(XInput, RescanLeavesModelPadButtonsToThePoll) {
    sim.setPad(0, modelPad(kButtonA));
    pollXInputOnce();
    client.takeEvents();
    rescanDevices();
    pollXInputOnce();
    // Unlike raw-input buttons, a held pad button survives a rescan with neither a release nor a
    // new press.
    EXPECT_TRUE(client.takeEvents().empty()) << "a held pad button was released or pressed again";
}

TEST_F(XInput, LibraryIsLoadedWithThePluginFolder) {
    client.pluginFolder = "/plugins/";
    // The library is loaded from the folder the client reports.
    EXPECT_TRUE(loadXInputLibrary());
    EXPECT_EQ(sim.xinputFolder(), "/plugins/");
    sim.setXInputLoadable(false);
    EXPECT_FALSE(loadXInputLibrary());
    EXPECT_EQ(client.takeLogs(),
              std::vector<std::string>{"Unable to load xinput1_4.dll, xbox one controller support unavailable"});
    // Each load asks the client for its folder, so two loads give two queries.
    EXPECT_EQ(client.folderQueries, 2);
}

TEST_F(XInput, SystemLibraryNeedsNoPluginFolder) {
    sim.setXInputInSystem(true);
    EXPECT_TRUE(loadXInputLibrary());
    // When the system copy loads, the plug-in folder is never asked for and nothing is logged.
    EXPECT_EQ(client.folderQueries, 0) << "the client was asked for its folder";
    EXPECT_TRUE(client.takeLogs().empty());
}

}  // namespace
}  // namespace padstick_test
