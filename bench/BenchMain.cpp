// fwservice-bench: how close the service steps come to the speed of the line,
// and what they cost the machine while they wait for it.
//
// Each case (BenchCases) runs one step through the real core (ServiceCore, or
// the link's own loader) and the real Linux serial layer against fwservice-sim
// running as a separate process (SimProcess), in echo mode and paced at the
// line rate, so the CPU time of this process is the program's alone. The
// simulator's request log gives the bytes that crossed the line; from them
// follows the line limit (Measurement). Report writes the tables. This file
// reads the arguments and runs them.
//
//   fwservice-bench [--out DIR] [--only NAME] [--pages N] [--repeat N]
//
// --only runs one case (download, stations, stations8, stations16,
// window-stations, unpaced, backup, restore, byversion); --pages sets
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
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchCases.h"
#include "bench/BenchFiles.h"
#include "bench/Measurement.h"
#include "bench/Report.h"
#include "bench/SimProcess.h"

namespace {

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
  using namespace bench;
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
    // The report's folder is made before the minutes of measuring, not found
    // missing after them.
    std::filesystem::create_directories(args.out);
    const std::string loadBefore = LoadAverage();
    const std::string tmp = MakeTempFolder();
    const std::vector<Result> results = RunCases(args.only, args.pages, tmp);
    const bool allOk = WriteReport(results, args.out, isolated, loadBefore);
    std::string cleanup = "rm -rf '" + tmp + "'";
    if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", tmp.c_str());
    return allOk ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fwservice-bench: %s\n", e.what());
    return 2;
  }
}
