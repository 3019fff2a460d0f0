// Device paths to records: ids, collection, instance text, naming order and the cache.
#include "fixture.h"

namespace padstick_test {
namespace {

using namespace padstick;

// The interface GUID suffix, in lower case; the cases append it to their paths.
const std::string kGuid = "#{4d1e55b2-f16f-11cf-88cb-001111000030}";
// The tests append the path's id texts, such as "045E&PID_028E", to this key.
const std::string kOemKey =
    "System\\CurrentControlSet\\Control\\MediaProperties\\PrivateProperties\\Joystick\\OEM\\VID_";

struct PathCase {
    const char* title;
    std::string path;
    bool identified;
    uint16_t vendorId;
    uint16_t productId;
    uint16_t collection;
    std::string instance;
};

std::ostream& operator<<(std::ostream& out, const PathCase& c) { return out << c.title; }

class DevicePaths : public CoreTest, public ::testing::WithParamInterface<PathCase> {};

// On failure the record is left as it was and exactly one "Unable to parse" line is logged.
TEST_P(DevicePaths, AreParsed) {
    const PathCase& c = GetParam();
    DeviceRecord record;
    record.productName = "untouched";
    ASSERT_EQ(identifyDevice(c.path, record), c.identified);
    if (!c.identified) {
        EXPECT_EQ(record.productName, "untouched");
        EXPECT_EQ(client.takeLogs(), std::vector<std::string>{"Unable to parse"});
        return;
    }
    EXPECT_EQ(record.path, c.path);
    EXPECT_EQ(record.vendorId, c.vendorId);
    EXPECT_EQ(record.productId, c.productId);
    EXPECT_EQ(record.collection, c.collection);
    EXPECT_EQ(record.instance, c.instance);
    // With no name list and no registry value, the name falls back to "HID Device".
    EXPECT_EQ(record.productName, "HID Device");
}

// The collection is the last IG_, MI_ or COL part read base 16, so COL10 gives 16 and COL99 gives
// 0x99 = 153, while COL02 then MI_00 gives 0. The instance is the text between the first and
// second '&' of the third field. VHIDJS gives ids 0xFFFF, a path with neither form is identified
// with zero ids, and the prefix must be upper case. The long cases add 993 'A's to 31 other
// characters for exactly 1024, which passes, and 994 for 1025, which fails.
INSTANTIATE_TEST_SUITE_P(
    Table, DevicePaths,
    ::testing::Values(
        PathCase{"IG_", "\\\\?\\HID#VID_045E&PID_028E&IG_00#3&2B4A8A5&0&0000" + kGuid, true, 0x045E, 0x028E, 0,
                 "2B4A8A5"},
        PathCase{"MI_ then COL10: the last part, read base 16",
                 "\\\\?\\HID#VID_046D&PID_C21D&MI_00&COL10#7&1A2B3C4D&0&0000" + kGuid, true, 0x046D, 0xC21D, 16,
                 "1A2B3C4D"},
        PathCase{"COL02 then MI_00", "\\\\?\\HID#VID_1234&PID_ABCD&COL02&MI_00#8&77&1&0001" + kGuid, true, 0x1234,
                 0xABCD, 0, "77"},
        PathCase{"COL99 reads as 153", "\\\\?\\HID#VID_1234&PID_ABCD&COL99#8&77&1&0001" + kGuid, true, 0x1234, 0xABCD,
                 153, "77"},
        PathCase{"no collection part", "\\\\?\\HID#VID_0079&PID_0006#7&3A1B2C&0&0000" + kGuid, true, 0x0079, 0x0006,
                 0, "3A1B2C"},
        PathCase{"lower case after the prefix", "\\\\?\\HID#vid_045e&pid_02ea&ig_01#3&2b4a8a5&0&0000" + kGuid, true,
                 0x045E, 0x02EA, 1, "2b4a8a5"},
        PathCase{"VHIDJS", "\\\\?\\HID#VHIDJS&COL01#2&5A3B&0&0000" + kGuid, true, 0xFFFF, 0xFFFF, 1, "5A3B"},
        PathCase{"Bluetooth style: neither form",
                 "\\\\?\\HID#{00001124-0000-1000-8000-00805F9B34FB}_VID&0002054C_PID&05C4&COL01#9&2B6C7F0&0&0000" +
                     kGuid,
                 true, 0, 0, 0, ""},
        PathCase{"no HID prefix", "\\\\?\\USB#VID_045E&PID_028E#3&2B4A8A5&0&0000" + kGuid, false, 0, 0, 0, ""},
        PathCase{"prefix in lower case", "\\\\?\\hid#VID_045E&PID_028E#3&2B4A8A5&0&0000", false, 0, 0, 0, ""},
        PathCase{"1024 characters", "\\\\?\\HID#VID_045E&PID_028E#3&" + std::string(1024 - 31, 'A') + "&0&", true,
                 0x045E, 0x028E, 0, std::string(1024 - 31, 'A')},
        PathCase{"over 1024 characters", "\\\\?\\HID#VID_045E&PID_028E#3&" + std::string(1024 - 30, 'A') + "&0&",
                 false, 0, 0, 0, ""}));

// A joystick whose path and attributes differ, with a registry and name lists to choose from.
class Naming : public CoreTest {
protected:
    const std::string path = "\\\\?\\HID#VID_045E&PID_028E&IG_00#3&2B4A8A5&0&0000" + kGuid;
    DeviceRecord identify() {
        DeviceRecord record;
        EXPECT_TRUE(identifyDevice(path, record));
        return record;
    }
    // The instance id and lower-case interface path let the device set be matched to this device
    // and give the attribute ids.
    void attributes(uint16_t vendorId, uint16_t productId) {
        SimulatedPlatform::Device device = joystick(1, path);
        device.instanceId = "HID\\VID_045E&PID_028E&IG_00\\3&2b4a8a5&0&0000";
        device.interfacePath = "\\\\?\\hid#vid_045e&pid_028e&ig_00#3&2b4a8a5&0&0000" + kGuid;
        device.attributeVendorId = vendorId;
        device.attributeProductId = productId;
        sim.addDevice(device);
    }
};

TEST_F(Naming, FollowsListThenRegistryThenDefault) {
    struct Case {
        const char* title;
        bool vendorListed;
        bool productListed;
        bool registryValue;
        std::string value;
        std::string expected;
    };
    // The list name needs both vendor and product listed. A registry value counts only if its 99
    // bytes, NUL included, fit, so 98 characters plus NUL pass while 99 plus NUL fall back. A
    // 99-byte value without NUL is taken whole, and a value holding only a NUL falls back.
    const Case cases[] = {
        {"listed vendor and product", true, true, true, "Registry", "Listed product"},
        {"vendor without the product: registry", true, false, true, "Registry", "Registry"},
        {"product under an unlisted vendor: registry", false, true, true, "Registry", "Registry"},
        {"nothing anywhere", false, false, false, "", "HID Device"},
        {"empty registry value", false, false, true, std::string(1, '\0'), "HID Device"},
        {"value of 99 bytes fits", false, false, true, std::string(98, 'n') + '\0', std::string(98, 'n')},
        {"value of 100 bytes is too long", false, false, true, std::string(99, 'n') + '\0', "HID Device"},
        {"value without a NUL of 99 bytes", false, false, true, std::string(99, 'm'), std::string(99, 'm')},
    };
    for (const Case& c : cases) {
        VendorNames.clear();
        ProductNames.clear();
        // A fresh platform per case, so no registry value carries over from the case before.
        SimulatedPlatform fresh;
        devicePlatform = &fresh;
        if (c.vendorListed) VendorNames[0x045E] = "Microsoft Corp.";
        if (c.productListed) ProductNames[0x045E][0x028E] = "Listed product";
        if (c.registryValue) fresh.setRegistryValue(kOemKey + "045E&PID_028E", "OEMName", c.value);
        EXPECT_EQ(identify().productName, c.expected) << c.title;
    }
}

TEST_F(Naming, AttributesReplaceIdsWhileTheRegistryKeyKeepsThePathTexts) {
    attributes(0x1234, 0x5678);
    // The 20 bytes include the trailing NUL.
    sim.setRegistryValue(kOemKey + "045E&PID_028E", "OEMName", std::string("From the path's key\0", 20));
    DeviceRecord record = identify();
    EXPECT_EQ(record.vendorId, 0x1234);
    EXPECT_EQ(record.productId, 0x5678);
    EXPECT_EQ(record.productName, "From the path's key");

    VendorNames[0x1234] = "Vendor";
    ProductNames[0x1234][0x5678] = "Named by attributes";
    ProductNames[0x045E][0x028E] = "Named by path";
    VendorNames[0x045E] = "Microsoft Corp.";
    // The list is searched with the attribute ids, even though the path's ids are listed too.
    EXPECT_EQ(identify().productName, "Named by attributes");
}

TEST_F(CoreTest, FallbackPathIsNamedFromTheListsOnlyForVendorAndProductFfff) {
    // VHIDJS has no VID_ or PID_ texts to build the registry key from.
    const std::string path = "\\\\?\\HID#VHIDJS&COL01#2&5A3B&0&0000#{X}";
    sim.setRegistryValue(kOemKey + "FFFF&PID_FFFF", "OEMName", std::string("Registry\0", 9));
    DeviceRecord record;
    ASSERT_TRUE(identifyDevice(path, record));
    EXPECT_EQ(record.productName, "HID Device") << "the registry is not asked without id texts";
    VendorNames[0xFFFF] = "Virtual";
    ProductNames[0xFFFF][0xFFFF] = "Virtual joystick";
    ASSERT_TRUE(identifyDevice(path, record));
    EXPECT_EQ(record.productName, "Virtual joystick");
}

TEST_F(Naming, DeviceSetMissingKeepsThePathIds) {
    attributes(0x1234, 0x5678);
    // Without the HID device set the attributes cannot be read, so the ids from the path stay.
    sim.setHidSetAvailable(false);
    DeviceRecord record = identify();
    EXPECT_EQ(record.vendorId, 0x045E);
    EXPECT_EQ(record.productId, 0x028E);
}

TEST_F(CoreTest, LookupsIdentifyOncePerCacheLifetime) {
    const std::string path = "\\\\?\\HID#VID_0079&PID_0006#7&3A1B2C&0&0000" + kGuid;
    sim.setRegistryValue(kOemKey + "0079&PID_0006", "OEMName", std::string("First\0", 6));
    EXPECT_EQ(lookupDevice(utf16(path)).productName, "First");
    sim.setRegistryValue(kOemKey + "0079&PID_0006", "OEMName", std::string("Second\0", 7));
    // The second lookup is served from the cache even though the registry value changed.
    EXPECT_EQ(lookupDevice(utf16(path)).productName, "First") << "a cached path was identified again";
    EXPECT_EQ(DeviceCache.size(), 1u);
    // The rescan drops the cached record, so the next lookup reads the registry again.
    rescanDevices();
    EXPECT_EQ(lookupDevice(utf16(path)).productName, "Second") << "the rescan kept the old record";
}

TEST_F(CoreTest, UnparsablePathIsNeitherCachedNorRemembered) {
    const std::u16string path = utf16("\\\\?\\USB#VID_045E&PID_028E#3&2B4A8A5&0&0000");
    EXPECT_TRUE(lookupDevice(path).path.empty());
    EXPECT_TRUE(lookupDevice(path).path.empty());
    EXPECT_TRUE(DeviceCache.empty());
    // Not caching a failed parse means each lookup parses again and logs again.
    EXPECT_EQ(client.takeLogs(), (std::vector<std::string>{"Unable to parse", "Unable to parse"}));
}

TEST_F(CoreTest, HandleLookupUpperCasesTheName) {
    sim.addDevice(joystick(7, "\\\\?\\hid#vid_045e&pid_028e&ig_00#3&2b4a8a5&0&0000" + kGuid));
    DeviceRecord record;
    lookupDeviceByHandle(7, record);
    // The whole name, GUID included, is upper-cased before identification and used as the cache
    // key.
    EXPECT_EQ(record.path, "\\\\?\\HID#VID_045E&PID_028E&IG_00#3&2B4A8A5&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030}");
    EXPECT_EQ(record.instance, "2B4A8A5");
    EXPECT_EQ(DeviceCache.count(record.path), 1u);

    DeviceRecord unreadable;
    unreadable.productName = "kept";
    // An unknown handle leaves the given record untouched.
    lookupDeviceByHandle(99, unreadable);
    EXPECT_EQ(unreadable.productName, "kept");
}

TEST_F(CoreTest, FindByIdsTakesTheFirstRecordInPathOrder) {
    DeviceRecord a;
    a.vendorId = 1;
    a.productId = 2;
    a.instance = "B";
    DeviceRecord b = a;
    b.instance = "A";
    DeviceCache["\\\\?\\HID#2"] = a;
    DeviceCache["\\\\?\\HID#1"] = b;
    // "HID#1" sorts first, so its record wins, unlike vxmplugin_keyDeviceName, where the last
    // match in key order decides.
    EXPECT_EQ(findDeviceByIds(1, 2).instance, "A");
    EXPECT_TRUE(findDeviceByIds(1, 3).instance.empty());
}

}  // namespace
}  // namespace padstick_test
