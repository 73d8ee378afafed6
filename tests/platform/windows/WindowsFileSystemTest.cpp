// The Windows file layer: UTF-16 paths, the atomic replace, path texts with
// either separator.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/windows/Text.h"
#include "tests/support/TempFolder.h"

namespace platform_test {
namespace {

using platform::wintext::Widen;

// Each char of the text becomes one byte, so Cyrillic UTF-8 text turns into its multi-byte
// encoding, which is what the file contents are compared against.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Lists a folder's entries through a UTF-16 search and turns each name back into UTF-8, leaving
// out "." and "..". A temporary left by the atomic replace would therefore show up as an extra
// name. The list is empty when the search cannot start, for example on a missing folder.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW(Widen(folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(platform::wintext::Narrow(name));
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return names;
}

TEST(WindowsFileSystem, CyrillicFolderAndFileRoundTripAndReplaceLeavesNoTemporary) {
  fwtest::TempFolder temp;
  ASSERT_FALSE(temp.Path().empty());
  // The second part itself holds a backslash, so MakeFolders must create two nested levels at
  // once.
  const std::string folder = platform::JoinPath(temp.Path(), "Сервис\\Настройки");
  platform::MakeFolders(folder);
  ASSERT_EQ(platform::KindOf(folder), platform::PathKind::kFolder);
  const std::string file = platform::JoinPath(folder, "прибор.nstr");

  platform::WriteFileAtomically(file, Bytes("первый"));
  // The second content is longer than the first, so a replace that kept old bytes or cut the new
  // ones short would show in the read below.
  platform::WriteFileAtomically(file, Bytes("второй, длиннее"));
  EXPECT_EQ(platform::ReadWholeFile(file, 1000), Bytes("второй, длиннее"));
  // The file is found under its UTF-16 name, and nothing else is left.
  EXPECT_NE(::GetFileAttributesW(Widen(file).c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"прибор.nstr"});
  EXPECT_TRUE(platform::IsWritableFile(file));
  EXPECT_TRUE(platform::IsWritableFolder(folder));
  // Zero from NewFileError is taken here to mean a new file could be made in this folder.
  EXPECT_EQ(platform::NewFileError(folder), 0);
}

TEST(WindowsFileSystem, ReadOnlyFileIsNeitherReplacedNorReportedWritable) {
  fwtest::TempFolder temp;
  const std::string file = platform::JoinPath(temp.Path(), "только чтение.nstr");
  ASSERT_TRUE(platform::CreateNewFile(file, Bytes("old")));
  // CreateNewFile on an existing name must fail rather than overwrite, so the content stays "old".
  ASSERT_FALSE(platform::CreateNewFile(file, Bytes("again")));
  ASSERT_TRUE(::SetFileAttributesW(Widen(file).c_str(), FILE_ATTRIBUTE_READONLY));

  EXPECT_FALSE(platform::IsWritableFile(file));
  EXPECT_FALSE(platform::MayReplaceFile(file));
  // The throw alone is not enough: the next lines require the old content to survive and the
  // folder to still hold exactly one name, so no temporary is left.
  EXPECT_THROW(platform::WriteFileAtomically(file, Bytes("new")), fw::Exception);
  EXPECT_EQ(platform::ReadWholeFile(file, 100), Bytes("old"));
  EXPECT_EQ(NamesIn(temp.Path()).size(), 1u);
  ::SetFileAttributesW(Widen(file).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(WindowsFileSystem, ReadsRefuseFoldersMissingFilesAndOversizedOnes) {
  fwtest::TempFolder temp;
  const std::string file = platform::JoinPath(temp.Path(), "big.rom");
  // With a 5000-byte file, a limit of 5000 reads it and 4999 throws, so the limit is inclusive of
  // the size.
  platform::WriteFileAtomically(file, std::vector<uint8_t>(5000, 0xAB));
  EXPECT_EQ(platform::ReadWholeFile(file, 5000).size(), 5000u);
  EXPECT_THROW(platform::ReadWholeFile(file, 4999), fw::Exception);
  // The temporary folder itself is not a file, so reading it must throw.
  EXPECT_THROW(platform::ReadWholeFile(temp.Path(), 100), fw::Exception);
  try {
    platform::ReadWholeFile(platform::JoinPath(temp.Path(), "нет.rom"), 100);
    FAIL() << "a missing file was read";
  } catch (const fw::Exception& e) {
    // The operator's text names the file; the reason is Russian words, not a bare number.
    const std::string text = e.what();
    EXPECT_NE(text.find("нет.rom"), std::string::npos) << text;
    EXPECT_EQ(text.find("ошибка Windows"), std::string::npos) << text;
  }
}

TEST(WindowsFileSystem, ErrorTextsOfWin32CodesAreRussianOrTheProgramsOwn) {
  // Without a Russian Windows the program's own words stand in.
  const std::string missing = fw::SystemErrorText(-static_cast<int>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(missing.empty());
  EXPECT_EQ(missing.find("ошибка Windows"), std::string::npos) << missing;
  // For a code with no text the fallback is "ошибка Windows " followed by the positive code.
  EXPECT_EQ(fw::SystemErrorText(-0x2FFFFFFF), "ошибка Windows " + std::to_string(0x2FFFFFFF));
  EXPECT_EQ(fw::SystemErrorText(EISDIR), "это папка");
}

// One row per path, holding the expected FolderOf, NameOf and StemOf results.
struct PathCase {
  const char* path;
  const char* folder;
  const char* name;
  const char* stem;
};

// Notable rows: a drive root keeps its separator ("C:\\"). A trailing separator is dropped before
// splitting, so "C:\\folder\\" gives "folder". A bare name's folder is ".", a UNC share root stays
// whole, and a leading dot does not start an extension.
TEST(WindowsFileSystem, PathTextsTakeEitherSeparatorAndKeepRootsWhole) {
  const PathCase cases[] = {
      {"C:\\Сервис\\прибор.nstr", "C:\\Сервис", "прибор.nstr", "прибор"},
      {"C:/a/b.rom", "C:/a", "b.rom", "b"},
      {"C:\\b.rom", "C:\\", "b.rom", "b"},
      {"C:\\folder\\", "C:\\", "folder", "folder"},
      {"b.rom", ".", "b.rom", "b"},
      {"\\\\server\\share\\x.rom", "\\\\server\\share\\", "x.rom", "x"},
      {".hidden", ".", ".hidden", ".hidden"},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(platform::FolderOf(c.path), c.folder) << c.path;
    EXPECT_EQ(platform::NameOf(c.path), c.name) << c.path;
    EXPECT_EQ(platform::StemOf(c.path), c.stem) << c.path;
  }
  // JoinPath adds a separator only when the folder lacks one, and an empty folder gives the name
  // alone.
  EXPECT_EQ(platform::JoinPath("C:\\a", "b.rom"), "C:\\a\\b.rom");
  EXPECT_EQ(platform::JoinPath("C:\\", "b.rom"), "C:\\b.rom");
  EXPECT_EQ(platform::JoinPath("C:/a/", "b.rom"), "C:/a/b.rom");
  EXPECT_EQ(platform::JoinPath("", "b.rom"), "b.rom");
  EXPECT_TRUE(platform::EndsWithSeparator("C:\\a\\"));
  EXPECT_TRUE(platform::EndsWithSeparator("a/"));
  EXPECT_FALSE(platform::EndsWithSeparator("a"));
}

TEST(WindowsFileSystem, TemporaryFilesAreNewAndRemovable) {
  int error = -1;
  // error is an out-parameter; it starts at -1, so a call that never writes it fails the ASSERT.
  const std::string first = platform::CreateTemporaryFile("fwservice-cli-", ".ini", error);
  ASSERT_EQ(error, 0);
  const std::string second = platform::CreateTemporaryFile("fwservice-cli-", ".ini", error);
  ASSERT_EQ(error, 0);
  // Two calls with the same prefix and suffix must give two distinct files.
  EXPECT_NE(first, second);
  EXPECT_EQ(platform::KindOf(first), platform::PathKind::kFile);
  EXPECT_EQ(first.substr(first.size() - 4), ".ini");
  platform::RemoveFile(first);
  platform::RemoveFile(second);
  EXPECT_EQ(platform::KindOf(first), platform::PathKind::kMissing);
  // A second removal must not throw.
  platform::RemoveFile(first);  // a missing file is no error
}

}  // namespace
}  // namespace platform_test
