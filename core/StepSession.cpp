#include "core/StepSession.h"

#include "link/Loaders.h"
#include "util/PortTexts.h"
#include "util/NumberText.h"

namespace fw {

namespace {

constexpr char kWaitText[] = "Переподключите питание МК";
// The device drops off the line while it is off; the port is reopened and
// the device given this long before the next poll.
constexpr uint32_t kRetryPauseMs = 300;

}  // namespace

StepSession::StepSession(Protocol& link) : link_(link), client_(link) {
  link_.SetActive(true);
  link_.SetBaudRate(19200);
  progress_ = loader::OpenWaitingProgress(kWaitText);
  shownLabel_ = kWaitText;
}

StepSession::~StepSession() {
  progress_.reset();
  link_.SetActive(false);
}

bool StepSession::WaitForBootLoader(boot::Identity* identity) {
  return loader::WaitForBootLoader(
      link_, *progress_,
      [&] {
        client_.Identify();
        if (identity) *identity = client_.AnsweredIdentity();
      },
      [&] {
        link_.SetActive(true);
        TellWhetherThePortIsHeld();
        // One plain wait: the polling loop lets window messages run just
        // before it, and a click during the pause is delivered by the next
        // exchange's waits.
        link_.Clock().SleepMs(kRetryPauseMs);
      });
}

void StepSession::TellWhetherThePortIsHeld() {
  std::string label = kWaitText;
  const int n = link_.PortNumber;
  if (!link_.IsOpen() && n > 0) {
    platform::SerialApi& serial = link_.Serial();
    if (serial.Examine(n) == platform::PortState::Taken)
      label += "\n" + TakenPortText("COM" + std::to_string(n), serial.Holder(n));
  }
  if (label == shownLabel_) return;
  shownLabel_ = label;
  progress_->SetLabel(label);
}

void StepSession::StartGauge(ProgressPhase phase, const std::string& label, uint64_t totalBytes) {
  progress_->SetLabel(label);
  progress_->BeginPhase(phase, totalBytes);
  progress_->SetGauge(0);
  progress_->SetGaugeVisible(true);
}

void StepSession::Advanced(double done, double total, uint64_t bytes) {
  progress_->Advance(bytes);
  progress_->SetGauge(static_cast<int>(RoundHalfEven(done * 100.0 / total)));
}

}  // namespace fw
