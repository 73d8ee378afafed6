#include "util/SingleInstance.h"


#include "platform/FileSystem.h"
#include "util/ProgramFolder.h"

namespace fw {

SingleInstance::SingleInstance(std::function<void()> requestTerminate, const std::string& name) {
  std::string lockName = name;
  if (lockName.empty()) {
    lockName = platform::NameOf(ExecutablePath());
  }
  // A lock that cannot be made counts as another copy running: better to end
  // than to risk two copies driving one serial line.
  if (!lockName.empty() && FMutex.Acquire(lockName)) {
    FOwnsMutex = true;
    return;
  }
  terminateRequested_ = true;
  if (requestTerminate) requestTerminate();
}

SingleInstance::~SingleInstance() {
  if (FOwnsMutex) FMutex.Release();
}

}  // namespace fw
