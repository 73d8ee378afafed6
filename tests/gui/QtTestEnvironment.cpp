// One QApplication for the whole test program, created before the first test
// and destroyed after the last, as the widgets under test need it.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // CTest sets it too; this keeps a hand-run test program off the display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The windows under test take single-instance locks; they go into a
    // folder of this run's own, not into the user's.
    std::string pattern = (std::filesystem::temp_directory_path() / "fw-gui-runtime-XXXXXX").string();
    if (::mkdtemp(&pattern[0]) != nullptr) {
      runtime_ = pattern;
      ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    }
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override {
    app_.reset();
    std::error_code ignored;
    if (!runtime_.empty()) std::filesystem::remove_all(runtime_, ignored);
  }

 private:
  int argc_ = 1;
  char name_[20] = "fwservice_qt_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
  std::string runtime_;
};

const ::testing::Environment* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
