// fwservice-cli started the way services, cron jobs and careless scripts start
// it: standard descriptors closed, a file-size limit. The port must stay off
// descriptors 0..2, and a limit must end in the file-error status with nothing
// half-written left behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "sim/Simulator.h"
#include "tests/cli/CliTestFiles.h"

extern char** environ;

namespace clitest {
namespace {

namespace fs = std::filesystem;

const std::string kCli = FWS_CLI_EXE;

struct Start {
  std::vector<int> closed;      // descriptors the child starts without
  rlim_t fileSizeLimit = RLIM_INFINITY;
};

struct Ended {
  bool exited = false;
  int status = -1;
  int signal = 0;
  std::string err;
};

// Runs the tool in folder with stderr on a pipe (unless closed), stdin and
// stdout on /dev/null (unless closed), killing it after 30 s.
Ended RunStarted(const std::vector<std::string>& args, const std::string& folder, const Start& start) {
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) return {};
  std::vector<std::string> all{kCli};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(err[1], 2);
    for (int fd : start.closed) ::close(fd);
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    if (start.fileSizeLimit != RLIM_INFINITY) {
      const rlimit limit{start.fileSizeLimit, start.fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::execve(kCli.c_str(), argv.data(), environ);
    ::_exit(127);
  }
  ::close(err[1]);
  Ended ended;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  char chunk[4096];
  for (;;) {
    pollfd p{err[0], POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      const ssize_t n = ::read(err[0], chunk, sizeof chunk);
      if (n > 0) ended.err.append(chunk, static_cast<size_t>(n));
      if (n > 0) continue;
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      ended.exited = WIFEXITED(status);
      ended.status = ended.exited ? WEXITSTATUS(status) : -1;
      ended.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      break;
    }
  }
  while (true) {
    const ssize_t n = ::read(err[0], chunk, sizeof chunk);
    if (n <= 0) break;
    ended.err.append(chunk, static_cast<size_t>(n));
  }
  ::close(err[0]);
  return ended;
}

// With a standard descriptor closed the first file the tool opens would take
// its number. Here the port is a bare pseudo-terminal that nobody answers on:
// everything the tool sends to it is read back, and it must hold frames only,
// never the console's Russian text.
TEST(CliProcessEnvironment, ClosedStandardDescriptorsNeverBecomeThePort) {
  for (const std::vector<int>& closed : {std::vector<int>{1}, std::vector<int>{0, 1, 2}}) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string port = ::ptsname(master);
    TempFolder folder;

    // The test keeps the terminal's side open too, so the line never hangs up
    // between the tool's openings.
    const int slave = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);

    std::string line;
    std::atomic<bool> ended_{false};
    std::thread listener([&] {
      char chunk[1024];
      for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
          if (ended_) return;
          continue;
        }
        const ssize_t n = ::read(master, chunk, sizeof chunk);
        if (n <= 0) return;
        line.append(chunk, static_cast<size_t>(n));
      }
    });
    const Ended ended = RunStarted({"info", "--port", port, "--timeout", "1"}, folder.Path(), Start{closed});
    ended_ = true;
    listener.join();
    ::close(slave);
    ::close(master);

    EXPECT_TRUE(ended.exited) << "signal " << ended.signal;
    EXPECT_EQ(ended.status, 7) << ended.err;
    EXPECT_FALSE(line.empty()) << "the identity polls went out";
    EXPECT_EQ(line.find("Порт"), std::string::npos) << "console text went out on the line";
    EXPECT_EQ(line.find("\xD0"), std::string::npos) << "console text went out on the line";
  }
}

// A backup under `ulimit -f`: the write fails with EFBIG instead of the
// process being killed, and neither the file nor its temporary copy remains.
TEST(CliProcessEnvironment, FileSizeLimitIsAFileErrorThatLeavesNoFile) {
  sim::Options options;
  options.echo = true;
  sim::Simulator device(options);
  device.Start();
  TempFolder folder;

  Start start;
  start.fileSizeLimit = 1000;  // a backup is 4066 bytes
  const Ended ended =
      RunStarted({"backup", "--out", "unit.nstr", "--port", device.PortPath(), "--timeout", "10"}, folder.Path(), start);

  EXPECT_TRUE(ended.exited) << "signal " << ended.signal;
  EXPECT_EQ(ended.status, 6) << ended.err;
  EXPECT_NE(ended.err.find("файл слишком велик"), std::string::npos) << ended.err;
  EXPECT_TRUE(fs::is_empty(folder.Path())) << "a partial or temporary file was left";
}

}  // namespace
}  // namespace clitest
