// The vendor section of usb.ids as the plug-in reads it.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixture.h"

namespace padstick_test {
namespace {

using namespace padstick;
using Vendors = std::map<uint16_t, std::string>;
using Products = std::map<std::pair<uint16_t, uint16_t>, std::string>;

struct DatabaseCase {
    const char* title;
    std::string text;
    Vendors vendors;
    Products products;
};

std::ostream& operator<<(std::ostream& out, const DatabaseCase& c) { return out << c.title; }

// Copied into ordered std::maps so whole tables compare with one EXPECT_EQ.
Vendors vendorsRead() { return Vendors(VendorNames.begin(), VendorNames.end()); }

// Flattens the nested product maps into one map keyed by vendor and product.
Products productsRead() {
    Products products;
    for (const auto& vendor : ProductNames)
        for (const auto& product : vendor.second) products[{vendor.first, product.first}] = product.second;
    return products;
}

class NameDatabaseTable : public CoreTest, public ::testing::WithParamInterface<DatabaseCase> {};

TEST_P(NameDatabaseTable, ReadsTheVendorSection) {
    std::istringstream in(GetParam().text);
    readNameDatabase(in);
    EXPECT_EQ(vendorsRead(), GetParam().vendors);
    EXPECT_EQ(productsRead(), GetParam().products);
}

// Reading stops at the first line after the vendor section that is neither comment, vendor nor
// product, so "046d" after the class list is not read. A 4- or 5-character vendor line sets the
// current vendor from its first four characters but names nothing. A product line needs 7
// characters, the last of which may leave an empty name. "-001" wraps to 0xFFFF and "zzzz" is
// skipped. With two TABs the id is still 2 and the name keeps a leading space. Bytes that are not
// UTF-8 are read as Latin-1, so 0xE9 becomes C3 A9.
INSTANTIATE_TEST_SUITE_P(
    Lines, NameDatabaseTable,
    ::testing::Values(
        DatabaseCase{"comments and empty lines before the first vendor, stop after the section",
                     "#\n# List of USB ID's\n\n\n045e  Microsoft Corp.\n\t028e  Xbox360 Controller\n\n"
                     "# List of known device classes\nC 00  (Defined at Interface level)\n046d  Logitech\n",
                     {{0x045E, "Microsoft Corp."}},
                     {{{0x045E, 0x028E}, "Xbox360 Controller"}}},
        DatabaseCase{"CR LF line ends read like LF",
                     "045e  Microsoft Corp.\r\n\t028e  Xbox360 Controller\r\n\r\n046d  Logitech\r\n",
                     {{0x045E, "Microsoft Corp."}},
                     {{{0x045E, 0x028E}, "Xbox360 Controller"}}},
        DatabaseCase{"a product before any vendor belongs to vendor 0",
                     "\t1234  Orphan\n0001  First\n",
                     {{0x0001, "First"}},
                     {{{0x0000, 0x1234}, "Orphan"}}},
        DatabaseCase{"vendor lines of 4 and 5 characters keep their products but no name",
                     "1111\n\t0001  Under 1111\n22225\n\t0002  Under 2222\n3333  Named\n",
                     {{0x3333, "Named"}},
                     {{{0x1111, 0x0001}, "Under 1111"}, {{0x2222, 0x0002}, "Under 2222"}}},
        DatabaseCase{"a product line shorter than 7 characters is skipped",
                     "0001  V\n\t0002 \n\t0003  \n\t0004  P\n",
                     {{0x0001, "V"}},
                     {{{0x0001, 0x0003}, ""}, {{0x0001, 0x0004}, "P"}}},
        DatabaseCase{"duplicates replace the earlier name",
                     "0001  Old\n\t0002  Old product\n0001  New\n\t0002  New product\n",
                     {{0x0001, "New"}},
                     {{{0x0001, 0x0002}, "New product"}}},
        DatabaseCase{"signs and 0x in ids; an id without digits is skipped",
                     "0x1f  Hex prefix\n\t+0a1  Plus\n-001  Minus\nzzzz  No digits\n\t0x    Zero from 0x\n",
                     {{0x001F, "Hex prefix"}, {0xFFFF, "Minus"}},
                     {{{0x001F, 0x00A1}, "Plus"}, {{0xFFFF, 0x0000}, "Zero from 0x"}}},
        DatabaseCase{"two TABs: the second one is white space before the id",
                     "0001  V\n\t\t0002  Interface-like\n",
                     {{0x0001, "V"}},
                     {{{0x0001, 0x0002}, " Interface-like"}}},
        DatabaseCase{"UTF-8 lines as they stand, other lines as Latin-1",
                     "0001  M\xC3\xA4rklin\n\t0002  Caf\xE9 pad\n\t0003  \xE2\x82\xAC sign\n",
                     {{0x0001, "M\xC3\xA4rklin"}},
                     {{{0x0001, 0x0002}, "Caf\xC3\xA9 pad"}, {{0x0001, 0x0003}, "\xE2\x82\xAC sign"}}},
        DatabaseCase{"empty file", "", {}, {}},
        DatabaseCase{"only comments and a product", "# nothing\n\t0001  P\n\n\n", {}, {{{0, 1}, "P"}}}));

TEST(HexField, ReadsLikeTheCLibrary) {
    struct Case {
        const char* field;
        bool valid;
        uint16_t value;
    };
    // Leading white space, a sign and a 0x prefix are accepted and reading stops at the first
    // non-hex character, so "12zz" gives 0x12 and "0x" gives 0. "", "  ", "x12" and "+" have no
    // digits and fail, while "-1" wraps to 0xFFFF.
    const Case cases[] = {{"045e", true, 0x045E}, {" 45e", true, 0x045E}, {"0X1F", true, 0x1F},
                          {"0x", true, 0},        {"-1", true, 0xFFFF},   {"12zz", true, 0x12},
                          {"", false, 0},         {"  ", false, 0},       {"x12", false, 0},
                          {"+", false, 0},        {"fffff", true, 0xFFFF}};
    for (const Case& c : cases) {
        uint16_t value = 0;
        EXPECT_EQ(readHexField(c.field, value), c.valid) << c.field;
        if (c.valid) {
            EXPECT_EQ(value, c.value) << c.field;
        }
    }
}

class NameDatabaseFile : public CoreTest {
protected:
    // Each test gets its own folder with a padstick subfolder, and the plug-in is told it is the
    // plug-in folder.
    void SetUp() override {
        CoreTest::SetUp();
        folder = makeTestFolder("padstick-names");
        std::filesystem::create_directories(folder / "padstick");
        client.pluginFolder = folder.string();
    }
    void TearDown() override {
        // Removed before the base TearDown, which checks for calls under the cache lock.
        std::filesystem::remove_all(folder);
        CoreTest::TearDown();
    }
    std::filesystem::path folder;
};

TEST_F(NameDatabaseFile, MissingFileIsNotFound) {
    EXPECT_FALSE(loadNameDatabase());
    EXPECT_EQ(client.takeLogs(), std::vector<std::string>{"Unable to find usb.ids"});
}

TEST_F(NameDatabaseFile, DirectoryAtThePathFailsToOpen) {
    // A directory where the file should be: found, but not openable, which is logged differently
    // from a missing file.
    std::filesystem::create_directories(folder / "padstick" / "usb.ids");
    EXPECT_FALSE(loadNameDatabase());
    EXPECT_EQ(client.takeLogs(), std::vector<std::string>{"Failed to open usb.ids"});
}

TEST_F(NameDatabaseFile, FolderWithOrWithoutTrailingSeparator) {
    std::ofstream(folder / "padstick" / "usb.ids") << "045e  Microsoft Corp.\n";
    // The path must come out the same with or without a trailing separator.
    for (const std::string& given : {folder.string(), folder.string() + "/"}) {
        client.pluginFolder = given;
        VendorNames.clear();
        EXPECT_TRUE(loadNameDatabase()) << given;
        EXPECT_EQ(VendorNames[0x045E], "Microsoft Corp.");
    }
    EXPECT_TRUE(client.takeLogs().empty());
}

// The list Debian ships (package usb.ids): stable facts only.
TEST_F(CoreTest, ReadsTheSystemsUsbIds) {
    const char* systemList = "/usr/share/misc/usb.ids";
    std::ifstream in(systemList, std::ios::binary);
    // Skipped rather than failed where the system list is not installed.
    if (!in) GTEST_SKIP() << systemList << " is missing: install the package usb.ids (scripts/setup)";
    readNameDatabase(in);
    EXPECT_EQ(VendorNames[0x045E], "Microsoft Corp.");
    EXPECT_EQ(ProductNames[0x045E][0x028E], "Xbox360 Controller");
    EXPECT_GT(VendorNames.size(), 1000u);
    // Reading ends with the vendor section: the device class list that follows is not read.
    std::ifstream again(systemList, std::ios::binary);
    std::string line;
    bool sawClasses = false;
    while (std::getline(again, line))
        if (line.rfind("C 00", 0) == 0) sawClasses = true;
    EXPECT_TRUE(sawClasses);
    // No vendor 0x000C: a "C 0c" class line was not read as a vendor.
    EXPECT_EQ(VendorNames.count(0x000C), 0u) << "a class line was read as a vendor";
    // No vendor name starts with a class line's text "(Defined at".
    for (const auto& vendor : VendorNames) EXPECT_NE(vendor.second.rfind("(Defined at", 0), 0u);
}

}  // namespace
}  // namespace padstick_test
