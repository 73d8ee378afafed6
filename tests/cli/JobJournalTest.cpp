// The job journal: a record's JSON line read back field by field, times with
// their offset, SHA-256 against known values, and appends from several
// threads and processes at once staying whole lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/JobJournal.h"
#include "tests/cli/JournalWriters.h"
#include "tests/cli/ZoneOf.h"
#include "tests/support/TempFolder.h"

namespace clitest {
namespace {

using nlohmann::json;

TEST(JobJournal, TimesCarryTheirOffset) {
  struct Case {
    const char* zone;
    const char* expected;
  };
  // 2026-12-13 00:30:05.042 UTC
  const std::time_t when = 1797121805;
  // POSIX zone strings count the offset west of UTC: "XYZ-05:30" is 5:30 ahead, so 00:30:05 UTC
  // reads 06:00:05 +05:30; "ABC+03" is 3 hours behind, so it reads 21:30:05 of the day before,
  // -03:00.
  const Case cases[] = {
      {"UTC0", "2026-12-13T00:30:05.042+00:00"},
      {"XYZ-05:30", "2026-12-13T06:00:05.042+05:30"},
      {"ABC+03", "2026-12-12T21:30:05.042-03:00"},
  };
  for (const Case& c : cases) {
    ZoneOf zone(c.zone);
    // The 42 passed beside the second comes out as the milliseconds ".042".
    EXPECT_EQ(cli::IsoTime(At(when, 42)), c.expected) << c.zone;
  }
}

TEST(JobJournal, Sha256OfKnownInputs) {
  // These are the well-known SHA-256 digests of empty input and of "abc".
  EXPECT_EQ(cli::Sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(cli::Sha256Hex({'a', 'b', 'c'}), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  fwtest::TempFolder folder;
  const std::string path = folder / "f.bin";
  fwtest::WriteBytes(path, "abc");
  EXPECT_EQ(cli::FileSha256Hex(path), cli::Sha256Hex({'a', 'b', 'c'}));
  // A file that cannot be read gives an empty string rather than a digest.
  EXPECT_EQ(cli::FileSha256Hex(folder / "missing"), "");
}

TEST(JobJournal, OneLineThatReadsBackAsTheRecord) {
  ZoneOf zone("UTC0");
  const std::string line = cli::JournalLine(FullRecord());
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
  // `FullRecord`'s firmware name holds a quote and a newline, and JSON escaping keeps both inside
  // the line, so the only '\n' is the last character.
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "a name with a newline stays escaped inside the line";
  const json j = json::parse(line);
  EXPECT_EQ(j["start"], "2026-12-13T00:30:05.000+00:00");
  EXPECT_EQ(j["end"], "2026-12-13T00:31:05.500+00:00");
  EXPECT_EQ(j["command"], "service");
  EXPECT_EQ(j["station"], "COM3");
  EXPECT_EQ(j["device_path"], "/dev/ttyUSB2");
  EXPECT_EQ(j["device_before"], (json{{"type", 0x41}, {"version", 0x100A}}));
  EXPECT_EQ(j["device_after"], (json{{"type", 0x41}, {"version", 0x1010}}));
  EXPECT_EQ(j["firmware"]["file"], "new \"quoted\"\nname.rom");
  // 65543 is 64 pages of 1024 bytes plus 7 more, the shape of the firmware files that inspect
  // reads.
  EXPECT_EQ(j["firmware"]["size"], 65543);
  EXPECT_EQ(j["firmware"]["sha256"], std::string(64, 'a'));
  EXPECT_EQ(j["backup"]["file"], "COM3-Настройки.nstr");
  EXPECT_EQ(j["backup"]["sha256"], std::string(64, 'b'));
  ASSERT_EQ(j["steps"].size(), 3u);
  EXPECT_EQ(j["steps"][1], (json{{"step", "flash"}, {"outcome", "device-error"}, {"seconds", 3.25}}));
  // The result repeats the outcome of the flash step, the record's failing step.
  EXPECT_EQ(j["result"], "device-error");
  EXPECT_EQ(j["error"], "RS232. Нет связи.");
  EXPECT_TRUE(j["program_version"].is_string());
  EXPECT_FALSE(j["program_version"].get<std::string>().empty());
}

TEST(JobJournal, WhatAJobDidNotHaveIsNull) {
  cli::JournalRecord r;
  r.command = "info";
  r.station = "/dev/pts/4";
  r.result = "timeout";
  const json j = json::parse(cli::JournalLine(r));
  // Whatever the record did not fill in is written as a JSON null rather than left out.
  for (const char* key : {"device_path", "device_before", "device_after", "firmware", "backup", "error"})
    EXPECT_TRUE(j[key].is_null()) << key;
  // "steps" stays an array even when the record has no steps.
  EXPECT_TRUE(j["steps"].is_array());
}

TEST(JobJournal, NamesThatAreNotUtf8StillMakeALine) {
  cli::JournalRecord r = FullRecord();
  r.backupFile = "bad\xFF\xFE.nstr";
  const json j = json::parse(cli::JournalLine(r));
  // Invalid UTF-8 in a name still gives a line that parses; only the name's ASCII start is checked
  // here.
  EXPECT_EQ(j["backup"]["file"].get<std::string>().rfind("bad", 0), 0u);
}

// A name that is not UTF-8 shows as U+FFFD in "file"; its exact bytes come
// beside it in hex, so that the file can still be found. A UTF-8 name (also
// Cyrillic) has no such field.
TEST(JobJournal, ANameThatIsNotUtf8KeepsItsBytesInHex) {
  struct Case {
    const char* name;
    const char* bytes;  // nullptr: no file_bytes field
  };
  // "file_bytes" holds the name's bytes as lowercase hex, two digits per byte, so "ff" and "fe"
  // stand where the name has \xFF and \xFE; the four-byte character in the Cyrillic name is valid
  // UTF-8 and gets no such field.
  const Case cases[] = {
      {"plain.rom", nullptr},
      {"прошивка 𝟙.rom", nullptr},
      {"bad\xFF\xFE.rom", "626164fffe2e726f6d"},
      {"cut\xD0", "637574d0"},
      {"\xC0\xAF", "c0af"},          // an overlong '/'
      {"\xED\xA0\x80x", "eda08078"},  // a surrogate
      {"\xF4\x90\x80\x80", "f4908080"},  // past U+10FFFF
  };
  for (const Case& c : cases) {
    // Each name is tried as the firmware's and as the backup's, which are encoded the same way.
    for (bool firmware : {true, false}) {
      cli::JournalRecord r = FullRecord();
      (firmware ? r.firmwareFile : r.backupFile) = c.name;
      const json j = json::parse(cli::JournalLine(r));
      const json& file = j[firmware ? "firmware" : "backup"];
      if (c.bytes == nullptr) {
        EXPECT_FALSE(file.contains("file_bytes")) << c.name;
        EXPECT_EQ(file["file"], c.name);
      } else {
        EXPECT_EQ(file["file_bytes"], c.bytes) << c.name;
      }
      // The checksum stays in the object whatever shape the name takes.
      EXPECT_TRUE(file.contains("sha256"));
    }
  }
}

TEST(JobJournal, AppendsFromThreadsStayWholeLines) {
  // The folder's own name is Cyrillic, so the journal's path is not ASCII.
  fwtest::TempFolder folder("fw-журнал-");
  const std::string path = folder / "journal.jsonl";
  EXPECT_EQ(WriteManyRecords(path, 0, FullRecord()), 0);
  // Every record written by every thread must come back as one whole line.
  EXPECT_EQ(WholeRecordsIn(path), static_cast<std::size_t>(kWriterThreads * kRecordsPerThread));
}

}  // namespace
}  // namespace clitest
