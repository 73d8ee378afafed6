#pragma once
// BaseDevice: where a link shows up in the program around it: the section of
// the settings store it keeps its port in, and its entry in a window's menu
// (none when it is built without menus, as the service tool builds it).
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

  std::string SectionName;
  MenuItem* PrimaryMenu = nullptr;
  bool UsePrimaryMenu = false;
  MenuItem* PrimaryItem = nullptr;
  MenuItem* SecondaryMenu = nullptr;
  bool UseSecondaryMenu = false;
  MenuItem* SecondaryItem = nullptr;
  std::string MenuCaption;

  virtual void LoadSettings(IniStore& store);
  virtual void SaveSettings(IniStore& store);

  // Entries under PrimaryMenu / SecondaryMenu when their Use… flag is set.
  void CreateMenuItems();
  // A sub-item of PrimaryItem; nullptr (and nothing created) without one.
  MenuItem* AddMenuCommand(const std::string& caption, const std::string& shortcut,
                            std::function<void()> onClick, int helpContext);
};

}  // namespace fw
