// fwservice-cli, the built executable, against its surroundings: ports it was
// not given, a terminal that goes away, journal and trace files that are not
// plain files, files named twice, odd file names and terminals.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "sim/Simulator.h"
#include "tests/cli/CliProcess.h"
#include "tests/cli/CliTestFiles.h"
#include "tests/cli/TerminalProcess.h"
#include "tests/cli/ChildProcess.h"
#include "tests/support/ScopedVariable.h"

namespace clitest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kCli = FWS_CLI_EXE;
const std::string kDemoRom = FWS_DEMO_ROM;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

std::string TextOf(const std::string& path) {
  const Bytes bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

std::vector<json> JournalLines(const std::string& path) {
  std::vector<json> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  return lines;
}

int CountCommand(const std::vector<sim::Frame>& requests, uint8_t command) {
  int n = 0;
  for (const sim::Frame& r : requests)
    if (r.size() > 4 && r[4] == command) ++n;
  return n;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + " ";
  return text;
}

class Surroundings : public ::testing::Test {
 protected:
  sim::Simulator& StartDevice(sim::Options options) {
    devices_.push_back(std::make_unique<sim::Simulator>(options));
    sim::Simulator& device = *devices_.back();
    device.SetSettingsMemory(sim::MakeSettingsMemory(1, {40, 70, 36, 128, 300, 64}));
    device.Start();
    return device;
  }

  static sim::Options Answering() {
    sim::Options options;
    options.echo = true;
    return options;
  }

  // A copy of the tool beside the program's store, so that the store's port
  // map and stored port apply to it.
  std::string ToolWithStore(const std::string& store) {
    fs::create_directories(folder / "bin");
    const std::string exe = folder / "bin/fwservice-cli";
    if (!fs::exists(exe)) fs::copy_file(kCli, exe);
    WriteText(folder / "bin/fwservice.ini", store);
    return exe;
  }

  TempFolder folder;

 private:
  std::vector<std::unique_ptr<sim::Simulator>> devices_;
};

// COM1 is the stored port and belongs to another program's device: a run on
// another port, by number or by path, neither opens it nor changes its line,
// and a tool on COM1 never finds it taken by one on COM2.
TEST_F(Surroundings, ACommandOnAnotherPortLeavesTheStoredPortAlone) {
  sim::Options watched = Answering();
  watched.watchLine = true;
  sim::Simulator& com1 = StartDevice(watched);
  sim::Simulator& device = StartDevice(Answering());
  const std::string exe = ToolWithStore("[RS232]\r\nPort=1\r\n[Ports]\r\nCOM1=" + com1.PortPath() +
                                        "\r\nCOM2=" + device.PortPath() + "\r\n");
  // One page: the runs are about the ports, not the download.
  WriteFileBytes(folder / "demo.rom", MakeFirmware(1024, 0x01, 0x4100, 0x4000));
  const std::vector<std::vector<std::string>> runs{
      {"info", "--port", "2"},
      {"info", "--port", device.PortPath()},
      {"backup", "--port", "2", "--out", "saved.nstr"},
      {"flash", "demo.rom", "--port", device.PortPath()},
      {"restore", "saved.nstr", "--verify", "--port", "2"},
      {"service", "demo.rom", "--port", "COM2"},
  };
  for (std::vector<std::string> args : runs) {
    args.insert(args.end(), {"--timeout", "10"});
    const CliResult result = RunCli(exe, args, folder.Path());
    EXPECT_EQ(result.status, 0) << args[0] << ": " << result.err;
    EXPECT_EQ(Joined(com1.LineEvents()), "") << args[0];
  }

  // The watch sees a run that does use COM1.
  const CliResult own = RunCli(exe, {"info", "--port", "1", "--timeout", "10"}, folder.Path());
  EXPECT_EQ(own.status, 0) << own.err;
  EXPECT_TRUE(Contains(Joined(com1.LineEvents()), "open")) << Joined(com1.LineEvents());

  // Two tools on the two ports at once, again and again: neither ever finds
  // its own port taken by the other.
  for (int round = 0; round < 15; ++round) {
    CliProcess one(exe, {"info", "--port", "1", "--timeout", "10"}, folder.Path());
    CliProcess two(exe, {"info", "--port", "2", "--timeout", "10"}, folder.Path());
    const CliResult a = one.Finish(30000);
    const CliResult b = two.Finish(30000);
    ASSERT_EQ(a.status, 0) << round << ": " << a.err;
    ASSERT_EQ(b.status, 0) << round << ": " << b.err;
    EXPECT_FALSE(Contains(a.err + b.err, "занят"));
  }
}

// With --port the given port is opened once, when the step needs it, and
// set up for the step alone: never also at start-up as the stored port with
// the stored port's rate, whether the store names it or another port.
TEST_F(Surroundings, TheGivenPortIsOpenedOnceWhateverTheStoreNames) {
  sim::Options watched = Answering();
  watched.watchLine = true;
  sim::Simulator& device = StartDevice(watched);
  sim::Simulator& other = StartDevice(Answering());
  for (const std::string stored : {"1", "2"}) {
    const std::string exe = ToolWithStore("[RS232]\r\nPort=" + stored + "\r\n[Ports]\r\nCOM1=" +
                                          other.PortPath() + "\r\nCOM2=" + device.PortPath() + "\r\n");
    for (const std::string port : {std::string("2"), device.PortPath()}) {
      const std::size_t before = device.LineEvents().size();
      const std::size_t requests = device.Requests().size();
      const CliResult result = RunCli(exe, {"info", "--port", port, "--timeout", "10"}, folder.Path());
      ASSERT_EQ(result.status, 0) << result.err;
      EXPECT_GT(device.Requests().size(), requests);
      const std::vector<std::string> all = device.LineEvents();
      const std::vector<std::string> events(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
      // One open, and at most the one change of line the step makes for
      // itself (none once an earlier run left the line so).
      const auto count = [&](const char* what) { return std::count(events.begin(), events.end(), what); };
      EXPECT_EQ(count("open"), 1) << Joined(events) << "stored COM" << stored << ", --port " << port;
      EXPECT_LE(count("line"), 1) << Joined(events) << "stored COM" << stored << ", --port " << port;
    }
  }
}

// How the operator's terminal goes away in the middle of a download, and
// which job was running.
struct HangUpCase {
  const char* name;
  bool closeTerminal;  // the terminal window closed; else `kill -HUP`
  bool service;        // a whole job; else the download step alone
  int stations;
};

class HangUp : public Surroundings, public ::testing::WithParamInterface<HangUpCase> {};

// At 19200 bit/s the demo image takes about 10 s: the hang-up comes in the
// middle of it. Nobody is left to decide, so the download runs to its end
// (the end marks and the closing request included) and the job stops before
// anything that needs the operator: a download alone ends done; a whole job
// ends cancelled before its restore, naming the backup and how to restore it.
TEST_P(HangUp, FinishesTheDownloadThenStopsBeforeThePowerCycle) {
  const HangUpCase& c = GetParam();
  sim::Options paced = Answering();
  paced.baud = 19200;
  paced.powerCyclePolls = 2;
  std::vector<std::string> args;
  if (c.service) {
    args = {"service", kDemoRom};
  } else {
    args = {"flash", kDemoRom};
  }
  std::vector<sim::Simulator*> devices;
  std::vector<std::string> ports;
  for (int i = 0; i < c.stations; ++i) {
    devices.push_back(&StartDevice(paced));
    ports.push_back(devices.back()->PortPath());
  }
  for (const std::string& port : ports) args.insert(args.end(), {"--port", port});
  args.insert(args.end(), {"--log", "journal.jsonl", "--trace", "trace.txt", "--timeout", "20"});
  const std::string started = "Загрузка прошивки...";
  const std::size_t wanted = static_cast<std::size_t>(c.stations);

  int status = -1;
  std::string out;
  const long long deadline = NowMs() + 30000;
  if (c.closeTerminal) {
    TerminalProcess terminal(kCli, args, folder.Path(), 120, 30, true);
    ASSERT_TRUE(terminal.Started());
    while (Count(terminal.Raw(), started) < wanted && NowMs() < deadline) terminal.Pump(50);
    ASSERT_EQ(Count(terminal.Raw(), started), wanted) << terminal.Raw();
    terminal.HangUp();
    status = terminal.Finish(30000);
  } else {
    CliProcess tool(kCli, args, folder.Path());
    ASSERT_TRUE(tool.Started());
    // One station's lines come bare, several stations' with their port.
    for (const std::string& port : ports) {
      ASSERT_TRUE(tool.WaitForOutput(wanted > 1 ? port + ": " + started : started, 30000)) << port;
    }
    tool.Signal(SIGHUP);
    const CliResult result = tool.Finish(30000);
    ASSERT_TRUE(result.exited) << "ended by a signal";
    status = result.status;
    out = result.out + result.err;
  }
  EXPECT_EQ(status, c.service ? 5 : 0) << out;

  const Bytes rom = ReadFileBytes(kDemoRom);
  for (sim::Simulator* device : devices) {
    const auto memory = device->ProgramMemory();
    EXPECT_EQ(memory.size(), 16u) << "every page written";
    EXPECT_EQ(CountCommand(device->Requests(), 6), 1) << "the closing request sent";
    // Nothing after the download: the next step's wait never polled.
    const std::vector<sim::Frame> requests = device->Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back()[4], 6) << "the closing request is the last";
  }

  const std::vector<json> journal = JournalLines(folder / "journal.jsonl");
  ASSERT_EQ(journal.size(), wanted);
  const std::string trace = TextOf(folder / "trace.txt");
  EXPECT_EQ(Count(trace, "flash: done"), wanted) << trace;
  for (const json& line : journal) {
    EXPECT_EQ(line["result"], c.service ? "cancelled" : "done") << line.dump();
    if (!c.service) continue;
    EXPECT_EQ(Count(trace, "restore: cancelled"), wanted) << trace;
    ASSERT_TRUE(line["backup"].is_object()) << line.dump();
    const std::string backup = line["backup"]["file"];
    EXPECT_TRUE(fs::exists(folder / backup)) << backup;
    if (!c.closeTerminal) {
      EXPECT_TRUE(Contains(out, "fwservice-cli restore " + backup)) << out;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HangUp,
    ::testing::Values(HangUpCase{"FlashKilled", false, false, 1}, HangUpCase{"FlashTerminalClosed", true, false, 1},
                      HangUpCase{"ServiceTerminalClosed", true, true, 1},
                      HangUpCase{"TwoStationsKilled", false, true, 2},
                      HangUpCase{"TwoStationsTerminalClosed", true, true, 2}),
    [](const ::testing::TestParamInfo<HangUpCase>& info) { return std::string(info.param.name); });

// A journal or trace named as a FIFO nobody reads would hang the job in
// open(): it is refused before the operator is asked to switch the power.
TEST_F(Surroundings, AJournalOrTraceThatCannotBeOpenedAtOnceIsRefusedBeforeThePowerCycle) {
  sim::Options options = Answering();
  options.powerCyclePolls = 2;
  sim::Simulator& device = StartDevice(options);
  ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0600), 0);
  fs::create_directory(folder / "folder");
  const std::vector<std::vector<std::string>> runs{
      {"service", kDemoRom, "--log", "pipe"},
      {"flash", kDemoRom, "--trace", "pipe"},
      {"backup", "--out", "saved.nstr", "--log", "pipe"},
      {"info", "--trace", "folder"},
  };
  for (std::vector<std::string> args : runs) {
    args.insert(args.end(), {"--port", device.PortPath(), "--timeout", "10"});
    CliProcess tool(kCli, args, folder.Path());
    const CliResult result = tool.Finish(8000);
    ASSERT_TRUE(result.exited) << args[0] << " " << args[args.size() - 5] << ": hung";
    EXPECT_EQ(result.status, 6) << args[0] << ": " << result.err;
    EXPECT_FALSE(Contains(result.out, "Переподключите питание МК")) << args[0];
    EXPECT_TRUE(Contains(result.err, "pipe") || Contains(result.err, "folder")) << result.err;
  }
  EXPECT_TRUE(device.Requests().empty());
}

// The journal or trace named as the backup being written or the file being
// read, under the same name, another spelling or a link: refused before
// anything starts, and the file is left as it was.
TEST_F(Surroundings, AJournalOrTraceThatIsTheBackupOrTheFirmwareIsRefused) {
  sim::Simulator& device = StartDevice(Answering());
  WriteFileBytes(folder / "demo.rom", ReadFileBytes(kDemoRom));
  ASSERT_EQ(RunCli(kCli, {"backup", "--port", device.PortPath(), "--out", "saved.nstr"}, folder.Path()).status, 0);
  fs::create_symlink("demo.rom", folder / "link.rom");
  fs::create_directory(folder / "sub");
  const Bytes rom = ReadFileBytes(folder / "demo.rom");
  const Bytes saved = ReadFileBytes(folder / "saved.nstr");
  const std::size_t requests = device.Requests().size();
  const std::vector<std::vector<std::string>> runs{
      {"backup", "--out", "new.nstr", "--log", "new.nstr"},
      {"backup", "--out", "saved.nstr", "--trace", "sub/../saved.nstr"},
      {"flash", "demo.rom", "--trace", "link.rom"},
      {"restore", "saved.nstr", "--log", "./saved.nstr"},
      {"service", "link.rom", "--log", "demo.rom"},
  };
  for (std::vector<std::string> args : runs) {
    args.insert(args.end(), {"--port", device.PortPath(), "--timeout", "10"});
    const CliResult result = RunCli(kCli, args, folder.Path());
    EXPECT_EQ(result.status, 2) << args[0] << ": " << result.err;
    EXPECT_TRUE(Contains(result.err, "это тот же файл")) << result.err;
  }
  EXPECT_EQ(device.Requests().size(), requests);
  EXPECT_EQ(ReadFileBytes(folder / "demo.rom"), rom);
  EXPECT_EQ(ReadFileBytes(folder / "saved.nstr"), saved);
  EXPECT_FALSE(fs::exists(folder / "new.nstr"));
}

// A file or port name holding a terminal's escape or a newline is printed
// escaped: on the console, in the trace (one record a line) and in the table
// and the prefixed lines of several stations.
TEST_F(Surroundings, NamesWithControlCharactersArePrintedEscaped) {
  sim::Simulator& first = StartDevice(Answering());
  sim::Simulator& second = StartDevice(Answering());
  const std::string evil = "x\x1b]2;pwned\x07\ny";
  const std::string shown = "x\\x1b]2;pwned\\x07\\ny";
  const std::string port = folder / ("port" + evil);
  fs::create_symlink(first.PortPath(), port);
  WriteFileBytes(folder / ("fw" + evil + ".rom"), MakeFirmware(1024, 0x01, 0x4100, 0x4000));

  const CliResult backup = RunCli(
      kCli, {"backup", "--port", port, "--out", "b" + evil + ".nstr", "--trace", "trace.txt", "--timeout", "10"},
      folder.Path());
  EXPECT_EQ(backup.status, 0) << backup.err;
  EXPECT_TRUE(fs::exists(folder / ("b" + evil + ".nstr")));
  EXPECT_TRUE(Contains(backup.out, "Настройки сохранены в файл b" + shown + ".nstr\n")) << backup.out;
  EXPECT_TRUE(Contains(backup.out, "port" + shown)) << backup.out;
  EXPECT_FALSE(Contains(backup.out + backup.err, "\x1b")) << backup.out;
  const std::string trace = TextOf(folder / "trace.txt");
  EXPECT_FALSE(Contains(trace, "\x1b"));
  std::ifstream lines(folder / "trace.txt");
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(Contains(line, "port" + shown + " ")) << line;
  }

  const CliResult flash = RunCli(kCli, {"flash", "fw" + evil + ".rom", "--port", port, "--timeout", "10"}, folder.Path());
  EXPECT_EQ(flash.status, 0) << flash.err;
  EXPECT_FALSE(Contains(flash.out + flash.err, "\x1b"));

  const std::vector<std::string> args{"service", "fw" + evil + ".rom", "--port", port, "--port", second.PortPath(),
                                      "--timeout", "10"};
  const CliResult piped = RunCli(kCli, args, folder.Path());
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_FALSE(Contains(piped.out + piped.err, "\x1b"));
  EXPECT_TRUE(Contains(piped.out, "port" + shown + ": Шаг 1 из 3")) << piped.out;
  EXPECT_TRUE(Contains(piped.out, "port" + shown + ": Шаг 2 из 3: загрузка прошивки fw" + shown + ".rom\n")) << piped.out;

  fwtest::ScopedVariable term("TERM", "xterm-256color");
  TerminalProcess terminal(kCli, args, folder.Path(), 200, 30);
  EXPECT_EQ(terminal.Finish(30000), 0) << terminal.Raw();
  EXPECT_FALSE(Contains(terminal.Raw(), "\x1b]2;pwned")) << terminal.Raw();
  EXPECT_TRUE(Contains(Joined(terminal.Lines()), "port" + shown)) << Joined(terminal.Lines());
}

// The same device named twice, by its number and its path or by a link and
// its target, is refused as "--port 1,1" is, before any station starts.
TEST_F(Surroundings, TheSameDeviceUnderTwoNamesIsRefusedAsTwoStations) {
  sim::Simulator& device = StartDevice(Answering());
  const std::string exe = ToolWithStore("[Ports]\r\nCOM1=" + device.PortPath() + "\r\n");
  fs::create_symlink(device.PortPath(), folder / "link");
  const std::vector<std::vector<std::string>> runs{
      {"--port", "1", "--port", device.PortPath()},
      {"--port", folder / "link", "--port", device.PortPath()},
      {"--port", folder / "link", "--port", "COM1"},
      {"--port", "1,1"},
  };
  for (const std::vector<std::string>& ports : runs) {
    std::vector<std::string> args{"service", kDemoRom, "--timeout", "10"};
    args.insert(args.end(), ports.begin(), ports.end());
    const CliResult result = RunCli(exe, args, folder.Path());
    EXPECT_EQ(result.status, 2) << ports[1] << " " << result.err;
    EXPECT_TRUE(Contains(result.err, "указан дважды\nСправка: fwservice-cli --help\n")) << result.err;
  }
  EXPECT_TRUE(device.Requests().empty());
}

// A terminal without cursor movement (TERM=dumb, or no TERM at all) gets the
// stations as plain prefixed lines, as a pipe does, with no escape sequence.
TEST_F(Surroundings, ADumbTerminalGetsPlainPrefixedLines) {
  sim::Simulator& first = StartDevice(Answering());
  sim::Simulator& second = StartDevice(Answering());
  WriteFileBytes(folder / "small.rom", MakeFirmware(1024, 0x01, 0x4100, 0x4000));
  const std::vector<std::string> args{"service",         "small.rom", "--port", first.PortPath(), "--port",
                                      second.PortPath(), "--timeout", "10"};
  for (const char* value : {"dumb", static_cast<const char*>(nullptr)}) {
    fwtest::ScopedVariable term("TERM", value);
    TerminalProcess terminal(kCli, args, folder.Path(), 120, 30);
    EXPECT_EQ(terminal.Finish(30000), 0) << terminal.Raw();
    EXPECT_FALSE(Contains(terminal.Raw(), "\x1b")) << (value ? value : "no TERM");
    EXPECT_TRUE(Contains(terminal.Raw(), first.PortPath() + ": Шаг 1 из 3")) << terminal.Raw();
  }
}

}  // namespace
}  // namespace clitest
