#pragma once
// What the link tests share: the operator texts spelled out (so that a
// changed string table shows), frame helpers, and a fixture with one link on
// the fake machine.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "link/Protocol.h"
#include "tests/support/FakeSerialApi.h"
#include "tests/support/ScriptedUi.h"

namespace linktest {

using fwtest::Frame;

// Protocol failures.
inline const std::string kNoLink = "RS232. Нет связи. Проверьте правильность соединения PC и устройства.";
inline const std::string kByteTimeout = "RS232. Ошибка задержки приема внутри блока.";
inline const std::string kExchangeError = "RS232. Ошибка обмена.";
inline const std::string kBusy = "Устройство занято. Возможно, оно находится в режиме местного управления.";
// Limits of the frame buffer.
inline const std::string kReplyTooLong = "RS232. Ответ устройства длиннее приёмного буфера.";
inline const std::string kReadPastReply = "RS232. Попытка чтения за концом ответа устройства.";
inline const std::string kFrameTooLong = "RS232. Запрос не помещается в кадр.";
inline const std::string kNoStringEnd = "RS232. В ответе устройства нет конца строки.";
// Channel and gate.
inline const std::string kNoFreePort = "Нет свободного COM-порта!";
inline const std::string kCannotSetRate = "RS232. Не могу установить нужную скорость обмена.";
inline const std::string kWrongPassword = "Неверный пароль!";
inline const std::string kOnlyOneDevice =
    "ТОЛЬКО ОДНО устройство, подключенное к СОМ-порту, должно быть включено. Это действительно так?";
// Loaders.
inline const std::string kLoadDone = "Загрузка окончена.";
inline const std::string kWrongChip = "В устройстве неверный микроконтроллер.";
inline const std::string kImageTooLong = "Что-то длинновата программка-то.";
inline const std::string kWrongFirmware = "Неверная версия прошивки.";
inline const std::string kSwitchOnOnlyOne = "Включите ТОЛЬКО нужное устройство...";
inline const std::string kSwitchOn = "Включите устройство...";
inline const std::string kDetectingChip = "Определение типа микроконтроллера...";
inline const std::string kErasing = "Очистка устройства...";
inline const std::string kLoadingProgram = "Загрузка программы...";
inline const std::string kDetectingFirmware = "Определение версии прошивки...";

// bytes followed by their checksum (the byte that makes the sum 0 mod 256).
Frame Sealed(Frame bytes);
// "06 F4 01 00 01 04", for readable failure output.
std::string Hex(const Frame& bytes);

// The message of the fw::Exception that fn raises; "" when it raises none.
std::string FailureOf(const std::function<void()>& fn);

// One Protocol on a fake machine whose COM1 exists; the scripted user
// interface records every box. PasswordUnlocked is true, as after the main
// window's start-up, and is put back afterwards.
class LinkTest : public ::testing::Test {
 protected:
  LinkTest();
  ~LinkTest() override;

  // Opens COM1 at rate and forgets what opening it logged.
  void Open(uint32_t rate);
  // Reply bytes 0..n-1 as the link holds them.
  Frame ReplyArea(int n) const;

  fwtest::ScriptedUi ui;
  fwtest::FakePlatform fake;
  std::unique_ptr<fw::Protocol> link;

 private:
  bool savedUnlocked_;
};

}  // namespace linktest
