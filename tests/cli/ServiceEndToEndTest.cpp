// `fwservice-cli service`, the built executable, against simulators on
// pseudo-terminals: one station and four at once ending with the new
// firmware and each device's own settings back and verified, the journal and
// trace files read back against the files and the devices, and the failures:
// a download or a restore that fails, a device that never answers while the
// others finish, a file or a device refused before anything is written,
// Ctrl+C.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/JobJournal.h"
#include "core/SettingsFile.h"
#include "sim/Simulator.h"
#include "tests/cli/CliProcess.h"
#include "tests/cli/CliTestFiles.h"
#include "tests/support/FrameHex.h"

namespace clitest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The executable under test and the demo ROM that every `service` run here flashes; ExpectServiced
// reads the same ROM to check the device's pages.
const std::string kCli = FWS_CLI_EXE;
const std::string kDemoRom = FWS_DEMO_ROM;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Counts frames longer than 4 bytes whose byte at index 4 equals command; shorter frames are
// skipped, and each match adds the bool's 1.
int CountCommand(const std::vector<sim::Frame>& requests, uint8_t command) {
  int n = 0;
  for (const sim::Frame& f : requests) n += f.size() > 4 && f[4] == command;
  return n;
}

// Parses each line of the file as one JSON value, so a malformed line throws and fails the test; a
// file that cannot be opened yields no lines.
std::vector<json> JournalLines(const std::string& path) {
  std::vector<json> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  return lines;
}

// The trace's lines of one station and one kind, bytes only, in order.
std::vector<std::string> TraceFrames(const std::string& path, const std::string& station, const std::string& kind) {
  std::vector<std::string> frames;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string ms, unit, who, what;
    fields >> ms >> unit >> who >> what;
    if (who != station || what != kind) continue;
    std::string rest;
    std::getline(fields, rest);
    // Drops the spaces left after the kind field so the text starts at the first byte.
    rest = rest.substr(rest.find_first_not_of(' '));
    // Cuts the suffix that begins " (first byte at ", so what is left compares equal to
    // fwtest::FrameHex of the same frame; a line without it is kept whole.
    frames.push_back(rest.substr(0, rest.find(" (first byte at ")));
  }
  return frames;
}

// Keeps each started simulator together with its starting settings image, both in start order, so
// index i in MemoryOf and ExpectServiced names the i-th StartDevice call.
class ServiceEndToEnd : public ::testing::Test {
 protected:
  static sim::Options DeviceOptions() {
    sim::Options options;
    // The trace test expects one "echo" line for each request, which rests on the simulator
    // echoing what it hears.
    options.echo = true;
    options.powerCyclePolls = 2;  // the operator's power cycle before each step
    return options;
  }

  sim::Simulator& StartDevice(sim::Options options, uint8_t seed) {
    // The seed makes each device's settings differ, so a backup restored to the wrong station
    // shows; memories_ keeps this starting image for later comparison.
    memories_.push_back(sim::MakeSettingsMemory(3, {40, 100, 7, 64}, seed));
    // Held by unique_ptr so the references StartDevice returns stay valid when devices_ grows and
    // reallocates.
    devices_.push_back(std::make_unique<sim::Simulator>(options));
    devices_.back()->SetSettingsMemory(memories_.back());
    devices_.back()->Start();
    return *devices_.back();
  }
  // Uses at(), so asking for a device that was never started throws instead of reading past the
  // end.
  const std::array<uint8_t, 4096>& MemoryOf(std::size_t device) const { return memories_.at(device); }

  // The backup folder "saved" is relative to the run's working folder, so tests that use it create
  // it first; a device's --port pair is added for each, and `more` goes last.
  std::vector<std::string> Args(const std::vector<sim::Simulator*>& devices, std::vector<std::string> more) {
    std::vector<std::string> args{"service", kDemoRom, "--backup-dir", "saved", "--log", "journal.jsonl",
                                  "--trace", "trace.txt", "--timeout", "10"};
    for (sim::Simulator* device : devices) args.insert(args.end(), {"--port", device->PortPath()});
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  // Each device got the demo firmware, its own settings back, and a journal
  // line whose checksums match the files.
  void ExpectServiced(sim::Simulator& device, std::size_t index, const json& line) {
    // Tags every failure below with the port, which tells the stations apart in the multi-station
    // tests.
    SCOPED_TRACE(device.PortPath());
    const Bytes rom = ReadFileBytes(kDemoRom);
    const auto program = device.ProgramMemory();
    // The demo firmware is expected as 16 pages of 1024 bytes starting at 0x4000; page 3, for
    // example, sits at 0x4C00 and must equal ROM bytes 3072 to 4095.
    ASSERT_EQ(program.size(), 16u);
    for (uint32_t p = 0; p < 16; ++p) {
      const auto page = program.find(0x4000 + p * 1024);
      ASSERT_NE(page, program.end()) << p;
      EXPECT_TRUE(std::equal(page->second.begin(), page->second.end(), rom.begin() + p * 1024)) << p;
    }
    // Command 7 is what the test treats as storing a record back; at least one must have been
    // sent.
    EXPECT_GT(CountCommand(device.Requests(), 7), 0) << "the records were stored back";
    const std::array<uint8_t, 4096> after = device.SettingsMemory();
    // Only bytes from offset 32 on are compared with the starting image; the first 32 are left
    // out.
    EXPECT_TRUE(std::equal(after.begin() + 32, after.end(), MemoryOf(index).begin() + 32));

    EXPECT_EQ(line["station"], device.PortPath());
    EXPECT_EQ(line["result"], "done");
    EXPECT_TRUE(line["error"].is_null());
    EXPECT_EQ(line["firmware"]["sha256"], cli::Sha256Hex(rom));
    EXPECT_EQ(line["firmware"]["size"], rom.size());
    // The journal's backup path is relative to the run's working folder, so it is joined to folder
    // before reading.
    const std::string backup = line["backup"]["file"];
    const Bytes saved = ReadFileBytes(folder / backup);
    EXPECT_EQ(line["backup"]["sha256"], cli::Sha256Hex(saved));
    fw::SettingsFileContent content;
    ASSERT_TRUE(fw::ParseSettingsFile(saved, content));
    // The backup's image must match this device's own starting memory, not another station's.
    EXPECT_EQ(content.image, ImageOf(MemoryOf(index))) << "its own device's settings";
    // The simulator reports the same identity before and after, so both journal fields must carry
    // it.
    EXPECT_EQ(line["device_before"], (json{{"type", 1}, {"version", 0x4100}}));
    EXPECT_EQ(line["device_after"], (json{{"type", 1}, {"version", 0x4100}}));
    ASSERT_EQ(line["steps"].size(), 3u);
    // Three steps, each done: in the journal these are backup, flash and restore.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(line["steps"][k]["outcome"], "done") << k;
  }

  // Public so the tests can build paths under it; it is also the working folder passed to every
  // run.
  TempFolder folder;

 private:
  std::vector<std::array<uint8_t, 4096>> memories_;
  std::vector<std::unique_ptr<sim::Simulator>> devices_;
};

TEST_F(ServiceEndToEnd, OneStationBacksUpFlashesRestoresAndVerifies) {
  sim::Simulator& device = StartDevice(DeviceOptions(), 1);
  // Args points --backup-dir at "saved", so the folder must exist before the run.
  fs::create_directory(folder / "saved");

  const CliResult result = RunCli(kCli, Args({&device}, {}), folder.Path(), 60000);

  // A run that did not exit on its own makes every later check meaningless, hence ASSERT.
  ASSERT_TRUE(result.exited) << result.err;
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  const std::vector<json> journal = JournalLines(folder / "journal.jsonl");
  ASSERT_EQ(journal.size(), 1u);
  ExpectServiced(device, 0, journal[0]);
  // The backup file lands inside the folder given by --backup-dir.
  EXPECT_EQ(fs::path(journal[0]["backup"]["file"].get<std::string>()).parent_path(), "saved");
  EXPECT_TRUE(Contains(result.out, "Проверка: записанные настройки совпадают.\n"));
  EXPECT_TRUE(Contains(result.out, "Итог: готово, МК 0x01/0x4100 -> 0x01/0x4100"));

  // The trace shows every frame of the job: each request the device heard,
  // in order, and as many echoes and replies.
  const std::vector<std::string> requests = TraceFrames(folder / "trace.txt", device.PortPath(), "request");
  // The simulator's own list of received frames, in order, is what the trace's request and echo
  // lines must reproduce exactly.
  std::vector<std::string> heard;
  for (const sim::Frame& frame : device.Requests()) heard.push_back(fwtest::FrameHex(frame));
  EXPECT_EQ(requests, heard);
  EXPECT_EQ(TraceFrames(folder / "trace.txt", device.PortPath(), "echo"), heard);
  // A clean run: each request has its reply, or (the silent polls of the
  // power cycles) a time-out; nothing garbled.
  const std::size_t replies = TraceFrames(folder / "trace.txt", device.PortPath(), "reply").size();
  std::size_t silences = 0;
  for (const std::string& text : TraceFrames(folder / "trace.txt", device.PortPath(), "timeout"))
    silences += text.rfind("(echo)", 0) != 0;
  EXPECT_GT(silences, 0u);
  // Every request heard is matched by exactly one reply or one silent poll, e.g. 200 requests with
  // 190 replies needs 10 silences.
  EXPECT_EQ(replies + silences, heard.size());
  EXPECT_TRUE(TraceFrames(folder / "trace.txt", device.PortPath(), "garbage").empty());
}

TEST_F(ServiceEndToEnd, FourStationsAtOnceEachKeepTheirOwnSettings) {
  std::vector<sim::Simulator*> devices;
  // Four distinct seeds give four distinct settings images, so a swap between stations would fail
  // ExpectServiced.
  for (uint8_t seed : {3, 50, 101, 200}) devices.push_back(&StartDevice(DeviceOptions(), seed));
  fs::create_directory(folder / "saved");

  // A longer limit than the single-station run, for four jobs.
  const CliResult result = RunCli(kCli, Args(devices, {}), folder.Path(), 120000);

  ASSERT_TRUE(result.exited) << result.err;
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  const std::vector<json> journal = JournalLines(folder / "journal.jsonl");
  ASSERT_EQ(journal.size(), 4u);
  std::map<std::string, json> byStation;
  // Stations finish in any order, so lines are keyed by station; with 4 lines and each of the 4
  // ports found below, no station can appear twice.
  for (const json& line : journal) byStation[line["station"]] = line;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    ASSERT_EQ(byStation.count(devices[i]->PortPath()), 1u);
    ExpectServiced(*devices[i], i, byStation[devices[i]->PortPath()]);
    // Plain lines, each prefixed with its station.
    EXPECT_TRUE(Contains(result.out, devices[i]->PortPath() + ": Проверка: записанные настройки совпадают.\n"));
    // The summary line puts two spaces before the station name.
    EXPECT_TRUE(Contains(result.out, "  " + devices[i]->PortPath() + ": готово"));
  }
}

TEST_F(ServiceEndToEnd, FailedDownloadNamesTheKeptSettingsFile) {
  sim::Options options = DeviceOptions();
  // The fault stops the device replying during the download, after the backup has been made.
  options.faults.push_back(sim::ParseFault("noreply:cmd=20:at=3:count=0"));
  sim::Simulator& device = StartDevice(options, 9);

  // The later "--backup-dir ." makes the backup land directly in the working folder, which is why
  // "saved" is not created here.
  const CliResult result = RunCli(kCli, Args({&device}, {"--backup-dir", "."}), folder.Path(), 60000);

  ASSERT_TRUE(result.exited);
  // Status 4 is what a device error during the job ends with.
  EXPECT_EQ(result.status, 4) << result.err;
  const std::vector<json> journal = JournalLines(folder / "journal.jsonl");
  ASSERT_EQ(journal.size(), 1u);
  const std::string backup = journal[0]["backup"]["file"];
  // The error text names the kept backup and the exact restore command, port included, for running
  // later.
  EXPECT_TRUE(Contains(result.err, "Настройки МК сохранены в файле " + backup +
                                       ". Восстановить их позже: fwservice-cli restore " + backup + " --port " +
                                       device.PortPath() + "\n"));
  const Bytes saved = ReadFileBytes(folder / backup);
  fw::SettingsFileContent content;
  ASSERT_TRUE(fw::ParseSettingsFile(saved, content));
  EXPECT_EQ(content.image, ImageOf(MemoryOf(0)));
  EXPECT_EQ(journal[0]["backup"]["sha256"], cli::Sha256Hex(saved));
  EXPECT_EQ(journal[0]["result"], "device-error");
  EXPECT_FALSE(journal[0]["error"].is_null());
  // Only two steps are journalled: the restore never started.
  ASSERT_EQ(journal[0]["steps"].size(), 2u);
  EXPECT_EQ(journal[0]["steps"][0]["outcome"], "done");
  EXPECT_EQ(journal[0]["steps"][1]["outcome"], "device-error");
  EXPECT_EQ(CountCommand(device.Requests(), 7), 0) << "no restore after a failed download";
}

TEST_F(ServiceEndToEnd, FailedRestoreFailsTheJobAndNamesTheFile) {
  sim::Options options = DeviceOptions();
  // Command 12 opens a record: only restore sends it.
  options.faults.push_back(sim::ParseFault("noreply:cmd=12:count=0"));
  sim::Simulator& device = StartDevice(options, 9);

  // The backup goes to the working folder, as in the failed-download test.
  const CliResult result = RunCli(kCli, Args({&device}, {"--backup-dir", "."}), folder.Path(), 60000);

  ASSERT_TRUE(result.exited);
  // Any non-zero status will do; only the failure itself is checked.
  EXPECT_NE(result.status, 0);
  const std::vector<json> journal = JournalLines(folder / "journal.jsonl");
  ASSERT_EQ(journal.size(), 1u);
  const std::string backup = journal[0]["backup"]["file"];
  EXPECT_TRUE(Contains(result.err, "Настройки МК сохранены в файле " + backup + "."));
  ASSERT_EQ(journal[0]["steps"].size(), 3u);
  EXPECT_EQ(journal[0]["steps"][1]["outcome"], "done");
  EXPECT_NE(journal[0]["steps"][2]["outcome"], "done");
  // The download had finished: all 16 firmware pages are present.
  EXPECT_EQ(device.ProgramMemory().size(), 16u);
}

// The records a restore sends (each but its last 4 bytes, which the device
// keeps) hold the same bytes in both memories.
bool SameRecords(const std::array<uint8_t, 4096>& a, const std::array<uint8_t, 4096>& b) {
  // a[32] holds the record count, and record k's address and length are read at 32+4k and 32+4k+2,
  // e.g. k=1 reads at 36 and 38.
  const int count = a[32];
  for (int k = 1; k <= count; ++k) {
    const std::size_t address = WordAt(&a[32 + 4 * k]), length = WordAt(&a[32 + 4 * k + 2]);
    // Each record is compared without its last 4 bytes.
    if (!std::equal(a.begin() + address, a.begin() + address + length - 4, b.begin() + address)) return false;
  }
  // With no records the answer is false, so an empty table never counts as a match.
  return count > 0;
}

// The cable pulled at the first restore request leaves the device with the
// new firmware and its reset settings; the next run on the station finishes
// the job from the first backup instead of saving the reset settings, unless
// that backup is gone or damaged (then it says why and starts anew) or the
// operator asks for a new job.
enum class Between { Nothing, RemoveBackup, DamageBackup };
// One scenario of a stopped job: what is done to its backup between the two runs, extra options
// for the second run, whether it must resume, and the text expected otherwise.
struct StoppedJobCase {
  const char* name;
  Between between;
  std::vector<std::string> more;
  bool resumed;
  const char* why;  // on the error stream when not resumed on its own
};

// Reuses the fixture's devices and checks, one instance per StoppedJobCase.
class StoppedJob : public ServiceEndToEnd, public ::testing::WithParamInterface<StoppedJobCase> {};

TEST_P(StoppedJob, IsFinishedFromItsBackupOnlyWhenThatIsWhole) {
  const StoppedJobCase& c = GetParam();
  fs::create_directory(folder / "saved");
  sim::Options options = DeviceOptions();
  // The hang-up comes at the first command 12, that is, the restore's first request, after the
  // download has finished.
  options.faults.push_back(sim::ParseFault("hangup:cmd=12:count=1"));
  options.linkPath = folder / "device";  // the same station after the hang-up
  sim::Simulator& device = StartDevice(options, 60);
  // The run's port is the link path, so the second run reaches the same simulator; no trace is
  // asked for here.
  std::vector<std::string> args{"service", kDemoRom, "--backup-dir", "saved", "--log", "journal.jsonl",
                                "--timeout", "10", "--port", options.linkPath};
  args.insert(args.end(), c.more.begin(), c.more.end());

  const CliResult first = RunCli(kCli, args, folder.Path(), 60000);
  ASSERT_TRUE(first.exited);
  // The first run must fail, or there is no stopped job to resume.
  ASSERT_NE(first.status, 0) << first.out << first.err;
  std::vector<json> journal = JournalLines(folder / "journal.jsonl");
  ASSERT_EQ(journal.size(), 1u);
  ASSERT_EQ(journal[0]["steps"].size(), 3u);
  ASSERT_EQ(journal[0]["steps"][1]["outcome"], "done") << "stopped after its download";
  ASSERT_NE(journal[0]["steps"][2]["outcome"], "done");
  const std::string backup = journal[0]["backup"]["file"];
  // BackupGone removes the file the stopped job's journal line names.
  if (c.between == Between::RemoveBackup) fs::remove(folder / backup);
  if (c.between == Between::DamageBackup) {
    Bytes bytes = ReadFileBytes(folder / backup);
    // XOR with 0x5A always changes the middle byte, so the file's checksum no longer matches the
    // journal's.
    bytes[bytes.size() / 2] ^= 0x5A;
    WriteFileBytes(folder / backup, bytes);
  }
  // The new firmware started with its own settings.
  const std::array<uint8_t, 4096> reset = sim::MakeSettingsMemory(3, {40, 100, 7, 64}, 250);
  ASSERT_FALSE(SameRecords(reset, MemoryOf(0)));
  device.SetSettingsMemory(reset);

  const CliResult second = RunCli(kCli, args, folder.Path(), 60000);
  ASSERT_TRUE(second.exited);
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  journal = JournalLines(folder / "journal.jsonl");
  // The second run appends its own line after the stopped job's.
  ASSERT_EQ(journal.size(), 2u);
  const json& again = journal[1];
  EXPECT_EQ(again["result"], "done");
  if (c.resumed) {
    EXPECT_TRUE(Contains(second.out, "Восстановление из " + backup + ": обслуживание было прервано\n")) << second.out;
    EXPECT_TRUE(SameRecords(device.SettingsMemory(), MemoryOf(0))) << "the first backup's settings";
    // The resumed job points back at the stopped one by its start time and backup file.
    EXPECT_EQ(again["resumes"], (json{{"start", journal[0]["start"]}, {"backup", {{"file", backup}}}}));
    EXPECT_EQ(again["backup"], journal[0]["backup"]);
    ASSERT_EQ(again["steps"].size(), 1u);
    EXPECT_EQ(again["steps"][0]["step"], "restore");
    EXPECT_EQ(again["device_after"], (json{{"type", 1}, {"version", 0x4100}}));
    // Exactly one file in "saved": a resumed job makes no new backup.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "saved"), fs::directory_iterator()), 1)
        << "no second backup";
  } else {
    // For Fresh, why is empty, and any text contains the empty string, so the next check passes on
    // any error output.
    EXPECT_FALSE(Contains(second.out, "обслуживание было прервано")) << second.out;
    EXPECT_TRUE(Contains(second.err, c.why)) << second.err;
    EXPECT_FALSE(again.contains("resumes"));
    ASSERT_EQ(again["steps"].size(), 3u) << "a whole new job";
    EXPECT_NE(again["backup"]["file"], backup);
    // A new job backs up and restores the reset settings it found, not those of the earlier file.
    EXPECT_TRUE(SameRecords(device.SettingsMemory(), reset)) << "the device's own settings, not the file's";
  }
}

// The lambda names each instance after the case's name field, e.g. BackupDamaged.
INSTANTIATE_TEST_SUITE_P(
    ServiceEndToEnd, StoppedJob,
    ::testing::Values(StoppedJobCase{"Resumed", Between::Nothing, {}, true, ""},
                      StoppedJobCase{"BackupGone", Between::RemoveBackup, {}, false,
                                     "больше нет. Начинается новое обслуживание."},
                      StoppedJobCase{"BackupDamaged", Between::DamageBackup, {}, false, "другая контрольная сумма"},
                      StoppedJobCase{"Fresh", Between::Nothing, {"--fresh"}, false, ""}),
    [](const ::testing::TestParamInfo<StoppedJobCase>& info) { return std::string(info.param.name); });

// Another device on the cable of a stopped job (it gives another type) is
// not given that job's settings: nothing is written from the earlier backup,
// and the run goes on as a new job, here refused for the firmware.
TEST_F(ServiceEndToEnd, AnotherDeviceOnAStoppedStationIsNotGivenTheEarlierSettings) {
  fs::create_directory(folder / "saved");
  sim::Options options = DeviceOptions();
  options.faults.push_back(sim::ParseFault("hangup:cmd=12:count=1"));
  options.linkPath = folder / "device";
  // Seed 80 gives the first device the settings the stopped job backs up.
  sim::Simulator& first = StartDevice(options, 80);
  const std::vector<std::string> args{"service", kDemoRom, "--backup-dir", "saved", "--log", "journal.jsonl",
                                      "--timeout", "10", "--port", options.linkPath};
  const CliResult stopped = RunCli(kCli, args, folder.Path(), 60000);
  ASSERT_TRUE(stopped.exited);
  ASSERT_NE(stopped.status, 0);
  // Stopping the first simulator frees the link path for the second device.
  first.Stop();

  sim::Options other = DeviceOptions();
  // Type 0x02 differs from the firmware's 0x01, so the identity check tells the devices apart and
  // refuses the firmware.
  other.typeByte = 0x02;
  other.linkPath = options.linkPath;
  sim::Simulator& second = StartDevice(other, 81);
  const CliResult result = RunCli(kCli, args, folder.Path(), 60000);

  ASSERT_TRUE(result.exited);
  // Status 3 is the refusal status, as in RefusalsComeBeforeAnythingIsWritten.
  EXPECT_EQ(result.status, 3) << result.out << result.err;
  EXPECT_TRUE(Contains(result.err, "МК сообщает тип 0x02 и версию 0x4100, а прошивка — 0x01 и 0x4100.")) << result.err;
  EXPECT_TRUE(Contains(result.err, "не записаны: это не МК с прерванным обслуживанием. Начинается новое обслуживание."));
  EXPECT_EQ(CountCommand(second.Requests(), 7), 0) << "no record written from the earlier backup";
  // 127 command-5 requests are what a new job's backup sends, the same count as in the refusal
  // test.
  EXPECT_EQ(CountCommand(second.Requests(), 5), 127) << "its own settings saved, as a new job does";
  const std::vector<json> journal = JournalLines(folder / "journal.jsonl");
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_FALSE(journal[1].contains("resumes"));
  EXPECT_EQ(journal[1]["result"], "refused");
  // The new job keeps its own backup file instead of reusing the stopped job's.
  EXPECT_NE(journal[1]["backup"]["file"], journal[0]["backup"]["file"]);
}

TEST_F(ServiceEndToEnd, ASilentDeviceTimesOutWhileTheOthersFinish) {
  sim::Simulator& good1 = StartDevice(DeviceOptions(), 11);
  sim::Options silent = DeviceOptions();
  silent.waitForPowerOn = true;  // never switched on
  sim::Simulator& dead = StartDevice(silent, 12);
  sim::Simulator& good2 = StartDevice(DeviceOptions(), 13);
  fs::create_directory(folder / "saved");

  // The later "--timeout 3" is the one used: the expected message below says 3 s.
  std::vector<std::string> args = Args({&good1, &dead, &good2}, {"--timeout", "3"});
  const CliResult result = RunCli(kCli, args, folder.Path(), 120000);

  ASSERT_TRUE(result.exited);
  // Status 7 is expected when one station times out and the others finish.
  EXPECT_EQ(result.status, 7) << result.out << result.err;
  EXPECT_TRUE(Contains(result.err, dead.PortPath() + ": Загрузчик не ответил за 3 с.\n"));
  EXPECT_TRUE(Contains(result.out, "  " + dead.PortPath() + ": ошибка (timeout)"));
  const std::vector<json> journal = JournalLines(folder / "journal.jsonl");
  ASSERT_EQ(journal.size(), 3u);
  std::map<std::string, json> byStation;
  for (const json& line : journal) byStation[line["station"]] = line;
  // Indices follow start order: good1 is 0, the silent device 1, good2 is 2.
  ExpectServiced(good1, 0, byStation[good1.PortPath()]);
  ExpectServiced(good2, 2, byStation[good2.PortPath()]);
  EXPECT_EQ(byStation[dead.PortPath()]["result"], "timeout");
  // No backup field for a device never read.
  EXPECT_TRUE(byStation[dead.PortPath()]["backup"].is_null()) << "no file for a device never read";
}

TEST_F(ServiceEndToEnd, CtrlCStopsEveryStationAndSaysWhichFinished) {
  sim::Options silent = DeviceOptions();
  // Both devices stay silent, so each job waits at its power-cycle prompt until cancelled.
  silent.waitForPowerOn = true;
  sim::Simulator& first = StartDevice(silent, 21);
  sim::Simulator& second = StartDevice(silent, 22);
  std::vector<std::string> args{"service", kDemoRom, "--log", "journal.jsonl",
                                "--port", first.PortPath(), "--port", second.PortPath()};

  // Runs the executable in the background so the test can wait for output and then send a signal.
  CliProcess process(kCli, args, folder.Path());
  // Both prompts must appear before SIGINT, so both stations are known to have started when it
  // arrives.
  ASSERT_TRUE(process.WaitForOutput(second.PortPath() + ": Переподключите питание МК", 10000));
  ASSERT_TRUE(process.WaitForOutput(first.PortPath() + ": Переподключите питание МК", 10000));
  process.Signal(SIGINT);
  const CliResult result = process.Finish(20000);

  ASSERT_TRUE(result.exited);
  // Status 5 is what a cancelled run ends with.
  EXPECT_EQ(result.status, 5);
  for (sim::Simulator* device : {&first, &second}) {
    EXPECT_TRUE(Contains(result.err, device->PortPath() + ": Прервано.\n"));
    EXPECT_TRUE(Contains(result.out, "  " + device->PortPath() + ": ошибка (cancelled)"));
    // No command-5 read reached either device, since neither was ever switched on.
    EXPECT_EQ(CountCommand(device->Requests(), 5), 0);
  }
  // Each cancelled station still writes its journal line.
  EXPECT_EQ(JournalLines(folder / "journal.jsonl").size(), 2u);
}

TEST_F(ServiceEndToEnd, RefusalsComeBeforeAnythingIsWritten) {
  // A firmware file the program does not accept: refused before the first
  // power cycle, the device never polled.
  sim::Simulator& device = StartDevice(DeviceOptions(), 31);
  // A firmware of version 0x1234 must be refused before any power cycle, so the device hears
  // nothing.
  WriteFileBytes(folder / "old.rom", MakeFirmware(2048, 0x01, 0x1234, 0x4000));
  CliResult result = RunCli(kCli, {"service", "old.rom", "--port", device.PortPath(), "--timeout", "10"}, folder.Path());
  // Refused runs end with status 3, the same as for a wrong device type.
  EXPECT_EQ(result.status, 3) << result.err;
  EXPECT_TRUE(device.Requests().empty());

  // A device of another type: its backup is made, then the job stops before
  // the download's power cycle with the download's own text.
  sim::Options other = DeviceOptions();
  other.typeByte = 0x02;
  sim::Simulator& wrongType = StartDevice(other, 32);
  result = RunCli(kCli, {"service", kDemoRom, "--port", wrongType.PortPath(), "--timeout", "10"}, folder.Path());
  EXPECT_EQ(result.status, 3) << result.err;
  EXPECT_TRUE(Contains(result.err, "Тип МК не совпадает с версией ПО."));
  // Neither command 10 nor command 20 may be sent: the job stops before the download begins.
  EXPECT_EQ(CountCommand(wrongType.Requests(), 10), 0);
  EXPECT_EQ(CountCommand(wrongType.Requests(), 20), 0);
  // The backup's 127 command-5 requests come first, so the settings are saved even though the job
  // is refused.
  EXPECT_EQ(CountCommand(wrongType.Requests(), 5), 127) << "the settings were saved first";
}

}  // namespace
}  // namespace clitest
