/*
 * Builds both operator messages by concatenation, with the holder's known details joined into one
 * parenthesis.
 */
#include "util/PortTexts.h"

namespace fw {

std::string TakenPortText(const std::string& port, const platform::PortHolder& holder) {
  std::string who = holder.program;
  // A pid of zero or less is left out; without a program name the text reads "pid 4242".
  if (holder.pid > 0) who += (who.empty() ? "pid " : ", pid ") + std::to_string(holder.pid);
  return "Порт " + port + " занят другой программой" + (who.empty() ? "" : " (" + who + ")") + ".";
}

std::string LeftLockText(const platform::LeftLock& lock) {
  return "Предупреждение: файл блокировки " + lock.file + " оставлен завершившимся процессом " +
         std::to_string(lock.pid) + "; его может удалить администратор.";
}

}  // namespace fw
