// Measurement: timing a step against the simulator and judging its outcome.
#include "bench/Measurement.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>

#include "bench/BenchFiles.h"
#include "bench/BenchUi.h"

namespace bench {

// main sets this from --repeat.
int gRepeat = 1;

double LineLimit(const LineTraffic& traffic, uint32_t baud, double protocolPauses) {
  // One Exchange per request heard: a retry would show as a request without
  // its reply, and is reported as such rather than counted as protocol time.
  const long wireBytes = traffic.requestBytes + traffic.replyBytes;
  // Example: 1000 request bytes plus 500 reply bytes at 19200 baud give 1500 × 11 / 19200 =
  // 0.859375 s. Adding 100 requests × 0.002 s = 0.2 s gives 1.059375 s, plus protocolPauses. At
  // baud 0 only the pauses remain.
  return (baud != 0 ? static_cast<double>(wireBytes) * kBitsPerByte / baud : 0.0) +
         static_cast<double>(traffic.requests) * kExchangePauseS + protocolPauses;
}

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

Result MeasureOnce(const std::string& name, uint32_t baud, double protocolPauses, const std::string& folder,
                   const std::vector<std::string>& simArgs, const std::function<bool(fw::ServiceCore&)>& body,
                   const std::function<std::string()>& check) {
  Result r;
  r.name = name;
  r.baud = baud;
  // ui is declared before the core's block, so it outlives the core. Error boxes and phases from
  // the step and from the core's teardown stay available for the checks below.
  BenchUi ui;
  SimProcess sim(folder, simArgs);
  const std::string ini = folder + "/fwservice-bench.ini";
  // The ini maps COM1 to the simulator's port and selects port 1, so the core talks to this
  // simulator.
  WriteText(ini, "[Ports]\nCOM1=" + sim.Port() + "\n[RS232]\nPort=1\n");

  bool stepOk = false;
  {
    fw::CoreOptions options;
    options.iniPath = ini;
    fw::ServiceCore core(options);
    core.StartUp();

    // Timing covers only body, not the core's construction or StartUp.
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = CpuSeconds();
    stepOk = body(core);
    const double c1 = CpuSeconds();
    const auto t1 = std::chrono::steady_clock::now();
    r.wall = std::chrono::duration<double>(t1 - t0).count();
    r.cpu = c1 - c0;
  }
  r.traffic = sim.Stop();
  r.lineLimit = LineLimit(r.traffic, baud, protocolPauses);

  std::string problem;
  if (!stepOk) problem = "step did not finish";
  // Only the first error box is quoted.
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
  // check() runs only when nothing else failed, so the device's memory is judged only after a
  // clean step.
  if (problem.empty()) problem = check();
  r.ok = problem.empty();
  r.note = problem;
  return r;
}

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
  // Each station gets its own folder, ini and simulator process. Each simulator is echoing, paced
  // at 19200, and writes its program memory to that station's program.bin. All are set up before
  // any thread starts.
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
      // Each thread writes only its own slot s of walls and problems, so these shared vectors need
      // no locking.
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
    // The threads are joined before the CPU time is read, so every station's work is counted.
    for (std::thread& t : threads) t.join();
  }
  r.cpu = CpuSeconds() - c0;
  // cpuWall spans all stations together. CpuShare divides by it instead of by the reported
  // station's wall.
  r.cpuWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::string problem;
  double worst = -1;
  for (int s = 0; s < stations; ++s) {
    // Each simulator is stopped only after every thread has joined, and its program.bin is read
    // after that.
    const LineTraffic traffic = sims[s]->Stop();
    const double limit = LineLimit(traffic, r.baud);
    if (problems[s].empty() && traffic.replies != traffic.requests) problems[s] = "request(s) without reply";
    if (problems[s].empty() && ReadFile(programs[s]) != image) problems[s] = "program memory differs from the image";
    if (!problems[s].empty()) problem += "station " + std::to_string(s + 1) + ": " + problems[s] + "; ";
    // worst starts at −1, so the first station is always recorded even when its limit is 0 and its
    // ratio therefore 0.
    const double ratio = limit > 0 ? walls[s] / limit : 0;
    std::fprintf(stderr, "  station %d: wall %.3f s, limit %.3f s, ratio %.4f\n", s + 1, walls[s], limit, ratio);
    // Example: with ratios 1.010, 1.018 and 1.012, the second station's wall, limit and traffic
    // are reported.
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

Result Measure(const std::string& name, uint32_t baud, double protocolPauses, const std::string& folder,
               const std::vector<std::string>& simArgs, const std::function<bool(fw::ServiceCore&)>& body,
               const std::function<std::string()>& check, int runs) {
  Result best;
  // A runs value of zero or below means gRepeat.
  if (runs <= 0) runs = gRepeat;
  for (int run = 0; run < runs; ++run) {
    Result r = MeasureOnce(name, baud, protocolPauses, folder, simArgs, body, check);
    if (runs > 1)
      std::fprintf(stderr, "  %s, run %d: wall %.3f s, ratio %.4f, cpu %.2f %%\n", name.c_str(), run + 1, r.wall,
                   r.Ratio(), 100.0 * r.CpuShare());
    // The first failed run is returned at once, and the remaining runs are skipped.
    if (!r.ok) return r;
    // Run 0 sets the starting value, after which the lower wall wins. Walls of 3.2, 3.1 and 3.3 s
    // keep the 3.1 s run.
    if (run == 0 || r.wall < best.wall) best = r;
  }
  return best;
}

}  // namespace bench
