// RunCommand in-process on the fake serial machine and clock: the port the
// command line names, the port type, and how the wait for the boot loader
// ends on Ctrl+C and on --timeout (port closed, in virtual time).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/CliRun.h"
#include "platform/FileSystem.h"
#include "tests/cli/CliRunFixture.h"
#include "tests/cli/CliTestFiles.h"
#include "tests/support/FakeSerialApi.h"

namespace clitest {
namespace {

using fwtest::DeviceReply;
using fwtest::Frame;
using fwtest::PortState;

TEST_F(CliRunTest, CtrlCDuringTheWaitClosesThePortAndReportsCancel) {
  const uint32_t start = fake.clock.NowMs();
  environment.interrupted = [&] { return fake.clock.NowMs() - start > 2000; };

  EXPECT_EQ(Run({"info", "--port", "3"}), cli::kExitCancelled);

  EXPECT_EQ(LastPortEvent(), "close COM3");
  EXPECT_EQ(fake.serial.OpenPortNumber(), 0);
  EXPECT_FALSE(fake.serial.writes.empty());  // it did poll
  EXPECT_NE(Out().find("Переподключите питание МК\n"), std::string::npos);
  EXPECT_NE(Err().find("Прервано.\n"), std::string::npos);
}

TEST_F(CliRunTest, TimeoutEndsTheWaitAfterItsSeconds) {
  const uint32_t start = fake.clock.NowMs();

  EXPECT_EQ(Run({"backup", "--port", "3", "--timeout", "3"}), cli::kExitTimeout);

  const uint32_t waited = fake.clock.NowMs() - start;
  EXPECT_GE(waited, 3000u);
  EXPECT_LT(waited, 4500u);  // one more poll round at most
  EXPECT_EQ(LastPortEvent(), "close COM3");
  EXPECT_EQ(Err(), "Загрузчик не ответил за 3 с.\n");
}

TEST_F(CliRunTest, PortTypeFromTheCommandLineIsUsed) {
  // An RS232 line gives no echo: with the default type 2 the link would wait
  // for one in vain.
  fake.serial.echo = false;
  fake.serial.device = Identity;

  EXPECT_EQ(Run({"info", "--port", "3", "--port-type", "0", "--timeout", "5"}), cli::kExitDone) << Err();

  EXPECT_NE(Out().find("Порт COM3: /dev/ttyFAKE3, тип 0\n"), std::string::npos) << Out();
  EXPECT_NE(Out().find("Тип МК: 0x01\nВерсия МК: 0x4100, программа её принимает\n"), std::string::npos) << Out();
}

TEST_F(CliRunTest, StoredPortIsTheDefaultAndAnAbsentNamedPortIsADeviceError) {
  fake.serial.SetPort(5, PortState::Present);
  fake.serial.echo = true;
  fake.serial.device = Identity;
  WriteText(folder / "fwservice.ini", "[RS232]\r\nPort=5\r\n");

  EXPECT_EQ(Run({"info", "--timeout", "5"}), cli::kExitDone) << Err();
  EXPECT_NE(Out().find("Порт COM5"), std::string::npos);

  EXPECT_EQ(Run({"info", "--port", "7"}), cli::kExitDevice);
  EXPECT_NE(Err().find("Ошибка: Порт COM7 не найден или занят другой программой.\n"), std::string::npos) << Err();
}

// The message for a port another program holds names the holder where the
// layer knows it, and keeps its plain words where it does not.
TEST_F(CliRunTest, PortHeldByAnotherProgramNamesItsHolderWhenKnown) {
  struct Case {
    platform::PortHolder holder;
    std::string error;
  };
  const Case cases[] = {
      {{"minicom", 4242}, "Ошибка: Порт COM3 занят другой программой (minicom, pid 4242).\n"},
      {{"", 0}, "Ошибка: Порт COM3 занят другой программой.\n"},
  };
  fake.serial.SetPort(3, PortState::Taken);
  for (const Case& c : cases) {
    fake.serial.holders[3] = c.holder;
    const std::size_t errBefore = Err().size();
    EXPECT_EQ(Run({"info", "--port", "3"}), cli::kExitDevice);
    EXPECT_NE(Err().substr(errBefore).find(c.error), std::string::npos) << Err().substr(errBefore);
  }
  EXPECT_TRUE(fake.serial.writes.empty());
}

// A lock file whose process is gone and that this user may not remove does
// not keep the port: the run goes on, and the operator is told which file
// an administrator may delete.
TEST_F(CliRunTest, LockLeftByAGoneProcessIsWarnedOfAndTheRunGoesOn) {
  fake.serial.echo = true;
  fake.serial.device = Identity;
  fake.serial.leftLocks[3] = {{"/run/lock/LCK..2", 1234}, {"/run/lock/LCK..pts_2", 1234}};

  EXPECT_EQ(Run({"info", "--port", "3", "--timeout", "5"}), cli::kExitDone) << Err();

  EXPECT_EQ(Err(),
            "Предупреждение: файл блокировки /run/lock/LCK..2 оставлен завершившимся процессом 1234; его может "
            "удалить администратор.\n"
            "Предупреждение: файл блокировки /run/lock/LCK..pts_2 оставлен завершившимся процессом 1234; его может "
            "удалить администратор.\n");
  EXPECT_NE(Out().find("Тип МК: 0x01"), std::string::npos) << Out();
}

// A backup that could not be saved is refused before the port is opened and
// the operator asked to power-cycle anything.
TEST_F(CliRunTest, BackupTargetThatCannotBeWrittenIsRefusedBeforeTheWait) {
  std::filesystem::create_directory(fwtest::FsPath(folder / "saved"));
  WriteText(folder / "plain", "x");
  const BackupRefusal cases[] = {
      {folder / "saved", "Нельзя записать файл настроек " + folder / "saved" + ": это папка."},
      {folder / "saved/", "Нельзя записать файл настроек " + folder / "saved/" + ": нужно имя файла, а не папки."},
  };
  for (const BackupRefusal& c : cases) ExpectBackupRefused(c);
  // A folder that is missing or is a file is named with the system's reason
  // (Linux's words are checked where the file system's errors are).
  for (const std::string& place : {folder / "absent", folder / "plain"}) {
    const std::size_t errBefore = Err().size();
    EXPECT_EQ(Run({"backup", "--port", "3", "--timeout", "1", "--out", platform::JoinPath(place, "x.nstr")}),
              cli::kExitFile);
    const std::string prefix = "Ошибка: Нельзя записать файл настроек в папку " + place + ": ";
    const std::string error = Err().substr(errBefore);
    EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
    EXPECT_GT(error.size(), prefix.size() + 1) << error;
  }
  EXPECT_TRUE(fake.serial.EventNames().empty());
  EXPECT_EQ(Out(), "");
  EXPECT_TRUE(std::filesystem::is_empty(fwtest::FsPath(folder / "saved")));
}

// The file is written only when the backup has succeeded: a failed one
// neither creates the target nor touches an earlier file of that name.
TEST_F(CliRunTest, FailedBackupLeavesTheTargetAsItWas) {
  WriteText(folder / "earlier.nstr", "earlier");

  EXPECT_EQ(Run({"backup", "--port", "3", "--timeout", "1", "--out", folder / "earlier.nstr"}), cli::kExitTimeout);
  EXPECT_EQ(Run({"backup", "--port", "3", "--timeout", "1", "--out", folder / "new.nstr"}), cli::kExitTimeout);

  const Bytes earlier = ReadFileBytes(folder / "earlier.nstr");
  EXPECT_EQ(std::string(earlier.begin(), earlier.end()), "earlier");
  EXPECT_FALSE(std::filesystem::exists(fwtest::FsPath(folder / "new.nstr")));
}

TEST_F(CliRunTest, WorkingFolderIsKeptForTheCommandsFiles) {
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(fwtest::FsPath(folder.Path()));
  // A silent device and an immediate timeout: only the start-up runs.
  EXPECT_EQ(Run({"backup", "--port", "3", "--timeout", "0"}), cli::kExitTimeout);
  const std::string after = fwtest::Utf8Of(std::filesystem::current_path());
  std::filesystem::current_path(before);
  EXPECT_EQ(after, folder.Path());
}


}  // namespace
}  // namespace clitest
