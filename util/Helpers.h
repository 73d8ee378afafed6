#pragma once
// Small shared helpers: number and date texts, process environment, the
// priority pair around time-critical serial writes, and the operator's words
// for a failed system call.
#include <cstdint>
#include <ctime>
#include <string>

#include "platform/Exception.h"  // SystemErrorText, for the callers of these helpers

namespace fw {

// Decimal text of n; one digit gets a leading "0" (7 -> "07", 123 -> "123").
std::string TwoDigits(uint16_t n);

struct DateTime {
  int year, month, day, hour, minute;
};
DateTime LocalNow();
// "2024.12.04 09:05": year, month, day, hour, minute.
std::string DateTimeText(const DateTime& moment);

// Decimal separator '.' for every number conversion (C locale for numerics),
// and the working directory := the executable's folder. Throws fw::Exception
// when the folder cannot be entered.
void PrepareEnvironment();
// The first half of it alone, for a process that keeps its folder (the
// console tool). Changes process-wide locale state: call it before any
// thread that converts numbers starts.
void UseFullStopForNumbers();

// Full path of the running executable, and its folder without a trailing '/'.
std::string ExecutablePath();
std::string ExecutableFolder();

// An installed program's folder is not the user's to write in, yet step 1
// saves into the current folder: when the current folder is not writable, the
// working directory becomes the user's folder for the program
// ($XDG_DOCUMENTS_DIR/<programName>, else ~/<programName>), made when missing.
// False when the current folder stays read-only.
bool LeaveReadOnlyFolder(const std::string& programName);

// Saves the process's and thread's priority, then raises both as far as the OS
// allows. One saved pair per thread (each station's link raises its own
// thread); a second Boost on the same thread overwrites it.
void BoostPriority();
// Thread first, then the process, back to the saved pair.
void RestorePriority();

// Nearest integer, halves to even (banker's rounding), as the gauges need.
long RoundHalfEven(double value);

// text with the control characters a terminal would act on written out as
// escapes: ESC as \x1b, newline as \n, DEL, the C1 controls of UTF-8 as
// \u0080..\u009f. Names from the OS may hold any of them, and printed as
// they are they would move the cursor, clear the screen or forge a line.
// keepNewlines leaves '\n' alone, for a message of several lines.
std::string EscapeControls(const std::string& text, bool keepNewlines = false);
// Whether text is valid UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(const std::string& text);

}  // namespace fw
