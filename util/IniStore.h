#pragma once
// IniStore: the program's settings store, an ini file beside the executable
// named after it ("fwservice" -> "fwservice.ini").
//
// Semantics of the Windows profile-file functions: every write reaches the
// file at once (the file is looked at before each access and read again when
// it has changed, so hand edits while the program runs are seen; a run of
// lookups on an unchanged file reads and indexes it once, in time and memory
// linear in its size); booleans are "1" and "0"; a missing key or text
// that is not an integer reads as the default; section and key names compare
// without regard to case; CR LF and LF line ends are read alike; other
// sections, keys and comments survive a write.
//
// Details a caller may meet: values are trimmed of surrounding blanks, and one
// pair of enclosing quotes is dropped from a text read with ReadString; only
// the first section and the first key of a name count; a write replaces the
// file as a whole (through a temporary file and a rename), keeps the line end
// style of the file, puts a new key at the end of its section and a new
// section at the end of the file; line breaks inside a written value become
// spaces; a write with an empty section or key name, or one that cannot reach
// the file, changes nothing and reports nothing. A file this user may not
// write is left as it is; a writable file in a folder that takes no new files
// is rewritten in place. Integers are decimal with an
// optional sign and must fit into int; anything else reads as the default.
#include <memory>
#include <string>
#include <vector>


namespace fw {

class IniStore {
 public:
  // The file beside the executable; if that folder is not writable, the
  // per-user configuration folder ($XDG_CONFIG_HOME or ~/.config, subfolder
  // named after the executable) instead. A missing file is created holding
  // " \r\n". Throws fw::Exception when no file can be created.
  IniStore();
  // A store on an explicit file (created the same way when missing, with any
  // missing folders above it). Throws fw::Exception when it cannot be created.
  explicit IniStore(const std::string& path);
  // A store that is only read: nothing is created, a missing or unreadable
  // file reads as empty, and writes change nothing.
  enum ReadOnly { kReadOnly };
  IniStore(const std::string& path, ReadOnly);

  // The file exists but cannot be read as a store: a folder, a FIFO, a file
  // this user may not read, or one over the size cap.
  bool Unreadable() const;

  const std::string& FileName() const { return path_; }

  int ReadInteger(const std::string& section, const std::string& key, int def) const;
  bool ReadBool(const std::string& section, const std::string& key, bool def) const;
  std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
  std::vector<std::string> ReadSection(const std::string& section) const;  // key names

  void WriteInteger(const std::string& section, const std::string& key, int value);
  void WriteBool(const std::string& section, const std::string& key, bool value);
  void WriteString(const std::string& section, const std::string& key, const std::string& value);


  // Where the store for the running executable lives (the fallback included):
  // PathFor(ExecutablePath(), ConfigHome()).
  static std::string DefaultPath();

  // The store's place for an executable at executablePath: beside it
  // (IniPathFor) when that folder accepts new files or the file there is
  // writable; otherwise FallbackPathFor. Creates nothing.
  static std::string PathFor(const std::string& executablePath, const std::string& configHome);
  // The executable's path with its extension replaced by ".ini" (".ini"
  // appended when the file name has no extension).
  static std::string IniPathFor(const std::string& executablePath);
  // configHome/<name>/<name>.ini, name being the executable's file name less
  // its extension; empty when configHome is empty.
  static std::string FallbackPathFor(const std::string& executablePath, const std::string& configHome);
  // $XDG_CONFIG_HOME when it is an absolute path, else ~/.config; empty when
  // no home folder is known.
  static std::string ConfigHome();
  // Makes sure path names a store. A store made here starts as a copy of
  // seedFrom when that file can be read (an installed program's read-only ini
  // beside it keeps its settings in the per-user copy), else as a new store.
  // False when no file can be made.
  static bool CreateStore(const std::string& path, const std::string& seedFrom);

 private:
  // The trimmed value of the first matching key of the first matching
  // section; false when the file, the section or the key is missing.
  bool Lookup(const std::string& section, const std::string& key, std::string& value) const;

  struct Snapshot;
  // The file's text and index, read again only when the file has changed.
  std::shared_ptr<const Snapshot> Load() const;

  std::string path_;
  bool readOnly_ = false;
  mutable std::shared_ptr<const Snapshot> snapshot_;
};

}  // namespace fw
