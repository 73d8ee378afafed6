#pragma once
// The local date and time as the backup names and the journal write them.
#include <string>

namespace fw {

struct DateTime {
  int year, month, day, hour, minute;
};
DateTime LocalNow();
// "2024.12.04 09:05": year, month, day, hour, minute.
std::string DateTimeText(const DateTime& moment);

}  // namespace fw
