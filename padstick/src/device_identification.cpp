// Device paths to cached device records: ids, instance text, collection number and display name.
#include <cwctype>
#include <regex>

#include "padstick.h"

namespace padstick {

// Maps the UTF-8 path text to its record; lookupDevice adds an entry only when identification
// succeeds, and stopInput clears it together with the name tables.
DeviceCacheMap DeviceCache;
std::mutex cacheMutex;

namespace {

const char kHidPrefix[] = "\\\\?\\HID";
const char kUnnamedDevice[] = "HID Device";
const char kOemKeyPrefix[] =
    "System\\CurrentControlSet\\Control\\MediaProperties\\PrivateProperties\\Joystick\\OEM\\VID_";
// The value buffer holds 100 bytes and the read is limited to 99, so a NUL always follows.
constexpr std::size_t kOemNameLimit = 99;

// Built once, on first use. Groups 1 and 2 are the hex vendor and product ids. Group 3 is the
// number of a COL, IG_ or MI_ part, when there is one. Group 4 runs from the first "#digit&" to
// the last '&'. For example, "VID_1234&PID_5678&IG_00#3&1A2B3C&0&0000#" gives 1234, 5678, 00 and
// "1A2B3C&0".
const std::regex& deviceExpression() {
    static const std::regex expression(
        "VID_([0-9A-F]{4})&PID_([0-9A-F]{4})(?:[&#](?:COL|IG_|MI_)([0-9]{2}))*#[0-9]&(.*)&",
        std::regex::ECMAScript | std::regex::icase);
    return expression;
}

const std::regex& fallbackExpression() {
    static const std::regex expression("VHIDJS(?:[&#](?:COL|IG_|MI_)([0-9]{2}))*#[0-9]&(.*)&",
                                       std::regex::ECMAScript | std::regex::icase);
    return expression;
}

// std::stoul throws on text without a leading hex digit; every group passed here starts with one.
uint16_t hexText(const std::string& text) { return static_cast<uint16_t>(std::stoul(text, nullptr, 16)); }

// "1A2B3C&0" becomes "1A2B3C"; text without '&' comes back whole.
std::string beforeFirstAmpersand(const std::string& text) { return text.substr(0, text.find('&')); }

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The device's own HID attributes replace the ids read from its path.
void checkAttributes(DeviceRecord& record) {
    // When an instance id contains the record's instance text, every interface path that contains
    // it is asked for its attributes. Each success overwrites the ids, so the last one in set
    // order wins. Without a set, the ids from the path stay.
    HidDeviceSet set;
    if (!platform().hidDeviceSet(set)) return;
    for (const std::string& instanceId : set.instanceIds) {
        if (upper(instanceId).find(record.instance) == std::string::npos) continue;
        for (const std::string& interfacePath : set.interfacePaths) {
            if (upper(interfacePath).find(record.instance) == std::string::npos) continue;
            uint16_t vendorId = 0;
            uint16_t productId = 0;
            if (platform().hidAttributes(interfacePath, vendorId, productId)) {
                record.vendorId = vendorId;
                record.productId = productId;
            }
        }
    }
}

// True only when the vendor is in VendorNames and ProductNames holds this vendor and product.
bool listedName(const DeviceRecord& record, std::string& name) {
    if (VendorNames.find(record.vendorId) == VendorNames.end()) return false;
    const auto vendor = ProductNames.find(record.vendorId);
    if (vendor == ProductNames.end()) return false;
    const auto product = vendor->second.find(record.productId);
    if (product == vendor->second.end()) return false;
    name = product->second;
    return true;
}

// Picks one to four bytes by range; e.g. 0xE9 gives 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
void appendUtf8(std::string& out, uint32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

std::string utf16ToUtf8(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const uint32_t unit = text[i];
        // A high unit followed by a low unit forms one code point, and both units are consumed.
        // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is written
        // as four bytes.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (static_cast<uint32_t>(text[i + 1]) - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            appendUtf8(out, 0xFFFD);  // a lone surrogate has no UTF-8 form
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

// Each unit is upper-cased alone through towupper, so the result follows the C library's current
// locale.
std::u16string upperCaseUnits(std::u16string text) {
    for (char16_t& unit : text) unit = static_cast<char16_t>(std::towupper(static_cast<std::wint_t>(unit)) & 0xFFFF);
    return text;
}

}  // namespace

std::string devicePathToUtf8(const std::u16string& path) { return utf16ToUtf8(upperCaseUnits(path)); }

bool identifyDevice(const std::string& path, DeviceRecord& record) {
    // Paths must start with the HID prefix, case-sensitively, and stay within
    // kMaxDevicePathLength. On either failure the record is left untouched.
    if (path.compare(0, sizeof kHidPrefix - 1, kHidPrefix) != 0 || path.size() > kMaxDevicePathLength) {
        logLine("Unable to parse");
        return false;
    }
    std::smatch match;
    bool fromDeviceExpression = false;
    bool fromFallbackExpression = false;
    try {
        // The fallback is tried only when the id form fails. A std::regex error thrown during the
        // search counts as unparsable.
        fromDeviceExpression = std::regex_search(path, match, deviceExpression());
        if (!fromDeviceExpression) fromFallbackExpression = std::regex_search(path, match, fallbackExpression());
    } catch (const std::exception&) {
        logLine("Unable to parse");
        return false;
    }
    std::string vendorText;
    std::string productText;
    if (fromDeviceExpression) {
        fromDeviceExpression = true;
        record.path = path;
        vendorText = match[1].str();
        productText = match[2].str();
        record.vendorId = hexText(vendorText);
        record.productId = hexText(productText);
        if (match[3].matched) record.collection = hexText(match[3].str());
        // Group 3 is optional, so collection keeps its prior value when the path has no such part.
        record.instance = beforeFirstAmpersand(match[4].str());
    } else if (fromFallbackExpression) {
        record.path = path;
        record.vendorId = record.productId = 0xFFFF;
        if (match[1].matched) record.collection = hexText(match[1].str());
        record.instance = beforeFirstAmpersand(match[2].str());
    } else {
        // A HID device whose path has neither form (Bluetooth pads, say): still a device, known
        // by its path, without ids or instance text.
        record.path = path;
        record.productName = kUnnamedDevice;
        return true;
    }
    // An empty instance text would match every device in the set.
    if (!record.instance.empty()) checkAttributes(record);
    // The name comes from the name list first. Failing that, paths with ids use the OEMName
    // registry value. Anything else gets kUnnamedDevice.
    std::string name;
    if (listedName(record, name))
        record.productName = name;
    else if (fromDeviceExpression)
        record.productName = queryOemName(vendorText, productText);
    else
        record.productName = kUnnamedDevice;
    return true;
}

std::string queryOemName(const std::string& vendorText, const std::string& productText) {
    const std::string key = kOemKeyPrefix + vendorText + "&PID_" + productText;
    std::string data;
    // A missing value, or one over the limit, gives kUnnamedDevice; so does a value that is empty
    // up to its first NUL.
    if (!platform().readUserRegistryValue(key, "OEMName", data) || data.size() > kOemNameLimit) return kUnnamedDevice;
    const std::string name = data.substr(0, data.find('\0'));
    return name.empty() ? std::string(kUnnamedDevice) : name;
}

// Records are returned by value. A path that fails identification is not cached, so it is parsed
// again on every call and yields a default record.
DeviceRecord lookupDevice(const std::u16string& path) {
    CacheLock lock;
    const std::string key = utf16ToUtf8(path);
    const auto cached = DeviceCache.find(key);
    if (cached != DeviceCache.end()) return cached->second;
    DeviceRecord record;
    if (identifyDevice(key, record)) DeviceCache[key] = record;
    return record;
}

// The record stays unchanged when the name cannot be read; otherwise the upper-cased name is the
// cache key.
void lookupDeviceByHandle(DeviceHandle device, DeviceRecord& record) {
    std::u16string name;
    if (!platform().deviceName(device, name)) return;
    record = lookupDevice(upperCaseUnits(name));
}

// Returns the first cached record with both ids, in key order, or a default record.
DeviceRecord findDeviceByIds(uint16_t vendorId, uint16_t productId) {
    CacheLock lock;
    for (const auto& entry : DeviceCache)
        if (entry.second.vendorId == vendorId && entry.second.productId == productId) return entry.second;
    return DeviceRecord();
}

}  // namespace padstick
