#pragma once
// Number texts the windows and files share.
#include <cstdint>
#include <string>

namespace fw {

// Decimal text of n; one digit gets a leading "0" (7 -> "07", 123 -> "123").
std::string TwoDigits(uint16_t n);

// Nearest integer, halves to even (banker's rounding), as the gauges need.
long RoundHalfEven(double value);

}  // namespace fw
