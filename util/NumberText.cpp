#include "util/NumberText.h"

#include <climits>
#include <cmath>

namespace fw {

std::string TwoDigits(uint16_t n) {
  std::string text = std::to_string(n);
  if (text.size() == 1) text.insert(text.begin(), '0');
  return text;
}

long RoundHalfEven(double value) {
  if (std::isnan(value)) return 0;
  // Beyond this range every double is already an integer, and converting one
  // that does not fit into long would be undefined.
  if (value >= static_cast<double>(LONG_MAX)) return LONG_MAX;
  if (value <= static_cast<double>(LONG_MIN)) return LONG_MIN;

  const double below = std::floor(value);
  const double fraction = value - below;
  double rounded = below;
  if (fraction > 0.5) {
    rounded = below + 1.0;
  } else if (fraction == 0.5) {
    rounded = std::fmod(below, 2.0) == 0.0 ? below : below + 1.0;
  }
  return static_cast<long>(rounded);
}

}  // namespace fw
