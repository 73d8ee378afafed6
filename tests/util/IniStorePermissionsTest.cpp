// What the store does with what POSIX file modes, links and /proc allow and
// forbid. Root ignores the mode bits, so the read-only cases run as an
// ordinary user in a forked child.
#include "util/IniStore.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/TempFolder.h"
#include "tests/support/Unprivileged.h"
#include "tests/util/IniStoreFixture.h"

namespace {

using fwtest::ReadBytes;
using fwtest::WriteBytes;
using utiltest::IniStoreTest;
using utiltest::kWindowsFile;

TEST_F(IniStoreTest, WritesLeaveNoTemporaryFilesAndKeepTheFileMode) {
  fw::IniStore store(WithFile(kWindowsFile));
  ASSERT_EQ(::chmod(Path().c_str(), 0640), 0);
  for (int i = 0; i < 5; ++i) store.WriteInteger("RS232", "Port", i);
  struct stat info {};
  ASSERT_EQ(::stat(Path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.Path())) {
    ++files;
    EXPECT_EQ(entry.path().filename(), "fwservice.ini");
  }
  EXPECT_EQ(files, 1);
}

TEST_F(IniStoreTest, WritesGoThroughASymbolicLinkToItsFile) {
  const std::string real = folder_ / "real.ini";
  WriteBytes(real, "[S]\r\nK=1\r\n");
  ASSERT_EQ(::symlink(real.c_str(), Path().c_str()), 0);
  fw::IniStore store(Path());
  store.WriteInteger("S", "K", 2);
  EXPECT_TRUE(std::filesystem::is_symlink(Path()));
  EXPECT_EQ(ReadBytes(real), "[S]\r\nK=2\r\n");
}

// A store someone made read-only is left alone: a write changes nothing, not
// even the file's identity (renaming over it would ignore its mode). A
// writable store in a folder that takes no new files is written where it
// stands. Root ignores the mode bits, so both run as an ordinary user.
TEST_F(IniStoreTest, ReadOnlyStoreStaysAsItIsAWritableOneInAClosedFolderIsWrittenInPlace) {
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(folder_.Path().c_str(), fwtest::kNobody, fwtest::kNoGroup), 0);
  }
  const std::string kept = folder_ / "kept/fwservice.ini";
  const std::string closed = folder_ / "closed/fwservice.ini";
  const int result = fwtest::RunUnprivileged([&] {
    struct stat before {}, after {};
    std::filesystem::create_directory(folder_ / "kept");
    WriteBytes(kept, kWindowsFile);
    if (::chmod(kept.c_str(), 0444) != 0 || ::stat(kept.c_str(), &before) != 0) return 1;
    fw::IniStore store(kept);
    store.WriteBool("Common", "Auto", false);
    store.WriteInteger("RS232", "Port", 7);
    if (ReadBytes(kept) != kWindowsFile) return 2;
    if (::stat(kept.c_str(), &after) != 0 || after.st_ino != before.st_ino) return 3;
    if (store.ReadInteger("RS232", "Port", 0) != 3) return 4;

    std::filesystem::create_directory(folder_ / "closed");
    WriteBytes(closed, kWindowsFile);
    if (::chmod((folder_ / "closed").c_str(), 0555) != 0) return 1;
    fw::IniStore inPlace(closed);
    inPlace.WriteInteger("RS232", "Port", 7);
    const bool written = inPlace.ReadInteger("RS232", "Port", 0) == 7;
    ::chmod((folder_ / "closed").c_str(), 0755);  // so that the folder can be cleared away
    return written ? 0 : 5;
  });
  EXPECT_EQ(result, 0) << "1: set-up failed, 2: a read-only store was rewritten, 3: replaced, "
                          "4: no longer read, 5: a writable store in a closed folder was not written";
}

TEST(IniPath, UnderProcNothingCanBeMade) {
  EXPECT_EQ(fw::IniStore::PathFor("/proc/self/fwservice", "/cfg"), "/cfg/fwservice/fwservice.ini");
}

}  // namespace
