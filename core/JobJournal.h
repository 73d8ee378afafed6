#pragma once
// The job journal: one JSON object per device job, one line each (JSON
// Lines), appended to a file that several stations, processes and both front
// ends (the window and the command-line tool) share.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fw {

struct DeviceIdentity {
  int type = 0;
  int version = 0;
};

struct JournalStep {
  std::string name;     // "backup", "flash", "restore", "info"
  std::string outcome;  // "done", "refused", "device-error", "cancelled", "file-error", "timeout", "not-run"
  double seconds = 0;
};

struct JournalRecord {
  std::chrono::system_clock::time_point start, end;
  std::string command;     // the subcommand, or the window's step ("backup", "flash", "restore")
  std::string station;     // the port as named on the line ("COM3", "/dev/ttyUSB0")
  std::string devicePath;  // the device behind it
  std::optional<DeviceIdentity> before, after;
  std::string firmwareFile;  // empty: none in this job
  uint64_t firmwareSize = 0;
  std::string firmwareSha256;
  std::string backupFile;    // the settings file made or given; empty: none
  std::string backupSha256;  // empty when the file is not whole
  std::vector<JournalStep> steps;
  std::string result;  // "done" or the failing step's outcome
  std::string error;   // the operator's text of the failure; empty: none
  // A job that only finished an interrupted one (its restore): the earlier
  // record's "start" as written there, and the backup file it named. Empty:
  // an ordinary job, whose line has no "resumes" at all.
  std::string resumesStart;
  std::string resumesBackup;
};

// ISO 8601 local time with its offset: 2026-12-13T03:04:05.123+03:00.
std::string IsoTime(std::chrono::system_clock::time_point when);

// Lower-case hex SHA-256 of bytes, and of a file's content (empty when the
// file cannot be read).
std::string Sha256Hex(const std::vector<uint8_t>& bytes);
std::string FileSha256Hex(const std::string& path);

// The record as one line of JSON, '\n' included.
std::string JournalLine(const JournalRecord& record);

// Appends the line to path in one write; 0 or the errno of the failure.
int AppendJournal(const std::string& path, const JournalRecord& record);

// The user's own journal: <UserDataHome>/fwservice/journal.jsonl; empty when
// the OS names no such folder.
std::string DefaultJournalPath();

// Appends the line to the user's own journal or to one the settings name:
// the folder above it is made when missing, and a link put in the file's
// place is not followed (the file is refused). 0 or the errno of the failure.
int AppendOwnJournal(const std::string& path, const JournalRecord& record);

}  // namespace fw
