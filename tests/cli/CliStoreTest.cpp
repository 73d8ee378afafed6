// The console tool with what POSIX alone has: FIFOs and links where files are
// expected, $TMPDIR, and the real serial layer on the simulator's
// pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "sim/Simulator.h"
#include "tests/cli/CliRunFixture.h"

namespace clitest {
namespace {

// A backup target in a folder that cannot take it, in Linux's words, and one
// that is no file of ours: a FIFO, and a link to one (as /dev/stdout is a
// link to whatever the descriptor is).
TEST_F(CliRunTest, BackupTargetInLinuxTermsIsRefusedBeforeTheWait) {
  WriteText(folder / "plain", "x");
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((folder / "fifo").c_str(), (folder / "stdout-like").c_str()), 0);
  const BackupRefusal cases[] = {
      {folder / "absent/x.nstr",
       "Нельзя записать файл настроек в папку " + folder / "absent" + ": нет такого файла или папки."},
      {folder / "plain/x.nstr",
       "Нельзя записать файл настроек в папку " + folder / "plain" + ": часть пути не является папкой."},
      {folder / "fifo",
       "Нельзя записать файл настроек " + folder / "fifo" + ": это не обычный файл, его программа не заменяет."},
      {folder / "stdout-like", "Нельзя записать файл настроек " + folder / "stdout-like" +
                                   ": это не обычный файл, его программа не заменяет."},
  };
  for (const BackupRefusal& c : cases) ExpectBackupRefused(c);
  EXPECT_TRUE(fake.serial.EventNames().empty());
  EXPECT_EQ(Out(), "");
  EXPECT_TRUE(std::filesystem::is_fifo(folder / "fifo"));
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "stdout-like"));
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
