#pragma once
// The job journal read back: each line of the file as one entry, in the
// file's order, for the window's journal and `fwservice-cli journal`. A line
// that is not a record is kept, as a damaged entry, and the rest is still read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/JobJournal.h"

namespace fw {

struct JournalEntry {
  int line = 0;          // 1-based line of the file
  bool damaged = false;  // not a record: `raw` holds the line as it is
  std::string raw;
  std::string start, end, command, station, devicePath;
  std::optional<DeviceIdentity> before, after;
  // File names with their exact bytes: a name that is not UTF-8 is stored in
  // the record as hex beside its JSON text and comes back as it was.
  std::string firmwareFile;
  uint64_t firmwareSize = 0;
  std::string firmwareSha256;
  std::string backupFile;
  std::string backupSha256;
  std::string result, error, programVersion;
  std::vector<JournalStep> steps;  // each step's name and outcome; seconds are not kept
  // A job that only finished an interrupted one: the earlier record's start
  // and the backup it restored. Empty: none.
  std::string resumesStart, resumesBackup;

  // The file the record is about: the firmware of a download, else the
  // settings file made or written. Empty: none.
  const std::string& File() const { return firmwareFile.empty() ? backupFile : firmwareFile; }
};

// Every line of text (a final line without its '\n' included; blank lines
// skipped), in order.
std::vector<JournalEntry> ParseJournal(std::string_view text);

// The file read whole and parsed; a missing file is an empty journal. Throws
// fw::FileException with the operator's text when it cannot be read.
std::vector<JournalEntry> ReadJournal(const std::string& path);

// "0x01/0x4100" for a type and version; "—" when unknown.
std::string JournalIdentityText(const std::optional<DeviceIdentity>& identity);

}  // namespace fw
