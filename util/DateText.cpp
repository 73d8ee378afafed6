/*
 * Reads the local date and time and writes it as year.month.day hour:minute with two-digit fields.
 */
#include "util/DateText.h"

#include <ctime>

#include "platform/LocalTime.h"
#include "util/NumberText.h"

namespace fw {

DateTime LocalNow() {
  const std::time_t now = std::time(nullptr);
  const std::tm parts = platform::LocalTime(now);
  // std::tm counts years from 1900 and months from 0, so 124 and 11 become 2024 and 12.
  return DateTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min};
}

std::string DateTimeText(const DateTime& moment) {
  return std::to_string(moment.year) + "." + TwoDigits(static_cast<uint16_t>(moment.month)) + "." +
         TwoDigits(static_cast<uint16_t>(moment.day)) + " " + TwoDigits(static_cast<uint16_t>(moment.hour)) + ":" +
         TwoDigits(static_cast<uint16_t>(moment.minute));
}

}  // namespace fw
