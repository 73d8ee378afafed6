#include "link/Protocol.h"

#include <algorithm>
#include <string>

#include "link/LinkStrings.h"
#include "link/PortChooser.h"
#include "platform/Exception.h"
#include "util/NumberText.h"
#include "interfaces/UserInterface.h"

namespace fw {

namespace {

// Longest single wait in the OS while polling for reply bytes: short enough
// that window messages keep running while the device is silent.
constexpr uint32_t kWaitSliceMs = 10;
// The same while our own request comes back: an echo does not pause mid-frame
// on a working line, and a longer slice lets the reader take a whole request
// of some forty bytes at 19200 bit/s in one nap.
constexpr uint32_t kEchoWaitSliceMs = 25;

// Tick counts are 32-bit and wrap; the signed difference keeps a deadline
// that lies across the wrap in the future.
bool IsPast(uint32_t now, uint32_t deadline) { return static_cast<int32_t>(now - deadline) > 0; }

// Windows-1251 bytes 0x80..0xBF as Unicode code points; 0xC0..0xFF are the
// contiguous Cyrillic capitals and small letters U+0410..U+044F. 0x98 has no
// character and keeps its own value, as the system's conversion does.
constexpr char16_t kCp1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

void AppendCp1251AsUtf8(std::string& out, uint8_t byte) {
  if (byte < 0x80) {
    out.push_back(static_cast<char>(byte));
    return;
  }
  const unsigned cp = byte >= 0xC0 ? 0x0410u + (byte - 0xC0u) : static_cast<unsigned>(kCp1251High[byte - 0x80]);
  if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

// RTS and the raised priority of an RS485 write, undone on every way out of
// SendFrame: an exception must never leave the line driven. Under a priority
// hold the raise is the hold's to undo.
class Rs485Turnaround {
 public:
  explicit Rs485Turnaround(Protocol& link) : link_(link) {}
  Rs485Turnaround(const Rs485Turnaround&) = delete;
  Rs485Turnaround& operator=(const Rs485Turnaround&) = delete;

  void Begin() {
    rtsRaised_ = true;
    link_.RaiseRts();
    if (link_.priorityHolds_ > 0) {
      if (!link_.heldBoost_) {
        link_.Priority().Boost();
        link_.heldBoost_ = true;
      }
      return;
    }
    boosted_ = true;
    link_.Priority().Boost();
  }

  ~Rs485Turnaround() {
    if (rtsRaised_) {
      try {
        link_.DropRts();
      } catch (...) {
      }
    }
    if (boosted_) {
      try {
        link_.Priority().Restore();
      } catch (...) {
      }
    }
  }

 private:
  Protocol& link_;
  bool rtsRaised_ = false;
  bool boosted_ = false;
};

Protocol::Protocol(MenuItem* primaryMenu, MenuItem* secondaryMenu, LinkPlatform platform, LinkTimeouts timeouts)
    : SerialChannel(primaryMenu, secondaryMenu, platform), reader_(*serial_, *clock_) {
  // The port is asked for anew at every read: window messages that run
  // between reads may close it.
  reader_.port = [this] { return LiveHandle(); };
  reader_.pump = [] { ProcessMessages(); };
  reader_.abandoned = [this] { return Abandoned && Abandoned(); };
  reader_.firstByte = [this](uint32_t now) {
    if (Trace != nullptr) Trace->FrameBegins(now);
  };
  // The port is still closed: these only set the values OpenPort applies.
  SetBaudRate(115200);
  SetByteSize(8);
  SetParity(platform::kNoParity);
  SetStopBits(platform::kTwoStopBits);
  MenuCaption = LoadStr(kTextRs232);
  UsePrimaryMenu = true;
  UseSecondaryMenu = false;
  CreateMenuItems();
  if (PrimaryMenu != nullptr)
    AddMenuCommand(LoadStr(kTextPortNumberMenu), "(None)", [this] { PortChooser(*this).ChoosePort(); }, 10000);
  ReplyTimeout = timeouts.reply;
  ByteTimeout = timeouts.byte;
  SectionName = "RS232";
  ShortHeader = false;
  WideLength = false;
}

void Protocol::SetPortType(uint8_t value) { PortType = value > 2 ? 0 : value; }

void Protocol::BeginPriorityHold() { ++priorityHolds_; }

void Protocol::EndPriorityHold() {
  if (priorityHolds_ == 0 || --priorityHolds_ > 0 || !heldBoost_) return;
  heldBoost_ = false;
  try {
    Priority().Restore();
  } catch (...) {
  }
}

int Protocol::StatusPosition() const { return WideLength ? 5 : (ShortHeader ? 2 : 4); }

int Protocol::FirstDataPosition() const { return WideLength ? 6 : (ShortHeader ? 3 : 5); }

uint32_t Protocol::LineAllowanceMs() const {
  if (BaudRate == 0 || TxLength <= 0) return 0;
  return static_cast<uint32_t>(RoundHalfEven(9600.0 / BaudRate * TxLength));
}

bool Protocol::CheckReply() {
  if (!WideLength) return FrameBuffer::CheckReply();
  const int length = IoBuffer[kReplyOffset] | (IoBuffer[kReplyOffset + 1] << 8);
  if (length > kAreaSize) return false;
  unsigned sum = 0;
  for (int k = 0; k < length; ++k) sum += IoBuffer[kReplyOffset + k];
  return (sum & 0xFF) == 0;
}

void Protocol::FinishFrame() {
  if (!WideLength) {
    FrameBuffer::FinishFrame();
    return;
  }
  if (TxLength < 0 || TxLength > kAreaSize - 1) throw Exception(LoadStr(kTextFrameTooLong));
  const int total = TxLength + 1;
  IoBuffer[0] = static_cast<uint8_t>(total & 0xFF);
  IoBuffer[1] = static_cast<uint8_t>(total >> 8);
  IoBuffer[TxLength] = FrameChecksum(IoBuffer.data(), static_cast<std::size_t>(TxLength));
}

void Protocol::GetString(std::string& out) {
  const int32_t start = RxIndex;
  const int32_t end = RxLimit < kAreaSize ? RxLimit : kAreaSize;
  std::string text;
  for (;;) {
    if (RxIndex < 0 || RxIndex >= end) {
      RxIndex = start;
      throw Exception(LoadStr(kTextNoStringEnd));
    }
    const uint8_t byte = GetByte();
    if (byte == 0) break;
    AppendCp1251AsUtf8(text, byte);
  }
  out = std::move(text);
}

void Protocol::BeginRequest(int address, uint8_t command) {
  ResetFrame();
  if (WideLength) PutByte(0);  // high byte of the length, filled in by FinishFrame
  PutByte(static_cast<uint8_t>(address & 0xFF));
  if (!ShortHeader) PutWord(1);
  PutByte(command);
}

void Protocol::SendFrame() {
  const int count = WideLength ? (IoBuffer[0] | (IoBuffer[1] << 8)) : (IoBuffer[0] == 0 ? 256 : IoBuffer[0]);
  if (count > kAreaSize) throw Exception(LoadStr(kTextFrameTooLong));
  const bool rs485 = PortType == 2;
  framePromised_ = 0;
  replyInKnown_ = false;
  if (Trace != nullptr) Trace->BeforeRequest();
  Rs485Turnaround turnaround(*this);
  if (rs485) turnaround.Begin();
  PurgeQueues();
  serial_->Write(LiveHandle(), IoBuffer.data(), static_cast<std::size_t>(count));
  promisedFromUs_ = clock_->NowUs();
  if (Trace != nullptr) Trace->Frame(clock_->NowMs(), FrameDirection::Request, IoBuffer.data(), count);
  if (rs485) {
    NoteEchoOwed(static_cast<std::size_t>(count));
    // The request comes back on our own receiver; read it off the line so
    // the reply starts clean. A line that does not echo is no error.
    struct EchoRead {
      Protocol& link;
      explicit EchoRead(Protocol& l) : link(l) { link.receivingEcho_ = true; }
      ~EchoRead() {
        link.receivingEcho_ = false;
        // The device answers as soon as the request is in: its reply
        // follows the echo on the line.
        link.framePromised_ = static_cast<std::size_t>(link.StatusPosition() + 2);
        link.promisedFromUs_ = link.clock_->NowUs();
      }
    } echoRead(*this);
    // Whatever comes before the echo is a late answer to an earlier request
    // that the purge was too early to catch; it is passed over.
    const uint32_t deadline = clock_->NowMs() + ReplyTimeout + LineAllowanceMs();
    try {
      do {
        framePromised_ = static_cast<std::size_t>(count);
        ReceiveFrame();
      } while (!lastFrameWasEcho_ && !IsPast(clock_->NowMs(), deadline));
    } catch (const Exception&) {
    }
  }
}

void Protocol::NoteEchoOwed(std::size_t count) {
  // Three attempts of one request are the most whose echoes can still be
  // on their way; a line that never echoes must not pile up more.
  constexpr int kMostOwed = 3;
  if (echoesOwed_ == 0 || sentFrame_.size() != count || !std::equal(sentFrame_.begin(), sentFrame_.end(), IoBuffer.begin())) {
    sentFrame_.assign(IoBuffer.begin(), IoBuffer.begin() + static_cast<std::ptrdiff_t>(count));
    echoesOwed_ = 0;
  }
  if (echoesOwed_ < kMostOwed) ++echoesOwed_;
}

bool Protocol::TakeOwnEcho(const uint8_t* frame, std::size_t length) {
  if (PortType != 2 || echoesOwed_ == 0 || length != sentFrame_.size() ||
      !std::equal(sentFrame_.begin(), sentFrame_.end(), frame)) {
    return false;
  }
  --echoesOwed_;
  return true;
}

void Protocol::ReceiveFrame() {
  uint8_t* reply = IoBuffer.data() + kReplyOffset;

  // Until this reply has passed its checks nothing of it may be read as data:
  // the area may hold half a reply, or an echo.
  RxLimit = 0;
  lastFrameWasEcho_ = false;

  FrameRules rules;
  rules.wideLength = WideLength;
  rules.shortHeader = ShortHeader;
  rules.firstByteMs = ReplyTimeout + LineAllowanceMs();
  rules.byteTimeoutMs = ByteTimeout;
  rules.sliceMs = receivingEcho_ ? kEchoWaitSliceMs : kWaitSliceMs;
  rules.characterUs = CharacterTimeUs({BaudRate, ByteSize, Parity, StopBits});
  rules.capacity = kAreaSize;
  rules.promised = framePromised_;
  rules.promisedFromUs = promisedFromUs_;
  framePromised_ = 0;
  std::size_t length = 0;
  try {
    length = reader_.Receive(reply, rules);
    if (reader_.Abandoned()) receiveAbandoned_ = true;
    if (!CheckReply()) throw Exception(LoadStr(kTextExchangeError) + "(0)");
    RxLimit = static_cast<int32_t>(length) - 1;
  } catch (const Exception& e) {
    if (reader_.Abandoned()) receiveAbandoned_ = true;
    if (Trace != nullptr) {
      const uint32_t now = clock_->NowMs();
      const std::size_t received = reader_.Received();
      if (received > 0) Trace->Frame(now, FrameDirection::Garbage, reply, received);
      Trace->Timeout(now, receivingEcho_ ? "(echo) " + e.Message() : e.Message());
    }
    throw;
  }
  lastFrameWasEcho_ = TakeOwnEcho(reply, length);
  if (Trace != nullptr) {
    const FrameDirection direction = lastFrameWasEcho_ ? FrameDirection::Echo
                                     : receivingEcho_  ? FrameDirection::Garbage
                                                       : FrameDirection::Reply;
    Trace->Frame(clock_->NowMs(), direction, reply, length);
  }
}

void Protocol::SendAndReceive() {
  const int status = StatusPosition();
  const int firstHeader = WideLength ? 2 : 1;
  SendFrame();
  // An echo that came too late for SendFrame's read (the line or the device
  // held it back past the reply time-out) is our request, not the answer.
  do {
    ReceiveFrame();
  } while (lastFrameWasEcho_);
  bool headerSeen = false;
  for (int k = firstHeader; k < status; ++k)
    if (ReplyByte(k) != 0) headerSeen = true;
  // The line is quiet from here, whatever the reply says.
  replyInUs_ = clock_->NowUs();
  replyInKnown_ = true;
  if (!headerSeen) throw Exception(LoadStr(kTextExchangeError) + "(" + std::to_string(status) + ")");
  if (ReplyByte(status) == 255) throw Exception(LoadStr(kTextDeviceBusy));
}

void Protocol::Exchange() {
  constexpr int kAttempts = 3;
  FinishFrame();
  receiveAbandoned_ = false;
  // Half-duplex adapters get a moment to turn the line round before the
  // first send. Right after a reply it runs from the reply's arrival, so our
  // own work since then does not lengthen it; after a pause the caller took
  // on purpose (a retry's), or anything else, it is the whole 2 ms as ever.
  if (PortType != 0) {
    constexpr uint32_t kTurnaroundMs = 2;
    if (replyInKnown_ && clock_->NowUs() - replyInUs_ < kTurnaroundMs * 1000u) {
      clock_->SleepSinceUs(replyInUs_, kTurnaroundMs);
    } else {
      clock_->SleepMs(kTurnaroundMs);
    }
  }
  for (int attempt = 1;; ++attempt) {
    try {
      SendAndReceive();
      RxIndex = FirstDataPosition();
      return;
    } catch (const Exception& e) {
      if (attempt == kAttempts || receiveAbandoned_) throw;
      if (Trace != nullptr) Trace->Retry(clock_->NowMs(), attempt + 1, e.Message());
    }
    clock_->SleepMs(50);
  }
}

void Protocol::Exchange(uint16_t replyTimeoutMs) {
  ReplyTimeout = replyTimeoutMs;
  Exchange();
}

void Protocol::ExchangeOnce() {
  FinishFrame();
  if (PortType != 0) clock_->SleepMs(20);
  SendAndReceive();
  RxIndex = FirstDataPosition();
}

void Protocol::Request(int address, uint8_t command) {
  BeginRequest(address, command);
  Exchange();
}

void Protocol::Request(int address, uint8_t command, uint16_t replyTimeoutMs) {
  BeginRequest(address, command);
  Exchange(replyTimeoutMs);
}

void Protocol::RequestOnce(int address, uint8_t command) {
  BeginRequest(address, command);
  ExchangeOnce();
}

int Protocol::QueryAddress() {
  if (!IsOpen()) return -1;
  if (PortType != 0 && AskYesNo(LoadStr(kTextOnlyOneDevice)) != ModalResult::Yes) return -1;
  // Built by hand: address 0 and header word 0 are what makes the one device
  // on the line answer with its own address.
  ResetFrame();
  if (WideLength) PutByte(0);
  PutByte(0);
  if (!ShortHeader) {
    PutByte(0);
    PutByte(0);
  }
  PutByte(0);
  Exchange();
  return ReplyByte(WideLength ? 2 : 1);
}

}  // namespace fw
