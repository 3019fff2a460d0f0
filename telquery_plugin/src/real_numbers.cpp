#include "real_numbers.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace telquery {

namespace {

// Qt writes at least two exponent digits.
std::string exponentText(int exponent) {
    std::string digits = std::to_string(std::abs(exponent));
    if (digits.size() < 2) digits.insert(0, "0");
    return (exponent < 0 ? "e-" : "e+") + digits;
}

// A conversion to a 64-bit integer as x86-64 makes it (Qt's builds run there): a value out of
// range, infinities and nan give the lowest integer. In C++ such a conversion is undefined.
template <typename Real>
int64_t truncated(Real value) {
    const Real limit = Real(9223372036854775808.0);  // 2^63, exact in both precisions
    if (!(value >= -limit && value < limit)) return INT64_MIN;
    return static_cast<int64_t>(value);
}

// qRound64 of Qt 5 (qglobal.h), its sum taken modulo 2^64 as the processor takes it.
template <typename Real>
bool roundsToNonZero(Real value) {
    if (value >= Real(0)) return truncated(value + Real(0.5)) != 0;
    const int64_t below = truncated(value - Real(1));
    const uint64_t rounded =
        static_cast<uint64_t>(truncated(value - Real(below) + Real(0.5))) + static_cast<uint64_t>(below);
    return rounded != 0;
}

}  // namespace

std::string realText(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0) return "0";
    // The shortest digits that read back as the value, as "d.ddde+X".
    char buffer[64];
    const std::to_chars_result written =
        std::to_chars(buffer, buffer + sizeof(buffer), std::fabs(value), std::chars_format::scientific);
    const std::string shortest(buffer, written.ptr);
    const size_t e = shortest.find('e');
    std::string digits = shortest.substr(0, e);
    if (digits.size() > 1) digits.erase(1, 1);  // the point
    const int exponent = std::atoi(shortest.c_str() + e + 1);
    const int count = static_cast<int>(digits.size());

    std::string text = value < 0 ? "-" : "";
    if (exponent < -4 || exponent + 1 - count > 5) {
        text += digits.substr(0, 1);
        if (count > 1) text += "." + digits.substr(1);
        return text + exponentText(exponent);
    }
    if (exponent < 0) return text + "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    if (exponent + 1 < count) return text + digits.substr(0, exponent + 1) + "." + digits.substr(exponent + 1);
    return text + digits + std::string(static_cast<size_t>(exponent + 1 - count), '0');
}

bool realTruth(double value) { return roundsToNonZero(value); }
bool realTruth(float value) { return roundsToNonZero(value); }

}  // namespace telquery
