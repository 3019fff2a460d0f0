/*
 * Converts numbers to and from the decimal text of command lines. Integers are printed with
 * std::to_chars and real numbers with four fixed decimals. Parsing goes through one template that
 * accepts only plain digits, leading zeros allowed, and reports failures as std::error_code values
 * of a category defined here. The category maps its codes to conditions so callers can compare a
 * code against a condition and get the grouping made below.
 */
#include "number_conversion.h"

#include <charconv>
#include <cmath>

namespace {

template <typename T>
std::string integerText(T value) {
    char buf[24];  // 20 digits and a sign fit
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    // res.ptr marks the end of the digits written; the buffer is never NUL-terminated, so the
    // string is built from the range.
    return std::string(buf, res.ptr);
}

// std::to_chars is locale-independent and rounds correctly from the exact binary value, so both
// targets print the same text whatever locale the host process has set.
template <typename F>
std::string fixedFourText(F value) {
    // Checked before formatting so these cases get fixed spellings; everything else is printed
    // with exactly four decimals, e.g. 0.5 gives "0.5000" and 2.25 gives "2.2500".
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[320];  // DBL_MAX has 309 integer digits
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 4);
    return std::string(buf, res.ptr);
}

}  // namespace

std::string numberToString(int32_t value) { return integerText(value); }
std::string numberToString(uint16_t value) { return integerText(value); }
std::string numberToString(uint32_t value) { return integerText(value); }
std::string numberToString(uint64_t value) { return integerText(value); }
std::string numberToString(float value) { return fixedFourText(value); }
std::string numberToString(double value) { return fixedFourText(value); }

namespace number_conversion_detail {
// Same formatting for the widest signed and unsigned integer types.
std::string signedToString(long long value) { return integerText(value); }
std::string unsignedToString(unsigned long long value) { return integerText(value); }
}  // namespace number_conversion_detail

namespace com {
namespace voxmere {
namespace strings {

// The name identifies the category in messages.
const char* number_error_category_t::name() const noexcept { return "com::voxmere::strings::number"; }

std::string number_error_category_t::message(int value) const {
    switch (value) {
        // The message is the enumerator name itself.
        case INVALID_STRING: return "INVALID_STRING";
        case INTEGER_OVERFLOW: return "INTEGER_OVERFLOW";
        case INTEGER_UNDERFLOW: return "INTEGER_UNDERFLOW";
        case UNSUPPORTED_RADIX: return "UNSUPPORTED_RADIX";
        default: return "Unknown error";
    }
}

namespace {
// The three parse failures share one condition value and an unsupported radix has its own; any
// other value falls to a third.
int conditionOf(int value) {
    switch (value) {
        case INVALID_STRING:
        case INTEGER_OVERFLOW:
        case INTEGER_UNDERFLOW: return 2;
        case UNSUPPORTED_RADIX: return 3;
        default: return 1;
    }
}
}  // namespace

std::error_condition number_error_category_t::default_error_condition(int value) const noexcept {
    return std::error_condition(conditionOf(value), *this);
}

bool number_error_category_t::equivalent(const std::error_code& code, int condition) const noexcept {
    // Matches only codes of this category, by the condition their value maps to; a code from
    // another category is never equivalent.
    return code.category() == *this && condition == conditionOf(code.value());
}

const number_error_category_t& number_error_category() noexcept {
    // A single function-local instance; std::error_category objects compare by address, so every
    // code made here must refer to this one object.
    static const number_error_category_t instance;
    return instance;
}

std::error_code make_error_code(number_error_t e) noexcept {
    return std::error_code(static_cast<int>(e), number_error_category());
}

namespace {

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// One scheme for every width: S digits cannot overflow, L is the largest magnitude. Magnitudes
// are accumulated unsigned; the negative parser negates at the end.
template <typename Mag, unsigned S, Mag L>
Mag parseMagnitude(const char* text, uint32_t length, std::error_code& error, number_error_t pastLimit, bool& ok) {
    // ok is the only success flag: error is written on failure alone, so callers must read ok and
    // not the code.
    ok = false;
    if (length == 0 || !text) {
        error = INVALID_STRING;
        return 0;
    }
    // Leading zeros are skipped and do not count toward the digit limit; an all-zero text gives 0
    // with ok set.
    uint32_t i = 0;
    while (i < length && text[i] == '0') ++i;
    const char* p = text + i;
    uint32_t n = length - i;
    if (n == 0) {
        ok = true;
        return 0;
    }
    // The first S digits are accumulated unchecked, since S digits never exceed the range of Mag.
    uint32_t head = n < S ? n : S;
    Mag value = 0;
    for (uint32_t k = 0; k < head; ++k) {
        if (!isDigit(p[k])) {
            error = INVALID_STRING;
            return 0;
        }
        value = value * 10 + static_cast<Mag>(p[k] - '0');
    }
    if (n <= S) {
        ok = true;
        return value;
    }
    // One more digit is allowed only if value * 10 + digit stays at most L; for uint16 (S 4, L
    // 65535), "65536" gives value 6553 and digit 6, and 65530 > 65529 reports overflow.
    if (value > L / 10) {
        error = pastLimit;
        return 0;
    }
    if (!isDigit(p[S])) {
        error = INVALID_STRING;
        return 0;
    }
    Mag digit = static_cast<Mag>(p[S] - '0');
    if (value * 10 > L - digit) {
        error = pastLimit;
        return 0;
    }
    if (n == S + 1) {
        ok = true;
        return value * 10 + digit;
    }
    // After S + 1 digits the text is at the limit's length, so a further digit is past it and
    // anything else is invalid text.
    error = isDigit(p[S + 1]) ? pastLimit : INVALID_STRING;
    return 0;
}

}  // namespace

uint16_t parseUInt16(const char* text, uint32_t length, std::error_code& error) noexcept {
    bool ok;
    // Four digits cannot exceed 65535, and the fifth is checked in 32 bits before narrowing.
    uint32_t v = parseMagnitude<uint32_t, 4, 65535u>(text, length, error, INTEGER_OVERFLOW, ok);
    return ok ? static_cast<uint16_t>(v) : 0;
}

uint32_t parseUInt32(const char* text, uint32_t length, std::error_code& error) noexcept {
    bool ok;
    uint32_t v = parseMagnitude<uint32_t, 9, 4294967295u>(text, length, error, INTEGER_OVERFLOW, ok);
    return ok ? v : 0;
}

uint64_t parseUInt64(const char* text, uint32_t length, std::error_code& error) noexcept {
    bool ok;
    uint64_t v = parseMagnitude<uint64_t, 19, UINT64_MAX>(text, length, error, INTEGER_OVERFLOW, ok);
    return ok ? v : 0;
}

int32_t parseInt32(const char* text, uint32_t length, std::error_code& error) noexcept {
    bool ok;
    // Takes only unsigned text; a sign is handled by the caller.
    uint32_t v = parseMagnitude<uint32_t, 9, 2147483647u>(text, length, error, INTEGER_OVERFLOW, ok);
    return ok ? static_cast<int32_t>(v) : 0;
}

int32_t parseNegativeInt32(const char* text, uint32_t length, std::error_code& error) noexcept {
    bool ok;
    // The limit is one more than the largest int32, so "2147483648" parses here.
    uint32_t v = parseMagnitude<uint32_t, 9, 2147483648u>(text, length, error, INTEGER_UNDERFLOW, ok);
    if (!ok) return 0;
    // 2147483648 has no positive int32; negate in 64 bits.
    return static_cast<int32_t>(-static_cast<int64_t>(v));
}

}  // namespace strings
}  // namespace voxmere
}  // namespace com
