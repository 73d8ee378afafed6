#include "platform/linux/LineCoding.h"

namespace platform::linecoding {
namespace {

struct RateCode {
  uint32_t rate;
  speed_t code;
};

// The rates glibc's termios can name. Other rates need termios2 and BOTHER,
// which nothing on this line needs.
const RateCode kRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

uint32_t Distance(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

const RateCode& Nearest(uint32_t rate) {
  const RateCode* best = &kRates[0];
  for (const RateCode& candidate : kRates) {
    // Strictly nearer only: the table rises, so a tie keeps the slower rate.
    if (Distance(candidate.rate, rate) < Distance(best->rate, rate)) best = &candidate;
  }
  return *best;
}

constexpr tcflag_t kFormatBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;

}  // namespace

uint32_t NearestStandardRate(uint32_t rate) { return Nearest(rate).rate; }

bool EncodeLineSettings(const LineSettings& in, termios& tio) {
  // Rate 0 would be B0, which hangs the line up rather than setting a rate.
  if (in.BaudRate == 0 || in.ByteSize < 5 || in.ByteSize > 8 || in.Parity > kSpaceParity ||
      in.StopBits > kTwoStopBits) {
    return false;
  }
  static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  tcflag_t format = kSizes[in.ByteSize - 5];
  switch (in.Parity) {
    case kOddParity: format |= PARENB | PARODD; break;
    case kEvenParity: format |= PARENB; break;
    // With CMSPAR the parity bit is fixed: PARODD makes it 1 (mark), else 0.
    case kMarkParity: format |= PARENB | CMSPAR | PARODD; break;
    case kSpaceParity: format |= PARENB | CMSPAR; break;
    default: break;
  }
  if (in.StopBits != kOneStopBit) format |= CSTOPB;
  tio.c_cflag = (tio.c_cflag & ~kFormatBits) | format;
  const speed_t code = Nearest(in.BaudRate).code;
  cfsetispeed(&tio, code);
  cfsetospeed(&tio, code);
  return true;
}

LineSettings DecodeLineSettings(const termios& tio) {
  LineSettings out;
  out.BaudRate = 0;
  const speed_t code = cfgetospeed(&tio);
  for (const RateCode& candidate : kRates) {
    if (candidate.code == code) out.BaudRate = candidate.rate;
  }
  switch (tio.c_cflag & CSIZE) {
    case CS5: out.ByteSize = 5; break;
    case CS6: out.ByteSize = 6; break;
    case CS7: out.ByteSize = 7; break;
    default: out.ByteSize = 8; break;
  }
  if ((tio.c_cflag & PARENB) == 0) {
    out.Parity = kNoParity;
  } else if (tio.c_cflag & CMSPAR) {
    out.Parity = (tio.c_cflag & PARODD) ? kMarkParity : kSpaceParity;
  } else {
    out.Parity = (tio.c_cflag & PARODD) ? kOddParity : kEvenParity;
  }
  out.StopBits = (tio.c_cflag & CSTOPB) ? kTwoStopBits : kOneStopBit;
  return out;
}

}  // namespace platform::linecoding
