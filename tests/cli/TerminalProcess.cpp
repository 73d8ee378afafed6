/*
 * Runs a program on a new pseudo-terminal and replays everything it writes into a libvterm screen,
 * so a test can read back the text it would show. The constructor opens the master side, sets the
 * window size and starts the child on the slave, either through SpawnChild or, for a controlling
 * terminal, a fork path of its own. Pump is the only reader: it hands each chunk of bytes both to
 * raw_ and to the emulator. Rows that scroll off the top reach PushLine through the screen
 * callback and collect in scrolledOff_, and Lines then puts them ahead of the visible rows. Finish
 * pumps until the terminal closes or time runs out, then collects the exit status.
 */
#include "tests/cli/TerminalProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>

#include "tests/cli/ChildProcess.h"

namespace clitest {

namespace {

// Encodes one code point as UTF-8 in 1 to 4 bytes chosen by its range; for example 0xE9 is below
// 0x800, so it gives 0xC3 then 0xA9.
void AppendUtf8(std::string& text, uint32_t c) {
  if (c < 0x80) {
    text += static_cast<char>(c);
  } else if (c < 0x800) {
    text += static_cast<char>(0xC0 | (c >> 6));
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    text += static_cast<char>(0xE0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (c >> 18));
    text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A row of cells as text, trailing blanks cut.
std::string TextOf(const VTermScreenCell* cells, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    const VTermScreenCell& cell = cells[i];
    // An empty cell with nonzero width stands for a blank and becomes a space; an empty cell of
    // zero width adds nothing.
    if (cell.chars[0] == 0) {
      if (cell.width != 0) text += ' ';
      continue;
    }
    // A cell can hold a base character plus combining ones; they are appended in order until the
    // first zero or the per-cell maximum.
    for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && cell.chars[k] != 0; ++k) AppendUtf8(text, cell.chars[k]);
  }
  // A row of only spaces has no non-blank position, so it comes back as an empty string rather
  // than as spaces.
  const std::size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// posix_spawn cannot make a terminal the controlling one; only calls that
// are safe after fork in a process with threads run in the child.
pid_t SpawnOnControllingTerminal(const std::string& exe, const std::vector<std::string>& args,
                                 const std::string& cwd, int terminal) {
  // argv is built before fork so the child only calls exec-related functions; the char pointers
  // point into all, which outlives execv.
  std::vector<std::string> all{exe};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  // The parent, or a failed fork returning -1, returns here; a -1 ends up in pid_, so Started
  // reports false.
  if (pid != 0) return pid;
  sigset_t none;
  sigemptyset(&none);
  // The child inherits the parent's handlers and its thread's blocked signals, so both are reset
  // before exec.
  for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // setsid drops any inherited controlling terminal, and only then can TIOCSCTTY make the slave
  // the new session's one; any failure exits with 127.
  if (setsid() < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) _exit(127);
  // dup2 copies do not carry O_CLOEXEC, so stdin, stdout and stderr survive execv while the
  // original descriptor is closed by it.
  for (int fd = 0; fd < 3; ++fd) dup2(terminal, fd);
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
  execv(exe.c_str(), argv.data());
  _exit(127);
}

}  // namespace

TerminalProcess::TerminalProcess(const std::string& exe, const std::vector<std::string>& args,
                                 const std::string& cwd, int columns, int rows, bool controlling)
    : rows_(rows), columns_(columns) {
  vt_ = vterm_new(rows, columns);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  // One static callback table is shared by every instance; the this pointer passed with it tells
  // PushLine which object's scrolledOff_ to fill.
  static const VTermScreenCallbacks callbacks = [] {
    VTermScreenCallbacks c{};
    c.sb_pushline = [](int cols, const VTermScreenCell* cells, void* self) {
      return PushLine(cols, cells, self);
    };
    return c;
  }();
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  vterm_screen_reset(screen_, 1);

  // O_NOCTTY here and on the slave keeps the terminal from becoming the test process's own
  // controlling terminal.
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  // Every early return leaves pid_ at -1, so Started is false; the destructor still closes master_
  // if it was opened.
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  // The size is set before the child starts, so the program sees these columns and rows from its
  // first query.
  if (ioctl(master_, TIOCSWINSZ, &size) != 0) return;
  const char* slavePath = ptsname(master_);
  if (slavePath == nullptr) return;
  const int slave = open(slavePath, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return;

  pid_ = controlling ? SpawnOnControllingTerminal(exe, args, cwd, slave) : SpawnChild(exe, args, cwd, slave, slave, slave, true);
  // Once the parent has closed its slave copy, only the child's copies stay open, so the master
  // reads EIO when the program and its children have all closed it.
  close(slave);
}

void TerminalProcess::HangUp() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}

TerminalProcess::~TerminalProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    // Killing and reaping is skipped after Finish, which resets pid_ to -1.
    waitpid(pid_, nullptr, 0);
    RemoveLocksLeftBy(pid_);
  }
  if (master_ >= 0) close(master_);
  vterm_free(vt_);
}

void TerminalProcess::Signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

int TerminalProcess::PushLine(int cols, const void* cells, void* self) {
  auto* terminal = static_cast<TerminalProcess*>(self);
  terminal->scrolledOff_.push_back(TextOf(static_cast<const VTermScreenCell*>(cells), cols));
  return 1;
}

bool TerminalProcess::Pump(int timeoutMs) {
  if (master_ < 0) return false;
  pollfd fd{master_, POLLIN, 0};
  // A timeout or a poll error counts as still open with nothing new, so callers keep pumping.
  if (poll(&fd, 1, timeoutMs) <= 0) return true;
  char buffer[4096];
  // At most 4096 bytes are taken per call; more output waits for the next Pump.
  const ssize_t n = read(master_, buffer, sizeof buffer);
  if (n < 0 && errno == EINTR) return true;
  // EIO: every copy of the terminal's other side is closed.
  if (n <= 0) {
    close(master_);
    master_ = -1;
    return false;
  }
  raw_.append(buffer, static_cast<std::size_t>(n));
  // The same bytes go to raw_ and to the emulator, so Raw and Lines describe the same stream.
  vterm_input_write(vt_, buffer, static_cast<std::size_t>(n));
  return true;
}

std::vector<std::string> TerminalProcess::Lines() const {
  // Scrolled-off lines come first, then every visible row; empty rows between text lines are kept,
  // only trailing ones are dropped.
  std::vector<std::string> lines = scrolledOff_;
  std::vector<VTermScreenCell> cells(static_cast<std::size_t>(columns_));
  for (int row = 0; row < rows_; ++row) {
    for (int col = 0; col < columns_; ++col) vterm_screen_get_cell(screen_, VTermPos{row, col}, &cells[col]);
    lines.push_back(TextOf(cells.data(), columns_));
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

int TerminalProcess::Finish(int timeoutMs) {
  // One deadline covers both reading and waiting, so the two steps share a single timeoutMs
  // budget.
  const long long deadline = NowMs() + timeoutMs;
  while (master_ >= 0) {
    const long long left = deadline - NowMs();
    if (left <= 0) break;
    Pump(static_cast<int>(left));
  }
  if (pid_ <= 0) return -1;
  const int status = WaitForChild(pid_, deadline);
  // Cleared so the destructor neither signals nor waits on a child that has already been
  // collected.
  pid_ = -1;
  return status;
}

}  // namespace clitest
