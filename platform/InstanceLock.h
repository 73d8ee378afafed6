#pragma once
// A lock named by a text, one per user, held until Release or process death
// (the OS drops it with the process, so a crash or kill -9 leaves nothing stale).
#include <string>
#include <utility>

namespace platform {

// Where a user's locks may live. The roots are fields so that tests can point
// them at folders of their own; the defaults are the system's.
struct LockPlaces {
  std::string runUserRoot = "/run/user";
  std::string tmpRoot = "/tmp";
  // Empty: the account's home folder from the password database.
  std::string home;
};

// The folder of `uid`'s locks, computed from the user id alone so that every
// session of one login (with or without XDG_RUNTIME_DIR) finds the same one:
//   1. <runUserRoot>/<uid>, when it is a real folder owned by uid that nobody
//      else may write to;
//   2. <tmpRoot>/fwservice-<uid>, made 0700 when missing; used only when it is
//      a real folder (not a link) owned by uid, and then closed to others;
//   3. <home>/.cache/fwservice, when another account has taken the name in
//      step 2 (a shared folder must not decide whether the program starts).
// Empty when none of them can be had. Must be called by the user `uid` itself
// for steps 2 and 3 to make what is missing.
// (Linux only: on Windows the lock is a named mutex of the logon session.)
std::string LockFolderFor(unsigned uid, const LockPlaces& places = LockPlaces());

class InstanceLock {
 public:
  explicit InstanceLock(LockPlaces places = LockPlaces()) : places_(std::move(places)) {}
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

  // True when this process now holds the lock `name` in LockFolderFor(euid);
  // false when another process of the same user holds it or the lock cannot
  // be made. A lock file owned by another user is never used: it is replaced.
  bool Acquire(const std::string& name);
  void Release();
  bool Held() const { return fd_ >= 0; }
  // The lock file of the last Acquire (empty before one); on Windows the
  // mutex's name.
  const std::string& Path() const { return path_; }

 private:
  LockPlaces places_;
  std::string path_;
  // The lock file's descriptor; on Windows the mutex handle (handles fit in
  // 32 bits on 64-bit Windows, which keeps them so for 32-bit peers).
  int fd_ = -1;
};

}  // namespace platform
