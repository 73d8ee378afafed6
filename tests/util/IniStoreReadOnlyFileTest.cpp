// The store on Windows, where "read-only" is a file attribute rather than a
// mode: a rename over such a file succeeds on some systems and fails on
// others, so the store must refuse before it writes anything.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/util/IniStoreFixture.h"
#include "util/IniStore.h"

namespace {

using fwtest::FsPath;
using fwtest::ReadBytes;
using utiltest::IniStoreTest;
using utiltest::kWindowsFile;

// The file's identity on its volume; a file replaced by a rename has another.
bool FileIdOf(const std::string& path, ULONGLONG& id) {
  const HANDLE file = ::CreateFileW(FsPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool got = ::GetFileInformationByHandle(file, &info) != 0;
  ::CloseHandle(file);
  id = (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return got;
}

TEST_F(IniStoreTest, ReadOnlyAttributeKeepsTheStoreAsItIs) {
  fw::IniStore store(WithFile(kWindowsFile));
  ULONGLONG before = 0, after = 0;
  ASSERT_TRUE(FileIdOf(Path(), before));
  ASSERT_TRUE(::SetFileAttributesW(FsPath(Path()).c_str(), FILE_ATTRIBUTE_READONLY));

  store.WriteBool("Common", "Auto", false);
  store.WriteInteger("RS232", "Port", 7);

  EXPECT_EQ(ReadBytes(Path()), kWindowsFile);
  ASSERT_TRUE(FileIdOf(Path(), after));
  EXPECT_EQ(after, before) << "the read-only file was replaced";
  EXPECT_NE(::GetFileAttributesW(FsPath(Path()).c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(store.ReadInteger("RS232", "Port", 0), 3);
  ::SetFileAttributesW(FsPath(Path()).c_str(), FILE_ATTRIBUTE_NORMAL);  // so that the folder can be cleared away
}

TEST_F(IniStoreTest, WritesLeaveNoTemporaryFilesBehind) {
  fw::IniStore store(WithFile(kWindowsFile));
  for (int i = 0; i < 5; ++i) store.WriteInteger("RS232", "Port", i);
  EXPECT_EQ(store.ReadInteger("RS232", "Port", 0), 4);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(FsPath(folder_.Path()))) {
    ++files;
    EXPECT_EQ(entry.path().filename().u8string(), "fwservice.ini");
  }
  EXPECT_EQ(files, 1);
}

}  // namespace
