#pragma once
// Files as the program uses them: read whole with a size cap, replaced
// atomically, paths taken apart. OS-neutral: each OS gives its own
// implementation of this header. Failures throw fw::Exception with the
// operator's Russian text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The largest firmware or settings file the program reads: far above any
// image the device can hold, low enough that a wrong file chosen by mistake
// (a disk image, a video) is refused instead of filling the memory.
constexpr std::size_t kMaxOperatorFileSize = 16u << 20;

// The file's bytes. Throws when the file cannot be opened, is a folder or
// anything but a regular file (a FIFO is refused at once, never waited on),
// cannot be read, or holds more than maxBytes (refused by its size before
// anything is read).
std::vector<uint8_t> ReadWholeFile(const std::string& path, std::size_t maxBytes);

// The steps an atomic write is made of. The real one talks to the OS; a test
// puts its own in between to watch the order or to make a step fail. Each
// call returns 0 or the OS's error number.
class FileLayer {
 public:
  using Handle = std::intptr_t;
  virtual ~FileLayer() = default;
  // A new empty file in folder with a short unique name of its own (so that
  // every target name the folder accepts works; name is the target's, for a
  // layer that wants it), readable and writable by nobody but its owner
  // until SetMode.
  virtual int CreateTemporary(const std::string& folder, const std::string& name, Handle& handle,
                              std::string& temporaryPath) = 0;
  virtual int Write(Handle handle, const uint8_t* data, std::size_t size) = 0;  // all of it
  virtual int SetMode(Handle handle, unsigned mode) = 0;
  virtual int Sync(Handle handle) = 0;
  virtual int Close(Handle handle) = 0;
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  virtual int SyncFolder(const std::string& folder) = 0;
  virtual void Remove(const std::string& path) = 0;
};
FileLayer& RealFileLayer();

// Replaces the file at path with bytes so that any failure or crash leaves
// either the earlier file or the new one, never a mixture: a temporary file
// in the same folder is written and synced, renamed over the target, then the
// folder is synced so that the rename itself lasts. A replaced file keeps its
// permissions (a new one gets 0666 less the umask); a symbolic link stays a
// link and the file it names is written. A file this user may not write is
// refused and left as it is (the rename alone would not care). Throws
// "Не могу создать файл <path>: ..." when the file cannot be started,
// "Не могу записать файл <path>: ..." when it cannot be written.
void WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, FileLayer& layer);

// Writes bytes over the file's contents where it stands, not atomically: only
// for a writable file in a folder that takes no new files, where nothing else
// is possible. False when the file cannot be written.
bool OverwriteInPlace(const std::string& path, const std::vector<uint8_t>& bytes);

// Creates a new file holding bytes; false when something of that name exists
// or the file cannot be made (a half-made file is removed).
bool CreateNewFile(const std::string& path, const std::vector<uint8_t>& bytes);
// Creates the folder and the missing folders above it, for this user only.
// Failures are left for the next file operation to report.
void MakeFolders(const std::string& folder);

// Whether WriteFileAtomically may put a file at path: nothing is there yet,
// or a regular file (links followed). A folder, a device, a FIFO or a socket
// is never replaced, and WriteFileAtomically refuses it with
// "Не могу записать файл <path>: это не обычный файл...".
bool MayReplace(const std::string& path);

// What tells one state of a file from another without reading it: a file
// replaced (a new inode), rewritten (size, modification or change time) or
// gone compares unequal.
struct FileStamp {
  bool exists = false;
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modifiedNs = 0, changedNs = 0;
  bool operator==(const FileStamp& other) const {
    return exists == other.exists && device == other.device && inode == other.inode && size == other.size &&
           modifiedNs == other.modifiedNs && changedNs == other.changedNs;
  }
  bool operator!=(const FileStamp& other) const { return !(*this == other); }
};
FileStamp StampOf(const std::string& path);  // links followed

enum class PathKind { kMissing, kFile, kFolder, kOther };
PathKind KindOf(const std::string& path);  // links followed
// Anything at all by that name, a link (even a dangling one) counting itself.
bool NameTaken(const std::string& path);
// An existing regular file this user may write.
bool IsWritableFile(const std::string& path);
// An existing folder where this user may create files.
bool IsWritableFolder(const std::string& folder);

// This user's home folder: $HOME when it is an absolute path, else the one the
// user database gives; empty when none is known.
std::string HomeFolder();

// 0 when this user may create a file in folder, else the OS's error number
// (for SystemErrorText). Nothing is left behind.
int NewFileError(const std::string& folder);
// Whether this user may replace the existing file at path by a new one in
// its folder. False only for what the folder's rules forbid beyond its
// write right: a file of another user in a sticky folder such as /tmp on
// Linux, a read-only file on Windows.
bool MayReplaceFile(const std::string& path);

// A new empty file under the system's temporary folder, named
// prefix + something unique + suffix. Returns its path, or empty with the OS's
// error number in error.
std::string CreateTemporaryFile(const std::string& prefix, const std::string& suffix, int& error);
// Removes a file; a missing one is no error.
void RemoveFile(const std::string& path);

// Path texts, '/' separated ("a/b/c.rom": folder "a/b", name "c.rom", stem
// "c"). FolderOf gives "." for a bare name and "/" for a file in the root; a
// trailing '/' is not a name. A leading dot alone is no extension.
std::string FolderOf(const std::string& path);
// Whether the path ends in a separator, so names a folder and no file.
bool EndsWithSeparator(const std::string& path);
std::string NameOf(const std::string& path);
std::string StemOf(const std::string& path);
// folder + '/' + name, without doubling a '/' at the folder's end; an empty
// folder gives the name.
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace platform
