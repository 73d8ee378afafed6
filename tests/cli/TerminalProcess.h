#pragma once
// fwservice-cli on a pseudo-terminal this process owns, as an operator's
// terminal window: stdin, stdout and stderr are the terminal (isatty holds),
// its size is set, and everything the program writes goes through a terminal
// emulator (libvterm) so that a test reads the screen the operator would see,
// cursor moves and erasures applied.
#include <sys/types.h>

#include <string>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace clitest {

class TerminalProcess {
 public:
  // controlling: the terminal is the program's controlling terminal, as a
  // shell in a terminal window gives it, so that closing it hangs up on the
  // program (SIGHUP) as closing the window would.
  TerminalProcess(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd, int columns,
                  int rows, bool controlling = false);
  ~TerminalProcess();
  TerminalProcess(const TerminalProcess&) = delete;
  TerminalProcess& operator=(const TerminalProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  // Sends a signal to the program, as kill(1) from another terminal would.
  void Signal(int sig);
  // Takes what the terminal got within timeoutMs onto the screen; false once
  // the program has closed the terminal (nothing more will come).
  bool Pump(int timeoutMs);
  // Lines that scrolled off the top, then the screen's lines, trailing
  // blanks cut, trailing empty lines dropped.
  std::vector<std::string> Lines() const;
  // Every byte the terminal got, escape sequences included.
  const std::string& Raw() const { return raw_; }
  // Closes the terminal's window: the program's side of it hangs up.
  void HangUp();
  // Reads to the end (killing the program after timeoutMs); the exit status,
  // -1 when it did not exit by itself.
  int Finish(int timeoutMs);

 private:
  static int PushLine(int cols, const void* cells, void* self);

  pid_t pid_ = -1;
  int master_ = -1;
  int rows_ = 0;
  int columns_ = 0;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  std::vector<std::string> scrolledOff_;
  std::string raw_;
};

}  // namespace clitest
