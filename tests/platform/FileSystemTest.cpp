// The file module: whole-file reads with their cap, the atomic write's steps
// and guarantees, and the path helpers.
#include "platform/FileSystem.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/AppendFile.h"
#include "platform/Exception.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Unprivileged.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
  return names;
}

std::string Failure(const std::function<void()>& action) {
  try {
    action();
  } catch (const fw::Exception& e) {
    return e.Message();
  }
  return "(no failure)";
}

// Runs action with files limited to bytes (SIGXFSZ ignored, so a write past
// the limit stops part way as on a full disk); false when the limit cannot
// be set.
bool WithFileSizeLimit(rlim_t bytes, const std::function<void()>& action) {
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit limit = old;
  limit.rlim_cur = bytes;
  const bool set = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  if (set) action();
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &previous, nullptr);
  return set;
}

// ------------------------------------------------------------ atomic write

class AtomicWrite : public ::testing::Test {
 protected:
  fwtest::TempFolder dir;
  std::vector<std::string> Names() const { return ::Names(dir.Path()); }
};

TEST_F(AtomicWrite, ReplacesAnEarlierFileWhole) {
  const std::string path = dir / "a.nstr";
  fwtest::WriteBytes(path, std::string(9000, 'x'));
  platform::WriteFileAtomically(path, Bytes{1, 2, 3});
  EXPECT_EQ(fwtest::ReadBytes(path), std::string("\x01\x02\x03", 3));
  EXPECT_EQ(Names(), std::vector<std::string>{"a.nstr"});
}

TEST_F(AtomicWrite, FailedWriteKeepsTheEarlierFileAndLeavesNoTemporary) {
  const std::string path = dir / "a.nstr";
  fwtest::WriteBytes(path, "earlier");
  // The file-size limit makes the write stop part way, as a full disk does.
  std::string message;
  ASSERT_TRUE(WithFileSizeLimit(1000, [&] {
    message = Failure([&] { platform::WriteFileAtomically(path, Bytes(4066, 0x5A)); });
  }));
  EXPECT_EQ(message.rfind("Не могу записать файл " + path + ": ", 0), 0u) << message;
  EXPECT_EQ(fwtest::ReadBytes(path), "earlier");
  EXPECT_EQ(Names(), std::vector<std::string>{"a.nstr"});
}

// A temporary of ours left by a write that was killed (same prefix, this
// user's, an hour old) goes with the next write into that folder; a fresh one
// (a write running now), another user's and anything else stay.
TEST_F(AtomicWrite, OurOwnStaleTemporariesGoWithTheNextWriteIntoTheFolder) {
  struct Case {
    const char* name;
    long ageSeconds;
    bool removed;
  };
  const Case cases[] = {
      {".fwservice-a1B2c3", 2 * 3600, true},  {".fwservice-Zz9Yy8", 3700, true},
      {".fwservice-fresh1", 60, false},       {".fwservice-longer7", 2 * 3600, false},
      {".fwservice-short", 2 * 3600, false},  {"fwservice-a1B2c3", 2 * 3600, false},
      {"notes.txt", 2 * 3600, false},
  };
  const time_t now = ::time(nullptr);
  for (const Case& c : cases) {
    fwtest::WriteBytes(dir / c.name, "left over");
    const timeval times[2] = {{now - c.ageSeconds, 0}, {now - c.ageSeconds, 0}};
    ASSERT_EQ(::utimes((dir / c.name).c_str(), times), 0);
  }
  // A folder and a link under an old temporary's name are not files of ours.
  ASSERT_EQ(::mkdir((dir / ".fwservice-dir123").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("notes.txt", (dir / ".fwservice-link12").c_str()), 0);
  const timeval old[2] = {{now - 7200, 0}, {now - 7200, 0}};
  ::utimes((dir / ".fwservice-dir123").c_str(), old);
  ::lutimes((dir / ".fwservice-link12").c_str(), old);

  // Another user's is not ours to remove, however old (root can make one).
  const bool root = ::geteuid() == 0;
  if (root) {
    fwtest::WriteBytes(dir / ".fwservice-Other1", "theirs");
    ASSERT_EQ(::chown((dir / ".fwservice-Other1").c_str(), fwtest::kNobody + 1, fwtest::kNoGroup), 0);
    ::utimes((dir / ".fwservice-Other1").c_str(), old);
  }

  platform::WriteFileAtomically(dir / "a.nstr", Bytes{1, 2, 3});

  if (root) {
    EXPECT_TRUE(std::filesystem::exists(dir / ".fwservice-Other1"));
  }
  for (const Case& c : cases) EXPECT_EQ(!std::filesystem::exists(dir / c.name), c.removed) << c.name;
  EXPECT_TRUE(std::filesystem::is_directory(dir / ".fwservice-dir123"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / ".fwservice-link12"));
  EXPECT_EQ(fwtest::ReadBytes(dir / "a.nstr"), std::string("\x01\x02\x03", 3));
}

// A record appended to a full disk (here a file-size limit) is all there or
// not there at all: the part that fitted is taken back, and the next record
// starts on a line of its own.
TEST(AppendToFile, ARecordThatDoesNotFitLeavesNoPartBehind) {
  fwtest::TempFolder dir;
  const std::string path = dir / "journal.jsonl";
  ASSERT_EQ(platform::AppendToFile(path, "{\"first\":1}\n"), 0);
  int error = 0;
  ASSERT_TRUE(WithFileSizeLimit(40, [&] {
    error = platform::AppendToFile(path, "{\"second\":\"" + std::string(100, 'x') + "\"}\n");
  }));
  EXPECT_NE(error, 0);
  EXPECT_EQ(fwtest::ReadBytes(path), "{\"first\":1}\n");
  ASSERT_EQ(platform::AppendToFile(path, "{\"third\":3}\n"), 0);
  EXPECT_EQ(fwtest::ReadBytes(path), "{\"first\":1}\n{\"third\":3}\n");
}

// A FIFO nobody reads is an error at once, not a program hanging in open().
TEST(AppendToFile, AFifoWithoutAReaderFailsAtOnce) {
  fwtest::TempFolder dir;
  const std::string path = dir / "fifo";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(5);  // a hang ends the child by SIGALRM
    ::_exit(platform::AppendToFile(path, "line\n") == ENXIO ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "hung in open()";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The reason is given in the operator's language, after the file's name.
TEST_F(AtomicWrite, MissingFolderAndFolderInTheWayAreReportedInRussian) {
  struct Case {
    std::string path;
    std::string message;
  };
  std::filesystem::create_directory(dir / "taken");
  const Case cases[] = {
      {dir / "none/a.nstr", "Не могу создать файл " + dir / "none/a.nstr" + ": нет такого файла или папки"},
      {dir / "taken", "Не могу записать файл " + dir / "taken" + ": это папка"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Failure([&] { platform::WriteFileAtomically(c.path, Bytes{1}); }), c.message);
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"taken"});
  EXPECT_TRUE(std::filesystem::is_empty(dir / "taken"));
}

// Renaming over a FIFO, a socket or a device (as root, /dev/null itself)
// would put a regular file in its place: such a target is refused whole and
// stays what it was, also when it is reached through a link.
TEST_F(AtomicWrite, OnlyARegularFileIsEverReplaced) {
  std::vector<std::string> targets{dir / "fifo", dir / "socket", dir / "link-to-fifo"};
  ASSERT_EQ(::mkfifo(targets[0].c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", targets[1].c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::symlink(targets[0].c_str(), targets[2].c_str()), 0);
  // A character device like /dev/null, where the test may make one (root).
  if (::mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) targets.push_back(dir / "null");

  for (const std::string& target : targets) {
    struct stat before {};
    ASSERT_EQ(::lstat(target.c_str(), &before), 0);
    EXPECT_EQ(Failure([&] { platform::WriteFileAtomically(target, Bytes(4066, 1)); }),
              "Не могу записать файл " + target + ": это не обычный файл, его программа не заменяет");
    EXPECT_FALSE(platform::MayReplace(target)) << target;
    struct stat after {};
    ASSERT_EQ(::lstat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode) << target;
    EXPECT_EQ(after.st_ino, before.st_ino) << target;
  }
  ::close(sock);
  EXPECT_EQ(Names().size(), targets.size()) << "a temporary was left";
  EXPECT_TRUE(platform::MayReplace(dir / "new.nstr"));
}

// The temporary file's name does not grow with the target's: a name at the
// file system's limit is written like any other.
TEST_F(AtomicWrite, ANameAsLongAsTheFileSystemAllowsIsWritten) {
  const std::string name = std::string(250, 'n') + ".nstr";  // 255 bytes
  platform::WriteFileAtomically(dir / name, Bytes{7, 8});
  EXPECT_EQ(fwtest::ReadBytes(dir / name), std::string("\x07\x08", 2));
  EXPECT_EQ(Names(), std::vector<std::string>{name});
}

TEST_F(AtomicWrite, ReplacedFileKeepsItsPermissionsANewOneFollowsTheUmask) {
  const std::string path = dir / "a.nstr";
  fwtest::WriteBytes(path, "earlier");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  platform::WriteFileAtomically(path, Bytes{1});
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  const mode_t previous = ::umask(027);
  platform::WriteFileAtomically(dir / "new.nstr", Bytes{1});
  ::umask(previous);
  ASSERT_EQ(::stat((dir / "new.nstr").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "0666 less the umask, not the temporary file's 0600";
}

// The operator's link stays a link; the file it names gets the new contents.
TEST_F(AtomicWrite, WritesThroughALink) {
  const std::string target = dir / "real.nstr";
  const std::string link = dir / "link.nstr";
  fwtest::WriteBytes(target, "earlier");
  std::filesystem::create_symlink(target, link);
  platform::WriteFileAtomically(link, Bytes{9, 8});
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(fwtest::ReadBytes(target), "\x09\x08");
}

// The same as an ordinary user, who may unlink anything in a folder of
// their own: another user's temporary stays only because the writer checks
// whose it is, not because the system refuses. Root sets the scene.
TEST_F(AtomicWrite, AnOrdinaryUserLeavesAnotherUsersStaleTemporaryAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can leave a file of another user here";
  ASSERT_EQ(::chown(dir.Path().c_str(), fwtest::kNobody, fwtest::kNoGroup), 0);
  const time_t now = ::time(nullptr);
  const timeval old[2] = {{now - 7200, 0}, {now - 7200, 0}};
  for (const char* name : {".fwservice-Other1", ".fwservice-Mine12"}) {
    fwtest::WriteBytes(dir / name, "left over");
    ASSERT_EQ(::utimes((dir / name).c_str(), old), 0);
  }
  ASSERT_EQ(::chown((dir / ".fwservice-Other1").c_str(), fwtest::kNobody + 1, fwtest::kNoGroup), 0);
  ASSERT_EQ(::chown((dir / ".fwservice-Mine12").c_str(), fwtest::kNobody, fwtest::kNoGroup), 0);
  const std::string folder = dir.Path();
  const int result = fwtest::RunUnprivileged([&] {
    platform::WriteFileAtomically(folder + "/a.nstr", Bytes{1, 2, 3});
    const std::vector<std::string> names = ::Names(folder);
    if (std::find(names.begin(), names.end(), ".fwservice-Other1") == names.end()) return 1;
    if (std::find(names.begin(), names.end(), ".fwservice-Mine12") != names.end()) return 2;
    if (std::find(names.begin(), names.end(), "a.nstr") == names.end()) return 3;
    return 0;
  });
  EXPECT_EQ(result, 0) << "1: another user's removed, 2: our own stale one kept, 3: not written";
}

// Root ignores the mode bits, so the check runs as nobody, in a child, in a
// folder that user owns.
TEST_F(AtomicWrite, ReadOnlyFileIsNotReplaced) {
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(dir.Path().c_str(), fwtest::kNobody, fwtest::kNoGroup), 0);
  }
  const std::string path = dir / "kept.nstr";
  const int result = fwtest::RunUnprivileged([&] {
    fwtest::WriteBytes(path, "earlier");
    if (::chmod(path.c_str(), 0444) != 0) return 1;
    const std::string message = Failure([&] { platform::WriteFileAtomically(path, Bytes{1}); });
    if (message != "Не могу создать файл " + path + ": нет доступа") return 2;
    if (fwtest::ReadBytes(path) != "earlier") return 3;
    if (::Names(dir.Path()) != std::vector<std::string>{"kept.nstr"}) return 4;
    return 0;
  });
  EXPECT_EQ(result, 0) << "1: set-up failed, 2: not refused with its reason, 3: replaced, 4: a temporary was left";
}

TEST_F(AtomicWrite, NameWithoutFolderGoesToTheWorkingDirectory) {
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  platform::WriteFileAtomically("b.nstr", Bytes{7});
  std::filesystem::current_path(previous);
  EXPECT_EQ(fwtest::ReadBytes(dir / "b.nstr"), "\x07");
  EXPECT_EQ(Names(), std::vector<std::string>{"b.nstr"});
}

// Passes every step on to the real layer, notes it, and fails the one named
// by failAt with failError instead of performing it.
class RecordingLayer : public platform::FileLayer {
 public:
  explicit RecordingLayer(std::string target) : target_(std::move(target)) {}
  std::vector<std::string> steps;
  std::string failAt;
  int failError = EIO;
  std::string targetAtRename;  // the target's contents just before the rename

  int CreateTemporary(const std::string& folder, const std::string& name, Handle& handle,
                      std::string& temporaryPath) override {
    if (int e = Step("create")) return e;
    return real_.CreateTemporary(folder, name, handle, temporaryPath);
  }
  int Write(Handle handle, const uint8_t* data, std::size_t size) override {
    if (int e = Step("write")) return e;
    return real_.Write(handle, data, size);
  }
  int SetMode(Handle handle, unsigned mode) override {
    if (int e = Step("mode")) return e;
    return real_.SetMode(handle, mode);
  }
  int Sync(Handle handle) override {
    if (int e = Step("sync")) return e;
    return real_.Sync(handle);
  }
  int Close(Handle handle) override {
    // The handle is closed whatever is reported, as a real close does.
    const int closed = real_.Close(handle);
    if (int e = Step("close")) return e;
    return closed;
  }
  int Rename(const std::string& from, const std::string& to) override {
    targetAtRename = fwtest::ReadBytes(target_);
    if (int e = Step("rename")) return e;
    return real_.Rename(from, to);
  }
  int SyncFolder(const std::string& folder) override {
    if (int e = Step("sync-folder")) return e;
    return real_.SyncFolder(folder);
  }
  void Remove(const std::string& path) override {
    steps.push_back("remove");
    real_.Remove(path);
  }

 private:
  int Step(const std::string& name) {
    steps.push_back(name);
    return name == failAt ? failError : 0;
  }
  std::string target_;
  platform::FileLayer& real_ = platform::RealFileLayer();
};

// The data is on the disk before the name points at it, and the name is on
// the disk before the write counts as done.
TEST_F(AtomicWrite, WritesAndSyncsTheFileThenRenamesThenSyncsTheFolder) {
  const std::string path = dir / "a.nstr";
  fwtest::WriteBytes(path, "earlier");
  RecordingLayer layer(path);
  platform::WriteFileAtomically(path, Bytes{'n', 'e', 'w'}, layer);
  EXPECT_EQ(layer.steps,
            (std::vector<std::string>{"create", "write", "mode", "sync", "close", "rename", "sync-folder"}));
  EXPECT_EQ(layer.targetAtRename, "earlier");
  EXPECT_EQ(fwtest::ReadBytes(path), "new");
  EXPECT_EQ(Names(), std::vector<std::string>{"a.nstr"});
}

TEST_F(AtomicWrite, AFailedStepKeepsTheEarlierFileAndRemovesTheTemporary) {
  struct Case {
    std::string failAt;
    int error;
    std::string message;  // after the path
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {"create", EACCES, "Не могу создать файл ", {"create"}},
      {"write", ENOSPC, "Не могу записать файл ", {"create", "write", "close", "remove"}},
      {"sync", EIO, "Не могу записать файл ", {"create", "write", "mode", "sync", "close", "remove"}},
      {"close", EDQUOT, "Не могу записать файл ", {"create", "write", "mode", "sync", "close", "remove"}},
      {"rename", EROFS, "Не могу записать файл ",
       {"create", "write", "mode", "sync", "close", "rename", "remove"}},
  };
  const std::string path = dir / "a.nstr";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failAt);
    fwtest::WriteBytes(path, "earlier");
    RecordingLayer layer(path);
    layer.failAt = c.failAt;
    layer.failError = c.error;
    EXPECT_EQ(Failure([&] { platform::WriteFileAtomically(path, Bytes(100, 1), layer); }),
              c.message + path + ": " + fw::SystemErrorText(c.error));
    EXPECT_EQ(layer.steps, c.steps);
    EXPECT_EQ(fwtest::ReadBytes(path), "earlier");
    EXPECT_EQ(Names(), std::vector<std::string>{"a.nstr"});
  }
}

// Some file systems cannot sync a folder; the file itself is written by then.
TEST_F(AtomicWrite, AFolderThatCannotBeSyncedIsNoFailure) {
  const std::string path = dir / "a.nstr";
  RecordingLayer layer(path);
  layer.failAt = "sync-folder";
  layer.failError = EINVAL;
  platform::WriteFileAtomically(path, Bytes{5}, layer);
  EXPECT_EQ(fwtest::ReadBytes(path), "\x05");
}

// ---------------------------------------------------------- whole-file read

TEST(ReadWholeFile, GivesEveryByteUpToTheCapAndRefusesMore) {
  fwtest::TempFolder dir;
  const std::string path = dir / "f.rom";
  std::string content(200000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  fwtest::WriteBytes(path, content);
  const Bytes read = platform::ReadWholeFile(path, content.size());
  EXPECT_EQ(std::string(read.begin(), read.end()), content);
  EXPECT_EQ(Failure([&] { platform::ReadWholeFile(path, content.size() - 1); }),
            "Файл " + path + " слишком велик: больше 199999 байт.");
  fwtest::WriteBytes(path, "");
  EXPECT_TRUE(platform::ReadWholeFile(path, 0).empty());
}

// A missing file, a folder and a FIFO (which must not hang the program) are
// failures with the name and the reason in the operator's words.
TEST(ReadWholeFile, UnreadableFileIsAFailureWithItsNameAndReason) {
  fwtest::TempFolder dir;
  std::filesystem::create_directory(dir / "folder.rom");
  ASSERT_EQ(::mkfifo((dir / "fifo.rom").c_str(), 0600), 0);
  const std::pair<std::string, std::string> cases[] = {
      {dir / "none.rom", "нет такого файла или папки"},
      {dir / "folder.rom", "это папка"},
      {dir / "fifo.rom", "это не обычный файл"},
  };
  for (const auto& [path, reason] : cases) {
    EXPECT_EQ(Failure([&] { platform::ReadWholeFile(path, 1000); }), "Не могу открыть файл " + path + ": " + reason);
  }
}

// ------------------------------------------------------------- path helpers

TEST(PathHelpers, FolderNameAndStem) {
  struct Case {
    std::string path, folder, name, stem;
  };
  const Case cases[] = {
      {"a/b/c.rom", "a/b", "c.rom", "c"},
      {"/usr/bin/fwservice", "/usr/bin", "fwservice", "fwservice"},
      {"/fwservice.exe", "/", "fwservice.exe", "fwservice"},
      {"c.tar.gz", ".", "c.tar.gz", "c.tar"},
      {"dir.d/file", "dir.d", "file", "file"},
      {"/dev/ttyUSB0/", "/dev", "ttyUSB0", "ttyUSB0"},
      {".hidden", ".", ".hidden", ".hidden"},
      {"/", "/", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(platform::FolderOf(c.path), c.folder);
    EXPECT_EQ(platform::NameOf(c.path), c.name);
    EXPECT_EQ(platform::StemOf(c.path), c.stem);
  }
  EXPECT_EQ(platform::JoinPath("a/b", "c"), "a/b/c");
  EXPECT_EQ(platform::JoinPath("/", "c"), "/c");
  EXPECT_EQ(platform::JoinPath("", "c"), "c");
}

}  // namespace
