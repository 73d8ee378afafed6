#pragma once
// The link library's operator texts, by string-table id. All of them live in
// LinkStrings.cpp and nowhere else.
#include <string>

namespace fw {

enum LinkText : int {
  kTextLoadDone = 65232,            // "Загрузка окончена."
  kTextDetectingFirmware = 65233,   // "Определение версии прошивки..."
  kTextLowPower1 = 65234,
  kTextLowPower2 = 65235,
  kTextEraseFailed = 65236,
  kTextAddressing1 = 65237,
  kTextAddressing2 = 65238,
  kTextWriteFailed = 65239,
  kTextPortNumberMenu = 65240,      // "Номер СОМ-порта"
  kTextRs232 = 65241,               // "RS232"
  kTextOnlyOneDevice = 65248,
  kTextFileNotFound = 65249,        // "Не могу найти файл %s."
  kTextDeviceBusy = 65250,
  kTextNoFreePort = 65251,          // "Нет свободного COM-порта!"
  kTextNoLink = 65252,
  kTextByteTimeout = 65253,
  kTextExchangeError = 65254,       // followed by "(0)", "(4)", ...
  kTextWrongChip = 65255,
  kTextImageTooLong = 65256,
  kTextWrongFirmware = 65257,
  kTextCannotSetRate = 65258,
  kTextSwitchOnOnlyOne = 65259,
  kTextSwitchOn = 65260,
  kTextDetectingChip = 65261,
  kTextErasing = 65262,
  kTextLoadingProgram = 65263,
  // Texts for the buffer limits and file reads, ids 65270 and up; no other text uses them.
  kTextReplyTooLong = 65270,
  kTextReplyTooShort = 65271,
  kTextFrameTooLong = 65272,
  kTextNoStringEnd = 65273,
  kTextCannotReadFile = 65274,      // "Не могу прочитать файл %s."
  kTextNoAccessMark = 65275,        // appended to a port this user may not open
  kTextPassword = 65278,            // "Данная команда будет выполняться только после ввода пароля!"
  kTextWrongPassword = 65279,       // "Неверный пароль!"
};

// The text of id (UTF-8); an unknown id gives an empty text.
const std::string& LoadStr(int id);

}  // namespace fw
