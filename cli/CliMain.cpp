#include "cli/CliMain.h"

#include <cstdio>
#include <string>

#include "cli/Inspect.h"
#include "cli/JournalReport.h"
#include "core/JobJournal.h"
#include "platform/FileSystem.h"
#include "cli/ServiceRun.h"
#include "util/ProgramFolder.h"

namespace cli {

namespace {

// Error lines follow what was printed before them, also when both streams
// end up in one pipe or file.
void ErrorLine(const RunEnvironment& environment, const std::string& text) {
  std::fflush(environment.out);
  std::fwrite(text.data(), 1, text.size(), environment.err);
  std::fputc('\n', environment.err);
  std::fflush(environment.err);
}

}  // namespace

int CliMain(int argc, const char* const* argv, RunEnvironment& environment) {
  const ParseResult parsed = ParseCommandLine(argc, argv);
  if (!parsed.ok) {
    ErrorLine(environment, "fwservice-cli: " + parsed.error);
    ErrorLine(environment, "Справка: fwservice-cli --help");
    return kExitUsage;
  }
  const CliOptions& options = parsed.options;
  if (options.command == Command::Help) {
    std::fputs(UsageText(options.helpFor).c_str(), environment.out);
    std::fflush(environment.out);
    return kExitDone;
  }
  if (options.command == Command::Version) {
    std::fputs(VersionText(), environment.out);
    std::fflush(environment.out);
    return kExitDone;
  }
  if (options.command == Command::Inspect) return InspectFile(options.file, environment.out, environment.err);
  if (options.command == Command::Journal) {
    return PrintJournal(options.file.empty() ? fw::DefaultJournalPath() : options.file, options.csv, environment.out,
                        environment.err);
  }
  // The user's journal lives in a folder of its own, made on first use.
  if (options.logToUserJournal) platform::MakeFolders(platform::FolderOf(options.logPath));
  // Number texts with '.', once for the process, before any core (or
  // station thread) starts: cores started here keep the working folder and
  // leave the process's locale alone.
  fw::UseFullStopForNumbers();
  if (options.command == Command::Service) return RunService(options, environment);
  return RunCommand(options, environment);
}

}  // namespace cli
