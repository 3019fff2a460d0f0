/*
 * Checks the escape tables and the escape and unescape functions built on them. escapeChars lists
 * the eleven escapable bytes in a fixed order, and escapeTable gives each ASCII byte its two-byte
 * escape or an empty string. unescapeTable maps the byte after a backslash back to the byte it
 * stands for and passes other bytes through as themselves. escapeValue hands back the input itself
 * when nothing needs escaping and writes into scratch otherwise; the property tests send random
 * bytes through a round trip and through a whole parsed line.
 */
#include "escaping.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "cases.h"
#include "parameter_parser.h"

namespace {

TEST(EscapeTables, EveryEntry) {
    const std::map<char, char> pairs = {{'\\', '\\'}, {'/', '/'},  {' ', 's'},  {'|', 'p'},  {'\a', 'a'}, {'\b', 'b'},
                                        {'\f', 'f'},  {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}, {'\v', 'v'}};
    // The escapable bytes must appear in exactly this order, as the first 11 entries of
    // escapeChars.
    const char order[] = {'\\', '/', ' ', '|', '\a', '\b', '\f', '\n', '\r', '\t', '\v'};
    EXPECT_EQ(std::string(escapeChars, 11), std::string(order, 11));
    for (int c = 0; c < 128; ++c) {
        SCOPED_TRACE(c);
        auto it = pairs.find(static_cast<char>(c));
        if (it == pairs.end()) {
            EXPECT_STREQ(escapeTable[c], "");
        } else {
            EXPECT_EQ(std::string(escapeTable[c]), std::string({'\\', it->second}));
        }
    }
    // Inverts the pairs, so 's' maps back to a blank and 'p' to '|'; backslash and slash map to
    // themselves.
    std::map<char, char> unescaped;
    for (const auto& kv : pairs) unescaped[kv.second] = kv.first;
    for (int c = 0; c < 128; ++c) {
        SCOPED_TRACE(c);
        auto it = unescaped.find(static_cast<char>(c));
        // Any byte without a pair must map to its own code, which is why '\x' unescapes to 'x'.
        EXPECT_EQ(unescapeTable[c], it == unescaped.end() ? c : static_cast<unsigned char>(it->second));
    }
}

TEST(Escape, ReturnsTheTextItselfWhenNothingNeedsEscaping) {
    // None of these need escaping, not even NUL or a byte of 0xff, since only the eleven listed
    // bytes are escaped.
    const std::string texts[] = {"", "abc", "a=b", std::string("x\0y\xff", 4)};
    for (const auto& t : texts) {
        std::string scratch = "untouched";
        StringRef r = escapeValue(StringRef(t), scratch);
        // Pointer equality: the result must be a view into the input, not a copy, and scratch must
        // stay as it was.
        EXPECT_EQ(r.data, t.data());
        EXPECT_EQ(r.length, t.size());
        EXPECT_EQ(scratch, "untouched");
    }
    std::string scratch;
    EXPECT_TRUE(escapeValue(StringRef(), scratch).isNull());
}

TEST(Escape, Table) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a b/c|d\\e", "a\\sb\\/c\\pd\\\\e"},
        {"\a\b\f\n\r\t\v", "\\a\\b\\f\\n\\r\\t\\v"},
        {" ", "\\s"},
        {"  ", "\\s\\s"},
        {std::string("\0 \xff", 3), std::string("\0\\s\xff", 4)},
        {"tail ", "tail\\s"},
    };
    for (const auto& c : cases) {
        // Scratch starts with unrelated text, and the escaped result must not carry any of it.
        std::string scratch = "old content";
        EXPECT_EQ(escapeValue(StringRef(c.in), scratch).str(), c.out);
        // Each escaped form must also unescape back to the input.
        EXPECT_EQ(unescapeValue(StringRef(c.out)), c.in);
    }
}

TEST(Escape, FindEscapeChar) {
    // findEscapeChar returns the index of the first escapable byte at or after the start index.
    // The blank in 'abc d' is at 3, nothing escapable follows from 4, and a start past the end or
    // a null text gives -1.
    EXPECT_EQ(findEscapeChar("abc d", 0), 3);
    EXPECT_EQ(findEscapeChar("abc d", 3), 3);
    EXPECT_EQ(findEscapeChar("abc d", 4), -1);
    EXPECT_EQ(findEscapeChar("abc d", 99), -1);
    EXPECT_EQ(findEscapeChar("\tx", 0), 0);
    EXPECT_EQ(findEscapeChar(StringRef(), 0), -1);
}

TEST(Unescape, Table) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a\\", "a"},                              // lone backslash at the end dropped
        {"\\", ""},
        {"\\\xC3\xA9x", "\xA9x"},                  // backslash and a byte >= 0x80 dropped together
        {"\\x", "x"},
        {"\\s\\p\\n\\r\\t\\v\\a\\b\\f", " |\n\r\t\v\a\b\f"},
        {"\\\\\\/", "\\/"},
        {"\\\\s", "\\s"},
        {std::string("\\\0", 2), std::string("\0", 1)},
        {"plain", "plain"},
        {"", ""},
    };
    // PrintToString shows the exact input bytes when a row fails.
    for (const auto& c : cases) EXPECT_EQ(unescapeValue(StringRef(c.in)), c.out) << testing::PrintToString(c.in);
    EXPECT_EQ(unescapeValue(StringRef()), "");
}

TEST(EscapeProperty, UnescapeUndoesEscapeForAnyBytes) {
    std::string failed;
    // A fixed seed and 20000 random inputs; the check is expected to give -1, and on any other
    // result the failing input is printed.
    EXPECT_EQ(cases::escapeRoundTripFailure(20261214u, 20000, &failed), -1) << testing::PrintToString(failed);
}

// An escaped value travels as one token of a line and reads back whole (NUL excepted: it makes the
// line unparsable by design).
TEST(EscapeProperty, EscapedValueSurvivesALine) {
    // A fixed seed, so a failing value comes back on every run.
    std::mt19937 rng(4711u);
    for (int i = 0; i < 5000; ++i) {
        std::string value = cases::randomBytes(rng);
        // Swapping NUL for '0' keeps the line parsable while every other byte stays possible.
        for (char& c : value)
            if (c == '\0') c = '0';
        std::string scratch;
        // The value sits between a command word and a trailing token with a CR LF end, so the
        // escaped text must neither split into more tokens nor swallow z=1 or the line end.
        std::string line = "cmd k=" + escapeValue(StringRef(value), scratch).str() + " z=1\r\n";
        ParameterParser p;
        ASSERT_TRUE(p.parse(StringRef(line)));
        // Three tokens, cmd, k and z, show that the escaped value stayed one token.
        ASSERT_EQ(p.paramCount(), 3u) << testing::PrintToString(value);
        ASSERT_EQ(p.getString("k"), value);
    }
}

}  // namespace
