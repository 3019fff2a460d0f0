// The hotkey texts and the start without a name list.
#include <cstring>

#include "fixture.h"

namespace padstick_test {
namespace {

using namespace padstick;

// The expected texts are "BUTTON " plus the text after the key's first character up to the next
// '#', so "#16#AB#2" gives "BUTTON 16". A field of 60 nines comes back as 42 of them, so the whole
// text is at most 49 characters.
TEST(DisplayKeyText, ShowsTheButtonField) {
    const std::pair<std::string, std::string> cases[] = {
        {"#3#2B4A8A5#0", "BUTTON 3"},
        {"#16#AB#2", "BUTTON 16"},
        {"#", "BUTTON "},
        {"#7", "BUTTON 7"},
        {"x" + std::string(60, '9') + "#A#0", "BUTTON " + std::string(42, '9')},
    };
    for (const auto& c : cases) EXPECT_EQ(std::string(vxmplugin_displayKeyText(c.first.c_str())), c.second) << c.first;
    const char* empty = "";
    // EXPECT_EQ compares the pointers here: an empty key is answered with the very pointer it was
    // given.
    EXPECT_EQ(vxmplugin_displayKeyText(empty), empty);
    // A null key is answered with an empty string rather than null.
    EXPECT_STREQ(vxmplugin_displayKeyText(nullptr), "");
}

TEST_F(CoreTest, KeyDeviceNameTakesTheLastMatchingRecord) {
    EXPECT_STREQ(vxmplugin_keyDeviceName("#3#2B4A8A5#0"), "Unknown Device");
    DeviceRecord a;
    a.instance = "2B4A8A5";
    a.productName = "HID Device";
    // The record is found through its instance field, the key's second field; the map key is only
    // the device path.
    DeviceCache["\\\\?\\HID#A"] = a;
    EXPECT_STREQ(vxmplugin_keyDeviceName("#3#2B4A8A5#0"), "HID Device");
    DeviceRecord b = a;
    b.productName = std::string(120, 'L');
    DeviceCache["\\\\?\\HID#B"] = b;
    // A 120-character product name comes back cut to 99 characters.
    EXPECT_EQ(std::string(vxmplugin_keyDeviceName("#3#2B4A8A5#0")), std::string(99, 'L'));
    DeviceRecord c = a;
    c.productName = "Pad";
    // "HID#0" sorts before "HID#A" and "HID#B" in the map, and the last matching record in key
    // order decides, so the 99 'L's stay.
    DeviceCache["\\\\?\\HID#0"] = c;  // first in order: does not decide
    EXPECT_EQ(std::string(vxmplugin_keyDeviceName("#3#2B4A8A5#0")), std::string(99, 'L'));

    // "#3#2B4A8A" is a prefix of the instance yet does not match, so the instance must match
    // whole.
    for (const char* key : {"", "#3#OTHER#0", "#3#2B4A8A", "#3"}) EXPECT_STREQ(vxmplugin_keyDeviceName(key), "Unknown Device") << key;
    EXPECT_STREQ(vxmplugin_keyDeviceName(nullptr), "Unknown Device");
    // A key with no fourth field still matches on its instance.
    EXPECT_STREQ(vxmplugin_keyDeviceName("#3#2B4A8A5"), std::string(99, 'L').c_str()) << "no fourth field";
}

TEST_F(CoreTest, IdentityExports) {
    EXPECT_STREQ(vxmplugin_name(), "Gamepad and Joystick Hotkey Support");
    EXPECT_STREQ(vxmplugin_version(), "1.2");
    EXPECT_EQ(vxmplugin_apiVersion(), 23);
    EXPECT_STREQ(vxmplugin_author(), "Voxmere Systems GmbH");
    EXPECT_STREQ(vxmplugin_description(),
                 "This plugin provides support for gamepads and joystick support for hotkeys\nIt is compatible with "
                 "hotkeys created before 3.1.1");
    EXPECT_STREQ(vxmplugin_keyPrefix(), "Padstick");
}

TEST_F(CoreTest, InitWithoutNameListFailsAndStartsNothing) {
    // A folder that cannot exist, so usb.ids is not found.
    client.pluginFolder = "/nonexistent-padstick-folder";
    // A raw-input window of this process exists, so a hook would have had something to subclass.
    sim.addWindow("raw", sim.ownProcessId());
    vxmplugin_setFunctionPointers(recordingTable());
    vxmplugin_registerPluginID("first");
    vxmplugin_registerPluginID("padstick-id");
    EXPECT_EQ(vxmplugin_init(), -1);
    // Only the name-list message: the XInput message would show up had XInput been tried.
    EXPECT_EQ(client.takeLogs(), std::vector<std::string>{"Unable to find usb.ids"}) << "XInput was tried";
    EXPECT_FALSE(sim.xinputLoaded());
    vxmplugin_shutdown();
    EXPECT_EQ(sim.procedureReplacements(), 0) << "a window was subclassed";
    // After shutdown the stored plug-in id is back to null.
    EXPECT_EQ(pluginId, nullptr);
}

}  // namespace
}  // namespace padstick_test
