// SimProcess: the simulator beside the program, at real-time priority when the
// machine allows it.
#include "bench/SimProcess.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#ifndef FWS_SIM_EXE
#error "FWS_SIM_EXE must name the simulator executable"
#endif

namespace bench {

bool gRealTimeSim = true;
bool gSimWasRealTime = true;  // every simulator so far got real-time scheduling

SimProcess::SimProcess(const std::string& folder, const std::vector<std::string>& args)
    : logPath_(folder + "/sim.log") {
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

SimProcess::~SimProcess() { Stop(); }

LineTraffic SimProcess::Stop() {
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
      case '>': {
        ++t.requests;
        t.requestBytes += bytes;
        LineTraffic::Frame f;
        for (std::size_t at = 0; at + 2 <= hex.size(); at += 3)
          f.request.push_back(static_cast<uint8_t>(std::stoul(hex.substr(at, 2), nullptr, 16)));
        t.frames.push_back(std::move(f));
        break;
      }
      case '<':
        ++t.replies;
        t.replyBytes += bytes;
        if (!t.frames.empty()) t.frames.back().replyBytes = bytes;
        break;
      case 'x': t.droppedBytes += bytes; break;
      default: break;
    }
  }
  return t;
}

}  // namespace bench
