#include "link/PortChooser.h"

#include <cstdint>
#include <string>

#include "link/LinkStrings.h"
#include "util/AccessGate.h"
#include "interfaces/UserInterface.h"

namespace fw {

namespace {

// "COM7" -> 7; 0 for anything else, which the caller treats like Cancel.
int PortNumberOfEntry(const std::string& text) {
  if (text.size() < 4 || text.compare(0, 3, "COM") != 0 || text.size() > 3 + 9) return 0;
  int n = 0;
  for (std::size_t i = 3; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    n = n * 10 + (text[i] - '0');
  }
  return n;
}

}  // namespace

void PortChooser::ChoosePort() {
  if (!CheckAccess()) return;
  if (link_.IsOpen()) link_.ClosePort();
  if (!link_.ScanPorts()) {
    ShowError(LoadStr(kTextNoFreePort));
    return;
  }
  auto dialog = UI().CreatePortNumberDialog();
  dialog->SetItemIndex(-1);
  int index = 0;
  for (int n = 1; n <= SerialChannel::kMaxPorts; ++n) {
    if (!link_.PortsFound[n]) {
      // A port the scan skipped because this user may not open it is still
      // shown, so that its absence is not a mystery.
      if (link_.Serial().Examine(n) == platform::PortState::NoAccess) {
        dialog->AddUnusableEntry("COM" + std::to_string(n), link_.Serial().DescribePort(n) + LoadStr(kTextNoAccessMark));
        ++index;
      }
      continue;
    }
    dialog->AddEntry("COM" + std::to_string(n), link_.Serial().DescribePort(n));
    if (n == link_.PortNumber) dialog->SetItemIndex(index);
    ++index;
  }
  if (dialog->ShowModal() == ModalResult::Ok) {
    // OK with nothing selected keeps the previous port, as Cancel does.
    const int chosen = PortNumberOfEntry(dialog->SelectedText());
    if (chosen > 0) link_.PortNumber = chosen;
  }
  link_.SetActive(false);
  link_.OpenPort(link_.PortNumber);
}

void PortChooser::ChooseBaudRate() {
  if (!CheckAccess()) return;
  constexpr int kLowest = 110;
  constexpr int kHighest = 921600;
  auto dialog = UI().CreateBaudRateDialog();
  dialog->SetValue(link_.BaudRate > static_cast<uint32_t>(kHighest) ? kHighest : static_cast<int>(link_.BaudRate));
  if (dialog->ShowModal() != ModalResult::Ok) return;
  const uint32_t old = link_.BaudRate;
  int value = dialog->Value();
  if (value < kLowest) value = kLowest;
  if (value > kHighest) value = kHighest;
  const uint32_t wanted = static_cast<uint32_t>(value);
  link_.SetBaudRate(wanted);
  if (link_.BaudRate != wanted) {
    link_.SetBaudRate(old);
    ShowError(LoadStr(kTextCannotSetRate));
  }
}

}  // namespace fw
