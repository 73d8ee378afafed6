// The main window's placement as the settings store keeps it.
#include "app/WindowPlacement.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/util/IniStoreFixture.h"

namespace {

using fwtest::ReadBytes;
using WindowPlacementTest = utiltest::IniStoreTest;

// Read sets these plain fields and Write reads them. They start at state 0, (11, 22), 333 x 444
// and resizable, so any field Read leaves alone keeps its start value.
class FakeWindow : public fw::WindowPlacement::Target {
 public:
  int WindowState() const override { return state; }
  void SetWindowState(int value) override { state = value; }
  int Left() const override { return left; }
  int Top() const override { return top; }
  int Width() const override { return width; }
  int Height() const override { return height; }
  void SetLeft(int value) override { left = value; }
  void SetTop(int value) override { top = value; }
  void SetWidth(int value) override { width = value; }
  void SetHeight(int value) override { height = value; }
  bool Resizable() const override { return resizable; }

  int state = 0, left = 11, top = 22, width = 333, height = 444;
  bool resizable = true;
};

// One case of Read: the lines stored under [W], the window's border kind, and the five values
// expected afterwards.
struct PlacementCase {
  const char* name;
  const char* stored;  // lines of section [W]
  bool resizable;
  int state, left, top, width, height;  // the window afterwards
};

// As the cases show, a stored State=2 is applied and ends the read, so position and size stay 11,
// 22, 333, 444, while State=1 lets the rest apply. A negative Left or Top becomes 0, but 99999 is
// kept. A negative Width or Height becomes 100, but 0 stays 0. A value such as 1e3, an empty value
// or "7 7" leaves the current value. State=5 is ignored, yet Left=1 still applies.
TEST_F(WindowPlacementTest, ReadFollowsItsRules) {
  // The window starts as state 0 at (11, 22), 333 x 444.
  const PlacementCase cases[] = {
      {"all applied", "State=0\nLeft=50\nTop=60\nWidth=700\nHeight=500\n", true, 0, 50, 60, 700, 500},
      {"maximised stops", "State=2\nLeft=50\nTop=60\nWidth=700\nHeight=500\n", true, 2, 11, 22, 333, 444},
      {"minimised goes on", "State=1\nLeft=50\nTop=60\nWidth=700\nHeight=500\n", true, 1, 50, 60, 700, 500},
      {"negative edges to 0", "Left=-50\nTop=20\n", true, 0, 0, 20, 333, 444},
      {"negative top to 0", "Left=5\nTop=-1\n", true, 0, 5, 0, 333, 444},
      {"fixed border keeps size", "Left=50\nTop=60\nWidth=700\nHeight=500\n", false, 0, 50, 60, 333, 444},
      {"negative size to 100", "Width=-1\nHeight=-300\n", true, 0, 11, 22, 100, 100},
      {"zero size stays", "Width=0\nHeight=0\n", true, 0, 11, 22, 0, 0},
      {"off-screen applied", "Left=99999\nTop=88888\n", true, 0, 99999, 88888, 333, 444},
      {"nothing stored", "", true, 0, 11, 22, 333, 444},
      {"junk reads current", "State=x\nLeft=1e3\nTop=\nWidth=7 7\n", true, 0, 11, 22, 333, 444},
      {"unknown state ignored", "State=5\nLeft=1\n", true, 0, 1, 22, 333, 444},
  };
  for (const auto& c : cases) {
    // The following [Other] section holds values that would change Left and Width if read, so each
    // case also shows that only [W] is used. Read is called with "w" against the section [W], and
    // the "all applied" case shows the section is still found.
    fw::IniStore store(WithFile(std::string("[W]\n") + c.stored + "[Other]\nLeft=-7\nWidth=1\n"));
    FakeWindow window;
    window.resizable = c.resizable;
    fw::WindowPlacement::Read(store, "w", window);
    EXPECT_EQ(window.state, c.state) << c.name;
    EXPECT_EQ(window.left, c.left) << c.name;
    EXPECT_EQ(window.top, c.top) << c.name;
    EXPECT_EQ(window.width, c.width) << c.name;
    EXPECT_EQ(window.height, c.height) << c.name;
  }
}

// With no State key, the window's own state 2 stays and ends the read as a stored 2 would, so Left
// stays 11 rather than becoming 0.
TEST_F(WindowPlacementTest, MaximisedWindowIsLeftInPlaceEvenWhenItWasMaximisedBefore) {
  fw::IniStore store(WithFile("[W]\nLeft=-50\n"));
  FakeWindow window;
  window.state = 2;
  fw::WindowPlacement::Read(store, "W", window);
  EXPECT_EQ(window.left, 11);
}

TEST_F(WindowPlacementTest, WriteWritesAllFiveInOrderWhateverTheBorder) {
  // Write ignores the border kind: all five keys are written even for a window that cannot be
  // resized.
  fw::IniStore store(Path());
  FakeWindow window;
  window.resizable = false;
  window.state = 1;
  window.left = -8;
  window.top = 30;
  window.width = 640;
  window.height = 480;
  fw::WindowPlacement::Write(store, "MainWindow", window);
  // The file uses CRLF line ends and starts with a " " line before the section. Left is written as
  // -8 and is only corrected to 0 when read.
  EXPECT_EQ(ReadBytes(Path()), " \r\n[MainWindow]\r\nState=1\r\nLeft=-8\r\nTop=30\r\nWidth=640\r\nHeight=480\r\n");

  // Read back into a resizable window, the stored values come back (with the
  // negative left edge corrected).
  FakeWindow restored;
  // restored is resizable by default, so Width and Height apply, and State=1 does not end the
  // read.
  fw::WindowPlacement::Read(store, "MainWindow", restored);
  EXPECT_EQ(restored.state, 1);
  EXPECT_EQ(restored.left, 0);
  EXPECT_EQ(restored.top, 30);
  EXPECT_EQ(restored.width, 640);
  EXPECT_EQ(restored.height, 480);
}

}  // namespace
