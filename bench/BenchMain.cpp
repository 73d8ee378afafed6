// fwservice-bench: how close the service steps come to the speed of the line,
// and what they cost the machine while they wait for it.
//
// Each case runs one step through the real core (ServiceCore, or the link's
// own loader) and the real Linux serial layer against fwservice-sim running
// as a separate process, in echo mode and paced at the line rate, so the
// CPU time of this process is the program's alone. The simulator's request
// log gives the bytes that crossed the line; from them follows the line
// limit: 11 bits per byte (8 data bits, 2 stop bits, 1 start bit) for every
// request and every reply, plus the pauses the protocol itself makes. The
// echo of a request is the request's own signal on the half-duplex line and
// takes no wire time of its own.
//
//   fwservice-bench [--out DIR] [--only NAME] [--pages N] [--repeat N]
//
// --only runs one case (download, stations, stations8, stations16, unpaced,
// backup, restore, byversion); --pages sets
// the image size in KiB (64); --repeat runs each case N times and reports the
// fastest run, which filters out what other programs on the machine did;
// --no-rt-sim leaves the simulator at normal priority (to see what the
// machine's load does to it); --isolate runs the program itself with
// real-time scheduling, below the simulator, so that other programs on a busy
// machine do not delay its wake-ups (it still sleeps and wakes exactly as
// usual, so a coarse wait or a busy loop shows just the same).
//
// Writes DIR/results.md (a table) and DIR/results.csv (for the chart).
// Exits non-zero when a step did not finish as it should or its result on the
// device is wrong; missed speed targets are reported in the table, not in the
// exit status, since they depend on the machine's load.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/ServiceCore.h"
#include "sim/Simulator.h"
#include "util/UserInterface.h"

#ifndef FWS_SIM_EXE
#error "FWS_SIM_EXE must name the simulator executable"
#endif

namespace {

// Pause that Exchange makes before its first attempt on a half-duplex line.
constexpr double kExchangePauseS = 0.002;
// LoadFirmwareByVersion waits this long for the device to restart at its end.
constexpr double kRestartPauseS = 5.0;
constexpr int kBitsPerByte = 11;  // start, 8 data, 2 stop

constexpr double kWallTarget = 1.02;  // wall time within 2 % of the line limit
constexpr double kCpuTarget = 0.03;   // program CPU at most 3 % of the wall time
// Several stations at once: each within its own limit, the program's CPU for
// all of them together over the time they took.
struct StationsTarget {
  int stations;
  double wall;
  double cpu;
};
constexpr StationsTarget kStationsTargets[] = {{8, 1.02, 0.05}, {16, 1.03, 0.08}};
// A link faster than its rate (a USB port): only the protocol's own 2 ms
// pause per exchange bounds it; the RS485 echo's turnaround on top of it
// costs more than the full-duplex line's.
constexpr double kUnpacedRs485Target = 1.25;
constexpr double kUnpacedRs422Target = 1.05;
constexpr double kUnpacedCpuTarget = 0.10;

// ---- A user interface without a display: boxes are recorded, nothing waits.

// What a step said it would move and what it reported moved, per phase.
struct PhaseCount {
  fw::ProgressPhase phase;
  uint64_t total = 0;
  uint64_t done = 0;
};

class QuietProgress : public fw::ProgressWindow {
 public:
  explicit QuietProgress(std::vector<PhaseCount>& phases) : phases_(phases) {}
  void BeginPhase(fw::ProgressPhase phase, uint64_t total) override { phases_.push_back({phase, total, 0}); }
  void Advance(uint64_t bytes) override {
    if (!phases_.empty()) phases_.back().done += bytes;
  }
  void Show() override {}
  void SetLabel(const std::string&) override {}
  void SetGauge(int) override {}
  void SetGaugeVisible(bool) override {}
  void SetCancelVisible(bool) override {}
  bool ProgressCancel() const override { return false; }

 private:
  std::vector<PhaseCount>& phases_;
};

class BenchUi : public fw::UserInterface {
 public:
  BenchUi() { fw::SetUserInterface(this); }
  ~BenchUi() override { fw::SetUserInterface(nullptr); }

  std::vector<std::string> errors;
  std::vector<std::string> infos;
  std::vector<PhaseCount> phases;

  void ShowError(const std::string& text) override { errors.push_back(text); }
  void ShowInfo(const std::string& text) override { infos.push_back(text); }
  fw::ModalResult AskYesNo(const std::string&) override { return fw::ModalResult::No; }
  void ReportUnhandled(const std::string& text) override { errors.push_back(text); }
  void ProcessMessages() override {}
  bool OpenFile(const fw::OpenFileRequest&, std::string&) override { return false; }
  std::unique_ptr<fw::ProgressWindow> CreateProgressWindow() override {
    return std::make_unique<QuietProgress>(phases);
  }
  std::unique_ptr<fw::PortNumberDialog> CreatePortNumberDialog() override { return nullptr; }
  std::unique_ptr<fw::BaudRateDialog> CreateBaudRateDialog() override { return nullptr; }
  std::unique_ptr<fw::PasswordDialog> CreatePasswordDialog() override { return nullptr; }
};

// ---- Files.

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

// ---- The simulator as a child process.

bool gRealTimeSim = true;
bool gSimWasRealTime = true;  // every simulator so far got real-time scheduling

struct LineTraffic {
  long requests = 0;      // frames the device heard
  long requestBytes = 0;
  long replies = 0;
  long replyBytes = 0;
  long droppedBytes = 0;  // bytes the device discarded as noise
};

class SimProcess {
 public:
  SimProcess(const std::string& folder, const std::vector<std::string>& args) : logPath_(folder + "/sim.log") {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const int log = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log < 0) throw std::runtime_error("cannot create " + logPath_);
    std::vector<std::string> argv{FWS_SIM_EXE, "--log"};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      // The simulator stands in for a device with a processor of its own: the
      // load of this machine must not slow its answers or its line pacing.
      // Real-time scheduling (root or CAP_SYS_NICE) keeps it on time; without
      // it the run goes on and the figures carry the machine's load.
      sched_param param{};
      param.sched_priority = gRealTimeSim ? 20 : 0;
      sched_setscheduler(0, gRealTimeSim ? SCHED_FIFO : SCHED_OTHER, &param);
      dup2(out[1], STDOUT_FILENO);
      dup2(log, STDERR_FILENO);
      std::vector<char*> cargv;
      for (std::string& a : argv) cargv.push_back(a.data());
      cargv.push_back(nullptr);
      execv(cargv[0], cargv.data());
      _exit(127);
    }
    close(out[1]);
    close(log);
    // First line: "PORT <slave path>".
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    if (line.rfind("PORT ", 0) != 0) {
      Stop();
      throw std::runtime_error("simulator did not start: \"" + line + "\"");
    }
    port_ = line.substr(5);
    if (sched_getscheduler(pid_) != SCHED_FIFO) gSimWasRealTime = false;
  }
  ~SimProcess() { Stop(); }

  const std::string& Port() const { return port_; }

  // Ends the simulator (it writes its --*-out files on the way) and reads its log.
  LineTraffic Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    LineTraffic t;
    std::ifstream in(logPath_);
    std::string line;
    while (std::getline(in, line)) {
      if (line.size() < 2 || line[1] != ' ') continue;
      // "<dir> HEX HEX ...[  note]"
      const std::size_t noteAt = line.find("  ", 2);
      const std::string hex = line.substr(2, noteAt == std::string::npos ? std::string::npos : noteAt - 2);
      const long bytes = static_cast<long>((hex.size() + 1) / 3);
      switch (line[0]) {
        case '>': ++t.requests; t.requestBytes += bytes; break;
        case '<': ++t.replies; t.replyBytes += bytes; break;
        case 'x': t.droppedBytes += bytes; break;
        default: break;
      }
    }
    return t;
  }

 private:
  std::string logPath_;
  std::string port_;
  pid_t pid_ = -1;
};

// ---- Measuring one step.

// CPU time of this process (all its threads; the simulator is another
// process), user and system, as the scheduler accounts it to the nanosecond.
double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Result {
  std::string name;
  uint32_t baud = 0;
  double wall = 0;
  double lineLimit = 0;
  double cpu = 0;
  LineTraffic traffic;
  bool ok = false;
  std::string note;

  // Several stations: wall and lineLimit are the slowest station's (wall
  // against its own limit), cpu the whole program's over cpuWall, the time
  // all of them took together.
  double cpuWall = 0;
  double cpuTarget = kCpuTarget;
  double wallTarget = kWallTarget;
  std::string rate;  // as the table shows it; empty: the baud figure

  double Ratio() const { return lineLimit > 0 ? wall / lineLimit : 0; }
  double CpuShare() const {
    const double over = cpuWall > 0 ? cpuWall : wall;
    return over > 0 ? cpu / over : 0;
  }
  bool MeetsTargets() const { return ok && Ratio() <= wallTarget && CpuShare() <= cpuTarget; }
};

// Runs body (the step) against a fresh core whose COM1 is the simulator's
// line, and fills the figures. check() looks at the step's outcome and the
// device's memory after the simulator has ended; it returns an empty text on
// success.
Result MeasureOnce(const std::string& name, uint32_t baud, double protocolPauses, const std::string& folder,
                   const std::vector<std::string>& simArgs, const std::function<bool(fw::ServiceCore&)>& body,
                   const std::function<std::string()>& check) {
  Result r;
  r.name = name;
  r.baud = baud;
  BenchUi ui;
  SimProcess sim(folder, simArgs);
  const std::string ini = folder + "/fwservice-bench.ini";
  WriteText(ini, "[Ports]\nCOM1=" + sim.Port() + "\n[RS232]\nPort=1\n");

  bool stepOk = false;
  {
    fw::CoreOptions options;
    options.iniPath = ini;
    fw::ServiceCore core(options);
    core.StartUp();

    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = CpuSeconds();
    stepOk = body(core);
    const double c1 = CpuSeconds();
    const auto t1 = std::chrono::steady_clock::now();
    r.wall = std::chrono::duration<double>(t1 - t0).count();
    r.cpu = c1 - c0;
  }
  r.traffic = sim.Stop();
  const long wireBytes = r.traffic.requestBytes + r.traffic.replyBytes;
  // One Exchange per request heard: a retry would show as a request without
  // its reply, and is reported below rather than counted as protocol time.
  // An unpaced link (baud 0) takes no time for its bytes.
  r.lineLimit = (baud != 0 ? static_cast<double>(wireBytes) * kBitsPerByte / baud : 0.0) +
                static_cast<double>(r.traffic.requests) * kExchangePauseS + protocolPauses;

  std::string problem;
  if (!stepOk) problem = "step did not finish";
  if (!ui.errors.empty()) problem += (problem.empty() ? "" : "; ") + std::string("error box: ") + ui.errors.front();
  if (r.traffic.replies != r.traffic.requests)
    problem += (problem.empty() ? "" : "; ") + std::to_string(r.traffic.requests - r.traffic.replies) +
               " request(s) without reply";
  if (r.traffic.droppedBytes != 0)
    problem += (problem.empty() ? "" : "; ") + std::to_string(r.traffic.droppedBytes) +
               " byte(s) the device took for line noise";
  // A sized phase that ends short of its size did not do what it set out to.
  for (const PhaseCount& phase : ui.phases) {
    if (phase.done != phase.total)
      problem += (problem.empty() ? "" : "; ") + std::string("a phase moved ") + std::to_string(phase.done) +
                 " of its " + std::to_string(phase.total) + " bytes";
  }
  if (problem.empty()) problem = check();
  r.ok = problem.empty();
  r.note = problem;
  return r;
}

int gRepeat = 1;

// Several stations at once, as `fwservice-cli service` runs them: each a core
// of its own on a thread of its own, downloading the same image into its own
// simulator process. Every station's wall time is set against its own line
// limit, and the slowest is reported; the program's CPU time is that of all
// eight together.
Result MeasureStations(const std::string& name, const StationsTarget& target, const std::string& folder,
                       const std::string& rom, const std::vector<uint8_t>& image) {
  const int stations = target.stations;
  Result r;
  r.name = name;
  r.baud = 19200;
  r.cpuTarget = target.cpu;
  r.wallTarget = target.wall;
  std::vector<std::unique_ptr<SimProcess>> sims;
  std::vector<std::string> programs;
  for (int s = 0; s < stations; ++s) {
    const std::string dir = folder + "/station" + std::to_string(s + 1);
    mkdir(dir.c_str(), 0755);
    programs.push_back(dir + "/program.bin");
    sims.push_back(std::make_unique<SimProcess>(dir, std::vector<std::string>{"--echo", "--baud", "19200",
                                                                               "--program-out", programs.back()}));
    WriteText(dir + "/fwservice-bench.ini", "[Ports]\nCOM1=" + sims.back()->Port() + "\n[RS232]\nPort=1\n");
  }
  std::vector<double> walls(stations, 0);
  std::vector<std::string> problems(stations);
  const auto t0 = std::chrono::steady_clock::now();
  const double c0 = CpuSeconds();
  {
    std::vector<std::thread> threads;
    for (int s = 0; s < stations; ++s) {
      threads.emplace_back([&, s] {
        BenchUi ui;  // this thread's
        fw::CoreOptions options;
        options.iniPath = folder + "/station" + std::to_string(s + 1) + "/fwservice-bench.ini";
        options.enterProgramFolder = false;
        fw::ServiceCore core(options);
        core.StartUp();
        fw::DownloadOptions o;
        o.filePath = rom;
        const auto s0 = std::chrono::steady_clock::now();
        const bool done = core.Download(o) == fw::StepOutcome::Done;
        walls[s] = std::chrono::duration<double>(std::chrono::steady_clock::now() - s0).count();
        if (!done) problems[s] = "step did not finish";
        if (!ui.errors.empty()) problems[s] += " error box: " + ui.errors.front();
      });
    }
    for (std::thread& t : threads) t.join();
  }
  r.cpu = CpuSeconds() - c0;
  r.cpuWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::string problem;
  double worst = -1;
  for (int s = 0; s < stations; ++s) {
    const LineTraffic traffic = sims[s]->Stop();
    const double limit = static_cast<double>(traffic.requestBytes + traffic.replyBytes) * kBitsPerByte / r.baud +
                         static_cast<double>(traffic.requests) * kExchangePauseS;
    if (problems[s].empty() && traffic.replies != traffic.requests) problems[s] = "request(s) without reply";
    if (problems[s].empty() && ReadFile(programs[s]) != image) problems[s] = "program memory differs from the image";
    if (!problems[s].empty()) problem += "station " + std::to_string(s + 1) + ": " + problems[s] + "; ";
    const double ratio = limit > 0 ? walls[s] / limit : 0;
    std::fprintf(stderr, "  station %d: wall %.3f s, limit %.3f s, ratio %.4f\n", s + 1, walls[s], limit, ratio);
    if (ratio > worst) {
      worst = ratio;
      r.wall = walls[s];
      r.lineLimit = limit;
      r.traffic = traffic;
    }
  }
  r.ok = problem.empty();
  r.note = problem;
  return r;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

std::string NowUtc() {
  const std::time_t t = std::time(nullptr);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M UTC", std::gmtime(&t));
  return buf;
}

// The fastest of gRepeat runs; a failed run is reported at once.
Result Measure(const std::string& name, uint32_t baud, double protocolPauses, const std::string& folder,
               const std::vector<std::string>& simArgs, const std::function<bool(fw::ServiceCore&)>& body,
               const std::function<std::string()>& check) {
  Result best;
  for (int run = 0; run < gRepeat; ++run) {
    Result r = MeasureOnce(name, baud, protocolPauses, folder, simArgs, body, check);
    std::fprintf(stderr, "  %s, run %d: wall %.3f s, ratio %.4f, cpu %.2f %%\n", name.c_str(), run + 1, r.wall,
                 r.Ratio(), 100.0 * r.CpuShare());
    if (!r.ok) return r;
    if (run == 0 || r.wall < best.wall) best = r;
  }
  return best;
}

std::string Fixed(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

std::string MakeTempFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/fwservice-bench-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  return pattern;
}

// A 64 KiB image whose last 7 bytes are the trailer: type, version, base address.
std::vector<uint8_t> MakeImage(std::size_t size, uint8_t type, uint16_t version, uint32_t base) {
  std::vector<uint8_t> image(size);
  uint32_t x = 0x12345678u;
  for (uint8_t& b : image) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 24);
  }
  uint8_t* t = image.data() + size - 7;
  t[0] = type;
  t[1] = static_cast<uint8_t>(version);
  t[2] = static_cast<uint8_t>(version >> 8);
  for (int i = 0; i < 4; ++i) t[3 + i] = static_cast<uint8_t>(base >> (8 * i));
  return image;
}

struct Args {
  std::string out = ".";
  std::string only;
  int pages = 64;  // image size in KiB
  int repeat = 1;  // runs per case; the fastest is reported
  bool realTimeSim = true;
  bool isolate = false;
};

Args ParseArgs(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--out") a.out = next();
    else if (arg == "--only") a.only = next();
    else if (arg == "--pages") a.pages = std::max(4, std::atoi(next().c_str()));
    else if (arg == "--repeat") a.repeat = std::max(1, std::atoi(next().c_str()));
    else if (arg == "--no-rt-sim") a.realTimeSim = false;
    else if (arg == "--isolate") a.isolate = true;
    else throw std::runtime_error("unknown argument " + arg + " (use --out DIR, --only NAME, --pages N, --repeat N)");
  }
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Args args = ParseArgs(argc, argv);
    gRepeat = args.repeat;
    gRealTimeSim = args.realTimeSim;
    bool isolated = false;
    if (args.isolate) {
      sched_param param{};
      param.sched_priority = 10;
      isolated = sched_setscheduler(0, SCHED_FIFO, &param) == 0;
      if (!isolated) std::fprintf(stderr, "fwservice-bench: --isolate needs root or CAP_SYS_NICE; running normally\n");
    }
    const std::string loadBefore = LoadAverage();
    const std::string tmp = MakeTempFolder();
    const auto want = [&](const std::string& name) { return args.only.empty() || args.only == name; };
    std::vector<Result> results;

    constexpr uint8_t kType = 0x01;
    constexpr uint16_t kVersion = 0x4100;
    const std::size_t imageSize = static_cast<std::size_t>(args.pages) * 1024;
    const std::string sizeText = std::to_string(args.pages) + " KiB";

    // A download (step 2) of a fresh image into a simulator started with
    // simArgs, on a line of the given port type (2: RS485, as StartUp sets).
    const auto measureDownload = [&](const std::string& name, uint32_t baud, const std::string& folderName,
                                     std::vector<std::string> simArgs, int portType) {
      const std::string folder = tmp + "/" + folderName;
      mkdir(folder.c_str(), 0755);
      const std::vector<uint8_t> image = MakeImage(imageSize, kType, kVersion, 0x08004000u);
      const std::string rom = folder + "/image.rom";
      const std::string programOut = folder + "/program.bin";
      WriteFile(rom, image);
      simArgs.insert(simArgs.end(), {"--program-out", programOut});
      return Measure(
          name, baud, 0.0, folder, simArgs,
          [&](fw::ServiceCore& core) {
            core.Link().SetPortType(static_cast<uint8_t>(portType));
            fw::DownloadOptions o;
            o.filePath = rom;
            return core.Download(o) == fw::StepOutcome::Done;
          },
          [&]() -> std::string {
            return ReadFile(programOut) == image ? std::string() : "program memory differs from the image";
          });
    };

    // 1. Firmware download (step 2) at 19200 bit/s.
    if (want("download")) {
      results.push_back(
          measureDownload("Firmware download " + sizeText, 19200, "download", {"--echo", "--baud", "19200"}, 2));
    }

    // 1b. The same download on eight and on sixteen stations at once, each
    // against its own simulator process.
    for (const StationsTarget& target : kStationsTargets) {
      if (!want("stations") && !want("stations" + std::to_string(target.stations))) continue;
      const std::string folder = tmp + "/stations" + std::to_string(target.stations);
      mkdir(folder.c_str(), 0755);
      const std::vector<uint8_t> image = MakeImage(imageSize, kType, kVersion, 0x08004000u);
      const std::string rom = folder + "/image.rom";
      WriteFile(rom, image);
      for (int run = 0; run < gRepeat; ++run) {
        Result r = MeasureStations("Firmware download " + sizeText + ", " + std::to_string(target.stations) +
                                       " stations (slowest)",
                                   target, folder, rom, image);
        if (run == 0 || !r.ok || r.Ratio() < results.back().Ratio()) {
          if (run > 0) results.pop_back();
          results.push_back(r);
        }
        if (!r.ok) break;
      }
    }

    // 1c. The download over a link as fast as the machine (the device's own
    // USB port), full duplex (RS422, type 1) and with the echo (RS485, type 2).
    if (want("unpaced")) {
      for (const int type : {1, 2}) {
        std::vector<std::string> simArgs{"--baud", "0"};
        if (type == 2) simArgs.insert(simArgs.begin(), "--echo");
        Result r = measureDownload(sizeText + " download, unpaced link, type " + std::to_string(type) +
                                       (type == 2 ? " (RS485)" : " (RS422)"),
                                   0, "unpaced" + std::to_string(type), simArgs, type);
        r.rate = "unpaced";
        r.wallTarget = type == 2 ? kUnpacedRs485Target : kUnpacedRs422Target;
        r.cpuTarget = kUnpacedCpuTarget;
        results.push_back(r);
      }
    }

    // 2. Settings backup (step 1) and 3. restore (step 3) at 19200 bit/s. The
    // restore goes into a device of the same layout holding other values.
    const std::vector<uint16_t> records{40, 70, 36, 128, 300, 64, 500, 250, 96, 1000};
    const auto saved = sim::MakeSettingsMemory(1, records, 1);
    const auto other = sim::MakeSettingsMemory(1, records, 99);
    const std::string settingsFolder = tmp + "/settings";
    mkdir(settingsFolder.c_str(), 0755);
    const std::string savedPath = settingsFolder + "/saved.bin";
    const std::string otherPath = settingsFolder + "/other.bin";
    const std::string backupPath = settingsFolder + "/backup.nstr";
    WriteFile(savedPath, std::vector<uint8_t>(saved.begin(), saved.end()));
    WriteFile(otherPath, std::vector<uint8_t>(other.begin(), other.end()));
    bool haveBackup = false;
    if (want("backup") || want("restore")) {
      Result r = Measure(
          "Settings backup", 19200, 0.0, settingsFolder,
          {"--echo", "--baud", "19200", "--settings-in", savedPath},
          [&](fw::ServiceCore& core) {
            fw::BackupOptions o;
            o.outPath = backupPath;
            return core.Backup(o) == fw::StepOutcome::Done;
          },
          [&]() -> std::string {
            const std::vector<uint8_t> file = ReadFile(backupPath);
            // Version word, then blocks 1..127 scrambled.
            return file.size() == 2 + 127 * 32 ? std::string() : "backup file has the wrong size";
          });
      haveBackup = r.ok;
      if (want("backup")) results.push_back(r);
    }
    if (want("restore")) {
      if (!haveBackup) throw std::runtime_error("restore needs the backup, which failed");
      const std::string settingsOut = settingsFolder + "/after-restore.bin";
      results.push_back(Measure(
          "Settings restore (" + std::to_string(records.size()) + " records)", 19200, 0.0, settingsFolder,
          {"--echo", "--baud", "19200", "--settings-in", otherPath, "--settings-out", settingsOut},
          [&](fw::ServiceCore& core) {
            fw::RestoreOptions o;
            o.filePath = backupPath;
            return core.Restore(o) == fw::StepOutcome::Done;
          },
          [&]() -> std::string {
            // Every record but its last 4 bytes now holds the saved values.
            const std::vector<uint8_t> after = ReadFile(settingsOut);
            if (after.size() != 4096) return "settings memory has the wrong size";
            std::size_t address = 32 + 4 + 4 * records.size();
            for (std::size_t k = 0; k < records.size(); ++k) {
              for (std::size_t j = 0; j + 4 < records[k]; ++j)
                if (after[address + j] != saved[address + j])
                  return "record " + std::to_string(k + 1) + " not restored";
              address += records[k];
            }
            return std::string();
          }));
    }

    // 4. The library's loader for the boot loader at 252, at 115200 bit/s.
    if (want("byversion")) {
      const std::string folder = tmp + "/byversion";
      mkdir(folder.c_str(), 0755);
      const uint32_t base = 0x00010000u;
      const std::vector<uint8_t> image = MakeImage(imageSize, kType, kVersion, base);
      const std::string rom = folder + "/image.rom";
      const std::string programOut = folder + "/program.bin";
      WriteFile(rom, image);
      results.push_back(Measure(
          "LoadFirmwareByVersion " + sizeText, 115200, kRestartPauseS, folder,
          {"--echo", "--baud", "115200", "--address", "252", "--program-out", programOut},
          [&](fw::ServiceCore& core) {
            core.Link().LoadFirmwareByVersion(rom);
            // The loader reports its outcome in a box only; the check below
            // looks at the device's memory.
            return true;
          },
          [&]() -> std::string {
            return ReadFile(programOut) == image ? std::string() : "program memory differs from the image";
          }));
    }

    // Report.
    std::ostringstream md, csv;
    md << "# Benchmark results\n\n"
       << "Made by `scripts/bench` (fwservice-bench) on " << NowUtc() << ", " << sysconf(_SC_NPROCESSORS_ONLN)
       << " CPU(s), simulator at " << (gRealTimeSim && gSimWasRealTime ? "real-time" : "normal") << " priority, program at " << (isolated ? "real-time priority (--isolate)" : "normal priority") << ", load average " << loadBefore << " before and " << LoadAverage() << " after; fastest of "
       << gRepeat << " run(s) per case.\n\n"
       << "Each step runs through the real core and the Linux serial layer against fwservice-sim in a process "
          "of its own (echo mode, paced at the line rate, 8N2). Line limit: 11 bits per byte for every "
          "request and reply byte that crossed the line (the echo is the request's own signal and takes no "
          "extra time), plus 2 ms before each exchange (half-duplex turnaround) and, for "
          "LoadFirmwareByVersion, its 5 s restart pause. Program CPU: CPU time of the benchmark process "
          "(user and system) during the step. Targets: wall time at most 1.02 x the line limit, CPU at most "
          "3 % of the wall time. Eight and sixteen stations: each downloads into a simulator process of its "
          "own; the row shows the slowest station's wall time against its own line limit (targets 1.02 and "
          "1.03), and the program's CPU time for all of them over the time they took together (at most 5 % "
          "and 8 %). Unpaced link: the simulator answers as fast as the machine lets it (--baud 0), as the "
          "device's own USB port does; the limit is the protocol's 2 ms pause per exchange alone (targets: "
          "RS485 with its echo 1.25 x, RS422 1.05 x, CPU at most 10 %).\n\n";
    md << "| Case | Rate, bit/s | Requests | Bytes on the line | Wall, s | Line limit, s | Wall / limit | "
          "Program CPU, s | CPU / wall | Targets |\n";
    md << "|---|---:|---:|---:|---:|---:|---:|---:|---:|---|\n";
    csv << "name,baud,wall,limit,cpu\n";
    bool allOk = true;
    for (const Result& r : results) {
      allOk = allOk && r.ok;
      const std::string verdict = !r.ok ? "FAILED: " + r.note : (r.MeetsTargets() ? "met" : "missed");
      md << "| " << r.name << " | " << (r.rate.empty() ? std::to_string(r.baud) : r.rate) << " | " << r.traffic.requests << " | "
         << (r.traffic.requestBytes + r.traffic.replyBytes) << " | " << Fixed(r.wall, 3) << " | "
         << Fixed(r.lineLimit, 3) << " | " << Fixed(r.Ratio(), 4) << " | " << Fixed(r.cpu, 3) << " | "
         << Fixed(100.0 * r.CpuShare(), 2) << " % | " << verdict << " |\n";
      csv << '"' << r.name << "\"," << r.baud << ',' << Fixed(r.wall, 4) << ',' << Fixed(r.lineLimit, 4) << ','
          << Fixed(r.cpu, 4) << '\n';
      std::fprintf(stderr, "%-36s wall %8.3f s  limit %8.3f s  ratio %.4f  cpu %.3f s (%.2f %%)  %s\n",
                   r.name.c_str(), r.wall, r.lineLimit, r.Ratio(), r.cpu, 100.0 * r.CpuShare(),
                   verdict.c_str());
    }
    WriteText(args.out + "/results.md", md.str());
    WriteText(args.out + "/results.csv", csv.str());
    std::fputs(md.str().c_str(), stdout);
    std::string cleanup = "rm -rf '" + tmp + "'";
    if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", tmp.c_str());
    return allOk ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fwservice-bench: %s\n", e.what());
    return 2;
  }
}
