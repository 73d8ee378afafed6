// fwservice-sim as a script or the program's tests start it.
#include <ostream>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "PtyClient.h"
#include "sim/Simulator.h"

// Passed to posix_spawn so the child gets the test's environment.
extern char** environ;

using simtest::Bytes;
using simtest::MakeRequest;
using simtest::PtyClient;

namespace {

// kStartMs bounds startup, exit and the help output; kReplyMs bounds one reply.
constexpr int kStartMs = 5000;
constexpr int kReplyMs = 1000;

int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// One fwservice-sim child with its stdin and stdout on pipes.
class SimProcess {
 public:
  explicit SimProcess(const std::vector<std::string>& args) {
    int in[2], out[2], err[2];
    // O_CLOEXEC keeps the pipes out of the child except for the dup2 copies on 0, 1 and 2.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<std::string> all{FWS_SIM_EXE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // On failure pid_ is -1, so Running() reports false.
    if (posix_spawn(&pid_, FWS_SIM_EXE, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends; with out[1] still open here, stdout would never reach
    // end of file and ReadRest would always run to its timeout.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
  }
  // Kills and reaps any child still running, so none outlives its test; Wait sets pid_ to -1 once
  // it has reaped the child.
  ~SimProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {stdin_, stdout_, stderr_})
      if (fd >= 0) close(fd);
  }

  bool Running() const { return pid_ > 0; }

  // One line of stdout, without its newline; empty on timeout or end.
  std::string ReadLine(int timeoutMs) { return ReadLineFrom(stdout_, outBuf_, timeoutMs); }
  // The rest of stdout, up to its end or the timeout.
  std::string ReadRest(int timeoutMs) {
    // Begins with bytes ReadLine buffered but did not return, then reads to end of file or the
    // deadline.
    std::string all = outBuf_;
    outBuf_.clear();
    const int64_t deadline = NowMs() + timeoutMs;
    while (NowMs() < deadline) {
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(deadline - NowMs())) <= 0) continue;
      char chunk[1024];
      ssize_t n = read(stdout_, chunk, sizeof chunk);
      if (n <= 0) break;
      all.append(chunk, static_cast<size_t>(n));
    }
    return all;
  }

  void Say(const std::string& text) { ASSERT_EQ(write(stdin_, text.data(), text.size()), ssize_t(text.size())); }

  // Exit code, or -1 when it did not end within the time (then it is killed).
  int Wait(int timeoutMs) {
    const int64_t deadline = NowMs() + timeoutMs;
    while (NowMs() < deadline) {
      int status = 0;
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(10 * 1000);
    }
    return -1;
  }
  int Terminate(int timeoutMs) {
    kill(pid_, SIGTERM);
    return Wait(timeoutMs);
  }

 private:
  // Bytes after the newline stay in buf for the next call. Timeout and end of file both give an
  // empty string, the same as an empty line.
  static std::string ReadLineFrom(int fd, std::string& buf, int timeoutMs) {
    const int64_t deadline = NowMs() + timeoutMs;
    while (buf.find('\n') == std::string::npos) {
      const int64_t left = deadline - NowMs();
      if (left <= 0) return {};
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[256];
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) return {};
      buf.append(chunk, static_cast<size_t>(n));
    }
    size_t nl = buf.find('\n');
    std::string line = buf.substr(0, nl);
    buf.erase(0, nl + 1);
    return line;
  }

  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1, stderr_ = -1;
  std::string outBuf_;
};

// A prefix test: "PORT /dev/pts/3" gives "/dev/pts/3", and any other line gives empty.
std::string PortOf(const std::string& line) { return line.rfind("PORT ", 0) == 0 ? line.substr(5) : std::string(); }

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/fwsimXXXXXX";
    // mkdtemp fills in the X's in place; on failure the path stays empty and the destructor
    // removes nothing.
    path_ = mkdtemp(name) ? name : "";
  }
  ~TempDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  std::string operator/(const char* file) const { return path_ + "/" + file; }

 private:
  std::string path_;
};

TEST(SimExecutable, PrintsThePortFirstServesThroughTheLinkAndWritesFilesOnExit) {
  TempDir dir;
  const std::string link = dir / "ttyDEV", settingsOut = dir / "settings.bin", programOut = dir / "program.bin";
  SimProcess p({"--echo", "--link", link, "--demo-settings", "--settings-out", settingsOut, "--program-out",
                programOut, "--type", "3", "--version", "0x5000"});
  ASSERT_TRUE(p.Running());
  const std::string port = PortOf(p.ReadLine(kStartMs));
  ASSERT_FALSE(port.empty()) << "first line must be PORT <path>";
  char target[256] = {};
  // The link must point at the path printed on the PORT line.
  ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(port, target);

  PtyClient client(link);
  ASSERT_TRUE(client.IsOpen());
  // With --echo the line sends each request back first, so the lambda reads exactly the request's
  // bytes before the reply frame.
  auto ask = [&](uint8_t command, const Bytes& data) {
    const Bytes request = MakeRequest(0xF4, command, data);
    client.Write(request);
    EXPECT_EQ(client.Read(request.size(), kReplyMs), request) << "echo";
    return client.ReadFrame(kReplyMs);
  };
  // Type 3 appears as the word 03 00 and version 0x5000 as 00 50; the checksum 0xAF brings the sum
  // to 512, which is zero modulo 256.
  EXPECT_EQ(ask(1, {}), (Bytes{0x09, 0xF4, 0x01, 0x00, 0x00, 0x03, 0x00, 0x50, 0xAF}));

  Bytes page(1024);
  // iota into uint8_t wraps, so the page is 0..255 four times over.
  std::iota(page.begin(), page.end(), 0);
  for (uint8_t c = 0; c < 32; ++c) {
    Bytes d(33);
    d[0] = c;
    // Chunk c carries page bytes c*32 to c*32+31, led by its index; c = 31 covers 992 to 1023.
    std::copy(page.begin() + c * 32, page.begin() + c * 32 + 32, d.begin() + 1);
    ASSERT_EQ(ask(10, d).size(), 6u);
  }
  Bytes at;
  simtest::PutLong(at, 0x08000000);
  EXPECT_EQ(ask(20, at).size(), 8u);
  Bytes block1 = ask(5, {1, 0});
  // 38 bytes: five leading bytes, the block's 32 bytes, and the checksum.
  ASSERT_EQ(block1.size(), 38u);
  EXPECT_EQ(block1[5], 6) << "demo settings: six records";
  EXPECT_EQ(block1[6], 1) << "demo settings: layout 1";

  // Files are written only on exit, so they are checked after SIGTERM and a zero exit code.
  EXPECT_EQ(p.Terminate(kStartMs), 0);
  EXPECT_NE(access(link.c_str(), F_OK), 0) << "link removed at exit";
  EXPECT_EQ(ReadFile(programOut), page);
  Bytes settings = ReadFile(settingsOut);
  ASSERT_EQ(settings.size(), 4096u);
  // Block 1's 32 bytes sit at offset 32 of the settings image.
  EXPECT_EQ(Bytes(settings.begin() + 32, settings.begin() + 64), Bytes(block1.begin() + 5, block1.end() - 1));
}

TEST(SimExecutable, WaitPowerAnswersOnlyAfterTheOnLine) {
  SimProcess p({"--wait-power"});
  const std::string port = PortOf(p.ReadLine(kStartMs));
  ASSERT_FALSE(port.empty());
  PtyClient client(port);
  const Bytes poll = MakeRequest(0xF4, 1);
  client.Write(poll);
  EXPECT_TRUE(client.ReadUntilQuiet(150).empty()) << "still off";
  p.Say("on\n");
  Bytes reply;
  // The "on" line reaches the simulator at its own pace, so the poll is repeated, up to 20 tries
  // of 100 ms.
  for (int i = 0; i < 20 && reply.empty(); ++i) {
    client.Write(poll);
    reply = client.ReadFrame(100);
  }
  EXPECT_EQ(reply.size(), 9u);
  EXPECT_EQ(p.Terminate(kStartMs), 0);
}

struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  uint8_t address;
  Bytes expectedReply;  // to the identity poll at that address
};

// Lets gtest name the case in failure messages instead of dumping its bytes.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class SimOptionsTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(SimOptionsTest, IdentityReplyFollowsTheOptions) {
  SimProcess p(GetParam().args);
  const std::string port = PortOf(p.ReadLine(kStartMs));
  ASSERT_FALSE(port.empty());
  PtyClient client(port);
  client.Write(MakeRequest(GetParam().address, 1));
  EXPECT_EQ(client.ReadFrame(kReplyMs), GetParam().expectedReply);
  EXPECT_EQ(p.Terminate(kStartMs), 0);
}

// In ByTypeChip, chip 2195 is 0x0893 and appears as 93 08. In Busy the reply is six bytes, with FF
// where a status byte would be.
INSTANTIATE_TEST_SUITE_P(
    Args, SimOptionsTest,
    ::testing::Values(OptionCase{"Defaults", {}, 0xF4, {0x09, 0xF4, 0x01, 0x00, 0x00, 0x01, 0x00, 0x41, 0xC0}},
                      OptionCase{"Busy", {"--fault", "busy:cmd=1"}, 0xF4, {0x06, 0xF4, 0x01, 0x00, 0xFF, 0x06}},
                      OptionCase{"ByVersion",
                                 {"--address", "252", "--type=2", "--version", "0x4000"},
                                 0xFC,
                                 {0x09, 0xFC, 0x01, 0x00, 0x00, 0x02, 0x00, 0x40, 0xB8}},
                      OptionCase{"ByTypeChip",
                                 {"--address", "0xF0", "--chip", "2195", "--log"},
                                 0xF0,
                                 {0x09, 0xF0, 0x01, 0x00, 0x00, 0x01, 0x93, 0x08, 0x6A}}),
    [](const auto& info) { return std::string(info.param.name); });

// --link may only ever replace a link: whatever else has the name stays,
// and the simulator refuses to start instead of serving under another name.
TEST(SimExecutable, LinkNeverReplacesAnythingButALink) {
  TempDir dir;
  const std::string file = dir / "notes.txt", fifo = dir / "pipe", stale = dir / "stale";
  {
    // The inner scope closes the stream, so the text is on disk before lstat.
    std::ofstream(file) << "keep me";
  }
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& taken : {file, fifo}) {
    struct stat before {};
    // lstat inspects the name itself, so inode and mode show whether the simulator replaced it.
    ASSERT_EQ(lstat(taken.c_str(), &before), 0);
    SimProcess p({"--link", taken});
    EXPECT_EQ(p.Wait(kStartMs), 1) << taken;
    EXPECT_TRUE(p.ReadLine(100).empty()) << "no PORT line for " << taken;
    struct stat after {};
    ASSERT_EQ(lstat(taken.c_str(), &after), 0) << taken;
    EXPECT_EQ(after.st_ino, before.st_ino) << taken;
    EXPECT_EQ(after.st_mode, before.st_mode) << taken;
  }
  std::ifstream kept(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");

  // A link left by an earlier run is the simulator's own and is re-pointed.
  ASSERT_EQ(symlink("/nonexistent", stale.c_str()), 0);
  // The dangling link counts as the simulator's own, so startup succeeds and re-points it at the
  // port.
  SimProcess p({"--link", stale});
  const std::string port = PortOf(p.ReadLine(kStartMs));
  ASSERT_FALSE(port.empty());
  char target[256] = {};
  ASSERT_GT(readlink(stale.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(port, target);
  EXPECT_EQ(p.Terminate(kStartMs), 0);
}

TEST(SimExecutable, RefusesBadArgumentsAndExplainsItself) {
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--fault", "sleepy"},
                                              std::vector<std::string>{"--baud"},
                                              std::vector<std::string>{"--address", "300"},
                                              std::vector<std::string>{"--frobnicate"}}) {
    SimProcess p(bad);
    // Every rejected argument list exits with 2 before any PORT line.
    EXPECT_EQ(p.Wait(kStartMs), 2) << bad[0];
    EXPECT_TRUE(p.ReadLine(100).empty()) << "no PORT line for " << bad[0];
  }
  SimProcess help({"--help"});
  EXPECT_EQ(help.Wait(kStartMs), 0);
  EXPECT_NE(help.ReadRest(kStartMs).find("--fault"), std::string::npos);
}

// --version without a number is the program's version; with one it stays the
// identity reply's word (SimOptionsTest.ByVersion).
TEST(SimExecutable, VersionWithoutANumberPrintsTheProgramsVersion) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, std::vector<std::string>{"--version", "--echo"}}) {
    SimProcess p(args);
    EXPECT_EQ(p.Wait(kStartMs), 0) << args.size();
    EXPECT_EQ(p.ReadRest(kStartMs), "fwservice-sim " FWS_EXPECTED_VERSION "\n") << args.size();
  }
}

// The manual page names every option that --help lists.
TEST(SimExecutable, ManualPageCoversEveryOptionOfTheHelp) {
  SimProcess help({"--help"});
  ASSERT_EQ(help.Wait(kStartMs), 0);
  const std::string text = help.ReadRest(kStartMs);
  std::ifstream in(FWS_SOURCE_DIR "/packaging/fwservice-sim.1");
  std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(page.empty());
  // The manual source writes hyphens as "\-"; unescaping lets "--fault" match.
  for (size_t at; (at = page.find("\\-")) != std::string::npos;) page.replace(at, 2, "-");
  int options = 0;
  // Each "--" in the help, with the letters, digits and hyphens after it, counts as an option;
  // "--settings-out" stays whole.
  for (size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
    size_t end = at + 2;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-')) ++end;
    const std::string option = text.substr(at, end - at);
    ++options;
    EXPECT_NE(page.find(option), std::string::npos) << option;
  }
  // Counts occurrences, not distinct options: a floor that keeps an empty or truncated help from
  // passing.
  EXPECT_GT(options, 10);
}

}  // namespace
