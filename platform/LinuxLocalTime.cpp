/*
 * Local time comes from the thread-safe localtime_r, and the UTC offset from tm_gmtoff.
 */
#include "platform/LocalTime.h"

namespace platform {

std::tm LocalTime(std::time_t when, long* offsetSeconds) {
  std::tm local{};
  ::localtime_r(&when, &local);
  if (offsetSeconds) *offsetSeconds = local.tm_gmtoff;
  return local;
}

}  // namespace platform
