#pragma once
// The settings store's tests: a file of the store in a fresh folder whose
// name has Cyrillic letters, as a technician's folders often do.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/TempFolder.h"

namespace utiltest {

// A settings file as Windows leaves it: CR LF, names in mixed case, comments.
inline const char kWindowsFile[] =
    " \r\n"
    "[MainWindow]\r\n"
    "State=0\r\n"
    "Left=120\r\n"
    "Top=-40\r\n"
    "\r\n"
    "; port of the device\r\n"
    "[RS232]\r\n"
    "Port=3\r\n"
    "\r\n"
    "[Common]\r\n"
    "Auto=1\r\n";

class IniStoreTest : public ::testing::Test {
 protected:
  std::string Path() const { return folder_ / "fwservice.ini"; }
  std::string WithFile(const std::string& bytes) {
    fwtest::WriteBytes(Path(), bytes);
    return Path();
  }

  fwtest::TempFolder folder_{"fw-настройки-"};
};

}  // namespace utiltest
