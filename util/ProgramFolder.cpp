#include "util/ProgramFolder.h"

#include <clocale>
#include <locale>

#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/ProgramPaths.h"

namespace fw {

// Number texts must use '.' whatever the user's regional settings are: the C
// library's numeric category goes to "C", and so does the numeric facet of the
// C++ global locale. std::locale::global also pushes a named locale down into
// the C library for every category, which would undo what the GUI toolkit set
// for character types and messages; the C library's other categories are
// therefore put back afterwards.
void UseFullStopForNumbers() {
  const char* current = std::setlocale(LC_ALL, nullptr);
  const std::string saved = current ? current : "C";

  std::locale::global(std::locale(std::locale(), std::locale::classic(), std::locale::numeric));

  std::setlocale(LC_ALL, saved.c_str());
  std::setlocale(LC_NUMERIC, "C");
}

void PrepareEnvironment() {
  UseFullStopForNumbers();
  const std::string folder = ExecutableFolder();
  if (folder.empty() || !platform::ChangeFolder(folder)) {
    throw Exception("Не удалось перейти в папку программы: " + (folder.empty() ? std::string("(неизвестна)") : folder));
  }
}

std::string ExecutablePath() { return platform::ExecutablePath(); }

bool LeaveReadOnlyFolder(const std::string& programName) {
  if (platform::IsWritableFolder(".")) return true;
  const std::string folder = platform::UserWorkFolder(programName);
  if (folder.empty()) return false;
  platform::MakeFolders(folder);
  return platform::ChangeFolder(folder) && platform::IsWritableFolder(".");
}

std::string ExecutableFolder() {
  const std::string path = ExecutablePath();
  if (path.empty() || platform::NameOf(path) == path) return std::string();
  return platform::FolderOf(path);
}

}  // namespace fw
