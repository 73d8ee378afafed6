/*
 * Moves a window's state and bounds between an ini section and a Target. Read applies the stored
 * values and falls back to the window's current ones; Write stores them back.
 */
#include "app/WindowPlacement.h"

namespace fw {

void WindowPlacement::Read(const IniStore& store, const std::string& section, Target& window) {
  // A missing key returns the current state, so the window stays as it is.
  const int state = store.ReadInteger(section, "State", window.WindowState());
  // Only the three window states exist; anything else in the file is ignored.
  if (state >= 0 && state <= 2) window.SetWindowState(state);
  if (window.WindowState() == 2) return;

  window.SetLeft(store.ReadInteger(section, "Left", window.Left()));
  if (window.Left() < 0) window.SetLeft(0);
  window.SetTop(store.ReadInteger(section, "Top", window.Top()));
  if (window.Top() < 0) window.SetTop(0);

  if (!window.Resizable()) return;
  window.SetWidth(store.ReadInteger(section, "Width", window.Width()));
  if (window.Width() < 0) window.SetWidth(100);
  window.SetHeight(store.ReadInteger(section, "Height", window.Height()));
  if (window.Height() < 0) window.SetHeight(100);
}

void WindowPlacement::Write(IniStore& store, const std::string& section, const Target& window) {
  // Bounds are written even for a maximised window; Read ignores them whenever it reads state 2.
  store.WriteInteger(section, "State", window.WindowState());
  store.WriteInteger(section, "Left", window.Left());
  store.WriteInteger(section, "Top", window.Top());
  store.WriteInteger(section, "Width", window.Width());
  store.WriteInteger(section, "Height", window.Height());
}

}  // namespace fw
