// The wall clock of the query plug-in in whole seconds since 1970. Tests may pin it to a value of
// their own, so time-outs of minutes are checked without waiting for them.
#pragma once

#include <cstdint>

namespace telquery_helpers {

int64_t nowSeconds();

// Pins the clock to the given value (seconds since 1970) until releaseClock().
void pinClock(int64_t seconds);
void releaseClock();

}  // namespace telquery_helpers
