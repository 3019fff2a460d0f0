/*
 * Derives the control pipe's number from the profile directory: the path is lower-cased, stripped
 * of backslashes and colons, encoded as UTF-8 and run through CRC-16/X-25, and the result is
 * printed in hex after a fixed prefix. The UTF-8 encoder here joins surrogate pairs and rejects an
 * unpaired surrogate or a code point above 0x10FFFF; a rejected path gives pipe number 1.
 */
#include "pipe_name.h"

#include <locale>
#include <sstream>

namespace control {

namespace {

// Entry i is i * 0x1081: the reflected 0x1021 polynomial applied to one nibble.
constexpr uint16_t kCrcTable[16] = {0x0000, 0x1081, 0x2102, 0x3183, 0x4204, 0x5285, 0x6306, 0x7387,
                                    0x8408, 0x9489, 0xA50A, 0xB58B, 0xC60C, 0xD68D, 0xE70E, 0xF78F};

void appendUtf8(uint32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // Two bytes for U+0080 to U+07FF: 0xE9 becomes 0xC3 0xA9 (0xE9 >> 6 is 3, 0xE9 & 0x3F is
        // 0x29).
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

uint16_t crc16X25(const void* data, std::size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint16_t c = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        const uint8_t b = p[i];
        // Each byte is fed as two nibbles, the low one first, each through the 16-entry table.
        c = static_cast<uint16_t>((c >> 4) ^ kCrcTable[(c ^ b) & 0xF]);
        c = static_cast<uint16_t>((c >> 4) ^ kCrcTable[(c ^ (b >> 4)) & 0xF]);
    }
    // The final complement means an empty input gives ~0xFFFF, that is 0, the number the header
    // gives for an empty directory.
    return static_cast<uint16_t>(~c);
}

bool wideToUtf8(const std::wstring& text, std::string& utf8) {
    utf8.clear();
    utf8.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = static_cast<uint32_t>(text[i]);
        if (sizeof(wchar_t) == 2) cp &= 0xFFFF;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A high surrogate must be followed by a low one.
            if (sizeof(wchar_t) != 2 || i + 1 >= text.size()) return false;
            const uint32_t low = static_cast<uint32_t>(text[i + 1]) & 0xFFFF;
            if (low < 0xDC00 || low > 0xDFFF) return false;
            // Joins the pair: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
            // written as four bytes.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
        } else if (cp > 0x10FFFF) {
            return false;
        }
        appendUtf8(cp, utf8);
    }
    return true;
}

bool normalisedProfileBytes(const std::wstring& profileDirectory, std::string& utf8) {
    // The locale in force right now decides what lower-casing means; a controller applies the same.
    const std::locale locale;
    const auto& ctype = std::use_facet<std::ctype<wchar_t>>(locale);
    std::wstring text;
    text.reserve(profileDirectory.size());
    for (wchar_t ch : profileDirectory) {
        const wchar_t lower = ctype.tolower(ch);
        // For example "C:\Data\X" becomes "cdatax" before encoding.
        if (lower != L'\\' && lower != L':') text.push_back(lower);
    }
    return wideToUtf8(text, utf8);
}

uint16_t pipeNumberFor(const std::wstring& profileDirectory) {
    std::string utf8;
    if (!normalisedProfileBytes(profileDirectory, utf8)) return 1;
    return crc16X25(utf8.data(), utf8.size());
}

uint16_t pipeNumber() { return pipeNumberFor(userProfileDirectory()); }

std::wstring pipeBaseName(uint16_t number) {
    std::wostringstream name;
    name.imbue(std::locale::classic());  // no digit grouping, whatever the process locale
    // std::hex prints lower-case digits without padding: 0x00FF becomes "Voxmere3Capi_ff".
    name << L"Voxmere3Capi_" << std::hex << static_cast<unsigned int>(number);
    return name.str();
}

}  // namespace control
