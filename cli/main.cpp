// fwservice-cli: the service program's three steps, its identity query and an
// offline file check, from the command line. See --help.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <new>

#include "cli/CliMain.h"
#include "cli/ConsoleUi.h"
#include "platform/ProcessStart.h"

int main(int argc, char* argv[]) {
  // Before anything is opened: the port must never become "standard output".
  if (!platform::PrepareProcess()) return cli::kExitFile;
  cli::InstallCancelSignals();
  // Output piped into a reader that goes away (`| head`) must not kill a
  // download halfway: the lines are lost, the step runs to its end.
  ::signal(SIGPIPE, SIG_IGN);
  cli::RunEnvironment environment;
  environment.terminal = ::isatty(STDOUT_FILENO) == 1;
  try {
    return cli::CliMain(argc, argv, environment);
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fputs("Ошибка: недостаточно памяти.\n", stderr);
    return cli::kExitFile;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "Ошибка: %s\n", e.what());
    return cli::kExitDevice;
  }
}
