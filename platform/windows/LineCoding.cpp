/*
 * Translates between the platform's LineSettings record and a Win32 DCB. Encode checks a record
 * and copies its four format fields into a DCB, Decode reads them back, and MakeRaw turns off flow
 * control and character handling without touching the format.
 */
#include "platform/windows/LineCoding.h"

namespace platform::dcbcoding {

bool EncodeLineSettings(const LineSettings& in, DCB& dcb) {
  if (in.BaudRate == 0 || in.ByteSize < 5 || in.ByteSize > 8 || in.Parity > kSpaceParity ||
      in.StopBits > kTwoStopBits) {
    return false;
  }
  dcb.BaudRate = in.BaudRate;
  dcb.ByteSize = in.ByteSize;
  dcb.Parity = in.Parity;
  dcb.StopBits = in.StopBits;
  // Without fParity the driver neither sends nor checks the parity bit,
  // whatever Parity says.
  dcb.fParity = in.Parity != kNoParity ? TRUE : FALSE;
  return true;
}

LineSettings DecodeLineSettings(const DCB& dcb) {
  LineSettings out;
  out.BaudRate = dcb.BaudRate;
  out.ByteSize = dcb.ByteSize;
  // Mirrors Encode: with fParity off the Parity code is ignored, so such a DCB decodes as no
  // parity whatever Parity holds.
  out.Parity = dcb.fParity ? dcb.Parity : static_cast<uint8_t>(kNoParity);
  out.StopBits = dcb.StopBits;
  return out;
}

void MakeRaw(DCB& dcb) {
  dcb.DCBlength = sizeof(DCB);
  dcb.fBinary = TRUE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fTXContinueOnXoff = TRUE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fAbortOnError = FALSE;
}

}  // namespace platform::dcbcoding
