#pragma once
// Numbers to text and decimal text to integers. Output never depends on the process locale.

#include <cstdint>
#include <string>
#include <system_error>
#include <type_traits>

#include "string_ref.h"

// Plain decimal ("%d", "%hu", "%u", "%llu").
std::string numberToString(int32_t value);
std::string numberToString(uint16_t value);
std::string numberToString(uint32_t value);
std::string numberToString(uint64_t value);
// Fixed notation with exactly four decimals, correctly rounded ("2.0000", "-0.1250").
// Every NaN gives "nan", infinities "inf" and "-inf".
std::string numberToString(float value);
std::string numberToString(double value);

// Other integer types (long long on Linux, unsigned long on Windows, ...) in plain decimal.
namespace number_conversion_detail {
std::string signedToString(long long value);
std::string unsignedToString(unsigned long long value);
}
template <typename T,
          typename std::enable_if<std::is_integral<T>::value && !std::is_same<T, bool>::value, int>::type = 0>
std::string numberToString(T value) {
    if (std::is_signed<T>::value) return number_conversion_detail::signedToString(static_cast<long long>(value));
    return number_conversion_detail::unsignedToString(static_cast<unsigned long long>(value));
}

namespace com {
namespace voxmere {
namespace strings {

enum number_error_t {
    INVALID_STRING = 1,
    INTEGER_OVERFLOW = 2,
    INTEGER_UNDERFLOW = 3,
    UNSUPPORTED_RADIX = 4,  // part of the category, never produced by the parsers
};

class number_error_category_t : public std::error_category {
public:
    const char* name() const noexcept override;
    std::string message(int value) const override;
    std::error_condition default_error_condition(int value) const noexcept override;
    bool equivalent(const std::error_code& code, int condition) const noexcept override;
    using std::error_category::equivalent;
};

// The one instance every parser error refers to.
const number_error_category_t& number_error_category() noexcept;

std::error_code make_error_code(number_error_t e) noexcept;

// Decimal digits only, leading zeros allowed, no sign, blank or prefix. On success `error` is left
// as it was; on failure it is set to a number_error_t of number_error_category() and 0 is returned.
uint16_t parseUInt16(const char* text, uint32_t length, std::error_code& error) noexcept;
uint32_t parseUInt32(const char* text, uint32_t length, std::error_code& error) noexcept;
uint64_t parseUInt64(const char* text, uint32_t length, std::error_code& error) noexcept;
int32_t parseInt32(const char* text, uint32_t length, std::error_code& error) noexcept;
// The digits of a negative number whose "-" the caller has stripped; returns the negative value.
int32_t parseNegativeInt32(const char* text, uint32_t length, std::error_code& error) noexcept;

inline uint16_t parseUInt16(StringRef text, std::error_code& error) noexcept { return parseUInt16(text.data, text.length, error); }
inline uint32_t parseUInt32(StringRef text, std::error_code& error) noexcept { return parseUInt32(text.data, text.length, error); }
inline uint64_t parseUInt64(StringRef text, std::error_code& error) noexcept { return parseUInt64(text.data, text.length, error); }
inline int32_t parseInt32(StringRef text, std::error_code& error) noexcept { return parseInt32(text.data, text.length, error); }
inline int32_t parseNegativeInt32(StringRef text, std::error_code& error) noexcept {
    return parseNegativeInt32(text.data, text.length, error);
}

}  // namespace strings
}  // namespace voxmere
}  // namespace com

namespace std {
template <>
struct is_error_code_enum<com::voxmere::strings::number_error_t> : true_type {};
}  // namespace std
