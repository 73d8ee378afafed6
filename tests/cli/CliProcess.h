#pragma once
// fwservice-cli as a child process, for the end-to-end tests: its stdout and
// stderr on pipes, a working folder of its own, signals, and a deadline on
// every wait so that a hanging child fails the test instead of the run.
#include <sys/types.h>

#include <string>
#include <vector>

namespace clitest {

struct CliResult {
  bool exited = false;  // ended by exit() (not by a signal, not killed here)
  int status = -1;      // exit status when exited
  std::string out;
  std::string err;
};

class CliProcess {
 public:
  // exe: the executable; cwd: its working folder (empty: this process's);
  // mergeStreams: stderr goes into the stdout pipe too, as with `2>&1 | cat`
  // (then everything is in out).
  CliProcess(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd = std::string(),
             bool mergeStreams = false);
  ~CliProcess();
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  // Reads output until stdout holds text or timeoutMs pass; true when it does.
  bool WaitForOutput(const std::string& text, int timeoutMs);
  // The same for stderr.
  bool WaitForErrorOutput(const std::string& text, int timeoutMs);
  void Signal(int sig);
  // Stops reading the child's stdout, as a reader that went away (`| head`).
  void CloseStdout();
  // Waits for the end (killing the child after timeoutMs) and collects the rest.
  CliResult Finish(int timeoutMs);

 private:
  void Pump(int timeoutMs);
  bool WaitFor(const std::string& stream, const std::string& text, int timeoutMs);

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string outText_;
  std::string errText_;
};

// Runs to the end with a deadline.
CliResult RunCli(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd = std::string(),
                 int timeoutMs = 30000, bool mergeStreams = false);

}  // namespace clitest
