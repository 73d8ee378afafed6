// WindowStations: the production window driven through its display
// (window-stations.sh), measured from its journal, its simulators' request
// logs, its own CPU time and its tiles' paint record.
#include "bench/WindowStations.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "bench/BenchFiles.h"
#include "bench/SimProcess.h"

namespace bench {

namespace {

// The command byte sits at index 4 of a request frame. Command 1 is the identity poll that
// StepFrames uses to cut a job into steps.
constexpr uint8_t kIdentityCommand = 1;
constexpr std::size_t kCommandAt = 4;  // length, address, header word, command
// The same rate paces the simulators and computes each download's line limit.
constexpr uint32_t kBaud = 19200;

// A frame must have more than 4 bytes for index 4 to exist; shorter frames never count as polls.
bool IsIdentityPoll(const LineTraffic::Frame& frame) {
  return frame.request.size() > kCommandAt && frame.request[kCommandAt] == kIdentityCommand;
}

// What window-stations.sh printed: "name value" lines.
std::map<std::string, double> RunWindow(const std::string& command) {
  // Each output line that starts with a name and a number becomes one entry. Other lines are
  // skipped, and a repeated name keeps its last value.
  std::map<std::string, double> figures;
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) throw std::runtime_error("cannot start " + command);
  char line[256];
  while (std::fgets(line, sizeof line, out) != nullptr) {
    std::istringstream words(line);
    std::string name;
    double value = 0;
    if (words >> name >> value) figures[name] = value;
  }
  const int status = pclose(out);
  // A non-zero exit status empties the map, so the caller sees the missing figures as an
  // unfinished run.
  if (status != 0) figures.clear();
  return figures;
}

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  // Wraps the text in single quotes for the shell and turns each ' into '\'' (close, escaped
  // quote, reopen). For example, it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

bool HaveProductionWindow() {
#ifdef FWS_PROGRAM_EXE
  return true;
#else
  return false;
#endif
}

// `at` starts at -1, and only the first poll of a run of consecutive polls advances it. Frames
// before any poll belong to no step. For frames P P A B P C, step 0 is P P A B and step 1 is P C.
std::vector<LineTraffic::Frame> StepFrames(const LineTraffic& traffic, int step) {
  std::vector<LineTraffic::Frame> frames;
  int at = -1;
  bool polling = false;
  for (const LineTraffic::Frame& frame : traffic.frames) {
    const bool poll = IsIdentityPoll(frame);
    if (poll && !polling) ++at;
    polling = poll;
    if (at == step) frames.push_back(frame);
    if (at > step) break;
  }
  return frames;
}

// Keeps the times within [begin, end], sorts them, and slides `first` forward so that every window
// spans less than 1000 ms. For times 0, 400, 999 and 1000, reaching 1000 drops 0, leaving a window
// of 3, which is the result.
int MostInOneSecond(const std::vector<int64_t>& times, int64_t begin, int64_t end) {
  std::vector<int64_t> in;
  for (const int64_t t : times)
    if (t >= begin && t <= end) in.push_back(t);
  std::sort(in.begin(), in.end());
  int most = 0;
  std::size_t first = 0;
  for (std::size_t last = 0; last < in.size(); ++last) {
    while (in[last] - in[first] >= 1000) ++first;
    most = std::max(most, static_cast<int>(last - first + 1));
  }
  return most;
}

Result MeasureWindowStations(const std::string& name, int stations, const std::string& folder,
                             const std::vector<uint8_t>& image) {
  Result r;
  r.name = name;
  r.baud = kBaud;
  r.wallTarget = kWindowStationsWall;
  r.cpuTarget = kWindowStationsCpu;
  r.redrawTarget = kWindowRedrawsPerSecond;
#ifndef FWS_PROGRAM_EXE
  (void)stations, (void)folder, (void)image;
  r.note = "this build has no window (FWS_GUI off)";
  return r;
#else
  // mkdir failures are ignored, so a folder left from an earlier run is reused.
  mkdir(folder.c_str(), 0755);
  const std::string rom = folder + "/firmware.rom";
  WriteFile(rom, image);
  const std::string backups = folder + "/backups", data = folder + "/data", app = folder + "/app";
  for (const std::string& dir : {backups, data, app}) mkdir(dir.c_str(), 0755);
  // A copy of the program of its own: the window keeps its ini beside it.
  const std::string program = app + "/fwservice";
  // The executable's bytes are copied and given execute permission.
  WriteFile(program, ReadFile(FWS_PROGRAM_EXE));
  chmod(program.c_str(), 0755);

  std::vector<std::unique_ptr<SimProcess>> sims;
  std::vector<std::string> programs;
  std::string command = Quoted(FWS_SOURCE_DIR "/bench/window-stations.sh") + ' ' + Quoted(program) + ' ' +
                        Quoted(rom) + ' ' + Quoted(backups) + ' ' + Quoted(data) + ' ' +
                        Quoted(folder + "/paints.txt") + ' ' + std::to_string(stations);
  // Each simulator starts before the script runs, because the script takes every station's port as
  // an argument after the paint file and the station count.
  for (int s = 0; s < stations; ++s) {
    const std::string dir = folder + "/station" + std::to_string(s + 1);
    mkdir(dir.c_str(), 0755);
    programs.push_back(dir + "/program.bin");
    sims.push_back(std::make_unique<SimProcess>(
        dir, std::vector<std::string>{"--echo", "--baud", std::to_string(kBaud), "--demo-settings",
                                      "--program-out", programs.back()}));
    command += ' ' + Quoted(sims.back()->Port());
  }
  // This blocks until the script exits. Only then are the simulators stopped, which makes them
  // write the program files checked below.
  const std::map<std::string, double> figures = RunWindow(command);
  std::vector<LineTraffic> traffic;
  for (auto& sim : sims) traffic.push_back(sim->Stop());
  // Without both figures the case ends with a note and no station or paint figures.
  if (figures.count("window_cpu") == 0 || figures.count("window_wall") == 0) {
    r.note = "the window's run did not finish (window-stations.sh)";
    return r;
  }
  r.cpu = figures.at("window_cpu");
  r.cpuWall = figures.at("window_wall");

  // Each station's journal line: its download's time and how its job ended.
  std::map<std::string, nlohmann::json> lines;
  {
    // Journal lines are keyed by their "station" field, which is matched to each simulator's port
    // path below. Unparsable lines are skipped, and a later line for the same station replaces an
    // earlier one.
    std::ifstream journal(data + "/fwservice/journal.jsonl");
    std::string text;
    while (std::getline(journal, text)) {
      const nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
      if (line.is_object()) lines[line.value("station", "")] = line;
    }
  }
  std::string problem;
  double worst = -1;
  for (int s = 0; s < stations; ++s) {
    std::string trouble;
    double seconds = 0;
    const auto found = lines.find(sims[s]->Port());
    if (found == lines.end()) {
      trouble = "no journal line";
    } else {
      const nlohmann::json& line = found->second;
      if (line.value("result", "") != "done") trouble = "job ended " + line.value("result", "") + ": " +
                                                        (line["error"].is_string() ? line["error"].get<std::string>() : "");
      // The download time comes from the step named "flash"; it stays 0 when that step is absent.
      for (const nlohmann::json& step : line["steps"])
        if (step.value("step", "") == "flash") seconds = step.value("seconds", 0.0);
    }
    LineTraffic flash;
    // Step 1 is the download, after the backup's step 0. Counting only its frames keeps the line
    // limit to the download's own requests.
    for (const LineTraffic::Frame& frame : StepFrames(traffic[s], 1)) {
      ++flash.requests;
      flash.requestBytes += static_cast<long>(frame.request.size());
      if (frame.replyBytes > 0) ++flash.replies;
      flash.replyBytes += frame.replyBytes;
    }
    if (trouble.empty() && flash.replies != flash.requests) trouble = "request(s) without reply in the download";
    // The program memory the simulator wrote must equal the image byte for byte.
    if (trouble.empty() && ReadFile(programs[s]) != image)
      trouble = "program memory differs from the image";
    if (!trouble.empty()) problem += "station " + std::to_string(s + 1) + ": " + trouble + "; ";
    // The row keeps the station with the highest wall-to-limit ratio. Because worst starts at -1,
    // even a ratio of 0 selects the first station. A zero limit gives a ratio of 0.
    const double limit = LineLimit(flash, kBaud);
    const double ratio = limit > 0 ? seconds / limit : 0;
    std::fprintf(stderr, "  window station %d: download %.3f s, limit %.3f s, ratio %.4f\n", s + 1, seconds, limit,
                 ratio);
    if (ratio > worst) {
      worst = ratio;
      r.wall = seconds;
      r.lineLimit = limit;
      r.traffic = flash;
    }
  }

  // The tiles' paints while their stations ran.
  std::map<int, std::vector<int64_t>> paints;
  std::map<int, std::vector<std::pair<int64_t, int64_t>>> runs;
  {
    std::ifstream record(folder + "/paints.txt");
    std::string kind;
    int tile = 0;
    while (record >> kind >> tile) {
      int64_t a = 0, b = 0;
      if (kind == "run" && record >> a >> b) runs[tile].emplace_back(a, b);
      if (kind == "paint" && record >> a) paints[tile].push_back(a);
    }
  }
  // One tile with a run record is expected per station.
  if (runs.size() != static_cast<std::size_t>(stations)) problem += "the window wrote no paint record; ";
  for (const auto& [tile, spans] : runs) {
    for (const auto& [begin, end] : spans) {
      const int most = MostInOneSecond(paints[tile], begin, end);
      const long count = std::count_if(paints[tile].begin(), paints[tile].end(),
                                       [&](int64_t t) { return t >= begin && t <= end; });
      // The average is paints per second over the span. For example, 30 paints over 6000 ms gives
      // 1000 × 30 / 6000 = 5.0.
      const double average = end > begin ? 1000.0 * static_cast<double>(count) / static_cast<double>(end - begin) : 0;
      std::fprintf(stderr, "  tile %d: %ld paints in %.1f s, %.2f a second, at most %d in one second\n", tile, count,
                   static_cast<double>(end - begin) / 1000.0, average, most);
      // The span with the highest one-second peak is kept, together with its own average.
      if (most > r.redrawsPerSecond) {
        r.redrawsPerSecond = most;
        r.redrawsAverage = average;
      }
    }
  }
  // Every station's trouble and a missing paint record are joined into one note; the case passes
  // only when that note is empty.
  r.ok = problem.empty();
  r.note = problem;
  return r;
#endif
}

}  // namespace bench
