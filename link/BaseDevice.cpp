#include "link/BaseDevice.h"

#include <memory>
#include <utility>

namespace fw {

// Whoever holds the device object owns it; the menus passed in never do.
TKVBaseDevice::TKVBaseDevice(TMenuItem* primaryMenu, TMenuItem* secondaryMenu)
    : PrimaryMenu(primaryMenu), SecondaryMenu(secondaryMenu) {}

TKVBaseDevice::~TKVBaseDevice() = default;

void TKVBaseDevice::LoadSettings(TMIniFile&) {}

void TKVBaseDevice::SaveSettings(TMIniFile&) {}

void TKVBaseDevice::Enable() {
  Enabled = true;
  EnabledChanged();
}

void TKVBaseDevice::Disable() {
  Enabled = false;
  EnabledChanged();
}

void TKVBaseDevice::CreateMenuItems() {
  auto makeEntry = [this](TMenuItem* parent) {
    auto item = std::make_unique<TMenuItem>();
    item->Caption = MenuCaption;
    return parent->Add(std::move(item));
  };
  if (PrimaryMenu != nullptr && UsePrimaryMenu) PrimaryItem = makeEntry(PrimaryMenu);
  if (SecondaryMenu != nullptr && UseSecondaryMenu) SecondaryItem = makeEntry(SecondaryMenu);
}

TMenuItem* TKVBaseDevice::AddMenuCommand(const std::string& caption, const std::string& shortcut,
                                         std::function<void()> onClick, int helpContext) {
  if (PrimaryItem == nullptr) return nullptr;
  auto item = std::make_unique<TMenuItem>();
  item->Caption = caption;
  item->HelpContext = helpContext;
  item->ShortCut = TextToShortCut(shortcut);
  if (onClick) item->OnClick = std::move(onClick);
  return PrimaryItem->Add(std::move(item));
}

}  // namespace fw
