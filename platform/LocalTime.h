#pragma once
// Local calendar time.
#include <ctime>

namespace platform {

// when as local time; offsetSeconds (when not null) gets the local time's
// offset from UTC, east positive.
std::tm LocalTime(std::time_t when, long* offsetSeconds = nullptr);

}  // namespace platform
