// ReplayRun: the replay as the executable runs it.
#include "sim/ReplayRun.h"

#include <cstdio>
#include <exception>

namespace sim {

int RunReplay(const std::string& tracePath, const Options& line, const ReplayOptions& replay, OperatorInput& input) {
  std::unique_ptr<TraceReplay> replayer;
  try {
    std::vector<TracedExchange> exchanges = ReadTraceFile(tracePath, replay.station);
    // An empty trace is only reported; the replay still opens its line and serves.
    if (exchanges.empty()) std::fprintf(stderr, "fwservice-sim: в записи %s нет ни одного запроса\n", tracePath.c_str());
    replayer = std::make_unique<TraceReplay>(std::move(exchanges), line, replay);
    replayer->Start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fwservice-sim: %s: %s\n", tracePath.c_str(), e.what());
    return 1;
  }
  std::printf("PORT %s\n", replayer->PortPath().c_str());
  std::fflush(stdout);
  // Stdin is not read during a replay, so the callback never runs; Run returns at the first stop
  // request.
  input.Run(false, [](const char*, size_t) {});
  replayer->Stop();
  // Stop comes first, so the thread serving the trace has finished before Diverged is asked.
  return replayer->Diverged() ? 3 : 0;
}

}  // namespace sim
