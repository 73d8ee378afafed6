#pragma once
// A plain menu model: items own their sub-items. A GUI may render it; the
// link only adds entries to it.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fw {

class MenuItem {
 public:
  std::string Caption;
  int HelpContext = 0;
  int ShortCut = 0;  // 0: none
  std::function<void()> OnClick;

  MenuItem* Add(std::unique_ptr<MenuItem> item);
  const std::vector<std::unique_ptr<MenuItem>>& Items() const { return items_; }
  void Click() const { if (OnClick) OnClick(); }

 private:
  std::vector<std::unique_ptr<MenuItem>> items_;
};

// Text to shortcut code: "(None)" or "" -> 0; "Ctrl+S", "Shift+F5", "Alt+X",
// "F1" and the like -> a code (modifier flags | key). Unknown text -> 0.
int TextToShortCut(const std::string& text);

}  // namespace fw
