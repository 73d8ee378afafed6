#pragma once
// The line-settings record in DCB terms. Internal to platform/: the Windows
// serial layer uses it, and tests check the coding without a port.
#include <windows.h>

#include "platform/SerialApi.h"

namespace platform::dcbcoding {

// Writes rate, data bits, parity and stop bits of `in` into `dcb` and leaves
// every other field as it was. The record's codes are the DCB's own. Returns
// false, with `dcb` untouched, for a record no driver could take: rate 0,
// ByteSize outside 5..8, a parity code above 4 or a stop-bits code above 2.
bool EncodeLineSettings(const LineSettings& in, DCB& dcb);

LineSettings DecodeLineSettings(const DCB& dcb);

// Binary transfer with no flow control of any kind, no character
// replacement, no abort on a line error, DTR and RTS on (the link drives RTS
// itself through Escape). Rate and character format stay as they are.
void MakeRaw(DCB& dcb);

}  // namespace platform::dcbcoding
