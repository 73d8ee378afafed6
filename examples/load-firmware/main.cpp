// load-firmware: downloads a firmware image through the boot loader at
// address 252 with libfwlink, the way another program would use the library.
//
//   load-firmware PORT FILE.rom [WAIT_SECONDS]
//
// PORT is a serial device path (/dev/ttyACM0, /dev/serial/by-id/..., or the
// pseudo-terminal of fwservice-sim). The file ends with its trailer (type
// byte, version word, base address); the device must report that type and
// version. Exit status 0 when the library reported the download done, 1 when
// it reported an error or the device never answered, 2 on wrong arguments.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "link/Protocol.h"
#include "platform/Exception.h"
#include "platform/SystemSerial.h"
#include "interfaces/UserInterface.h"

namespace {

using Clock = std::chrono::steady_clock;

// The loader asks the operator to switch the device on and shows its
// progress; here both go to the terminal. Waiting for the device gives up
// after the caller's limit, as an operator would press Cancel.
class TerminalProgress : public fw::ProgressWindow {
 public:
  explicit TerminalProgress(std::chrono::seconds waitLimit) : deadline_(Clock::now() + waitLimit) {}
  void BeginPhase(fw::ProgressPhase, uint64_t) override {}
  void Advance(uint64_t) override {}
  void Show() override {}
  void SetLabel(const std::string& text) override {
    if (!text.empty()) std::printf("%s\n", text.c_str());
  }
  void SetGauge(int percent) override {
    if (percent / 10 != lastTenth_) std::printf("%d %%\n", percent);
    lastTenth_ = percent / 10;
  }
  void SetGaugeVisible(bool) override {}
  void SetCancelVisible(bool visible) override { cancelVisible_ = visible; }
  bool ProgressCancel() const override { return cancelVisible_ && Clock::now() > deadline_; }

 private:
  Clock::time_point deadline_;
  bool cancelVisible_ = false;
  int lastTenth_ = -1;
};

// The loader's only channel to the operator: messages and the progress
// window. It has no questions to ask and no dialogs to show in this program.
class TerminalInterface : public fw::UserInterface {
 public:
  explicit TerminalInterface(std::chrono::seconds waitLimit) : waitLimit_(waitLimit) {}
  bool failed = false;
  bool done = false;

  void ShowError(const std::string& text) override {
    std::fprintf(stderr, "load-firmware: %s\n", text.c_str());
    failed = true;
  }
  void ShowInfo(const std::string& text) override {
    std::printf("%s\n", text.c_str());
    done = true;
  }
  fw::ModalResult AskYesNo(const std::string&) override { return fw::ModalResult::No; }
  void ReportUnhandled(const std::string& text) override { ShowError(text); }
  void ProcessMessages() override { std::fflush(stdout); }
  bool OpenFile(const fw::OpenFileRequest&, std::string&) override { return false; }
  std::unique_ptr<fw::ProgressWindow> CreateProgressWindow() override {
    return std::make_unique<TerminalProgress>(waitLimit_);
  }
  std::unique_ptr<fw::PortNumberDialog> CreatePortNumberDialog() override { return nullptr; }
  std::unique_ptr<fw::BaudRateDialog> CreateBaudRateDialog() override { return nullptr; }
  std::unique_ptr<fw::PasswordDialog> CreatePasswordDialog() override { return nullptr; }

 private:
  std::chrono::seconds waitLimit_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: load-firmware PORT FILE.rom [WAIT_SECONDS]\n");
    return 2;
  }
  const std::string port = argv[1];
  const std::string firmware = argv[2];
  const long waitSeconds = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 60;
  if (waitSeconds <= 0) {
    std::fprintf(stderr, "load-firmware: WAIT_SECONDS must be a positive number\n");
    return 2;
  }

  TerminalInterface ui{std::chrono::seconds(waitSeconds)};
  fw::SetUserInterface(&ui);
  try {
    // The link speaks of ports by number: the path becomes COM1.
    platform::PortMapConfig ports;
    ports.overrides[1] = port;
    std::unique_ptr<platform::SerialApi> serial = platform::MakeSystemSerialApi(ports);
    fw::Protocol link(nullptr, nullptr, fw::LinkPlatform{serial.get(), nullptr, nullptr});
    if (!link.PortsFound[1]) {
      std::fprintf(stderr, "load-firmware: cannot open %s\n", port.c_str());
      return 1;
    }
    link.PortNumber = 1;
    link.LoadFirmwareByVersion(firmware);
  } catch (const fw::Exception& failure) {
    ui.ShowError(failure.Message());
  }
  fw::SetUserInterface(nullptr);
  // The loader returns without a word when the wait was given up.
  if (!ui.done && !ui.failed)
    std::fprintf(stderr, "load-firmware: the device did not answer (wait limit %ld s)\n", waitSeconds);
  return ui.done && !ui.failed ? 0 : 1;
}
