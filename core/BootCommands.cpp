/*
 * Judges the boot loader's answers: whether a version word is one the program loads, and which
 * operator text a commit's status bytes give.
 */
#include "core/BootCommands.h"

namespace fw::boot {

bool IsAcceptedVersion(uint16_t version) {
  return version == 0x4000 || version == 0x4100 || version == 0x5000;
}

std::string CommitStatusText(uint8_t statusA, uint8_t statusB) {
  if (statusA & 0x01) return "Низкое питание устройства(1).";
  if (statusA & 0x02) return "Ошибка стирания памяти программ.";
  switch (statusB) {
    case 1: return "Ошибка адресации (1).";
    case 2: return "Ошибка адресации (2).";
    case 3: return "Сбой при записи.";
    case 4: return "Сбой при записи(2).";
    // Reached only with bits 0 and 1 of A clear; every other B, 0 included, means success.
    default: return std::string();
  }
}

}  // namespace fw::boot
