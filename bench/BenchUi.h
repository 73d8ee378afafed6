#pragma once
// BenchUi: a user interface without a display for the benchmark's steps:
// boxes are recorded, nothing waits, and each progress phase keeps what it
// said it would move and what it reported moved.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "interfaces/UserInterface.h"

namespace bench {

// What a step said it would move and what it reported moved, per phase.
struct PhaseCount {
  fw::ProgressPhase phase;
  uint64_t total = 0;
  uint64_t done = 0;
};

class QuietProgress : public fw::ProgressWindow {
 public:
  explicit QuietProgress(std::vector<PhaseCount>& phases) : phases_(phases) {}
  void BeginPhase(fw::ProgressPhase phase, uint64_t total) override { phases_.push_back({phase, total, 0}); }
  void Advance(uint64_t bytes) override {
    if (!phases_.empty()) phases_.back().done += bytes;
  }
  void Show() override {}
  void SetLabel(const std::string&) override {}
  void SetGauge(int) override {}
  void SetGaugeVisible(bool) override {}
  void SetCancelVisible(bool) override {}
  bool ProgressCancel() const override { return false; }

 private:
  std::vector<PhaseCount>& phases_;
};

class BenchUi : public fw::UserInterface {
 public:
  BenchUi() { fw::SetUserInterface(this); }
  ~BenchUi() override { fw::SetUserInterface(nullptr); }

  std::vector<std::string> errors;
  std::vector<std::string> infos;
  std::vector<PhaseCount> phases;

  void ShowError(const std::string& text) override { errors.push_back(text); }
  void ShowInfo(const std::string& text) override { infos.push_back(text); }
  fw::ModalResult AskYesNo(const std::string&) override { return fw::ModalResult::No; }
  void ReportUnhandled(const std::string& text) override { errors.push_back(text); }
  void ProcessMessages() override {}
  bool OpenFile(const fw::OpenFileRequest&, std::string&) override { return false; }
  std::unique_ptr<fw::ProgressWindow> CreateProgressWindow() override {
    return std::make_unique<QuietProgress>(phases);
  }
  std::unique_ptr<fw::PortNumberDialog> CreatePortNumberDialog() override { return nullptr; }
  std::unique_ptr<fw::BaudRateDialog> CreateBaudRateDialog() override { return nullptr; }
  std::unique_ptr<fw::PasswordDialog> CreatePasswordDialog() override { return nullptr; }
};

}  // namespace bench
