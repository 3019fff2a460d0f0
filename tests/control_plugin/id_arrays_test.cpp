// Id arrays of the server requests: base_0, base_1, ... in index order with one wrapping cursor,
// ended by 0, read in about the time it takes to read the line.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_table_check.h"
#include "id_arrays.h"

namespace {

using control::readUInt16Array;
using control::readUInt64Array;

ParameterParser parsed(const std::string& line) {
    ParameterParser params;
    EXPECT_TRUE(params.parse(StringRef(line)));
    return params;
}

// The rule read literally: one search per index with the parser's own wrapping cursor.
std::vector<uint64_t> literalRule(ParameterParser params, const std::string& base) {
    std::vector<uint64_t> values;
    uint32_t cursor = 0;
    for (unsigned long long i = 0;; ++i) {
        const std::string key = base + "_" + std::to_string(i);
        const int hit = params.findParam(StringRef(key), cursor);
        if (hit < 0) break;
        cursor = static_cast<uint32_t>(hit);
        values.push_back(params.getUInt64(StringRef(key), cursor));
    }
    values.push_back(0);
    return values;
}

TEST(IdArrayTest, IndexOrderGapsAndBadValues) {
    struct Case {
        const char* line;
        std::vector<uint64_t> values;
    };
    const Case cases[] = {
        {"cmd a_0=4 a_1=9", {4, 9, 0}},
        {"cmd a_0=4 a_2=9", {4, 0}},                    // the gap ends the array
        {"cmd", {0}},                                    // none: only the end mark
        {"cmd a_1=9", {0}},
        {"cmd a_2=3 a_1=2 a_0=1", {1, 2, 3, 0}},         // any order on the line
        {"cmd a_0=abc a_1=7", {0, 7, 0}},                // a bad value reads as 0 (and ends it for the host)
        {"cmd a_0 a_1= a_2=5", {0, 0, 5, 0}},
        {"cmd a_01=4 a_1=5", {0}},                       // _01 is not index 1, and there is no index 0
        {"cmd a_0=1 a_01=4 a_1=5", {1, 5, 0}},
        {"cmd a_0=1 a_0=2 a_1=3", {1, 3, 0}},            // the first a_0 counts
        // Duplicates follow the cursor: after a_0 at the end the search wraps to the first a_1.
        {"cmd a_1=10 a_0=1 a_1=11", {1, 11, 0}},
        {"cmd a_1=10 a_2=20 a_0=1 a_1=11 a_2=21", {1, 11, 21, 0}},
        {"cmd a_1=10 a_0=1 a_2=20 a_1=11 a_2=21", {1, 11, 21, 0}},
        {"cmd b_0=1 a_0=2 ab_0=3 a_=4 a_x=5", {2, 0}},
        {"cmd a_0=18446744073709551615", {18446744073709551615ull, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readUInt64Array(parsed(c.line), "a"), c.values) << c.line;
        EXPECT_EQ(literalRule(parsed(c.line), "a"), c.values) << "the reference itself: " << c.line;
    }
}

TEST(IdArrayTest, SixteenBitValuesAboveTheirRangeReadAsZero) {
    EXPECT_EQ(readUInt16Array(parsed("cmd c_0=65535 c_1=65536 c_2=3"), "c"), (std::vector<anyID>{65535, 0, 3, 0}));
}

TEST(IdArrayTest, SameValuesAsTheLiteralRuleOnShuffledLinesWithDuplicates) {
    std::mt19937 random(20261214);
    for (int round = 0; round < 400; ++round) {
        std::vector<std::string> items;
        const int count = static_cast<int>(random() % 12);
        for (int i = 0; i < count; ++i) {
            items.push_back("a_" + std::to_string(i) + "=" + std::to_string(100 + i));
            if (random() % 3 == 0) items.push_back("a_" + std::to_string(i) + "=" + std::to_string(200 + i));
            if (random() % 5 == 0) items.push_back("a_0" + std::to_string(i) + "=9");
            if (random() % 7 == 0) items.push_back("x_" + std::to_string(i) + "=8");
        }
        if (count > 2 && random() % 4 == 0) items.erase(items.begin() + static_cast<long>(random() % items.size()));
        std::shuffle(items.begin(), items.end(), random);
        std::string line = "cmd";
        for (const std::string& item : items) line += " " + item;
        ASSERT_EQ(readUInt64Array(parsed(line), "a"), literalRule(parsed(line), "a")) << line;
    }
}

TEST(IdArrayTest, LongReversedLineIsReadWhole) {
    // A line the literal rule would take seconds for; here its values come back in index order.
    const uint32_t count = 60000;
    std::string line = "requestChannelSubscribe";
    for (uint32_t i = count; i-- > 0;) line += " channelIDArray_" + std::to_string(i) + "=" + std::to_string(i + 1);
    const std::vector<uint64_t> values = readUInt64Array(parsed(line), "channelIDArray");
    ASSERT_EQ(values.size(), count + 1);
    for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(values[i], i + 1u);
    EXPECT_EQ(values.back(), 0u);
}

TEST(CommandTableTest, EveryServerRequestRowIsInTheTable) {
    EXPECT_EQ(control_test::serverRequestTableProblems(), "");
}

}  // namespace
