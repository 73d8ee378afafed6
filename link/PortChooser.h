#pragma once
// The operator's choice of a channel's port and rate: the port-number and
// baud-rate dialogs behind the access password gate. The channel only opens
// what was chosen; whoever offers the command (the window's port button, a
// device menu) asks through this class.
#include "link/SerialChannel.h"

namespace fw {

class PortChooser {
 public:
  explicit PortChooser(SerialChannel& link) : link_(link) {}

  // Closes the port, scans COM1..COM32 and offers the ports found, the current
  // one selected; a port this user may not open is shown but cannot be
  // chosen. The chosen port (or, on Cancel, the previous one) is opened.
  void ChoosePort();
  // Offers the rate in 110..921600; one the driver does not take is put back
  // with an error box.
  void ChooseBaudRate();

 private:
  SerialChannel& link_;
};

}  // namespace fw
