#pragma once
// The calendar time in the user's time zone, for backup file names, the
// date in the window and the journal's stamps: the thread-safe localtime of
// each OS, defined beside that OS's clock.
#include <ctime>

namespace platform {

// when as local time; offsetSeconds (when not null) gets the local time's
// offset from UTC, east positive.
std::tm LocalTime(std::time_t when, long* offsetSeconds = nullptr);

}  // namespace platform
