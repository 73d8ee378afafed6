// The job journal: a record's JSON line read back field by field, times with
// their offset, SHA-256 against known values, and appends from several
// threads and processes at once staying whole lines.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/JobJournal.h"
#include "tests/support/TempFolder.h"

namespace clitest {
namespace {

using nlohmann::json;

// Runs with the process's zone set to a fixed one, put back afterwards.
class ZoneOf {
 public:
  explicit ZoneOf(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old, had_ = true;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneOf() {
    if (had_) ::setenv("TZ", saved_.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

std::chrono::system_clock::time_point At(std::time_t seconds, int millis) {
  return std::chrono::system_clock::from_time_t(seconds) + std::chrono::milliseconds(millis);
}

TEST(JobJournal, TimesCarryTheirOffset) {
  struct Case {
    const char* zone;
    const char* expected;
  };
  // 2026-12-13 00:30:05.042 UTC
  const std::time_t when = 1797121805;
  const Case cases[] = {
      {"UTC0", "2026-12-13T00:30:05.042+00:00"},
      {"XYZ-05:30", "2026-12-13T06:00:05.042+05:30"},
      {"ABC+03", "2026-12-12T21:30:05.042-03:00"},
  };
  for (const Case& c : cases) {
    ZoneOf zone(c.zone);
    EXPECT_EQ(cli::IsoTime(At(when, 42)), c.expected) << c.zone;
  }
}

TEST(JobJournal, Sha256OfKnownInputs) {
  EXPECT_EQ(cli::Sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(cli::Sha256Hex({'a', 'b', 'c'}), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  fwtest::TempFolder folder;
  const std::string path = folder.Path() + "/f.bin";
  std::ofstream(path, std::ios::binary) << "abc";
  EXPECT_EQ(cli::FileSha256Hex(path), cli::Sha256Hex({'a', 'b', 'c'}));
  EXPECT_EQ(cli::FileSha256Hex(folder.Path() + "/missing"), "");
}

cli::JournalRecord FullRecord() {
  cli::JournalRecord r;
  r.start = At(1797121805, 0);
  r.end = At(1797121865, 500);
  r.command = "service";
  r.station = "COM3";
  r.devicePath = "/dev/ttyUSB2";
  r.before = cli::DeviceIdentity{0x41, 0x100A};
  r.after = cli::DeviceIdentity{0x41, 0x1010};
  r.firmwareFile = "new \"quoted\"\nname.rom";
  r.firmwareSize = 65543;
  r.firmwareSha256 = std::string(64, 'a');
  r.backupFile = "COM3-Настройки.nstr";
  r.backupSha256 = std::string(64, 'b');
  r.steps = {{"backup", "done", 12.5}, {"flash", "device-error", 3.25}, {"restore", "not-run", 0}};
  r.result = "device-error";
  r.error = "RS232. Нет связи.";
  return r;
}

TEST(JobJournal, OneLineThatReadsBackAsTheRecord) {
  ZoneOf zone("UTC0");
  const std::string line = cli::JournalLine(FullRecord());
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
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
  EXPECT_EQ(j["firmware"]["size"], 65543);
  EXPECT_EQ(j["firmware"]["sha256"], std::string(64, 'a'));
  EXPECT_EQ(j["backup"]["file"], "COM3-Настройки.nstr");
  EXPECT_EQ(j["backup"]["sha256"], std::string(64, 'b'));
  ASSERT_EQ(j["steps"].size(), 3u);
  EXPECT_EQ(j["steps"][1], (json{{"step", "flash"}, {"outcome", "device-error"}, {"seconds", 3.25}}));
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
  for (const char* key : {"device_path", "device_before", "device_after", "firmware", "backup", "error"})
    EXPECT_TRUE(j[key].is_null()) << key;
  EXPECT_TRUE(j["steps"].is_array());
}

TEST(JobJournal, NamesThatAreNotUtf8StillMakeALine) {
  cli::JournalRecord r = FullRecord();
  r.backupFile = "bad\xFF\xFE.nstr";
  const json j = json::parse(cli::JournalLine(r));
  EXPECT_EQ(j["backup"]["file"].get<std::string>().rfind("bad", 0), 0u);
}

TEST(JobJournal, AppendsFromThreadsAndProcessesStayWholeLines) {
  fwtest::TempFolder folder;
  const std::string path = folder.Path() + "/journal.jsonl";
  constexpr int kProcesses = 3, kThreads = 4, kRecords = 50;
  auto writeMany = [&](int process) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int k = 0; k < kRecords; ++k) {
          cli::JournalRecord r = FullRecord();
          // Long enough that a torn write would show.
          r.error = std::string(3000, 'x') + std::to_string(process) + "/" + std::to_string(t) + "/" + std::to_string(k);
          EXPECT_EQ(cli::AppendJournal(path, r), 0);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  };
  std::vector<pid_t> children;
  for (int p = 1; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      writeMany(p);
      ::_exit(0);
    }
    children.push_back(pid);
  }
  writeMany(0);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::ifstream in(path);
  std::string line;
  std::set<std::string> seen;
  while (std::getline(in, line)) {
    const json j = json::parse(line);  // throws (and fails) on a torn line
    seen.insert(j["error"].get<std::string>().substr(3000));
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kProcesses * kThreads * kRecords));
}

}  // namespace
}  // namespace clitest
