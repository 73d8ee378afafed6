// One QApplication for the whole test program, created before the first test
// and destroyed after the last, as the widgets under test need it.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "tests/support/ScopedVariable.h"
#include "tests/support/TempFolder.h"

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // CTest sets it too; this keeps a hand-run test program off the display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The windows under test take single-instance locks; on Linux they go
    // into a folder of this run's own, not into the user's.
    runtime_ = std::make_unique<fwtest::TempFolder>("fw-gui-runtime-");
    if (!runtime_->Path().empty()) fwtest::SetVariable("XDG_RUNTIME_DIR", runtime_->Path().c_str());
    // The steps the windows run are recorded in the user's journal: this
    // run's own (Windows takes it from the test's own profile).
    data_ = std::make_unique<fwtest::TempFolder>("fw-gui-data-");
    if (!data_->Path().empty()) fwtest::SetVariable("XDG_DATA_HOME", data_->Path().c_str());
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override {
    app_.reset();
    runtime_.reset();
    data_.reset();
  }

 private:
  int argc_ = 1;
  char name_[20] = "fwservice_qt_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<fwtest::TempFolder> runtime_;
  std::unique_ptr<fwtest::TempFolder> data_;
};

const ::testing::Environment* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
