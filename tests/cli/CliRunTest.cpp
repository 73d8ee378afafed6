// RunCommand in-process on the fake serial machine and clock: the port the
// command line names, the port type, and how the wait for the boot loader
// ends on Ctrl+C and on --timeout (port closed, in virtual time).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/CliRun.h"
#include "sim/Simulator.h"
#include "tests/cli/CliTestFiles.h"
#include "tests/support/FakeSerialApi.h"

namespace clitest {
namespace {

using fwtest::DeviceReply;
using fwtest::Frame;
using fwtest::PortState;

class CliRunTest : public ::testing::Test {
 protected:
  CliRunTest() : out_(open_memstream(&outText_, &outSize_)), err_(open_memstream(&errText_, &errSize_)) {
    WriteText(folder / "fwservice.ini", " \r\n");
    environment.iniPath = folder / "fwservice.ini";
    environment.out = out_;
    environment.err = err_;
    environment.platform = fake.Link();
    environment.now = [this] { return fake.clock.NowMs() / 1000.0; };
    environment.interrupted = [] { return false; };
    fake.serial.SetPort(3, PortState::Present);
  }
  ~CliRunTest() override {
    std::fclose(out_);
    std::fclose(err_);
    std::free(outText_);
    std::free(errText_);
  }

  cli::ExitStatus Run(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"fwservice-cli"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    const cli::ParseResult parsed = cli::ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_TRUE(parsed.ok) << parsed.error;
    return cli::RunCommand(parsed.options, environment);
  }

  std::string Out() {
    std::fflush(out_);
    return std::string(outText_, outSize_);
  }
  std::string Err() {
    std::fflush(err_);
    return std::string(errText_, errSize_);
  }

  // The identity answer of a type 1, version 0x4100 boot loader.
  static DeviceReply Identity(const Frame& request) {
    if (request.size() > 4 && request[4] == 1) return DeviceReply(fwtest::ReplyFrame(0xF4, 0, {0x01, 0x00, 0x41}));
    return DeviceReply();
  }

  std::string LastPortEvent() const {
    std::string last;
    for (const std::string& e : fake.serial.EventNames())
      if (e.rfind("open ", 0) == 0 || e.rfind("close ", 0) == 0) last = e;
    return last;
  }

  TempFolder folder;
  fwtest::FakePlatform fake;
  cli::RunEnvironment environment;

 private:
  char* outText_ = nullptr;
  char* errText_ = nullptr;
  std::size_t outSize_ = 0;
  std::size_t errSize_ = 0;
  std::FILE* out_;
  std::FILE* err_;
};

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

// A backup that could not be saved is refused before the port is opened and
// the operator asked to power-cycle anything.
TEST_F(CliRunTest, BackupTargetThatCannotBeWrittenIsRefusedBeforeTheWait) {
  std::filesystem::create_directory(folder / "saved");
  WriteText(folder / "plain", "x");
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((folder / "fifo").c_str(), (folder / "stdout-like").c_str()), 0);
  struct Case {
    std::string out;
    std::string error;
  };
  const Case cases[] = {
      {folder / "saved", "Нельзя записать файл настроек " + folder / "saved" + ": это папка."},
      {folder / "saved/", "Нельзя записать файл настроек " + folder / "saved/" + ": нужно имя файла, а не папки."},
      {folder / "absent/x.nstr",
       "Нельзя записать файл настроек в папку " + folder / "absent" + ": нет такого файла или папки."},
      {folder / "plain/x.nstr",
       "Нельзя записать файл настроек в папку " + folder / "plain" + ": часть пути не является папкой."},
      // Not a file of ours to replace: a FIFO, and a link to one (as
      // /dev/stdout is a link to whatever the descriptor is).
      {folder / "fifo",
       "Нельзя записать файл настроек " + folder / "fifo" + ": это не обычный файл, его программа не заменяет."},
      {folder / "stdout-like", "Нельзя записать файл настроек " + folder / "stdout-like" +
                                   ": это не обычный файл, его программа не заменяет."},
  };
  for (const Case& c : cases) {
    const std::size_t errBefore = Err().size();
    EXPECT_EQ(Run({"backup", "--port", "3", "--timeout", "1", "--out", c.out}), cli::kExitFile) << c.out;
    EXPECT_EQ(Err().substr(errBefore), "Ошибка: " + c.error + "\n");
  }
  EXPECT_TRUE(fake.serial.EventNames().empty());
  EXPECT_EQ(Out(), "");
  EXPECT_TRUE(std::filesystem::is_empty(folder / "saved"));
  EXPECT_TRUE(std::filesystem::is_fifo(folder / "fifo"));
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "stdout-like"));
}

// The file is written only when the backup has succeeded: a failed one
// neither creates the target nor touches an earlier file of that name.
TEST_F(CliRunTest, FailedBackupLeavesTheTargetAsItWas) {
  WriteText(folder / "earlier.nstr", "earlier");

  EXPECT_EQ(Run({"backup", "--port", "3", "--timeout", "1", "--out", folder / "earlier.nstr"}), cli::kExitTimeout);
  EXPECT_EQ(Run({"backup", "--port", "3", "--timeout", "1", "--out", folder / "new.nstr"}), cli::kExitTimeout);

  const Bytes earlier = ReadFileBytes(folder / "earlier.nstr");
  EXPECT_EQ(std::string(earlier.begin(), earlier.end()), "earlier");
  EXPECT_FALSE(std::filesystem::exists(folder / "new.nstr"));
}

TEST_F(CliRunTest, WorkingFolderIsKeptForTheCommandsFiles) {
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  ASSERT_EQ(chdir(folder.Path().c_str()), 0);
  // A silent device and an immediate timeout: only the start-up runs.
  EXPECT_EQ(Run({"backup", "--port", "3", "--timeout", "0"}), cli::kExitTimeout);
  char after[4096];
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  EXPECT_EQ(std::string(after), folder.Path());
  ASSERT_EQ(chdir(before), 0);
}


// ----------------------------------------------- the store it cannot read

// The real serial layer on the simulator's pseudo-terminal, the port given by
// its path: the window's store is then not needed, and one that is a folder
// or a FIFO (which must not hang the run) is a warning, not a stop. A port
// given by its number still needs the store's port map.
class CliStoreTest : public CliRunTest {
 protected:
  CliStoreTest() {
    sim::Options options;
    options.echo = true;
    device.reset(new sim::Simulator(options));
    device->Start();
    environment.platform = fw::LinkPlatform{};
    environment.devRoot = folder / "dev";  // no serial devices of the machine
    std::filesystem::remove(folder / "fwservice.ini");
  }
  std::unique_ptr<sim::Simulator> device;
};

TEST_F(CliStoreTest, UnreadableStoreIsAWarningWhenThePortIsAPath) {
  ASSERT_EQ(::mkfifo((folder / "fifo.ini").c_str(), 0600), 0);
  std::filesystem::create_directory(folder / "folder.ini");
  for (const std::string& ini : {folder / "fifo.ini", folder / "folder.ini"}) {
    environment.iniPath = ini;
    const std::size_t errBefore = Err().size();
    EXPECT_EQ(Run({"info", "--port", device->PortPath(), "--timeout", "5"}), cli::kExitDone) << ini << Err();
    EXPECT_NE(Err().find("Не удалось прочитать файл настроек " + ini + ": его карта портов не используется.",
                         errBefore),
              std::string::npos)
        << Err();

    EXPECT_EQ(Run({"info", "--port", "1", "--timeout", "5"}), cli::kExitFile) << ini;
  }
  EXPECT_TRUE(std::filesystem::is_fifo(folder / "fifo.ini"));
  EXPECT_TRUE(std::filesystem::is_directory(folder / "folder.ini"));
}

// The tool only reads the store and makes no file for it, not even a
// temporary one: it runs where none could be made, and leaves nothing
// behind when a second signal ends it at any moment.
TEST_F(CliStoreTest, NoFileIsMadeForAStoreThatDoesNotExist) {
  const char* savedTmp = std::getenv("TMPDIR");
  const std::string saved = savedTmp ? savedTmp : "";
  ::setenv("TMPDIR", (folder / "no-such-folder").c_str(), 1);
  environment.iniPath = folder / "fwservice.ini";
  const cli::ExitStatus status = Run({"info", "--port", device->PortPath(), "--timeout", "5"});
  if (savedTmp) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  EXPECT_EQ(status, cli::kExitDone) << Err();
  EXPECT_TRUE(std::filesystem::is_empty(folder.Path())) << "the tool created a file";
}

}  // namespace
}  // namespace clitest
