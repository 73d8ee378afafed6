#pragma once
// The job journal's tests: a record with every field set, and many writers
// appending at once, each record long enough that a torn write would show.
#include <atomic>
#include <chrono>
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

inline std::chrono::system_clock::time_point At(std::time_t seconds, int millis) {
  return std::chrono::system_clock::from_time_t(seconds) + std::chrono::milliseconds(millis);
}

inline cli::JournalRecord FullRecord() {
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

constexpr int kWriterThreads = 4, kRecordsPerThread = 50;

// Appends kWriterThreads * kRecordsPerThread copies of record from as many
// threads, each told apart by writer (a process's number), thread and count.
// Returns how many appends failed.
inline int WriteManyRecords(const std::string& path, int writer, const cli::JournalRecord& record) {
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kWriterThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < kRecordsPerThread; ++k) {
        cli::JournalRecord r = record;
        r.error = std::string(3000, 'x') + std::to_string(writer) + "/" + std::to_string(t) + "/" + std::to_string(k);
        if (cli::AppendJournal(path, r) != 0) ++failed;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  return failed.load();
}

// How many different records of WriteManyRecords the file holds; a torn
// line fails the test.
inline std::size_t WholeRecordsIn(const std::string& path) {
  std::ifstream in(fwtest::FsPath(path));
  std::string line;
  std::set<std::string> seen;
  while (std::getline(in, line)) {
    const nlohmann::json j = nlohmann::json::parse(line);  // throws (and fails) on a torn line
    seen.insert(j["error"].get<std::string>().substr(3000));
  }
  return seen.size();
}

}  // namespace clitest
