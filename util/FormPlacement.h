#pragma once
// A window as the store's ReadFormPlacement/WriteFormPlacement see it: its
// state and outer bounds. The window implements it; the store only reads and
// sets these values, so neither needs the other's header.

namespace fw {

class PlacementTarget {
 public:
  virtual ~PlacementTarget() = default;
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

}  // namespace fw
