// The fwservice program started where there is no display (a terminal over
// ssh, a service): it must say so in the operator's words and point to the
// command-line tool, with a plain exit status instead of the toolkit's
// English text and an abort.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

extern char** environ;

namespace {

TEST(NoDisplay, TheProgramSaysSoInRussianAndEndsWithAnError) {
  fwtest::TempFolder runtime;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    bool drop = false;
    for (const char* name : {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "XDG_RUNTIME_DIR="}) {
      drop = drop || entry.rfind(name, 0) == 0;
    }
    if (!drop) env.push_back(entry);
  }
  env.push_back("XDG_RUNTIME_DIR=" + runtime.Path());
  std::vector<char*> envp;
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);

  int err[2];
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  std::string exe = FWS_PROGRAM_EXE;
  char* argv[] = {exe.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(err[1]);

  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  char chunk[1024];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{err[0], POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    const ssize_t n = ::read(err[0], chunk, sizeof chunk);
    if (n <= 0) break;  // the program has ended
    text.append(chunk, static_cast<size_t>(n));
  }
  ::close(err[0]);
  int status = 0;
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    ended = ::waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) ::usleep(20 * 1000);
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "the program did not end without a display";
  }

  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ": " << text;
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_EQ(text,
            "fwservice: нет дисплея, окно программы открыть негде. "
            "Без дисплея те же шаги выполняет fwservice-cli (справка: fwservice-cli --help).\n");
}

}  // namespace
