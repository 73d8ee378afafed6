/*
 * Turns the settings store into the port map's configuration, and builds the operator's texts for
 * a port they may not open or one held by a lock file.
 */
#include "core/Ports.h"

namespace fw {

platform::PortMapConfig PortMapFromStore(const IniStore& store) {
  // Missing keys read as empty text; both port-map readers below share this one reader.
  const platform::StoreReader read = [&store](const std::string& section, const std::string& key) {
    return store.ReadString(section, key, "");
  };
  platform::PortMapConfig config;
  config.overrides = platform::ReadPortOverrides(read);
  config.remembered = platform::ReadRememberedPorts(read);
  return config;
}

// Without replug the advice ends in a plain full stop; with it, the operator is also asked to
// reconnect the device.
std::string NoAccessText(const std::string& device, bool replug) {
  return "Нет доступа к порту " + device +
         ": у пользователя нет права открыть его. Добавьте пользователя в группу dialout "
         "(sudo usermod -aG dialout $USER) и войдите в систему заново, или установите правило udev "
         "из пакета программы" +
         (replug ? ", затем переподключите МК." : ".");
}

std::string BlockedPortText(const std::string& port, const std::string& lockFile) {
  return port + ": порт заблокирован: " + lockFile + " — этот файл блокировки нельзя прочесть или заменить.";
}

}  // namespace fw
