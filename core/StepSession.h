#pragma once
// One step's time on the line: the port opened at 19200 bit/s, the progress
// window asking for the power cycle, the wait for the boot loader, and the
// end on every way out: the progress window goes first, the port is closed
// last. Messages a step shows while its session lives come before both.
#include <cstdint>
#include <memory>
#include <string>

#include "core/BootLoaderClient.h"
#include "link/Protocol.h"
#include "interfaces/UserInterface.h"

namespace fw {

class StepSession {
 public:
  explicit StepSession(Protocol& link);
  ~StepSession();
  StepSession(const StepSession&) = delete;
  StepSession& operator=(const StepSession&) = delete;

  ProgressWindow& Progress() { return *progress_; }
  boot::BootLoaderClient& Client() { return client_; }

  // Polls the boot loader until it answers; false when the operator
  // cancelled. With identity, the answer must carry the type and version,
  // which are returned there.
  bool WaitForBootLoader(boot::Identity* identity = nullptr);

  // A phase with a gauge: its label, the gauge reset to 0 and shown.
  void StartGauge(ProgressPhase phase, const std::string& label, uint64_t totalBytes);
  // done of total units finished, the last of which carried bytes.
  void Advanced(double done, double total, uint64_t bytes);

 private:
  // Under the prompt while another program holds the port, with the holder
  // where the system says it: nothing the operator does to the device can
  // help until that program lets go. Gone once the port is ours again.
  void TellWhetherThePortIsHeld();

  Protocol& link_;
  boot::BootLoaderClient client_;
  std::unique_ptr<ProgressWindow> progress_;
  std::string shownLabel_;
};

}  // namespace fw
