// The journal read back and printed: records written by the journal's own
// writer come back field by field, damaged lines stay damaged rows without
// stopping the rest, the CSV follows RFC 4180 with names that hold quotes,
// commas, line breaks and bytes that are not UTF-8, and a large journal is
// read quickly.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "cli/JobJournal.h"
#include "cli/JournalReport.h"
#include "core/JournalFile.h"
#include "platform/FileSystem.h"
#include "tests/cli/JournalWriters.h"
#include "tests/cli/ZoneOf.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempFolder.h"

namespace clitest {
namespace {

// The CSV's rows split as a spreadsheet reads them: CR LF ends a row only
// outside quotes, "" inside quotes is one quote.
std::vector<std::vector<std::string>> ReadCsv(const std::string& csv) {
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < csv.size(); ++i) {
    const char c = csv[i];
    if (quoted) {
      // Inside quotes a doubled quote is one literal quote, and its second character is skipped.
      if (c == '"' && i + 1 < csv.size() && csv[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().push_back(field);
      field.clear();
    } else if (c == '\r' && i + 1 < csv.size() && csv[i + 1] == '\n') {
      rows.back().push_back(field);
      field.clear();
      rows.emplace_back();
      ++i;
    } else {
      // A bare LF outside quotes fails the test but is still kept in the field, so the rows can
      // still be compared.
      EXPECT_NE(c, '\n') << "a bare LF outside quotes at " << i;
      field += c;
    }
  }
  EXPECT_TRUE(field.empty() && rows.back().empty()) << "the last row must end in CR LF";
  rows.pop_back();
  return rows;
}

TEST(JournalFile, RecordsComeBackAsTheyWereWritten) {
  ZoneOf zone("UTC0");
  cli::JournalRecord first = FullRecord();
  cli::JournalRecord second = FullRecord();
  // The second record drops both identities, the firmware name and the error, and gets a backup
  // name that is not UTF-8, so empty fields and the hex name are read back too.
  second.command = "backup";
  second.before.reset();
  second.after.reset();
  second.firmwareFile.clear();
  second.backupFile = std::string("/home/u/\xff\xfe-old.nstr");
  second.error.clear();
  second.result = "done";
  const auto entries = fw::ParseJournal(cli::JournalLine(first) + cli::JournalLine(second));
  ASSERT_EQ(entries.size(), 2u);
  const fw::JournalEntry& a = entries[0];
  EXPECT_FALSE(a.damaged);
  // Lines are counted from 1.
  EXPECT_EQ(a.line, 1);
  EXPECT_EQ(a.start, "2026-12-13T00:30:05.000+00:00");
  EXPECT_EQ(a.command, "service");
  EXPECT_EQ(a.station, "COM3");
  EXPECT_EQ(a.devicePath, "/dev/ttyUSB2");
  ASSERT_TRUE(a.before && a.after);
  EXPECT_EQ(a.before->type, 0x41);
  EXPECT_EQ(a.after->version, 0x1010);
  EXPECT_EQ(a.firmwareFile, "new \"quoted\"\nname.rom");
  EXPECT_EQ(a.firmwareSize, 65543u);
  EXPECT_EQ(a.firmwareSha256, std::string(64, 'a'));
  EXPECT_EQ(a.backupFile, "COM3-Настройки.nstr");
  EXPECT_EQ(a.result, "device-error");
  EXPECT_EQ(a.error, "RS232. Нет связи.");
  // `File()` gives the firmware name for `a`, and for `b`, whose firmware name is empty, the
  // backup name.
  EXPECT_EQ(a.File(), a.firmwareFile);
  const fw::JournalEntry& b = entries[1];
  EXPECT_EQ(b.line, 2);
  EXPECT_FALSE(b.before.has_value());
  // The name's bytes are rebuilt from "file_bytes", not from the U+FFFD text in "file".
  EXPECT_EQ(b.backupFile, second.backupFile) << "the name's own bytes, from its hex";
  EXPECT_EQ(b.File(), second.backupFile);
  EXPECT_EQ(fw::JournalIdentityText(a.before), "0x41/0x100A");
  // An identity prints as type/version in hex, and as an em dash when it is absent.
  EXPECT_EQ(fw::JournalIdentityText(b.before), "—");
}

TEST(JournalFile, DamagedLinesAreKeptAndTheRestIsRead) {
  const std::string good = cli::JournalLine(FullRecord());
  // Each case is either not one JSON object, has text after it, lacks "result", or holds a value
  // the reader refuses: a type of 300, "file_bytes" that is not hex, an unknown escape, or a
  // string that never ends.
  const std::string cases[] = {
      "{\"start\":\"2026",                               // cut short by a crash
      "not json at all",
      "[1,2,3]",                                         // JSON, but no record
      "{\"command\":\"backup\"}",                        // a record without its result
      "{\"command\":\"backup\",\"result\":\"done\"} x",  // text after it
      "{\"command\":\"backup\",\"result\":\"done\",\"device_before\":{\"type\":300,\"version\":1}}",
      "{\"command\":\"backup\",\"result\":\"done\",\"backup\":{\"file\":\"a\",\"file_bytes\":\"zz\"}}",
      "{\"command\":\"\\q\",\"result\":\"done\"}",       // an escape JSON does not have
      std::string("{\"command\":\"") + std::string(200, '[') ,
  };
  for (const std::string& bad : cases) {
    const auto entries = fw::ParseJournal(good + bad + "\n\n" + good);
    ASSERT_EQ(entries.size(), 3u) << bad;
    EXPECT_FALSE(entries[0].damaged) << bad;
    EXPECT_TRUE(entries[1].damaged) << bad;
    EXPECT_EQ(entries[1].raw, bad);
    EXPECT_EQ(entries[1].line, 2);
    EXPECT_FALSE(entries[2].damaged) << bad;
    EXPECT_EQ(entries[2].line, 4) << "the blank line still counts";
  }
}

TEST(JournalFile, EscapesOfJsonTextComeBackAsUtf8) {
  const auto entries = fw::ParseJournal(
      "{\"command\":\"a\\u0436\\ud83d\\ude00\\t\\\"/\\\\\",\"result\":\"done\",\"error\":\"\\ud800x\"}\r\n");
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_FALSE(entries[0].damaged);
  EXPECT_EQ(entries[0].command, "aж\xF0\x9F\x98\x80\t\"/\\");
  EXPECT_EQ(entries[0].error, "\xEF\xBF\xBDx") << "a lone surrogate is U+FFFD";
}

TEST(JournalReport, CsvQuotesWhatNeedsItAndKeepsNamesByteForByte) {
  ZoneOf zone("UTC0");
  cli::JournalRecord record = FullRecord();
  record.firmwareFile = "C:\\прошивки\\\"new\", v2\r\nfinal.rom";
  // Bytes \xC0\xAF are not UTF-8, so this name goes through its hex and must still come out byte
  // for byte.
  record.backupFile = std::string("/srv/\xc0\xaf-bad,name.nstr");
  record.error = "line one\nline two, \"quoted\"";
  const std::string journal = cli::JournalLine(record) + "garbage, \"line\"\n";
  const std::string csv = cli::JournalCsv(fw::ParseJournal(journal));
  const auto rows = ReadCsv(csv);
  ASSERT_EQ(rows.size(), 3u);
  // Every row, the damaged one included, has as many fields as the header.
  for (const auto& row : rows) EXPECT_EQ(row.size(), rows[0].size());
  EXPECT_EQ(rows[0][0], "line");
  // Columns used here: 0 line, 1 start, 3 command, 6 identity before, 8 firmware file, 9 its size,
  // 11 backup file, 13 result and 14 error.
  EXPECT_EQ(rows[0][13], "result");
  const auto& r = rows[1];
  EXPECT_EQ(r[1], "2026-12-13T00:30:05.000+00:00");
  EXPECT_EQ(r[3], "service");
  EXPECT_EQ(r[6], "0x41/0x100A");
  EXPECT_EQ(r[8], record.firmwareFile);
  EXPECT_EQ(r[9], "65543");
  EXPECT_EQ(r[11], record.backupFile) << "the bytes as they are";
  EXPECT_EQ(r[14], record.error);
  EXPECT_EQ(rows[2][0], "2");
  // A damaged line is a row with "damaged" as its result and its raw text in the error column.
  EXPECT_EQ(rows[2][13], "damaged");
  EXPECT_EQ(rows[2][14], "garbage, \"line\"");
  // The raw text's own quotes are doubled inside the quoted field.
  EXPECT_NE(csv.find("\"garbage, \"\"line\"\"\""), std::string::npos) << "quotes doubled inside quotes";
  EXPECT_NE(csv.find(",service,"), std::string::npos) << "a plain field is not quoted";
}

TEST(JournalReport, TableHasOneLinePerRecord) {
  ZoneOf zone("UTC0");
  cli::JournalRecord record = FullRecord();
  record.error = "two\nlines";
  const std::string table = cli::JournalTable(fw::ParseJournal(cli::JournalLine(record) + "{broken\n"));
  std::vector<std::string> lines;
  for (std::size_t from = 0; from < table.size();) {
    const std::size_t to = table.find('\n', from);
    lines.push_back(table.substr(from, to - from));
    from = to + 1;
  }
  ASSERT_EQ(lines.size(), 3u) << table;
  EXPECT_EQ(lines[0].rfind("Время", 0), 0u);
  EXPECT_NE(lines[1].find("2026-12-13 00:30:05"), std::string::npos);
  EXPECT_NE(lines[1].find("0x41/0x100A → 0x41/0x1010"), std::string::npos);
  // The newline in the error is shown as a space, so each record stays on one line.
  EXPECT_NE(lines[1].find("two lines"), std::string::npos);
  EXPECT_NE(lines[2].find("строка 2"), std::string::npos);
  EXPECT_NE(lines[2].find("повреждена"), std::string::npos);
  // The result column starts at one place on every line.
  const std::size_t at = lines[0].find("Итог");
  // Counts characters, not bytes: every byte that is not a UTF-8 continuation byte (10xxxxxx)
  // starts a character, so "Время", ten bytes long, is five columns wide.
  auto column = [](const std::string& line, std::size_t bytes) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < bytes; ++i)
      if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++n;
    return n;
  };
  // In characters, "device-error" starts at the same column as the header's "Итог".
  EXPECT_EQ(column(lines[1], lines[1].find("device-error")), column(lines[0], at));
}

// A guard, not a measurement (bench/ measures): a journal of 100 000 lines
// must be read in well under the second the window has to open it.
TEST(JournalFile, AHundredThousandLinesAreReadQuickly) {
  const std::string line = cli::JournalLine(FullRecord());
  std::string text;
  // Every copy has the same length, so one reservation holds the whole text.
  text.reserve(line.size() * 100000);
  for (int i = 0; i < 100000; ++i) text += line;
  const auto started = std::chrono::steady_clock::now();
  const auto entries = fw::ParseJournal(text);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(entries.size(), 100000u);
  EXPECT_FALSE(entries.back().damaged);
  // The check allows 5 seconds, and the measured time goes into the test report as the "seconds"
  // property.
  EXPECT_LT(seconds, 5.0) << "100 000 lines took " << seconds << " s";
  RecordProperty("seconds", std::to_string(seconds));
}

TEST(JournalReport, PrintsAFileOrSaysWhyNot) {
  fwtest::TempFolder folder;
  const std::string path = folder / "journal.jsonl";
  ASSERT_EQ(cli::AppendJournal(path, FullRecord()), 0);
  // Temporary files let the printed text be read back after `rewind`.
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  // With `true` the journal prints as CSV, whose header begins "line"; the table's header begins
  // "Время".
  EXPECT_EQ(cli::PrintJournal(path, true, out, err), cli::kExitDone);
  std::rewind(out);
  // The zeroed fifth byte ends the four bytes read as a C string.
  char head[5] = {};
  ASSERT_EQ(std::fread(head, 1, 4, out), 4u);
  EXPECT_EQ(std::string(head), "line");
  EXPECT_EQ(cli::PrintJournal(folder.Path(), false, out, err), cli::kExitFile) << "a folder is no journal";
  // A journal that does not exist yet prints as empty and counts as done.
  EXPECT_EQ(cli::PrintJournal(folder / "none.jsonl", false, out, err), cli::kExitDone) << "not made yet: empty";
  std::fclose(out);
  std::fclose(err);
}

}  // namespace
}  // namespace clitest

namespace clitest {
namespace {

cli::ParseResult ParseLine(const std::vector<std::string>& args) {
  // The program name comes first, as in a real argv; the pointers stay valid while `args` lives.
  std::vector<const char*> argv{"fwservice-cli"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  return cli::ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(JournalCommandLine, TheCommandItsFileAndCsv) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::string file;
    bool csv;
  };
  // Options may come before the command, `journal` takes at most one file, and `--port`, `--log`
  // and `--csv` are refused where they do not belong; with no file the file stays "".
  const Case cases[] = {
      {{"journal"}, true, "", false},
      {{"journal", "shop.jsonl"}, true, "shop.jsonl", false},
      {{"journal", "--csv"}, true, "", true},
      {{"--csv", "journal", "shop.jsonl"}, true, "shop.jsonl", true},
      {{"journal", "a.jsonl", "b.jsonl"}, false, "", false},
      {{"journal", "--port", "1"}, false, "", false},
      {{"journal", "--log", "x.jsonl"}, false, "", false},
      {{"backup", "--csv"}, false, "", false},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    const cli::ParseResult r = ParseLine(c.args);
    ASSERT_EQ(r.ok, c.ok) << line << r.error;
    // For a refused line only the refusal itself is checked.
    if (!c.ok) continue;
    EXPECT_EQ(r.options.command, cli::Command::Journal) << line;
    EXPECT_EQ(r.options.file, c.file) << line;
    EXPECT_EQ(r.options.csv, c.csv) << line;
  }
}

TEST(JournalCommandLine, LogDefaultIsTheUsersJournal) {
  fwtest::ScopedVariable data("XDG_DATA_HOME", "/srv/data-of-u");
  // With XDG_DATA_HOME set, the word "default" after `--log` maps to `DefaultJournalPath()`:
  // "journal.jsonl" in a folder named "fwservice".
  const cli::ParseResult r = ParseLine({"backup", "--log", "default"});
  ASSERT_TRUE(r.ok) << r.error;
  // The folder itself is the OS's (UserDataHome's tests): here the name in it.
  EXPECT_EQ(r.options.logPath, fw::DefaultJournalPath());
  EXPECT_EQ(platform::NameOf(r.options.logPath), "journal.jsonl");
  EXPECT_EQ(platform::NameOf(platform::FolderOf(r.options.logPath)), "fwservice");
  EXPECT_TRUE(r.options.logToUserJournal);
  // "./default" is a path, taken as written, not the user's journal.
  const cli::ParseResult named = ParseLine({"backup", "--log", "./default"});
  ASSERT_TRUE(named.ok) << named.error;
  EXPECT_EQ(named.options.logPath, "./default");
  EXPECT_FALSE(named.options.logToUserJournal);
  const cli::ParseResult none = ParseLine({"backup"});
  EXPECT_EQ(none.options.logPath, "") << "without --log nothing is appended";
}

}  // namespace
}  // namespace clitest
