#pragma once
// SimProcess: fwservice-sim as a child process for one case — started on a
// pseudo-terminal of its own with its request log on file, ended by a signal,
// and the line traffic counted from its log.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Whether simulators are to get real-time scheduling (--no-rt-sim clears it),
// and whether every simulator so far got it.
extern bool gRealTimeSim;
extern bool gSimWasRealTime;

struct LineTraffic {
  long requests = 0;      // frames the device heard
  long requestBytes = 0;
  long replies = 0;
  long replyBytes = 0;
  long droppedBytes = 0;  // bytes the device discarded as noise

  // Every request in the order heard, with the length of its answer (0: none).
  struct Frame {
    std::vector<uint8_t> request;
    long replyBytes = 0;
  };
  std::vector<Frame> frames;
};

class SimProcess {
 public:
  // Starts the simulator with --log and `args`; its log goes to folder/sim.log.
  // Throws std::runtime_error when it does not announce its port.
  SimProcess(const std::string& folder, const std::vector<std::string>& args);
  ~SimProcess();

  const std::string& Port() const { return port_; }

  // Ends the simulator (it writes its --*-out files on the way) and reads its log.
  LineTraffic Stop();

 private:
  std::string logPath_;
  std::string port_;
  pid_t pid_ = -1;
};

}  // namespace bench
