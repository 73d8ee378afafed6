#pragma once
// SingleInstance: single-instance guard. Constructing it takes a per-user lock named
// after the executable's file name; when another copy holds it (or the lock
// cannot be made), it asks the application to terminate before anything else
// happens. The OS drops the lock when the process ends, however it ends.
#include <functional>
#include <string>

#include "platform/InstanceLock.h"

namespace fw {

class SingleInstance {
 public:
  // requestTerminate: what "ask the application to terminate" means for the
  // owner (the Qt program posts a quit). name: the lock's name; by default the
  // running executable's file name.
  explicit SingleInstance(std::function<void()> requestTerminate, const std::string& name = std::string());
  ~SingleInstance();

  bool FOwnsMutex = false;
  bool TerminateRequested() const { return terminateRequested_; }

 private:
  platform::InstanceLock FMutex;
  bool terminateRequested_ = false;
};

}  // namespace fw
