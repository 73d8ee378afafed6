#pragma once
// BaseDevice: identity of a device object — its settings section, its menu
// entries, an enabled state and the overridable operations every device has.
#include <cstdint>
#include <functional>
#include <string>

#include "link/MenuItem.h"

namespace fw {

class IniStore;

class BaseDevice {
 public:
  BaseDevice(MenuItem* primaryMenu, MenuItem* secondaryMenu);
  virtual ~BaseDevice();
  BaseDevice(const BaseDevice&) = delete;
  BaseDevice& operator=(const BaseDevice&) = delete;

  bool Enabled = false;
  std::string SectionName;
  MenuItem* PrimaryMenu = nullptr;
  bool UsePrimaryMenu = false;
  MenuItem* PrimaryItem = nullptr;
  MenuItem* SecondaryMenu = nullptr;
  bool UseSecondaryMenu = false;
  MenuItem* SecondaryItem = nullptr;
  std::string MenuCaption;
  uint32_t ClockHz = 7372800;
  int16_t ChipType = 663;
  uint8_t AuxCode = 3;

  virtual void LoadSettings(IniStore& store);
  virtual void SaveSettings(IniStore& store);
  virtual void DeviceHook1() {}
  virtual void DeviceHook2() {}
  virtual bool DeviceCheck() { return true; }
  virtual void DeviceHook3() {}
  virtual void DeviceHook4() {}
  virtual void DeviceHook5() {}
  virtual void EnabledChanged() {}
  virtual void Enable();
  virtual void Disable();

  // Entries under PrimaryMenu / SecondaryMenu when their Use… flag is set.
  void CreateMenuItems();
  // A sub-item of PrimaryItem; nullptr (and nothing created) without one.
  MenuItem* AddMenuCommand(const std::string& caption, const std::string& shortcut,
                            std::function<void()> onClick, int helpContext);
};

}  // namespace fw
