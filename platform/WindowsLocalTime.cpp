#include <time.h>

#include "platform/LocalTime.h"

namespace platform {

std::tm LocalTime(std::time_t when, long* offsetSeconds) {
  std::tm local{};
  ::localtime_s(&local, &when);
  if (offsetSeconds) {
    // The local fields read as if they were UTC, less the instant itself.
    std::tm fields = local;
    const std::time_t asUtc = ::_mkgmtime(&fields);
    *offsetSeconds = asUtc == static_cast<std::time_t>(-1) ? 0 : static_cast<long>(asUtc - when);
  }
  return local;
}

}  // namespace platform
