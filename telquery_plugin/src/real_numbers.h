// Real numbers as QVariant (Qt 5) converts them to a text and to a boolean, so the store reads a
// float or double Qt stored exactly as the Qt build does.
#pragma once

#include <string>

namespace telquery {

// QString::number(value, 'g', QLocale::FloatingPointShortest): the fewest digits that read back as
// the same double, plainly written unless more than five zeros would follow them (100000, 1.5e+07)
// or the exponent is below -4 (0.0001, 1e-05); "nan", "inf", "-inf", and "0" for either zero. A
// float is given widened to double, as Qt does.
std::string realText(double value);

// QVariant::toBool() of a double or a float: qRound64(value) != 0, computed as Qt's compiled code
// does, in the value's own precision, a conversion out of 64-bit range giving the lowest integer
// (so -1e20, -inf and nan are false).
bool realTruth(double value);
bool realTruth(float value);

}  // namespace telquery
