/*
 * Number-to-text and text-to-number expectations sit in constant tables whose rows stand alone, so
 * a runner can loop over them and report each row's name or text. Each kNumberTexts row builds its
 * text through a captureless lambda and gives the exact string numberToString must produce. Each
 * kParseCases row names a parser, its input, the expected result printed back through
 * numberToString and the error code; runParser does the dispatch and the printing. randomBytes and
 * escapeRoundTripFailure form a seeded check that escapeValue followed by unescapeValue returns
 * each generated string unchanged.
 */
#pragma once
// Case tables shared by the native suite and the Windows test program, so both targets are held to
// byte-identical number texts and parser results.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <system_error>

#include "escaping.h"
#include "number_conversion.h"

namespace cases {

// The rows fix integers in plain decimal and floats with exactly four decimals, rounded from the
// float's exact value. NaN of either sign prints as "nan", and infinities as "inf" or "-inf".
struct NumberTextCase {
    const char* name;
    // A lambda without captures converts to this pointer, which lets the table stay a constant
    // array.
    std::string (*make)();
    const char* expected;
};

// clang-format off
inline const NumberTextCase kNumberTexts[] = {
    {"i32 0",          [] { return numberToString(int32_t(0)); }, "0"},
    {"i32 -1",         [] { return numberToString(int32_t(-1)); }, "-1"},
    {"i32 max",        [] { return numberToString(std::numeric_limits<int32_t>::max()); }, "2147483647"},
    {"i32 min",        [] { return numberToString(std::numeric_limits<int32_t>::min()); }, "-2147483648"},
    {"u16 max",        [] { return numberToString(uint16_t(65535)); }, "65535"},
    {"u16 7",          [] { return numberToString(uint16_t(7)); }, "7"},
    {"u32 max",        [] { return numberToString(uint32_t(4294967295u)); }, "4294967295"},
    {"u64 max",        [] { return numberToString(std::numeric_limits<uint64_t>::max()); }, "18446744073709551615"},
    {"u64 1000000",    [] { return numberToString(uint64_t(1000000)); }, "1000000"},
    {"float 2",        [] { return numberToString(2.0f); }, "2.0000"},
    {"float -0.125",   [] { return numberToString(-0.125f); }, "-0.1250"},
    {"float 1.5",      [] { return numberToString(1.5f); }, "1.5000"},
    {"float 0",        [] { return numberToString(0.0f); }, "0.0000"},
    {"float 1.23456",  [] { return numberToString(1.23456f); }, "1.2346"},
    // 1.00005f is 1.0000499486...: rounding works on the float's exact value.
    {"float 1.00005",  [] { return numberToString(1.00005f); }, "1.0000"},
    {"float 0.00005",  [] { return numberToString(0.00005f); }, "0.0000"},
    {"float 0.00015",  [] { return numberToString(0.00015f); }, "0.0002"},
    {"float 0.99995",  [] { return numberToString(0.99995f); }, "0.9999"},
    {"float 9.99995",  [] { return numberToString(9.99995f); }, "10.0000"},
    {"float -1e-5",    [] { return numberToString(-1e-5f); }, "-0.0000"},
    {"float 123456789",[] { return numberToString(123456789.0f); }, "123456792.0000"},
    {"float max",      [] { return numberToString(std::numeric_limits<float>::max()); },
                        "340282346638528859811704183484516925440.0000"},
    {"float nan",      [] { return numberToString(std::numeric_limits<float>::quiet_NaN()); }, "nan"},
    {"float -nan",     [] { return numberToString(-std::numeric_limits<float>::quiet_NaN()); }, "nan"},
    {"float inf",      [] { return numberToString(std::numeric_limits<float>::infinity()); }, "inf"},
    {"float -inf",     [] { return numberToString(-std::numeric_limits<float>::infinity()); }, "-inf"},
    {"double 0.1",     [] { return numberToString(0.1); }, "0.1000"},
    {"long long -5",   [] { return numberToString(-5LL); }, "-5"},
    {"ull max",        [] { return numberToString(18446744073709551615ULL); }, "18446744073709551615"},
};
// clang-format on

enum class Parser { U16, U32, U64, I32, NegI32 };

// The table fixes that leading zeros are accepted, that signs, spaces, hex and exponents give
// INVALID_STRING, that empty text is invalid, and that a row with an error expects 0.
struct ParseCase {
    Parser parser;
    // For NegI32 the text carries no minus sign: "5" gives -5, "2147483648" gives the int32
    // minimum, and one more gives INTEGER_UNDERFLOW.
    const char* text;
    const char* expected;  // result as numberToString prints it
    int error;             // number_error_t value, 0 for success
};

using namespace com::voxmere::strings;

// clang-format off
inline const ParseCase kParseCases[] = {
    {Parser::U16, "65535", "65535", 0},
    {Parser::U16, "65536", "0", INTEGER_OVERFLOW},
    {Parser::U16, "000065535", "65535", 0},
    {Parser::U16, "0", "0", 0},
    {Parser::U16, "0000", "0", 0},
    {Parser::U16, "", "0", INVALID_STRING},
    {Parser::U16, "6553x", "0", INVALID_STRING},
    {Parser::U16, "655350", "0", INTEGER_OVERFLOW},
    {Parser::U16, "65535x", "0", INVALID_STRING},
    {Parser::U16, "99999", "0", INTEGER_OVERFLOW},
    {Parser::U16, "6553600", "0", INTEGER_OVERFLOW},
    {Parser::U16, "6553", "6553", 0},
    {Parser::U16, "12x", "0", INVALID_STRING},
    {Parser::U16, "+1", "0", INVALID_STRING},
    {Parser::U16, "-1", "0", INVALID_STRING},
    {Parser::U16, " 1", "0", INVALID_STRING},
    {Parser::U16, "1 ", "0", INVALID_STRING},
    {Parser::U16, "0x10", "0", INVALID_STRING},
    {Parser::U32, "999999999x", "0", INTEGER_OVERFLOW},
    {Parser::U32, "4294967295", "4294967295", 0},
    {Parser::U32, "4294967296", "0", INTEGER_OVERFLOW},
    {Parser::U32, "42949672950", "0", INTEGER_OVERFLOW},
    {Parser::U32, "0004294967295", "4294967295", 0},
    {Parser::U32, "429496729", "429496729", 0},
    {Parser::U32, "4294967295 ", "0", INVALID_STRING},
    {Parser::U32, "", "0", INVALID_STRING},
    {Parser::I32, "2147483647", "2147483647", 0},
    {Parser::I32, "2147483648", "0", INTEGER_OVERFLOW},
    {Parser::I32, "-1", "0", INVALID_STRING},
    {Parser::I32, "+1", "0", INVALID_STRING},
    {Parser::I32, "00", "0", 0},
    {Parser::I32, "21474836470", "0", INTEGER_OVERFLOW},
    {Parser::NegI32, "2147483648", "-2147483648", 0},
    {Parser::NegI32, "2147483649", "0", INTEGER_UNDERFLOW},
    {Parser::NegI32, "21474836480", "0", INTEGER_UNDERFLOW},
    {Parser::NegI32, "9999999999", "0", INTEGER_UNDERFLOW},
    {Parser::NegI32, "5", "-5", 0},
    {Parser::NegI32, "0", "0", 0},
    {Parser::NegI32, "-5", "0", INVALID_STRING},
    {Parser::NegI32, "", "0", INVALID_STRING},
    {Parser::U64, "18446744073709551615", "18446744073709551615", 0},
    {Parser::U64, "18446744073709551616", "0", INTEGER_OVERFLOW},
    {Parser::U64, "184467440737095516150", "0", INTEGER_OVERFLOW},
    {Parser::U64, "18446744073709551615x", "0", INVALID_STRING},
    {Parser::U64, "1844674407370955161", "1844674407370955161", 0},
    {Parser::U64, "0000000000000000000000018446744073709551615", "18446744073709551615", 0},
    {Parser::U64, "1e5", "0", INVALID_STRING},
    {Parser::U64, "", "0", INVALID_STRING},
};
// clang-format on

inline std::string runParser(const ParseCase& c, std::error_code& ec) {
    // The length comes from strlen and is passed explicitly, so empty text reaches the parsers
    // with n = 0.
    uint32_t n = static_cast<uint32_t>(std::strlen(c.text));
    switch (c.parser) {
        // Printing each result through numberToString lets one column of expected text serve all
        // five result types.
        case Parser::U16: return numberToString(parseUInt16(c.text, n, ec));
        case Parser::U32: return numberToString(parseUInt32(c.text, n, ec));
        case Parser::U64: return numberToString(parseUInt64(c.text, n, ec));
        case Parser::I32: return numberToString(parseInt32(c.text, n, ec));
        case Parser::NegI32: return numberToString(parseNegativeInt32(c.text, n, ec));
    }
    // Reached only by a Parser value outside the five enumerators.
    return "?";
}

// Random byte strings from a fixed seed, biased towards the chars that need escaping and the
// backslash so that escapes next to each other and at both ends occur often.
inline std::string randomBytes(std::mt19937& rng) {
    // Length runs from 0 to 48 inclusive, so the empty string is among the inputs.
    std::uniform_int_distribution<int> len(0, 48);
    // pick is 0 one time in four, and then an escape char is chosen; otherwise any byte is.
    std::uniform_int_distribution<int> pick(0, 3);
    std::uniform_int_distribution<int> byte(0, 255);
    // This indexes escapeChars from 0 to 10, so it must hold at least eleven chars.
    std::uniform_int_distribution<int> special(0, 10);
    std::string s(static_cast<std::size_t>(len(rng)), '\0');
    for (char& c : s) c = pick(rng) == 0 ? escapeChars[special(rng)] : static_cast<char>(byte(rng));
    return s;
}

// Index of the first string whose round trip fails, or -1.
inline int escapeRoundTripFailure(unsigned seed, int count, std::string* failed) {
    // The generator is built from the seed on each call, so a given seed and count replay the same
    // strings and a failing index can be rerun.
    std::mt19937 rng(seed);
    for (int i = 0; i < count; ++i) {
        std::string original = randomBytes(rng);
        std::string scratch;
        std::string back = unescapeValue(escapeValue(StringRef(original), scratch));
        if (back != original) {
            // failed may be null, in which case only the index is reported.
            if (failed) *failed = original;
            return i;
        }
    }
    // Also -1 when count is zero or negative.
    return -1;
}

}  // namespace cases
