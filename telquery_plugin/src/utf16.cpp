/*
 * Converts between UTF-8 bytes and UTF-16 units the way Qt 5 does. decodeSequence accepts only
 * complete shortest-form sequences of scalar values, and appendCodePoint writes each one as a
 * single unit or a surrogate pair. A rejected byte becomes one U+FFFD, and decoding resumes at the
 * next byte. Encoding joins surrogate pairs into one code point for appendUtf8 and writes '?' for
 * a lone surrogate; Latin-1 maps each byte to the unit of the same value.
 */
#include "utf16.h"

namespace telquery {

namespace {

// Continuation bytes have the form 10xxxxxx.
bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed sequence at `at` and its code point, or 0 when there is none.
size_t decodeSequence(std::string_view utf8, size_t at, char32_t& code) {
    unsigned char lead = static_cast<unsigned char>(utf8[at]);
    size_t length;
    char32_t minimum;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text gives 0, so its lead byte becomes U+FFFD.
    if (utf8.size() - at < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        unsigned char byte = static_cast<unsigned char>(utf8[at + i]);
        if (!isContinuation(byte)) return 0;
        code = (code << 6) | (byte & 0x3F);
    }
    bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    // Rejects overlong forms (E0 80 80 gives 0, below 0x800), surrogates (ED A0 80 gives 0xD800)
    // and values past 0x10FFFF (F4 90 80 80).
    return code < minimum || surrogate || code > 0x10FFFF ? 0 : length;
}

void appendCodePoint(std::u16string& out, char32_t code) {
    if (code < 0x10000) {
        out += static_cast<char16_t>(code);
    } else {
        // Example U+1F600: 0xF600 splits into 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        code -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (code >> 10));
        out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    }
}

void appendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::u16string utf8ToUtf16(std::string_view utf8) {
    // Only a mark at the very start is dropped; one further in decodes as U+FEFF.
    if (utf8.substr(0, 3) == "\xEF\xBB\xBF") utf8.remove_prefix(3);
    std::u16string out;
    for (size_t at = 0; at < utf8.size();) {
        char32_t code = 0;
        size_t length = decodeSequence(utf8, at, code);
        if (length == 0) {
            // Advancing one byte lets each following byte be tried afresh: E2 82 41 gives U+FFFD,
            // U+FFFD, 'A'.
            out += u'\uFFFD';
            ++at;
        } else {
            appendCodePoint(out, code);
            at += length;
        }
    }
    return out;
}

std::u16string latin1ToUtf16(std::string_view bytes) {
    std::u16string out;
    // The cast through unsigned char keeps bytes from 0x80 up from sign-extending where char is
    // signed, so 0xE9 gives U+00E9.
    for (char byte : bytes) out += static_cast<char16_t>(static_cast<unsigned char>(byte));
    return out;
}

std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t unit = text[i];
        // A high unit followed by a low one is one code point: D83D DE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = 0x1F600, written as four bytes.
        if (isHighSurrogate(unit) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
            out += '?';
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

}  // namespace telquery
