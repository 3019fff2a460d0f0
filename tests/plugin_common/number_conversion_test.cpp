/*
 * Checks number-to-text formatting, the integer parsers and the error category they report
 * through. It then runs the formatting rows and float parsing again under a C++ global locale and
 * a C locale that both use a decimal comma. The rows come from cases.h, so expectNumberTexts
 * serves both the plain table and the locale tests.
 */
#include "number_conversion.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <locale>
#include <string>

#include "cases.h"
#include "parameter_parser.h"

namespace {

using namespace com::voxmere::strings;

void expectNumberTexts() {
    for (const auto& c : cases::kNumberTexts) EXPECT_EQ(c.make(), c.expected) << c.name;
}

TEST(NumberToString, Table) { expectNumberTexts(); }

TEST(IntegerParsers, Table) {
    // A marker value the parsers would never set, so the test can tell that a successful parse
    // left the code alone.
    const std::error_code untouched = std::make_error_code(std::errc::io_error);
    for (const auto& c : cases::kParseCases) {
        SCOPED_TRACE(std::string(c.text) + " parser " + std::to_string(static_cast<int>(c.parser)));
        // The caller passes the code clear; success must not touch it, so pass a marker in.
        std::error_code ec = untouched;
        std::string result = cases::runParser(c, ec);
        EXPECT_EQ(result, c.expected);
        if (c.error == 0) {
            EXPECT_EQ(ec, untouched);
        } else {
            // Categories are compared by address, as std::error_category objects are.
            EXPECT_EQ(&ec.category(), &number_error_category());
            EXPECT_EQ(ec.value(), c.error);
        }
    }
}

TEST(IntegerParsers, ViewOverloadsReadOnlyTheirLength) {
    std::error_code ec;
    // Only the first three bytes count, giving 123; the 'x' after the one-byte view is never read,
    // so no error is set.
    EXPECT_EQ(parseUInt32(StringRef("12345", 3), ec), 123u);
    EXPECT_EQ(parseUInt16(StringRef("7x", 1), ec), 7);
    EXPECT_FALSE(ec);
    // A null view parses to 0 and reports INVALID_STRING.
    EXPECT_EQ(parseUInt64(StringRef(), ec), 0u);
    EXPECT_EQ(ec, INVALID_STRING);
}

TEST(NumberErrorCategory, NamesMessagesAndConditions) {
    const auto& cat = number_error_category();
    EXPECT_STREQ(cat.name(), "com::voxmere::strings::number");
    struct Case {
        int value;
        const char* message;
        int condition;
    } cases[] = {
        {1, "INVALID_STRING", 2},     {2, "INTEGER_OVERFLOW", 2}, {3, "INTEGER_UNDERFLOW", 2},
        {4, "UNSUPPORTED_RADIX", 3},  {0, "Unknown error", 1},    {7, "Unknown error", 1},
        {-1, "Unknown error", 1},
    };
    // Values 1 to 3 map to condition 2 and value 4 to condition 3; anything else gives 'Unknown
    // error' and condition 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(cat.message(c.value), c.message);
        std::error_condition cond = cat.default_error_condition(c.value);
        EXPECT_EQ(cond.value(), c.condition);
        EXPECT_EQ(&cond.category(), &cat);
        std::error_code code(c.value, cat);
        // equivalent must hold for the mapped condition only, checked against every condition from
        // 0 to 4.
        for (int k = 0; k <= 4; ++k) EXPECT_EQ(cat.equivalent(code, k), k == c.condition) << k;
        EXPECT_TRUE(cat.equivalent(c.value, cond));
        EXPECT_EQ(code.message(), c.message);
    }
    // A code of another category is never equivalent.
    EXPECT_FALSE(cat.equivalent(std::error_code(1, std::generic_category()), 2));
    // INTEGER_OVERFLOW converts to an error_code of value 2 in this category.
    EXPECT_EQ(std::error_code(INTEGER_OVERFLOW), std::error_code(2, cat));
}

// A numpunct facet with a decimal comma and '.' grouping every three digits.
struct CommaPoint : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

// The voice client may switch the process to a locale with a decimal comma and digit grouping;
// numbers must come out and go in the same way regardless.
TEST(NumberLocale, CppGlobalLocaleChangesNothing) {
    // std::locale::global returns the locale it replaces, which is restored at the end.
    std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaPoint));
    expectNumberTexts();
    ParameterParser p;
    ASSERT_TRUE(p.parse("c v=1.5"));
    // The '.' in 1.5 must still be read as the decimal point.
    EXPECT_EQ(p.getFloat("v"), 1.5f);
    std::locale::global(previous);
}

TEST(NumberLocale, CLocaleWithDecimalCommaChangesNothing) {
    // The build generates this locale into LOCPATH; without localedef it is missing.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "locale de_DE.UTF-8 not available (LOCPATH)";
    char buf[32];
    // Shows the C locale switched: printf formatting now writes a comma.
    std::snprintf(buf, sizeof buf, "%.4f", 1.5);
    EXPECT_STREQ(buf, "1,5000") << "the locale did not take effect";
    expectNumberTexts();
    ParameterParser p;
    ASSERT_TRUE(p.parse("c v=1.5 w=1,5"));
    EXPECT_EQ(p.getFloat("v"), 1.5f);
    // Parsing stops at the comma even here, so '1,5' reads as 1.
    EXPECT_EQ(p.getFloat("w"), 1.0f);
    // Back to the C locale so that later tests are unaffected.
    std::setlocale(LC_ALL, "C");
}

}  // namespace
