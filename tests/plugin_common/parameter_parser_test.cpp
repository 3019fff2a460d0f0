/*
 * Checks ParameterParser, which splits a command line into tokens and '|'-delimited groups, finds
 * keys, and reads raw, unescaped and typed values. The helpers tokens and groups turn a parser or
 * its group views into plain strings, so whole rows compare at once. Each lookup sets the error
 * read by getError: a missing key gives ERR_PARAM_NOT_FOUND, a value that will not convert gives
 * ERR_PARAM_CONVERT, and a success gives 0. A view from groupView acts as a parser of its own,
 * counts indexes inside its group, and keeps working after its source is reparsed or destroyed.
 */
#include "parameter_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// Raw token texts ("key" or "key=value") of a view, in view order.
std::vector<std::string> tokens(const ParameterParser& p) {
    // A bare key has a null raw value and prints alone, while 'k=' has an empty but non-null one
    // and keeps its '='.
    std::vector<std::string> out;
    for (uint32_t i = 0; i < p.paramCount(); ++i) {
        StringRef value = p.getRawValueAt(i);
        out.push_back(p.getKeyAt(i).str() + (value.isNull() ? "" : "=" + value.str()));
    }
    return out;
}

// One group as seen through groupView: its span of the line and its tokens.
struct Group {
    std::string span;
    std::vector<std::string> tokens;
    bool operator==(const Group& o) const { return span == o.span && tokens == o.tokens; }
};

std::ostream& operator<<(std::ostream& os, const Group& g) {
    os << "{'" << g.span << "':";
    for (const auto& t : g.tokens) os << " '" << t << "'";
    return os << "}";
}

std::vector<Group> groups(const ParameterParser& p) {
    std::vector<Group> out;
    for (uint32_t i = 0; i < p.groupCount(); ++i) {
        // Each view reports its own span through line().
        ParameterParser view = p.groupView(i);
        out.push_back({view.line().str(), tokens(view)});
    }
    return out;
}

// line is parsed; trimmed is what line() must return; tokens and groups are the expected splits.
struct TokenizeCase {
    const char* name;
    std::string line;
    std::string trimmed;
    std::vector<std::string> tokens;
    std::vector<Group> groups;
};

// At the start only CR, LF and blanks are trimmed, so a leading bar stays in line() but yields no
// token; at the end bars are trimmed as well. Tokens split on blanks only, so a tab or a lone LF
// belongs to a token. A bar starts a new group only when it directly follows a token byte: 'a=1|
// b=2' splits and 'a=1 |b=2' does not. Runs of bars make no empty groups.
const TokenizeCase kTokenizeCases[] = {
    {"empty", "", "", {}, {}},
    {"only trim chars", "\r\n  | |\r\n|", "", {}, {}},
    {"leading and trailing line ends", "\r\n  cmd a=1\r\n", "cmd a=1", {"cmd", "a=1"}, {{"cmd a=1", {"cmd", "a=1"}}}},
    {"leading bar kept, skipped", "|cmd", "|cmd", {"cmd"}, {{"cmd", {"cmd"}}}},
    {"trailing bar trimmed", "cmd|", "cmd", {"cmd"}, {{"cmd", {"cmd"}}}},
    {"trailing mixed", "cmd a=1 \r\n| \n", "cmd a=1", {"cmd", "a=1"}, {{"cmd a=1", {"cmd", "a=1"}}}},
    {"groups", "cmd a=1|a=2|a=3", "cmd a=1|a=2|a=3", {"cmd", "a=1", "a=2", "a=3"},
     {{"cmd a=1", {"cmd", "a=1"}}, {"a=2", {"a=2"}}, {"a=3", {"a=3"}}}},
    {"bar then blank splits", "a=1| b=2", "a=1| b=2", {"a=1", "b=2"}, {{"a=1", {"a=1"}}, {"b=2", {"b=2"}}}},
    {"blank then bar joins", "a=1 |b=2", "a=1 |b=2", {"a=1", "b=2"}, {{"a=1 |b=2", {"a=1", "b=2"}}}},
    {"blank bar blank joins", "a=1 | b=2", "a=1 | b=2", {"a=1", "b=2"}, {{"a=1 | b=2", {"a=1", "b=2"}}}},
    {"runs of bars", "a||b", "a||b", {"a", "b"}, {{"a", {"a"}}, {"b", {"b"}}}},
    {"equals inside value, empty key, empty value", "cmd k=a=b =v k=", "cmd k=a=b =v k=",
     {"cmd", "k=a=b", "=v", "k="}, {{"cmd k=a=b =v k=", {"cmd", "k=a=b", "=v", "k="}}}},
    {"lone equals", "cmd =", "cmd =", {"cmd", "="}, {{"cmd =", {"cmd", "="}}}},
    {"tab and lone lf inside tokens", "cmd a\tb c\nd", "cmd a\tb c\nd", {"cmd", "a\tb", "c\nd"},
     {{"cmd a\tb c\nd", {"cmd", "a\tb", "c\nd"}}}},
    {"leading tab is a token char", "\tcmd", "\tcmd", {"\tcmd"}, {{"\tcmd", {"\tcmd"}}}},
    {"several blanks", "cmd   a   b", "cmd   a   b", {"cmd", "a", "b"}, {{"cmd   a   b", {"cmd", "a", "b"}}}},
    {"escapes stay raw", "msg=a\\sb\\pc", "msg=a\\sb\\pc", {"msg=a\\sb\\pc"}, {{"msg=a\\sb\\pc", {"msg=a\\sb\\pc"}}}},
    {"bar right after value", "cmd x=1|", "cmd x=1", {"cmd", "x=1"}, {{"cmd x=1", {"cmd", "x=1"}}}},
    {"bar right after empty value", "c k=|j", "c k=|j", {"c", "k=", "j"}, {{"c k=", {"c", "k="}}, {"j", {"j"}}}},
    {"high bytes", "cmd n=\xC3\xA9", "cmd n=\xC3\xA9", {"cmd", "n=\xC3\xA9"}, {{"cmd n=\xC3\xA9", {"cmd", "n=\xC3\xA9"}}}},
};

TEST(ParameterParserTokenize, Table) {
    for (const auto& c : kTokenizeCases) {
        SCOPED_TRACE(c.name);
        ParameterParser p;
        // Parsed through the view overload with the string's own length.
        ASSERT_TRUE(p.parse(StringRef(c.line)));
        EXPECT_EQ(p.line().str(), c.trimmed);
        EXPECT_EQ(tokens(p), c.tokens);
        EXPECT_EQ(groups(p), c.groups);
        if (c.tokens.empty()) {  // nothing to find: every lookup answers "not found"
            // The empty key stands for any lookup here.
            EXPECT_EQ(p.getUInt16(""), 0);
            EXPECT_EQ(p.getError(), ERR_PARAM_NOT_FOUND);
        }
        // The NUL-terminated form of the same line gives the same tokens.
        ParameterParser q;
        // The NUL-terminated overload must split the same way.
        ASSERT_TRUE(q.parse(c.line.c_str()));
        EXPECT_EQ(tokens(q), c.tokens);
    }
}

TEST(ParameterParserTokenize, NulAnywhereFailsAndLeavesNothing) {
    const std::string lines[] = {std::string("cmd\0a", 5), std::string("cmd a=1\0", 8), std::string("\0", 1),
                                 std::string("\r\n\0", 3), std::string("cmd |\0", 6), std::string("cmd k=v\0w", 9)};
    for (const auto& line : lines) {
        SCOPED_TRACE(testing::PrintToString(line));
        ParameterParser p;
        // A good parse first, so the test sees that a failing parse also clears the old tokens,
        // groups and line.
        ASSERT_TRUE(p.parse("cmd a=1|b=2"));
        // Each line has a NUL somewhere inside its given length, even after trim bytes or as its
        // very last byte.
        EXPECT_FALSE(p.parse(line.data(), static_cast<uint32_t>(line.size())));
        EXPECT_EQ(p.paramCount(), 0u);
        EXPECT_EQ(p.groupCount(), 0u);
        EXPECT_TRUE(p.line().isNull());
        EXPECT_EQ(p.findParam("a"), -1);
        EXPECT_EQ(p.getString("a"), "");
        EXPECT_EQ(p.getError(), ERR_PARAM_NOT_FOUND);
    }
}

TEST(ParameterParserTokenize, NullTextAndExplicitLengths) {
    ParameterParser p;
    // A null pointer is an empty line, with or without a length.
    EXPECT_TRUE(p.parse(nullptr));
    EXPECT_EQ(p.paramCount(), 0u);
    EXPECT_TRUE(p.parse(nullptr, 12));
    EXPECT_EQ(p.paramCount(), 0u);
    EXPECT_TRUE(p.parse(StringRef()));
    EXPECT_EQ(p.paramCount(), 0u);

    // A length of 0 means "up to the NUL" for a plain pointer...
    EXPECT_TRUE(p.parse("cmd a=1", 0));
    EXPECT_EQ(p.paramCount(), 2u);
    // ...but an empty view is the empty line, whatever follows it.
    EXPECT_TRUE(p.parse(StringRef("cmd a=1", 0)));
    EXPECT_EQ(p.paramCount(), 0u);

    // The view form reads exactly its length from an unterminated buffer (no NUL after it).
    std::vector<char> buf = {'c', 'm', 'd', ' ', 'a', '=', '1'};
    // buf ends right after '1' with no NUL, so only the given length may be read.
    EXPECT_TRUE(p.parse(StringRef(buf.data(), static_cast<uint32_t>(buf.size()))));
    EXPECT_EQ(tokens(p), (std::vector<std::string>{"cmd", "a=1"}));
    // With 5 bytes the line is 'cmd a', so the second token is a bare key.
    EXPECT_TRUE(p.parse(buf.data(), 5));
    EXPECT_EQ(tokens(p), (std::vector<std::string>{"cmd", "a"}));
}

TEST(ParameterParserViews, ViewsOutliveReparseAndOwner) {
    ParameterParser view;
    ParameterParser copy;
    {
        ParameterParser p;
        ASSERT_TRUE(p.parse("cmd a=1|a=2 b=x|a=3"));
        // The view and the copy are taken before p is reparsed and goes out of scope; their
        // answers after the block show they do not depend on p.
        view = p.groupView(1);
        copy = p;
        ASSERT_TRUE(p.parse("other"));
        EXPECT_EQ(tokens(p), std::vector<std::string>{"other"});
    }
    EXPECT_EQ(view.paramCount(), 2u);
    EXPECT_EQ(view.getString("a"), "2");
    EXPECT_EQ(view.getString("b"), "x");
    EXPECT_EQ(copy.groupCount(), 3u);
    EXPECT_EQ(copy.getParamText(0), "cmd");
}

TEST(ParameterParserViews, ItemViewSeesOnlyItsGroup) {
    ParameterParser p;
    ASSERT_TRUE(p.parse("clientmute clid=1|clid=2 x=9|clid=3"));
    ASSERT_EQ(p.groupCount(), 3u);
    ParameterParser v = p.groupView(1);
    // A group view has no groups of its own and starts with no error.
    EXPECT_EQ(v.groupCount(), 0u);
    EXPECT_EQ(v.getError(), 0u);
    EXPECT_EQ(v.findParam("clid"), 0);  // view index, not line index
    EXPECT_EQ(v.getUInt16("clid"), 2);
    EXPECT_EQ(v.getParamText(1), "x=9");
    // The command word lives in group 0 and is not part of this view.
    EXPECT_FALSE(v.hasParam("clientmute"));
    uint32_t cursor = 0;
    // With one match, the cursor search finds index 0; the next call wraps back to it.
    EXPECT_EQ(v.findParam("clid", cursor), 0);
    EXPECT_EQ(v.findParam("clid", cursor), 0);  // wraps within the view
    EXPECT_EQ(p.groupView(2).getUInt16("clid"), 3);

    // Out of range, and views of a view, are empty.
    ParameterParser none = p.groupView(3);
    EXPECT_EQ(none.paramCount(), 0u);
    EXPECT_EQ(none.getString("clid"), "");
    EXPECT_EQ(none.getError(), ERR_PARAM_NOT_FOUND);
    EXPECT_EQ(v.groupView(0).paramCount(), 0u);
}

TEST(ParameterParserLookup, FindParamCursor) {
    ParameterParser p;
    ASSERT_TRUE(p.parse("cmd a=1|a=2|a=3"));
    uint32_t cursor = 0;
    std::vector<int> hits;
    // Trace: from cursor 0 the hit is 1 and the cursor becomes 2, then 2 and 3, then 3 and 4. From
    // 4 the search wraps to 1, leaving the cursor at 2, one past the last hit.
    for (int i = 0; i < 4; ++i) hits.push_back(p.findParam("a", cursor));
    EXPECT_EQ(hits, (std::vector<int>{1, 2, 3, 1}));
    EXPECT_EQ(cursor, 2u);

    // A miss leaves the cursor alone.
    EXPECT_EQ(p.findParam("b", cursor), -1);
    EXPECT_EQ(cursor, 2u);

    // Keys are compared whole and case-sensitively.
    EXPECT_EQ(p.findParam("A"), -1);
    EXPECT_EQ(p.findParam(""), -1);
    // A prefix of a key is not a match.
    EXPECT_EQ(p.findParam("cm"), -1);

    // A cursor past the end is clamped: the search covers the whole view.
    cursor = 1000;
    EXPECT_EQ(p.findParam("a", cursor), 1);
    // The hit at 1 sets the cursor to 2, as in the trace above.
    EXPECT_EQ(cursor, 2u);
    cursor = 1000;
    EXPECT_EQ(p.findParam("cmd", cursor), 0);

    // The empty key is a key like any other.
    ASSERT_TRUE(p.parse("cmd =v"));
    EXPECT_EQ(p.findParam(""), 1);
    EXPECT_EQ(p.getString(""), "v");
}

TEST(ParameterParserLookup, TextsAndRawValues) {
    ParameterParser p;
    // The tokens cover a plain word, an escaped value, a bare key, an empty value, an empty key,
    // an escaped key and a repeated key.
    ASSERT_TRUE(p.parse("cmd msg=a\\sb bare k= =v a\\sb=c\\pd msg=second"));
    EXPECT_EQ(p.getParamText(0), "cmd");
    EXPECT_EQ(p.getParamText(1), "msg=a b");
    EXPECT_EQ(p.getParamText(2), "bare");
    EXPECT_EQ(p.getParamText(3), "k=");
    EXPECT_EQ(p.getParamText(4), "=v");
    // getParamText unescapes the key as well as the value: 'a\sb=c\pd' reads as 'a b=c|d'.
    EXPECT_EQ(p.getParamText(5), "a b=c|d");

    // getStringRef gives the raw, still escaped value; getString unescapes it.
    StringRef raw = p.getStringRef("msg");
    EXPECT_EQ(raw.str(), "a\\sb");
    EXPECT_EQ(p.getError(), 0u);
    EXPECT_EQ(p.getString("msg"), "a b");  // the first occurrence counts

    uint32_t cursor = 0;
    // The cursor forms start where the last call stopped, so the second call gets the second msg.
    EXPECT_EQ(p.getString("msg", cursor), "a b");
    EXPECT_EQ(p.getString("msg", cursor), "second");

    struct Case {
        const char* key;
        bool nullRef;
        uint32_t error;
    } cases[] = {{"bare", true, 0}, {"k", true, 0}, {"missing", false, ERR_PARAM_NOT_FOUND}};
    // A bare key, an empty value and a missing key all read as a zero-length ref and an empty
    // string. Only the error tells the missing key apart, and hasParam answers true for the first
    // two.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        StringRef r = p.getStringRef(c.key);
        EXPECT_EQ(r.length, 0u);
        EXPECT_EQ(r.isNull(), c.nullRef);
        EXPECT_EQ(p.getError(), c.error);
        EXPECT_EQ(p.getString(c.key), "");
        EXPECT_EQ(p.getError(), c.error);
        EXPECT_EQ(p.hasParam(c.key), c.error == 0);
        EXPECT_EQ(p.getError(), c.error);  // hasParam leaves the error alone
    }
    // getValueAt unescapes the value at index 5, and the successful read resets the error to 0.
    EXPECT_EQ(p.getValueAt(5), "c|d");
    EXPECT_EQ(p.getError(), 0u);
}

TEST(ParameterParserLookup, IndexOutOfRange) {
    ParameterParser p;
    ASSERT_TRUE(p.parse("cmd a=1"));
#ifdef NDEBUG
    EXPECT_EQ(p.getParamText(2), "");
    EXPECT_EQ(p.getValueAt(2), "");
    EXPECT_EQ(p.getError(), ERR_PARAM_NOT_FOUND);
    EXPECT_TRUE(p.getKeyAt(7).isNull());
    ParameterParser empty;
    EXPECT_EQ(empty.getParamText(0), "");
#else
    // The threadsafe style runs each death test in a freshly started copy of the test binary.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(p.getParamText(2), "out of range");
    EXPECT_DEATH(p.getValueAt(2), "out of range");
#endif
}

// The typed getters, each case after a failed lookup so that a success visibly clears the error.
template <typename T>
struct TypedCase {
    // line is parsed, value is what the getter must return, and error is what getError must then
    // report.
    const char* line;
    T value;
    uint32_t error;
};

constexpr uint32_t kMissing = ERR_PARAM_NOT_FOUND;
constexpr uint32_t kConvert = ERR_PARAM_CONVERT;

template <typename T, typename Get>
void runTyped(const std::vector<TypedCase<T>>& cases, Get get) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ParameterParser p;
        ASSERT_TRUE(p.parse(c.line));
        // A failed lookup first sets ERR_PARAM_NOT_FOUND, so an error of 0 afterwards shows the
        // getter cleared it.
        p.getString("nothing-here");
        T v = get(p);
        if constexpr (std::is_floating_point<T>::value) {
            // NaN never equals itself, so an expected NaN is checked with isnan.
            if (std::isnan(c.value))
                EXPECT_TRUE(std::isnan(v));
            else
                EXPECT_EQ(v, c.value);
        } else {
            EXPECT_EQ(v, c.value);
        }
        EXPECT_EQ(p.getError(), c.error);
    }
}

TEST(ParameterParserTyped, UInt16) {
    // Leading zeros are allowed and signs are not, and 65536 overflows. A bare key or an empty
    // value fails to convert, and so does '1\s', since the bytes after the digit are not digits.
    runTyped<uint16_t>({{"c v=65535", 65535, 0},
                        {"c v=000065535", 65535, 0},
                        {"c v=0", 0, 0},
                        {"c v=65536", 0, kConvert},
                        {"c v=", 0, kConvert},
                        {"c v", 0, kConvert},
                        {"c w=1", 0, kMissing},
                        {"c v=+1", 0, kConvert},
                        {"c v=-1", 0, kConvert},
                        {"c v=1x", 0, kConvert},
                        {"c v=1\\s", 0, kConvert}},
                       [](ParameterParser& p) { return p.getUInt16("v"); });
}

TEST(ParameterParserTyped, Int32) {
    // A minus sign is accepted, including '-0', but '+' and a doubled minus are not; one past
    // either int32 limit fails.
    runTyped<int32_t>({{"c v=-2147483648", std::numeric_limits<int32_t>::min(), 0},
                       {"c v=2147483647", 2147483647, 0},
                       {"c v=-0", 0, 0},
                       {"c v=-17", -17, 0},
                       {"c v=2147483648", 0, kConvert},
                       {"c v=-2147483649", 0, kConvert},
                       {"c v=-", 0, kConvert},
                       {"c v=", 0, kConvert},
                       {"c v", 0, kConvert},
                       {"c v=+5", 0, kConvert},
                       {"c v=--5", 0, kConvert},
                       {"c", 0, kMissing}},
                      [](ParameterParser& p) { return p.getInt32("v"); });
}

TEST(ParameterParserTyped, UInt64) {
    // The full uint64 range parses, while 2^64 and exponent notation fail.
    runTyped<uint64_t>({{"c v=0000", 0, 0},
                        {"c v=18446744073709551615", 18446744073709551615ULL, 0},
                        {"c v=18446744073709551616", 0, kConvert},
                        {"c v=1e5", 0, kConvert},
                        {"c v=", 0, kConvert},
                        {"c", 0, kMissing}},
                       [](ParameterParser& p) { return p.getUInt64("v"); });
}

TEST(ParameterParserTyped, Float) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Float parsing stops at the first byte it cannot use and still succeeds, so '1.5abc' gives
    // 1.5 and '1,5' gives 1. It accepts a leading '+', a bare fraction, exponents, nan and inf,
    // and fails only when no number starts the value.
    runTyped<float>({{"c v=1.5abc", 1.5f, 0},
                     {"c v=-2.25", -2.25f, 0},
                     {"c v=+0.5", 0.5f, 0},
                     {"c v=.5", 0.5f, 0},
                     {"c v=1e3", 1000.0f, 0},
                     {"c v=7", 7.0f, 0},
                     {"c v=nan", nan, 0},
                     {"c v=-inf", -inf, 0},
                     {"c v=1,5", 1.0f, 0},  // a decimal comma is not a decimal point, whatever the locale
                     {"c v=abc", 0.0f, kConvert},
                     {"c v=", 0.0f, kConvert},
                     {"c v", 0.0f, kConvert},
                     {"c", 0.0f, kMissing}},
                    [](ParameterParser& p) { return p.getFloat("v"); });
}

TEST(ParameterParserTyped, DoublePassesThroughSinglePrecision) {
    // getDouble goes through float, so 0.1 comes back as the float nearest to 0.1 and 1e300 as
    // infinity.
    runTyped<double>({{"c v=0.1", static_cast<double>(0.1f), 0},
                      {"c v=-3.5", -3.5, 0},
                      {"c v=1e300", std::numeric_limits<double>::infinity(), 0},
                      // The shortest text of FLT_MAX, and values up to half a float step above it,
                      // round to FLT_MAX; from half a step on to infinity.
                      {"c v=3.4028235e38", std::numeric_limits<float>::max(), 0},
                      {"c v=-3.4028235e38", -std::numeric_limits<float>::max(), 0},
                      {"c v=3.402823567e38", std::numeric_limits<float>::max(), 0},
                      {"c v=3.40282357e38", std::numeric_limits<double>::infinity(), 0},
                      {"c v=-3.40282357e38", -std::numeric_limits<double>::infinity(), 0},
                      {"c v=x", 0.0, kConvert},
                      {"c", 0.0, kMissing}},
                     [](ParameterParser& p) { return p.getDouble("v"); });
}

TEST(ParameterParserTyped, CursorAdvancesOverRepeatedKeys) {
    ParameterParser p;
    ASSERT_TRUE(p.parse("c v=1 v=x v=3"));
    uint32_t cursor = 0;
    // Each call moves the cursor past the match it used, even when conversion fails, so the third
    // call reads the third v.
    EXPECT_EQ(p.getInt32("v", cursor), 1);
    EXPECT_EQ(p.getInt32("v", cursor), 0);
    EXPECT_EQ(p.getError(), kConvert);
    EXPECT_EQ(p.getInt32("v", cursor), 3);
    EXPECT_EQ(p.getError(), 0u);
}

}  // namespace
