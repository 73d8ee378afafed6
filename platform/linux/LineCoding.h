#pragma once
// The line-settings record in termios terms. Internal to platform/: the serial
// layer uses it, and tests check the coding without a port.
#include <termios.h>

#include <cstdint>

#include "platform/SerialApi.h"

namespace platform::linecoding {

// The standard termios rate (B50 .. B4000000) nearest to rate; of two equally
// near, the slower one.
uint32_t NearestStandardRate(uint32_t rate);

// Writes rate, data bits, parity and stop bits of `in` into `tio` and leaves
// every other flag as it was. Rates are rounded by NearestStandardRate; one
// and a half stop bits become two (termios has no 1.5). Returns false, with
// `tio` untouched, for a record no driver could take: rate 0, ByteSize outside
// 5..8, a parity code above 4 or a stop-bits code above 2.
bool EncodeLineSettings(const LineSettings& in, termios& tio);

// The record as `tio` codes it. BaudRate is 0 for B0 and for a rate set
// through BOTHER by another program.
LineSettings DecodeLineSettings(const termios& tio);

}  // namespace platform::linecoding
