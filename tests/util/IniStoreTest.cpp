/*
 * Tests of fw::IniStore, each on a file written by the fixture into a fresh folder. Construction
 * makes a missing file or leaves an existing one alone. Reads match section and key names whatever
 * their case and parse integers and booleans strictly. Writes change only the touched line and
 * keep the file's own line ends. Junk bytes read as defaults, and the static path helpers choose a
 * file beside the executable or in a per-user folder. Most checks compare the exact bytes on disk
 * through ReadBytes, so one stray byte fails them.
 */
#include "util/IniStore.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "tests/util/IniStoreFixture.h"
#include "util/ProgramFolder.h"

namespace {

using fwtest::FsPath;
using fwtest::ReadBytes;
using fwtest::TempFolder;
using fwtest::WriteBytes;
using utiltest::IniStoreTest;
using utiltest::kWindowsFile;

TEST_F(IniStoreTest, MissingFileIsCreatedAsASpaceAndALineEnd) {
  ASSERT_FALSE(std::filesystem::exists(FsPath(Path())));
  fw::IniStore store(Path());
  EXPECT_EQ(store.FileName(), Path());
  // A new store holds exactly a space, CR and LF, the same first line that kWindowsFile has.
  EXPECT_EQ(ReadBytes(Path()), std::string(" \r\n", 3));
  EXPECT_EQ(store.ReadInteger("RS232", "Port", 0), 0);
  // Nothing is stored, so ReadBool returns its default, and true is asked for to tell that apart
  // from a false read.
  EXPECT_TRUE(store.ReadBool("Common", "Auto", true));
  EXPECT_EQ(store.ReadString("X", "Y", "default"), "default");
}

// An installed program's ini beside it cannot be written; the per-user store
// that takes over starts from its settings, and later runs keep their own.
TEST_F(IniStoreTest, NewStoreStartsAsACopyOfTheInstalledOne) {
  const std::string installed = folder_ / "installed.ini";
  WriteBytes(installed, kWindowsFile);
  const std::string own = folder_ / "config/fwservice/fwservice.ini";
  // The store is missing, so CreateStore makes the config/fwservice folders and copies the
  // installed file byte for byte.
  ASSERT_TRUE(fw::IniStore::CreateStore(own, installed));
  EXPECT_EQ(ReadBytes(own), kWindowsFile);
  {
    fw::IniStore store(own);
    store.WriteInteger("RS232", "Port", 7);
  }
  // The store now exists and is not overwritten by the seed, so the written Port=7 survives and
  // the installed file stays unchanged.
  ASSERT_TRUE(fw::IniStore::CreateStore(own, installed));
  EXPECT_EQ(fw::IniStore(own).ReadInteger("RS232", "Port", 0), 7);
  EXPECT_EQ(ReadBytes(installed), kWindowsFile);
}

TEST_F(IniStoreTest, NewStoreWithoutAReadableSeedIsEmpty) {
  const std::string own = folder_ / "own.ini";
  // With an absent seed, the result is the same three bytes a fresh store gets.
  ASSERT_TRUE(fw::IniStore::CreateStore(own, folder_ / "absent.ini"));
  EXPECT_EQ(ReadBytes(own), std::string(" \r\n", 3));
}

TEST_F(IniStoreTest, ExistingFileIsLeftAsItIs) {
  WithFile(kWindowsFile);
  fw::IniStore store(Path());
  EXPECT_EQ(ReadBytes(Path()), kWindowsFile);
}

TEST_F(IniStoreTest, ReadsAFileWrittenOnWindowsWhateverTheCase) {
  fw::IniStore store(WithFile(kWindowsFile));
  EXPECT_EQ(store.ReadInteger("MainWindow", "Left", 0), 120);
  EXPECT_EQ(store.ReadInteger("mainwindow", "LEFT", 0), 120);
  EXPECT_EQ(store.ReadInteger("MAINWINDOW", "top", 0), -40);
  EXPECT_EQ(store.ReadInteger("rs232", "port", 0), 3);
  EXPECT_TRUE(store.ReadBool("COMMON", "auto", false));
  EXPECT_EQ(store.ReadString("RS232", "Port", ""), "3");
  // Keys come back in file order and in the case the file spells them, not the case of the query.
  EXPECT_EQ(store.ReadSection("mainwindow"), (std::vector<std::string>{"State", "Left", "Top"}));
}

TEST_F(IniStoreTest, LineFeedOnlyFilesReadTheSame) {
  std::string unixFile = kWindowsFile;
  // Each pass finds the first CR LF left and erases only its CR, so the loop ends once every pair
  // has become a bare LF.
  for (size_t at; (at = unixFile.find("\r\n")) != std::string::npos;) unixFile.erase(at, 1);
  fw::IniStore store(WithFile(unixFile));
  EXPECT_EQ(store.ReadInteger("MainWindow", "Left", 0), 120);
  EXPECT_EQ(store.ReadInteger("RS232", "Port", 0), 3);
  EXPECT_TRUE(store.ReadBool("Common", "Auto", false));
}

TEST_F(IniStoreTest, MissingSectionOrKeyReadsTheDefault) {
  fw::IniStore store(WithFile(kWindowsFile));
  EXPECT_EQ(store.ReadInteger("RS485", "Port", 17), 17);
  EXPECT_EQ(store.ReadInteger("RS232", "Speed", -5), -5);
  // A key is looked for in its own section only.
  EXPECT_EQ(store.ReadInteger("Common", "Port", 9), 9);
  // Auto exists only under [Common], so under [RS232] the read falls back to false.
  EXPECT_FALSE(store.ReadBool("RS232", "Auto", false));
  EXPECT_EQ(store.ReadString("Common", "Name", "none"), "none");
  EXPECT_TRUE(store.ReadSection("Nowhere").empty());
}

// One stored text with the value ReadInteger must give and the outcome ReadBool must give.
struct ValueCase {
  const char* stored;
  int integer;    // ReadInteger with default 555
  int boolean;    // ReadBool: 1 true, 0 false, -1 the default
};

TEST_F(IniStoreTest, ValueTextsAsIntegersAndBooleans) {
  // Out-of-range values, hex, doubled signs, decimals and words all read as the default. One pair
  // of matching quotes is stripped before parsing, so "'0'" reads as 0, while a lone quote or
  // empty quotes stay non-numbers.
  const ValueCase cases[] = {
      {"42", 42, 1},          {"  42  ", 42, 1},       {"\t7", 7, 1},        {"-7", -7, 1},
      {"+5", 5, 1},           {"0", 0, 0},             {"-0", 0, 0},         {"1", 1, 1},
      {"2147483647", INT_MAX, 1}, {"-2147483648", INT_MIN, 1},
      {"2147483648", 555, -1}, {"-2147483649", 555, -1}, {"99999999999999999999", 555, -1},
      {"", 555, -1},          {"abc", 555, -1},        {"12abc", 555, -1},   {"4 2", 555, -1},
      {"0x10", 555, -1},      {"$10", 555, -1},        {"1.5", 555, -1},     {"-", 555, -1},
      {"+", 555, -1},         {"--1", 555, -1},        {"yes", 555, -1},     {"true", 555, -1},
      {"\"3\"", 3, 1},         {"'0'", 0, 0},           {"\"3", 555, -1},     {"\"\"", 555, -1},
  };
  for (const auto& c : cases) {
    fw::IniStore store(WithFile(std::string("[S]\r\nK=") + c.stored + "\r\n"));
    EXPECT_EQ(store.ReadInteger("S", "K", 555), c.integer) << '"' << c.stored << '"';
    // A non-number must give back whichever default is passed, so both defaults are tried.
    if (c.boolean < 0) {
      EXPECT_TRUE(store.ReadBool("S", "K", true)) << '"' << c.stored << '"';
      EXPECT_FALSE(store.ReadBool("S", "K", false)) << '"' << c.stored << '"';
    } else {
      // The default passed is the opposite of the expected answer. For "0" the default is true and
      // false is expected, so returning the default cannot pass.
      EXPECT_EQ(store.ReadBool("S", "K", c.boolean == 0), c.boolean == 1) << '"' << c.stored << '"';
    }
  }
}

TEST_F(IniStoreTest, TextsAreTrimmedAndLoseEnclosingQuotes) {
  // The line "=orphan" has an empty key and must be ignored. B keeps its inner space because
  // quotes come off after trimming, and E reads as empty rather than the default.
  fw::IniStore store(WithFile("[S]\nA =  some text  \nB=\"quoted \"\nC='x'\nD=\"open\nE=\n=orphan\n"));
  EXPECT_EQ(store.ReadString("S", "A", "?"), "some text");
  EXPECT_EQ(store.ReadString("S", "B", "?"), "quoted ");
  EXPECT_EQ(store.ReadString("S", "C", "?"), "x");
  EXPECT_EQ(store.ReadString("S", "D", "?"), "\"open");
  EXPECT_EQ(store.ReadString("S", "E", "?"), "");
}

TEST_F(IniStoreTest, FirstSectionAndFirstKeyOfANameWin) {
  // The first [S] wins over the later [s], and within it K wins over k, so L, which lies only in
  // [s], is not found.
  fw::IniStore store(WithFile("[S]\nK=1\nk=2\n[T]\nK=3\n[s]\nK=4\nL=5\n"));
  EXPECT_EQ(store.ReadInteger("S", "K", 0), 1);
  EXPECT_EQ(store.ReadInteger("S", "L", 0), 0);
  EXPECT_EQ(store.ReadSection("S"), std::vector<std::string>{"K"});
  store.WriteInteger("S", "K", 9);
  // Only the first K line changes; the duplicates after it stay byte for byte.
  EXPECT_EQ(ReadBytes(Path()), "[S]\nK=9\nk=2\n[T]\nK=3\n[s]\nK=4\nL=5\n");
}

TEST_F(IniStoreTest, WritesChangeOnlyWhatTheyWriteAndKeepCrLf) {
  fw::IniStore store(WithFile(kWindowsFile));
  store.WriteInteger("rs232", "PORT", 7);  // existing key, other case
  store.WriteBool("MainWindow", "Maximized", true);  // new key in a section
  store.WriteString("Backup", "Folder", "/home/user");  // new section
  // Maximized goes after the last key of [MainWindow], ahead of the blank line and comment. The
  // new [Backup] is appended after a blank line, and all with CR LF.
  EXPECT_EQ(ReadBytes(Path()),
            " \r\n"
            "[MainWindow]\r\n"
            "State=0\r\n"
            "Left=120\r\n"
            "Top=-40\r\n"
            "Maximized=1\r\n"
            "\r\n"
            "; port of the device\r\n"
            "[RS232]\r\n"
            "Port=7\r\n"
            "\r\n"
            "[Common]\r\n"
            "Auto=1\r\n"
            "\r\n"
            "[Backup]\r\n"
            "Folder=/home/user\r\n");
}

TEST_F(IniStoreTest, LineFeedFilesStayLineFeedFiles) {
  fw::IniStore store(WithFile("[A]\nx=1\n; note\n[B]\ny=2"));  // no line end at the end
  store.WriteInteger("B", "z", 3);
  store.WriteInteger("A", "x", 4);
  store.WriteInteger("C", "w", 5);
  // The last line had no line end, so one is added before z=3. The new section [C] still gets a
  // blank line before it.
  EXPECT_EQ(ReadBytes(Path()), "[A]\nx=4\n; note\n[B]\ny=2\nz=3\n\n[C]\nw=5\n");
}

TEST_F(IniStoreTest, FirstWritesIntoANewFile) {
  fw::IniStore store(Path());
  store.WriteInteger("RS232", "Port", 4);
  store.WriteBool("Common", "Auto", false);
  store.WriteBool("Common", "Auto", true);
  // A fresh file's line ends are CR LF. Writing Auto a second time replaces its line rather than
  // adding another.
  EXPECT_EQ(ReadBytes(Path()), " \r\n[RS232]\r\nPort=4\r\n\r\n[Common]\r\nAuto=1\r\n");
  EXPECT_EQ(store.ReadInteger("RS232", "Port", 0), 4);
  EXPECT_TRUE(store.ReadBool("Common", "Auto", false));
}

TEST_F(IniStoreTest, EveryWriteReachesTheFileAtOnce) {
  // Two stores on one path: each write must reach the disk before the other store's next read.
  fw::IniStore writer(Path());
  fw::IniStore reader(Path());
  writer.WriteInteger("RS232", "Port", 12);
  EXPECT_EQ(reader.ReadInteger("RS232", "Port", 0), 12);
  writer.WriteInteger("RS232", "Port", 13);
  EXPECT_EQ(reader.ReadInteger("RS232", "Port", 0), 13);
  // A hand edit while the program runs is seen by the next read.
  WriteBytes(Path(), "[RS232]\r\nPort=21\r\n");
  EXPECT_EQ(writer.ReadInteger("RS232", "Port", 0), 21);
}

TEST_F(IniStoreTest, LineBreaksAndEmptyNamesCannotCorruptTheFile) {
  fw::IniStore store(WithFile("[S]\r\nK=1\r\n"));
  store.WriteString("S", "K", "two\r\n[Evil]\r\nX=1");
  store.WriteString("", "K", "x");
  store.WriteString("S", "", "x");
  // CR and LF each become a space, so [Evil] stays inside K's value. Writes with an empty section
  // or key leave the file unchanged.
  EXPECT_EQ(ReadBytes(Path()), "[S]\r\nK=two  [Evil]  X=1\r\n");
  EXPECT_TRUE(store.ReadSection("Evil").empty());
}

// ------------------------------------------------------------ junk input

TEST_F(IniStoreTest, JunkInTheFileStaysJunkAndReadsAsDefaults) {
  const std::string longLine(1 << 20, 'x');
  const char withNulBytes[] = "[S]\r\nK=1\0\r\nN=12\0\0\0\r\n[T\0]\r\nM=3";
  const std::string withNul(withNulBytes, sizeof withNulBytes - 1);
  // What each file gives for [S] K and the keys of [S]: a line too long or a
  // name left open hides nothing else and invents nothing.
  struct JunkCase {
    std::string bytes;
    // The expected text of K, or "?" when K is absent and the default comes back.
    std::string valueOfK;  // "?" : the default, K is not there
    std::vector<std::string> keysOfS;
  };
  // A section name left unclosed, such as "[S" followed by a megabyte of x, opens no section, so
  // the K=4 after it belongs nowhere. "K" without "=" is no key, while "K=" is a key with an empty
  // value. In withNul, "[T\0]" still closes [S], so M stays outside it.
  const std::vector<JunkCase> cases = {
      {longLine, "?", {}},
      {"[S]\r\nK=" + longLine, longLine, {"K"}},
      {"[" + longLine, "?", {}},
      {"[S" + longLine + "\nK=4\n", "?", {}},
      {withNul, "1", {"K", "N"}},
      {std::string("\0", 1), "?", {}},
      {"[", "?", {}},
      {"]", "?", {}},
      {"=", "?", {}},
      {"[]\n=\n", "?", {}},
      {"\r\r\r\n\n\r", "?", {}},
      {"[S]", "?", {}},
      {"[S]\r\nK", "?", {}},
      {"[S]\r\nK=", "", {"K"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    fw::IniStore store(WithFile(cases[i].bytes));
    // Whatever the junk, a missing key or section must still read as its default.
    EXPECT_EQ(store.ReadInteger("S", "Missing", 77), 77) << i;
    EXPECT_EQ(store.ReadInteger("Nowhere", "K", 78), 78) << i;
    // EXPECT_TRUE rather than EXPECT_EQ, so a failure does not print the megabyte-long value.
    EXPECT_TRUE(store.ReadString("S", "K", "?") == cases[i].valueOfK) << i;
    EXPECT_EQ(store.ReadSection("S"), cases[i].keysOfS) << i;
  }

  fw::IniStore store(WithFile(withNul));
  EXPECT_EQ(store.ReadInteger("S", "K", 5), 5);  // "1\0" is not a number
  EXPECT_EQ(store.ReadString("S", "K", "?"), "1");
  EXPECT_EQ(store.ReadInteger("S", "N", 5), 5);
}

TEST_F(IniStoreTest, RandomBytesNeverBreakReadsOrWrites) {
  // A fixed seed makes every run see the same 300 files.
  std::mt19937 random(20241204);
  for (int round = 0; round < 300; ++round) {
    std::string junk(random() % 300, '\0');
    for (char& c : junk) {
      // Lean towards the characters the parser cares about.
      static const char kSpecial[] = "[]=;\r\n \t\0STK";
      // Half the bytes come from kSpecial; sizeof minus one drops only its terminator, so its
      // embedded NUL can still be picked.
      c = (random() % 2) ? kSpecial[random() % (sizeof kSpecial - 1)] : static_cast<char>(random());
    }
    fw::IniStore store(WithFile(junk));
    const std::string otherBefore = store.ReadString("T", "K", "<none>");
    const std::vector<std::string> keysBefore = store.ReadSection("T");
    // A write into [S] must read back and must leave [T]'s value and key list as they were.
    store.WriteInteger("S", "K", round);
    EXPECT_EQ(store.ReadInteger("S", "K", -1), round) << round;
    EXPECT_EQ(store.ReadString("T", "K", "<none>"), otherBefore) << round;
    EXPECT_EQ(store.ReadSection("T"), keysBefore) << round;
  }
}

TEST_F(IniStoreTest, WritesIntoAJunkFileKeepEveryOtherByte) {
  const char bytes[] = "\x01\xff\r\n[S]\r\nbin\0ary\r\n;\x80\r\n[T]\r\nK=1\r\n";
  const std::string junk(bytes, sizeof bytes - 1);
  fw::IniStore store(WithFile(junk));
  store.WriteInteger("S", "New", 2);
  std::string expected = junk;
  // The new key goes right after "bin\0ary", the last line of [S], ahead of the ";\x80" comment.
  // Every other byte stays as it was.
  expected.insert(expected.find("ary\r\n") + 5, "New=2\r\n");
  EXPECT_EQ(ReadBytes(Path()), expected);
}

// ------------------------------------------------------- where the file is

struct IniNameCase {
  // An empty folder means the executable is a bare name and the ini should be one too.
  const char* folder;  // "": a bare name
  const char* executable;
  const char* ini;
};

// The index is kept only while the file is unchanged: an edit by hand
// between two lookups of one store is seen at the second.
TEST_F(IniStoreTest, AHandEditBetweenTwoLookupsIsSeen) {
  // The store is const, yet each read sees the file as it is now, including a file removed
  // outright, which reads as the default.
  const fw::IniStore store(WithFile("[RS232]\r\nPort=3\r\n"));
  EXPECT_EQ(store.ReadInteger("RS232", "Port", 0), 3);
  WriteBytes(Path(), "[RS232]\r\nPort=12\r\n");
  EXPECT_EQ(store.ReadInteger("RS232", "Port", 0), 12);
  std::filesystem::remove(FsPath(Path()));
  EXPECT_EQ(store.ReadInteger("RS232", "Port", 0), 0);
}

TEST(IniPath, ExtensionIsReplacedOrAdded) {
  // Only the last extension is replaced. A dot in the folder name does not count, and ".hidden"
  // counts as having none, so ".ini" is added.
  const IniNameCase cases[] = {
      {"/opt/fw", "fwservice", "fwservice.ini"},
      {"/opt/fw", "fwservice.exe", "fwservice.ini"},
      {"/opt/fw", "fw.service.bin", "fw.service.ini"},
      {"/opt/fw.d", "tool", "tool.ini"},
      {"/opt/fw", ".hidden", ".hidden.ini"},
      {"", "fwservice", "fwservice.ini"},
  };
  for (const auto& c : cases) {
    const std::string executable = platform::JoinPath(c.folder, c.executable);
    EXPECT_EQ(fw::IniStore::IniPathFor(executable), platform::JoinPath(c.folder, c.ini)) << executable;
  }
}

TEST(IniPath, BesideTheExecutableWhenItsFolderTakesFiles) {
  TempFolder folder;
  const std::string exe = folder / "fwservice";
  // The executable's folder takes files, so the config folder is not used.
  EXPECT_EQ(fw::IniStore::PathFor(exe, folder / "config"), folder / "fwservice.ini");
}

TEST(IniPath, PerUserFolderWhenNoFileCanBeMadeBesideTheExecutable) {
  // Root may write into a read-only folder, so the folder here is one that
  // cannot hold files for anybody: its "folder" is a regular file.
  TempFolder folder;
  WriteBytes(folder / "blocker", "not a folder");
  const std::string exe = folder / "blocker/fwservice.exe";
  const std::string config = folder / "config";

  const std::string chosen = fw::IniStore::PathFor(exe, config);
  // The per-user path is config/<stem>/<stem>.ini, with ".exe" dropped from the stem.
  EXPECT_EQ(chosen, folder / "config/fwservice/fwservice.ini");

  // Constructing the store creates config/fwservice before writing the three-byte file.
  fw::IniStore store(chosen);  // makes the missing folders
  EXPECT_EQ(ReadBytes(chosen), " \r\n");
  store.WriteInteger("RS232", "Port", 2);
  EXPECT_EQ(fw::IniStore(chosen).ReadInteger("RS232", "Port", 0), 2);
}

TEST(IniPath, NoPlaceAtAllIsReportedWithThePath) {
  TempFolder folder;
  WriteBytes(folder / "blocker", "not a folder");
  const std::string path = folder / "blocker/sub/fwservice.ini";
  // Nothing can be made under a regular file, so the constructor throws fw::Exception. Its message
  // must hold the path and the Russian text saying the settings file could not be created.
  try {
    fw::IniStore store(path);
    FAIL() << "no exception";
  } catch (const fw::Exception& e) {
    EXPECT_NE(e.Message().find(path), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("Не удалось создать файл настроек"), std::string::npos) << e.Message();
  }
}

TEST(IniPath, DefaultStoreLiesBesideTheTestProgram) {
  const std::string expected = fw::IniStore::IniPathFor(fw::ExecutablePath());
  ASSERT_EQ(fw::IniStore::DefaultPath(), expected);  // the build folder takes files
  const bool existed = std::filesystem::exists(FsPath(expected));
  {
    // The default constructor uses DefaultPath and creates the file there.
    fw::IniStore store;
    EXPECT_EQ(store.FileName(), expected);
    EXPECT_TRUE(std::filesystem::is_regular_file(FsPath(expected)));
  }
  // The file is removed only if this test created it, so a settings file left by an earlier run
  // stays.
  if (!existed) std::filesystem::remove(FsPath(expected));
}

}  // namespace
