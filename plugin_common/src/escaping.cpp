/*
 * Escapes and unescapes parameter values so that blanks, '|', '/', backslash and control chars
 * never appear raw in a command line. Each such char becomes a backslash and one letter or the
 * char itself, taken from a constexpr table; a second table maps the letter back, and a flag table
 * derived from the first drives the scans. escapeValue copies only when some char needs escaping,
 * and unescapeValue reverses it.
 */
#include "escaping.h"

const char escapeChars[11] = {'\\', '/', ' ', '|', '\a', '\b', '\f', '\n', '\r', '\t', '\v'};

namespace {

struct EscapeTable {
    const char* entries[128];
    constexpr EscapeTable() : entries() {
        // An empty entry marks a char that is written as is; every other entry is exactly two
        // chars, which escapeValue relies on.
        for (auto& e : entries) e = "";
        entries['\\'] = "\\\\";
        entries['/'] = "\\/";
        entries[' '] = "\\s";
        entries['|'] = "\\p";
        entries['\a'] = "\\a";
        entries['\b'] = "\\b";
        entries['\f'] = "\\f";
        entries['\n'] = "\\n";
        entries['\r'] = "\\r";
        entries['\t'] = "\\t";
        entries['\v'] = "\\v";
    }
};

struct UnescapeTable {
    unsigned char entries[128];
    constexpr UnescapeTable() : entries() {
        // Identity by default, so a backslash before any other ASCII char yields that char, e.g. a
        // backslash followed by a backslash or '/' gives that char.
        for (int i = 0; i < 128; ++i) entries[i] = static_cast<unsigned char>(i);
        entries['a'] = '\a';
        entries['b'] = '\b';
        entries['f'] = '\f';
        entries['n'] = '\n';
        entries['p'] = '|';
        entries['r'] = '\r';
        entries['s'] = ' ';
        entries['t'] = '\t';
        entries['v'] = '\v';
    }
};

constexpr EscapeTable kEscape;
constexpr UnescapeTable kUnescape;

// Lookup for the hot loop: true for the chars of escapeChars.
struct NeedsEscape {
    bool flags[256];
    constexpr NeedsEscape() : flags() {
        // Entries 128 to 255 stay false, so bytes outside ASCII are never escaped and never index
        // the 128-entry tables.
        for (int i = 0; i < 128; ++i) flags[i] = kEscape.entries[i][0] != '\0';
    }
};
constexpr NeedsEscape kNeedsEscape;

inline bool needsEscape(char c) { return kNeedsEscape.flags[static_cast<unsigned char>(c)]; }

}  // namespace

// Expand to the 128 elements so the plain arrays are filled from the constexpr tables element by
// element.
#define KIT_ROW8(t, i) t[i], t[i + 1], t[i + 2], t[i + 3], t[i + 4], t[i + 5], t[i + 6], t[i + 7]
#define KIT_ROW32(t, i) KIT_ROW8(t, i), KIT_ROW8(t, i + 8), KIT_ROW8(t, i + 16), KIT_ROW8(t, i + 24)
#define KIT_ROW128(t) KIT_ROW32(t, 0), KIT_ROW32(t, 32), KIT_ROW32(t, 64), KIT_ROW32(t, 96)
const char* const escapeTable[128] = {KIT_ROW128(kEscape.entries)};
const unsigned char unescapeTable[128] = {KIT_ROW128(kUnescape.entries)};
#undef KIT_ROW128
#undef KIT_ROW32
#undef KIT_ROW8

int findEscapeChar(StringRef text, uint32_t from) {
    if (!text.data) return -1;
    for (uint32_t i = from; i < text.length; ++i) {
        if (needsEscape(text.data[i])) return static_cast<int>(i);
    }
    return -1;
}

StringRef escapeValue(StringRef text, std::string& scratch) {
    int first = findEscapeChar(text, 0);
    // Nothing to escape: the input view is returned as is and scratch is untouched.
    if (first < 0) return text;
    scratch.clear();
    // Each char grows to at most two, so one reserve covers the whole result.
    scratch.reserve(static_cast<std::size_t>(text.length) * 2);
    uint32_t runStart = 0;
    for (uint32_t i = static_cast<uint32_t>(first); i < text.length; ++i) {
        char c = text.data[i];
        if (!needsEscape(c)) continue;
        // Copies the plain run before c, then its two-char escape; "a b" becomes a, backslash, s,
        // b.
        scratch.append(text.data + runStart, i - runStart);
        scratch.append(escapeTable[static_cast<unsigned char>(c)], 2);
        runStart = i + 1;
    }
    scratch.append(text.data + runStart, text.length - runStart);
    return StringRef(scratch);
}

std::string unescapeValue(StringRef text) {
    std::string out;
    if (!text.data || text.length == 0) return out;
    out.reserve(text.length);
    const char* p = text.data;
    const char* end = text.data + text.length;
    while (p < end) {
        // Runs without a backslash are copied whole.
        const char* bs = static_cast<const char*>(std::memchr(p, '\\', static_cast<std::size_t>(end - p)));
        if (!bs) {
            out.append(p, end);
            break;
        }
        out.append(p, bs);
        if (bs + 1 == end) break;  // a lone backslash at the end is dropped
        unsigned char c = static_cast<unsigned char>(bs[1]);
        if (c < 0x80) out.push_back(static_cast<char>(unescapeTable[c]));
        // Skips the backslash and the char it escapes.
        p = bs + 2;
    }
    return out;
}
