#pragma once
// A lock named by a text, one per user, held until Release or process death
// (the OS drops it with the process, so a crash or kill -9 leaves nothing stale).
#include <string>

namespace platform {

class InstanceLock {
 public:
  InstanceLock() = default;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

  // True when this process now holds the lock `name`; false when another
  // process of the same user holds it or the lock cannot be made.
  bool Acquire(const std::string& name);
  void Release();
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace platform
