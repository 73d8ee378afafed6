// fwservice-cli: the service program's three steps, its identity query and an
// offline file check, from the command line. See --help.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "cli/CliMain.h"
#include "cli/ConsoleUi.h"
#include "platform/Console.h"
#include "platform/ProcessStart.h"

int main(int argc, char* argv[]) {
  using namespace platform::console;
  // Before anything is opened: the port must never become "standard output".
  if (!platform::PrepareProcess()) return cli::kExitFile;
  cli::InstallCancelSignals();
  // Output piped into a reader that goes away (`| head`) must not kill a
  // download halfway: the lines are lost, the step runs to its end.
  IgnoreBrokenPipe();
  PrepareUtf8Output();
  cli::RunEnvironment environment;
  environment.terminal = DrawsInPlace(Stream::kOut);
  environment.columns = [] { return TerminalColumns(Stream::kOut); };
  // File names on the command line may be Cyrillic: the arguments as UTF-8.
  std::vector<std::string> arguments = Utf8Arguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(&argument[0]);
  pointers.push_back(nullptr);
  try {
    return cli::CliMain(static_cast<int>(arguments.size()), pointers.data(), environment);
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
