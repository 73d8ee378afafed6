/*
 * Starts a test's child process with posix_spawn, waits for it against a monotonic-clock deadline,
 * and removes the serial-port lock files it leaves. SpawnChild returns the pid that WaitForChild
 * later reaps. WaitForChild calls RemoveLocksLeftBy after reaping, whether the child exited or was
 * killed. NowMs gives callers their deadline base and gives WaitForChild the time left.
 */
#include "tests/cli/ChildProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

// Passed to posix_spawn so the child inherits this process's environment.
extern char** environ;

namespace clitest {

long long NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The monotonic clock keeps deadlines from moving when the wall clock is changed.
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

pid_t SpawnChild(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd, int in,
                 int out, int err, bool newSession) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A negative in gives the child /dev/null, so its reads end at once instead of sharing the
  // test's stdin.
  if (in < 0) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  }
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Every signal is reset to its default action and none is blocked. Otherwise an ignored or
  // blocked signal in the test process would pass to the child and keep the signals tests send
  // from reaching it.
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | (newSession ? POSIX_SPAWN_SETSID : 0));
  // argv[0] is exe itself. The argument strings must outlive argv, whose pointers point into them
  // until posix_spawn returns.
  std::vector<std::string> all_args{exe};
  all_args.insert(all_args.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all_args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn reports failure through its return value, so any nonzero result gives -1.
  if (posix_spawn(&pid, exe.c_str(), &actions, &attributes, argv.data(), environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int WaitForChild(pid_t pid, long long deadlineMs) {
  int status = 0;
  // A pidfd becomes readable when the child ends, so poll sleeps until then or the deadline. If
  // pidfd_open fails or no time is left, the second WNOHANG check decides.
  pid_t done = waitpid(pid, &status, WNOHANG);
  if (done == 0) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
      pollfd fd{pidfd, POLLIN, 0};
      const long long left = deadlineMs - NowMs();
      if (left > 0) poll(&fd, 1, static_cast<int>(left));
      close(pidfd);
    }
    done = waitpid(pid, &status, WNOHANG);
  }
  // The child is still running, so it is killed and then reaped with a blocking waitpid so that no
  // zombie remains.
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    RemoveLocksLeftBy(pid);
    return -1;
  }
  RemoveLocksLeftBy(pid);
  // A child ended by a signal, or a waitpid failure, gives -1.
  return done == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void RemoveLocksLeftBy(pid_t pid) {
  struct stat folder {};
  // /run/lock is used when it is a folder, otherwise /var/lock.
  const std::string dir = ::stat("/run/lock", &folder) == 0 && S_ISDIR(folder.st_mode) ? "/run/lock" : "/var/lock";
  DIR* entries = opendir(dir.c_str());
  if (entries == nullptr) return;
  while (const dirent* entry = readdir(entries)) {
    const std::string name = entry->d_name;
    // Only regular files named LCK.. are read, and lstat keeps links from being followed. strtol
    // skips leading blanks, so a file holding "      4321\n" matches pid 4321. end != start
    // requires at least one digit.
    if (name.rfind("LCK..", 0) != 0) continue;
    const std::string path = dir + "/" + name;
    struct stat file {};
    if (lstat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) continue;
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    char* end = nullptr;
    const long named = std::strtol(text.c_str(), &end, 10);
    if (end != text.c_str() && named == pid) unlink(path.c_str());
  }
  closedir(entries);
}

}  // namespace clitest
