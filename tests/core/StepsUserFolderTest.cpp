// The steps of a program installed where the user may not write, run as an
// ordinary user (a forked child that drops root).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/core/StepsOnFakeLine.h"
#include "tests/support/Unprivileged.h"
#include "util/ProgramFolder.h"

namespace {

using coretest::StepsOnFakeLine;
using fw::StepOutcome;

// Installed in /usr/bin, the program's folder is not the user's to write in:
// start-up moves to the user's own folder, and step 1's dated backup lands
// there instead of failing with "нет доступа". The test's own folder stands
// for /usr/bin: it belongs to root, and the step runs as nobody.
TEST_F(StepsOnFakeLine, BackupOfAnOrdinaryUserLandsInTheirOwnFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to an ordinary user";
  ::chmod(folder_.Path().c_str(), 0755);
  const std::string home = folder_ / "home";
  std::filesystem::create_directories(home);
  ASSERT_EQ(::chown(home.c_str(), fwtest::kNobody, fwtest::kNoGroup), 0);
  // StartUp moves to the executable's folder: the test binary's, root's too.
  ASSERT_NE(::access(fw::ExecutableFolder().c_str(), R_OK | X_OK), -1);

  const int result = fwtest::RunUnprivileged([&] {
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_DOCUMENTS_DIR");
    ::unsetenv("XDG_CONFIG_HOME");
    fw::CoreOptions options;
    options.iniPath = home + "/service.ini";
    options.platform = fake_.Link();
    core_ = std::make_unique<fw::ServiceCore>(std::move(options));
    core_->StartUp();
    if (core_->Backup() != StepOutcome::Done) return 11;
    const std::string saved = core_->LastBackupName();
    if (saved.find('/') != std::string::npos) return 12;  // the dated name, in the current folder
    return std::filesystem::exists(home + "/fwservice/" + saved) ? 0 : 13;
  });
  // 11: the step failed (the folder stayed read-only); 13: the file is elsewhere.
  EXPECT_EQ(result, 0);
}

}  // namespace
