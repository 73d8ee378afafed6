// Report: the benchmark's tables.
#include "bench/Report.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "bench/BenchFiles.h"
#include "bench/SimProcess.h"

namespace bench {

namespace {

// The heading's time stamp is built with gmtime, so it reads the same in any time zone and is
// precise to the minute.
std::string NowUtc() {
  const std::time_t t = std::time(nullptr);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M UTC", std::gmtime(&t));
  return buf;
}

// Formats v with exactly `digits` decimals through "%.*f". For example, Fixed(1.23456, 3) gives
// "1.235", so a column keeps the same number of decimals in every row.
std::string Fixed(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

}  // namespace

// Reads the first three fields of /proc/loadavg as text, without parsing them. If the file cannot
// be read, the three strings stay empty and the result is just two spaces.
std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// Builds the markdown table and the CSV in memory, then writes both and prints the markdown. The
// heading records the conditions the figures depend on: CPU count, simulator and program priority,
// and load before and after.
bool WriteReport(const std::vector<Result>& results, const std::string& out, bool isolated,
                 const std::string& loadBefore) {
  std::ostringstream md, csv;
  // The simulator is reported as real-time only when real-time was requested and every simulator
  // actually got it. LoadAverage() is read here, at report time, which makes it the "after"
  // figure.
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
        "and 8 %). Eight stations from the production window: `fwservice --production` on Xvfb started by F5, each "
        "station's whole job against a simulator process of its own; the row shows the slowest station's "
        "download (its journal line's step) against the limit of that step's requests (target 1.03), the window "
        "process's CPU time from F5 to the last station's end over that time (at most 10 %), and the most paints "
        "of its busiest tile in any one second while its station ran (at most 10). Unpaced link: the simulator answers as fast as the machine lets it (--baud 0), as the "
        "device's own USB port does; the limit is the protocol's 2 ms pause per exchange alone (targets: "
        "RS485 with its echo 1.25 x, RS422 1.05 x, CPU at most 10 %). Each case on one station but the library loader is followed by its "
        "floor: the same requests sent to a fresh simulator by the barest loop that keeps the 2 ms pause from "
        "each answer's arrival (no core, no link, no purge); it has no target and shows what the simulator, "
        "the pseudo-terminal's round trip and the machine's wake-ups leave for any program. The program's "
        "runs and the loop's take turns.\n\n";
  md << "| Case | Rate, bit/s | Requests | Bytes on the line | Wall, s | Line limit, s | Wall / limit | "
        "Program CPU, s | CPU / wall | Targets |\n";
  md << "|---|---:|---:|---:|---:|---:|---:|---:|---:|---|\n";
  // One CSV row per case. The two target columns stay empty for reference rows, which have no
  // targets.
  csv << "name,baud,wall,limit,cpu,wall_target,cpu_target\n";
  // A failed case makes the result false, but the loop still writes every row so the report shows
  // all cases.
  bool allOk = true;
  for (const Result& r : results) {
    allOk = allOk && r.ok;
    // Verdict precedence: a failure with its note comes first, then reference rows, then the
    // targets check.
    std::string verdict = !r.ok            ? "FAILED: " + r.note
                          : r.reference    ? "none (no program in it)"
                          : r.MeetsTargets() ? "met"
                                             : "missed";
    // The paint note is added only for finished cases with a non-negative busiest-tile count; a
    // negative count leaves the verdict as it is.
    if (r.ok && r.redrawsPerSecond >= 0)
      verdict += " (busiest tile: at most " + std::to_string(r.redrawsPerSecond) + " paints in one second, " +
                 Fixed(r.redrawsAverage, 1) + " a second on average; target " + std::to_string(r.redrawTarget) + ")";
    // The rate column prefers the text in r.rate and falls back to the numeric baud when it is
    // empty. The bytes column sums request and reply bytes.
    md << "| " << r.name << " | " << (r.rate.empty() ? std::to_string(r.baud) : r.rate) << " | " << r.traffic.requests << " | "
       << (r.traffic.requestBytes + r.traffic.replyBytes) << " | " << Fixed(r.wall, 3) << " | "
       << Fixed(r.lineLimit, 3) << " | " << Fixed(r.Ratio(), 4) << " | " << Fixed(r.cpu, 3) << " | "
       << Fixed(100.0 * r.CpuShare(), 2) << " % | " << verdict << " |\n";
    // The name is quoted so a comma in it does not split the field. The CSV keeps four decimals
    // where the table shows three.
    csv << '"' << r.name << "\"," << r.baud << ',' << Fixed(r.wall, 4) << ',' << Fixed(r.lineLimit, 4) << ','
        << Fixed(r.cpu, 4) << ',' << (r.reference ? std::string() : Fixed(r.wallTarget, 3)) << ','
        << (r.reference ? std::string() : Fixed(r.cpuTarget, 3)) << '\n';
    // One progress line per case on stderr, written while the table is still being built.
    std::fprintf(stderr, "%-36s wall %8.3f s  limit %8.3f s  ratio %.4f  cpu %.3f s (%.2f %%)  %s\n",
                 r.name.c_str(), r.wall, r.lineLimit, r.Ratio(), r.cpu, 100.0 * r.CpuShare(),
                 verdict.c_str());
  }
  WriteText(out + "/results.md", md.str());
  WriteText(out + "/results.csv", csv.str());
  // The same markdown goes to stdout after both files are written.
  std::fputs(md.str().c_str(), stdout);
  return allOk;
}

}  // namespace bench
