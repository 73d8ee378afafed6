#pragma once
// Settings files that restore must refuse on the file's side alone, each with
// the refusal restore shows. Made from the demo device's settings memory
// (layout 1, six records, version 0x4100) so that a restore against the
// simulator's demo device reaches exactly that check. A file too short for
// its layout byte gets the layout refusal: restore compares the layouts
// before the record table.
#include <ostream>
#include <string>
#include <vector>

#include "core/SettingsFile.h"
#include "sim/Simulator.h"
#include "tests/cli/CliTestFiles.h"

namespace clitest {

constexpr uint16_t kDemoVersion = 0x4100;
inline const std::vector<uint16_t>& DemoRecordLengths() {
  static const std::vector<uint16_t> lengths{40, 70, 36, 128, 300, 64};
  return lengths;
}
inline std::array<uint8_t, 4096> DemoMemory(uint8_t seed = 1) {
  return sim::MakeSettingsMemory(1, DemoRecordLengths(), seed);
}

struct BrokenSettings {
  std::string name;
  Bytes file;
  std::string refusal;  // the text after "Ошибка: "
};

inline void PrintTo(const BrokenSettings& b, std::ostream* os) { *os << b.name; }

inline std::vector<BrokenSettings> BrokenSettingsFiles() {
  const Bytes image = ImageOf(DemoMemory());
  auto withTable = [&](auto change) {
    Bytes changed = image;
    change(changed);
    return fw::BuildSettingsFile(kDemoVersion, changed);
  };
  return {
      {"OneByte", Bytes{0x00}, "Файл настроек повреждён: в нём нет даже версии настроек."},
      {"VersionOnly", fw::BuildSettingsFile(kDemoVersion, Bytes{}), "Версия настроек не совпадает с версией прошивки!"},
      {"NoLayoutByte", fw::BuildSettingsFile(kDemoVersion, Bytes{6}), "Версия настроек не совпадает с версией прошивки!"},
      {"NoRecordTable", fw::BuildSettingsFile(kDemoVersion, Bytes{6, 1}),
       "Файл настроек повреждён: в нём нет таблицы записей."},
      {"TableLongerThanFile", fw::BuildSettingsFile(kDemoVersion, Bytes(image.begin(), image.begin() + 20)),
       "Файл настроек повреждён: таблица записей длиннее самого файла."},
      {"RecordShorterThanFour", withTable([](Bytes& b) { PutWordAt(b, 4 * 2 + 2, 3); }),
       "Файл настроек повреждён: запись 2 короче 4 байт."},
      {"RecordBeforeAddress32", withTable([](Bytes& b) { PutWordAt(b, 4 * 1, 16); }),
       "Файл настроек повреждён: запись 1 начинается раньше адреса 32."},
      // Record 6 (64 bytes here and on the device) moved to 10 bytes before
      // the image's end: the 60 bytes sent run past it.
      {"RecordPastEndOfFile", withTable([](Bytes& b) { PutWordAt(b, 4 * 6, 32 + 4064 - 10); }),
       "Файл настроек повреждён: запись 6 выходит за конец файла."},
  };
}

}  // namespace clitest
