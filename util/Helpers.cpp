#include "util/Helpers.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <locale>

#include "platform/FileSystem.h"
#include "platform/Clock.h"
#include "platform/LocalTime.h"
#include "platform/Priority.h"
#include "platform/Process.h"
#include "platform/Exception.h"
#include "platform/ProgramPaths.h"

namespace fw {

std::string TwoDigits(uint16_t n) {
  std::string text = std::to_string(n);
  if (text.size() == 1) text.insert(text.begin(), '0');
  return text;
}

DateTime LocalNow() {
  const std::time_t now = std::time(nullptr);
  const std::tm parts = platform::LocalTime(now);
  return DateTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min};
}

std::string DateTimeText(const DateTime& moment) {
  return std::to_string(moment.year) + "." + TwoDigits(static_cast<uint16_t>(moment.month)) + "." +
         TwoDigits(static_cast<uint16_t>(moment.day)) + " " + TwoDigits(static_cast<uint16_t>(moment.hour)) + ":" +
         TwoDigits(static_cast<uint16_t>(moment.minute));
}

// Number texts must use '.' whatever the user's regional settings are: the C
// library's numeric category goes to "C", and so does the numeric facet of the
// C++ global locale. std::locale::global also pushes a named locale down into
// the C library for every category, which would undo what the GUI toolkit set
// for character types and messages; the C library's other categories are
// therefore put back afterwards.
void UseFullStopForNumbers() {
  const char* current = std::setlocale(LC_ALL, nullptr);
  const std::string saved = current ? current : "C";

  std::locale::global(std::locale(std::locale(), std::locale::classic(), std::locale::numeric));

  std::setlocale(LC_ALL, saved.c_str());
  std::setlocale(LC_NUMERIC, "C");
}

void PrepareEnvironment() {
  UseFullStopForNumbers();
  const std::string folder = ExecutableFolder();
  if (folder.empty() || !platform::ChangeFolder(folder)) {
    throw Exception("Не удалось перейти в папку программы: " + (folder.empty() ? std::string("(неизвестна)") : folder));
  }
}

std::string ExecutablePath() { return platform::ExecutablePath(); }

bool LeaveReadOnlyFolder(const std::string& programName) {
  if (platform::IsWritableFolder(".")) return true;
  const std::string folder = platform::UserWorkFolder(programName);
  if (folder.empty()) return false;
  platform::MakeFolders(folder);
  return platform::ChangeFolder(folder) && platform::IsWritableFolder(".");
}

std::string ExecutableFolder() {
  const std::string path = ExecutablePath();
  if (path.empty() || platform::NameOf(path) == path) return std::string();
  return platform::FolderOf(path);
}

namespace {

// Per thread: stations raise and restore their own threads at the same time.
thread_local bool prioritySaved = false;
thread_local platform::PriorityState savedPriority;

}  // namespace

void BoostPriority() {
  savedPriority = platform::ReadPriority();
  prioritySaved = true;
  platform::RaiseToRealtime();
}

void RestorePriority() {
  // Without a saved pair there is nothing to go back to; guessing one could
  // lower a priority that someone else had raised.
  if (!prioritySaved) return;
  prioritySaved = false;
  platform::SetPriority(savedPriority);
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

std::string EscapeControls(const std::string& text, bool keepNewlines) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    char escape[8];
    if (c == '\n' && keepNewlines) {
      out += '\n';
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
      out += escape;
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool IsValidUtf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    int more = 0;
    uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    if (i + static_cast<std::size_t>(more) >= text.size()) return false;
    for (int k = 1; k <= more; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if ((more == 2 && code < 0x800) || (more == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += static_cast<std::size_t>(more) + 1;
  }
  return true;
}

}  // namespace fw
