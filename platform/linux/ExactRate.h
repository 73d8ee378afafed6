#pragma once
// Line rates outside the termios table (5208 bit/s from an 8 MHz MCU clock)
// through the kernel's termios2 and BOTHER. Kept apart from every file that
// includes <termios.h>: glibc's and the kernel's termios headers cannot meet
// in one translation unit. Internal to platform/.
#include <cstdint>

namespace platform::exactrate {

// Asks the driver for exactly `rate` bit/s in both directions, leaving every
// other setting as it is. False when the driver refuses the request; a driver
// that takes it may still put a neighbouring rate into effect, which
// ReadRate then reports.
bool SetRate(int fd, uint32_t rate);

// The output rate in effect as the driver reports it; 0 when it cannot be read.
uint32_t ReadRate(int fd);

}  // namespace platform::exactrate
