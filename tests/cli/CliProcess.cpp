/*
 * Runs a child executable with its stdout and stderr on pipes (stderr can share the stdout pipe)
 * and collects what it writes. Pump does one bounded poll-and-read pass into outText_ and
 * errText_. WaitFor repeats Pump until the text appears or a deadline passes, and Finish drains
 * both pipes before reaping the child. The destructor kills and reaps any child that Finish has
 * not already reaped.
 */
#include "tests/cli/CliProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/cli/ChildProcess.h"

namespace clitest {

CliProcess::CliProcess(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                       bool mergeStreams) {
  int out[2], err[2];
  // If either pipe fails, pid_ stays -1, so Started() is false and the destructor has nothing to
  // kill.
  if (pipe2(out, O_CLOEXEC) != 0) return;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return;
  }
  pid_ = SpawnChild(exe, args, cwd, -1, out[1], mergeStreams ? out[1] : err[1], false);
  // The parent drops its write ends here so that a read returns 0 once the child's copies are
  // gone, letting Pump detect the end.
  close(out[1]);
  close(err[1]);
  out_ = out[0];
  err_ = err[0];
}

CliProcess::~CliProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    RemoveLocksLeftBy(pid_);
  }
  if (out_ >= 0) close(out_);
  if (err_ >= 0) close(err_);
}

void CliProcess::Pump(int timeoutMs) {
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  if (poll(fds, 2, timeoutMs) <= 0) return;
  char buffer[4096];
  for (int i = 0; i < 2; ++i) {
    // poll ignores negative descriptors, so a stream that is already closed never reports and is
    // skipped.
    if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
    std::string& text = i == 0 ? outText_ : errText_;
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else {
      // A read of 0 or an error ends that stream, and the -1 lets Finish's loop stop.
      close(fds[i].fd);
      (i == 0 ? out_ : err_) = -1;
    }
  }
}

bool CliProcess::WaitForOutput(const std::string& text, int timeoutMs) { return WaitFor(outText_, text, timeoutMs); }

bool CliProcess::WaitForErrorOutput(const std::string& text, int timeoutMs) {
  return WaitFor(errText_, text, timeoutMs);
}

bool CliProcess::WaitFor(const std::string& stream, const std::string& text, int timeoutMs) {
  const long long deadline = NowMs() + timeoutMs;
  while (stream.find(text) == std::string::npos) {
    const long long left = deadline - NowMs();
    // With both pipes closed, no more text can arrive, so the wait fails at once.
    if (left <= 0 || (out_ < 0 && err_ < 0)) return false;
    Pump(static_cast<int>(left));
  }
  return true;
}

void CliProcess::CloseStdout() {
  if (out_ >= 0) close(out_);
  out_ = -1;
}

void CliProcess::Signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

CliResult CliProcess::Finish(int timeoutMs) {
  CliResult result;
  const long long deadline = NowMs() + timeoutMs;
  while (out_ >= 0 || err_ >= 0) {
    const long long left = deadline - NowMs();
    if (left <= 0) break;
    Pump(static_cast<int>(left));
  }
  if (pid_ > 0) {
    result.status = WaitForChild(pid_, deadline);
    result.exited = result.status >= 0;
    // Clearing pid_ keeps the destructor from killing or reaping the finished child again.
    pid_ = -1;
  }
  result.out = outText_;
  result.err = errText_;
  return result;
}

CliResult RunCli(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                 int timeoutMs, bool mergeStreams) {
  CliProcess process(exe, args, cwd, mergeStreams);
  return process.Finish(timeoutMs);
}

}  // namespace clitest
