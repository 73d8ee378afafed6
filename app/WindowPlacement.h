#pragma once
// Where the main window stood when it was last closed, kept in the settings
// store's section of the window and applied when it is shown again.
#include <string>

#include "util/IniStore.h"

namespace fw {

class WindowPlacement {
 public:
  // A window as the placement sees it: its state and outer bounds.
  class Target {
   public:
    virtual ~Target() = default;
    virtual int WindowState() const = 0;  // 0 normal, 1 minimised, 2 maximised
    virtual void SetWindowState(int state) = 0;
    virtual int Left() const = 0;
    virtual int Top() const = 0;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual void SetLeft(int) = 0;
    virtual void SetTop(int) = 0;
    virtual void SetWidth(int) = 0;
    virtual void SetHeight(int) = 0;
    virtual bool Resizable() const = 0;
  };

  // Applies "State", then (unless maximised) "Left" and "Top" (below 0 -> 0),
  // then (only for a resizable window) "Width" and "Height" (below 0 -> 100),
  // each read with the window's current value as the default. A stored state
  // outside 0..2 is ignored.
  static void Read(const IniStore& store, const std::string& section, Target& window);
  // Writes "State", "Left", "Top", "Width", "Height", all five always.
  static void Write(IniStore& store, const std::string& section, const Target& window);
};

}  // namespace fw
