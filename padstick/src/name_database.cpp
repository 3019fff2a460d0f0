// The vendor section of usb.ids: vendor and product names by USB id.
#include <cctype>
#include <filesystem>
#include <fstream>

#include "padstick.h"

namespace padstick {

// Vendor id to vendor name, filled by readNameDatabase; a later line with the same id overwrites
// the earlier name.
VendorNameMap VendorNames;
// Keyed first by vendor id, then by product id. Each product line is filed under the vendor of the
// nearest vendor line above it, and under vendor 0 when no vendor line came first.
ProductNameMap ProductNames;

namespace {

// The cast to unsigned char matters: passing a negative char, such as a Latin-1 byte, to isxdigit
// is undefined behaviour.
bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The argument must be a hex digit. Letters are lower-cased first, so both 'F' and 'f' give 'f' -
// 'a' + 10 = 15.
unsigned hexValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    return static_cast<unsigned>(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
}

// Length of the UTF-8 sequence at text[i], or 0 when it is not a valid one.
std::size_t utf8SequenceLength(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    // A byte below 0x80 is a whole one-byte character.
    if (lead < 0x80) return 1;
    std::size_t length;
    uint32_t codePoint;
    // 0xC0 and 0xC1 fall through to the invalid branch because they can only start overlong
    // two-byte forms. 0xF5 and above do the same, since they would encode values past U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid.
    if (i + length > text.size()) return 0;
    // Each continuation byte must be 10xxxxxx and adds six bits. For example, C3 A9 gives (0x03 <<
    // 6) | 0x29 = 0xE9.
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000) ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF)
        return 0;
    return length;
}

// An empty text is valid because the loop never runs.
bool isValidUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8SequenceLength(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

// Byte offsets at which the characters of a UTF-8 text start, plus the end.
std::vector<std::size_t> characterOffsets(const std::string& text) {
    // The result always ends with text.size(), so offsets.size() - 1 is the character count and
    // offsets[k] is valid for every k up to that count.
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < text.size();) {
        offsets.push_back(i);
        const std::size_t length = utf8SequenceLength(text, i);
        // An invalid byte is stepped over alone, so each stray byte counts as one character.
        i += length ? length : 1;
    }
    offsets.push_back(text.size());
    return offsets;
}

// Characters [from, from + count) of the line (fewer when it is shorter).
std::string characters(const std::string& line, const std::vector<std::size_t>& offsets, std::size_t from,
                       std::size_t count) {
    // For "\t1234  Name" with from 1 and count 5, this returns "1234 ", the characters at
    // positions 1 to 5.
    const std::size_t characterCount = offsets.size() - 1;
    if (from >= characterCount) return std::string();
    const std::size_t to = std::min(characterCount, from + count);
    return line.substr(offsets[from], offsets[to] - offsets[from]);
}

// The buffer starts zeroed and its last byte is forced to NUL, so the string ends even if the
// client fills all 512 bytes. Without the host function the folder stays empty and the result is
// the relative path padstick/usb.ids.
std::filesystem::path nameDatabasePath() {
    char folder[512] = {};
    if (hostFunctions.queryPluginFolder) hostFunctions.queryPluginFolder(folder, sizeof folder, pluginId ? pluginId : "");
    folder[sizeof folder - 1] = '\0';
    // The client writes UTF-8; the path keeps it that way on every platform.
    std::filesystem::path path = std::filesystem::u8path(folder);
    return path / "padstick" / "usb.ids";
}

}  // namespace

// After leading whitespace, an optional sign and an optional prefix, digits are read up to the
// first non-hex character; anything after it is ignored. For example, " 1a2b  X" gives 0x1A2B.
bool readHexField(const std::string& field, uint16_t& value) {
    std::size_t i = 0;
    while (i < field.size() && std::isspace(static_cast<unsigned char>(field[i]))) ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
    // "0x" counts as a prefix only when a digit follows; otherwise its 0 is the number.
    if (i + 2 < field.size() && field[i] == '0' && (field[i + 1] == 'x' || field[i + 1] == 'X') &&
        isHexDigit(field[i + 2]))
        i += 2;
    // When no digit follows, the function returns false and leaves value untouched.
    if (i >= field.size() || !isHexDigit(field[i])) return false;
    uint32_t number = 0;
    // The 20-bit mask keeps any run of digits from overflowing; only the low 16 bits reach value.
    for (; i < field.size() && isHexDigit(field[i]); ++i) number = (number << 4 | hexValue(field[i])) & 0xFFFFFu;
    // Negation wraps as unsigned, so "-1" gives 0xFFFFFFFF and then 0xFFFF.
    if (negative) number = 0u - number;
    value = static_cast<uint16_t>(number & 0xFFFF);
    return true;
}

// The choice is made for the whole line. If any part is not valid UTF-8, every byte of 0x80 or
// above becomes two bytes, e.g. 0xE9 becomes C3 A9. That is why reserve doubles the size.
std::string lineToUtf8(const std::string& line) {
    if (isValidUtf8(line)) return line;
    std::string encoded;
    encoded.reserve(line.size() * 2);
    for (char c : line) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            encoded += c;
        } else {
            encoded += static_cast<char>(0xC0 | (byte >> 6));
            encoded += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return encoded;
}

// The parser keeps one piece of state, currentVendor, across lines. A line starting with a tab is
// a product of the last vendor line, and any other non-comment line is a vendor.
void readNameDatabase(std::istream& in) {
    uint16_t currentVendor = 0;
    std::string raw;
    while (std::getline(in, raw)) {
        // This makes CRLF files parse the same as LF files; the stream is opened in binary mode,
        // so the CR reaches this point.
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        const std::string line = lineToUtf8(raw);
        if (line.empty()) {
            // Reading ends at the first empty line once VendorNames holds anything, so nothing
            // after that line is read as a vendor. Because this checks the global map and not the
            // lines read so far, an already filled map makes even a leading blank line end the
            // read.
            if (!VendorNames.empty()) break;
            continue;
        }
        if (line[0] == '#') continue;
        // Columns are counted in characters, so a name converted from Latin-1 still starts at the
        // same column.
        const std::vector<std::size_t> offsets = characterOffsets(line);
        const std::size_t length = offsets.size() - 1;
        uint16_t id = 0;
        if (line[0] == '\t') {
            // For "\t1234  Pad", characters 1 to 5 are "1234 ", giving 0x1234, and the name starts
            // at character 7, which gives "Pad". A line of exactly 7 characters stores an empty
            // name.
            if (!readHexField(characters(line, offsets, 1, 5), id) || length < 7) continue;
            ProductNames[currentVendor][id] = line.substr(offsets[7]);
        } else {
            // At most four characters are parsed. A vendor line shorter than 6 characters still
            // becomes currentVendor for the product lines below it, but stores no name.
            if (!readHexField(characters(line, offsets, 0, 4), id)) continue;
            currentVendor = id;
            if (length >= 6) VendorNames[id] = line.substr(offsets[6]);
        }
    }
}

// The error_code overload of status throws no exception. The maps are filled only when the file
// opens, and the function returns true even if the stream yields no vendor.
bool loadNameDatabase() {
    const std::filesystem::path path = nameDatabasePath();
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status)) {
        logLine("Unable to find usb.ids");
        return false;
    }
    std::ifstream in;
    // A directory opens as a stream on some systems; it is no name list anywhere.
    if (!std::filesystem::is_directory(status)) in.open(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        logLine("Failed to open usb.ids");
        return false;
    }
    readNameDatabase(in);
    return true;
}

}  // namespace padstick
