#include "tests/cli/CliProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace clitest {

namespace {

long long NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

CliProcess::CliProcess(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                       bool mergeStreams) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, mergeStreams ? out[1] : err[1], STDERR_FILENO);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // The child starts with the default signal actions whatever this process has.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<std::string> all_args{exe};
  all_args.insert(all_args.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all_args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, exe.c_str(), &actions, &attributes, argv.data(), environ) != 0) pid_ = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  out_ = out[0];
  err_ = err[0];
}

CliProcess::~CliProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
  if (err_ >= 0) close(err_);
}

void CliProcess::Pump(int timeoutMs) {
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  if (poll(fds, 2, timeoutMs) <= 0) return;
  char buffer[4096];
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
    std::string& text = i == 0 ? outText_ : errText_;
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else {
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
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == 0) {
      // Wait in the kernel for the child's end, within what is left of the deadline.
      const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
      if (pidfd >= 0) {
        pollfd fd{pidfd, POLLIN, 0};
        const long long left = deadline - NowMs();
        if (left > 0) poll(&fd, 1, static_cast<int>(left));
        close(pidfd);
      }
      done = waitpid(pid_, &status, WNOHANG);
    }
    if (done == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      status = -1;
    }
    pid_ = -1;
    if (status != -1 && WIFEXITED(status)) {
      result.exited = true;
      result.status = WEXITSTATUS(status);
    }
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
