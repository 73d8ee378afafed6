/*
 * Gives a device object its place in the program's menus: CreateMenuItems hangs one entry
 * captioned MenuCaption under each menu whose Use flag is set, and AddMenuCommand then adds
 * commands beneath the primary entry, so commands can only be added after CreateMenuItems has run.
 * The settings hooks do nothing at this level.
 */
#include "link/BaseDevice.h"

#include <memory>
#include <utility>

namespace fw {

// Whoever holds the device object owns it; the menus passed in never do.
BaseDevice::BaseDevice(MenuItem* primaryMenu, MenuItem* secondaryMenu)
    : PrimaryMenu(primaryMenu), SecondaryMenu(secondaryMenu) {}

BaseDevice::~BaseDevice() = default;

void BaseDevice::LoadSettings(IniStore&) {}

void BaseDevice::SaveSettings(IniStore&) {}

void BaseDevice::CreateMenuItems() {
  auto makeEntry = [this](MenuItem* parent) {
    auto item = std::make_unique<MenuItem>();
    item->Caption = MenuCaption;
    return parent->Add(std::move(item));
  };
  // PrimaryItem stays null when the menu is absent or its flag unset, and that makes every later
  // AddMenuCommand return null.
  if (PrimaryMenu != nullptr && UsePrimaryMenu) PrimaryItem = makeEntry(PrimaryMenu);
  if (SecondaryMenu != nullptr && UseSecondaryMenu) SecondaryItem = makeEntry(SecondaryMenu);
}

MenuItem* BaseDevice::AddMenuCommand(const std::string& caption, const std::string& shortcut,
                                         std::function<void()> onClick, int helpContext) {
  if (PrimaryItem == nullptr) return nullptr;
  auto item = std::make_unique<MenuItem>();
  item->Caption = caption;
  item->HelpContext = helpContext;
  item->ShortCut = TextToShortCut(shortcut);
  if (onClick) item->OnClick = std::move(onClick);
  return PrimaryItem->Add(std::move(item));
}

}  // namespace fw
