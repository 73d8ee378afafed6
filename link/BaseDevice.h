#pragma once
// TKVBaseDevice: identity of a device object — its settings section, its menu
// entries, an enabled state and the overridable operations every device has.
#include <cstdint>
#include <functional>
#include <string>

#include "link/Menu.h"

namespace fw {

class TMIniFile;

class TKVBaseDevice {
 public:
  TKVBaseDevice(TMenuItem* primaryMenu, TMenuItem* secondaryMenu);
  virtual ~TKVBaseDevice();
  TKVBaseDevice(const TKVBaseDevice&) = delete;
  TKVBaseDevice& operator=(const TKVBaseDevice&) = delete;

  bool Enabled = false;
  std::string SectionName;
  TMenuItem* PrimaryMenu = nullptr;
  bool UsePrimaryMenu = false;
  TMenuItem* PrimaryItem = nullptr;
  TMenuItem* SecondaryMenu = nullptr;
  bool UseSecondaryMenu = false;
  TMenuItem* SecondaryItem = nullptr;
  std::string MenuCaption;
  uint32_t ClockHz = 7372800;
  int16_t ChipType = 663;
  uint8_t AuxCode = 3;

  virtual void LoadSettings(TMIniFile& store);
  virtual void SaveSettings(TMIniFile& store);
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
  TMenuItem* AddMenuCommand(const std::string& caption, const std::string& shortcut,
                            std::function<void()> onClick, int helpContext);
};

}  // namespace fw
