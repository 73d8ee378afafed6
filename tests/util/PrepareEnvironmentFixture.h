/*
 * Saves the working folder and both the C and C++ locales before each test, starts the test at the
 * filesystem root, and restores all three afterwards.
 */
#pragma once
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <locale>
#include <string>

namespace utiltest {

// Puts back the process-wide state that PrepareEnvironment changes.
class PrepareEnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedFolder_ = std::filesystem::current_path();
    savedCLocale_ = std::setlocale(LC_ALL, nullptr);
    savedGlobal_ = std::locale();
    std::filesystem::current_path(std::filesystem::current_path().root_path());
  }
  void TearDown() override {
    // The C++ global goes back first: for a named locale it also sets the C locale, which the
    // saved C setting then overrides.
    std::locale::global(savedGlobal_);
    std::setlocale(LC_ALL, savedCLocale_.c_str());
    std::filesystem::current_path(savedFolder_);
  }

 private:
  std::filesystem::path savedFolder_;
  std::string savedCLocale_;
  std::locale savedGlobal_;
};

}  // namespace utiltest
