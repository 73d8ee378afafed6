// The progress window on its own: what it shows, that only its button (or Esc)
// sets the cancel flag, and that nothing but its owner removes it.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include "gui/QtProgressWindow.h"

namespace {

// The owner is sized, placed and shown before the progress window is made, which gives the
// centring check a fixed frame to measure against. progress_ is deleted in TearDown, before
// owner_, its parent, is destroyed.
class ProgressWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner_.setFixedSize(810, 249);
    owner_.move(100, 80);
    owner_.show();
    progress_ = new QtProgressWindow(&owner_);
    progress_->Show();
  }
  void TearDown() override { delete progress_; }

  QWidget owner_;
  QtProgressWindow* progress_ = nullptr;
};

TEST_F(ProgressWindowTest, OpensAsLaidOutCentredOnItsOwnerAndOnTop) {
  QtProgressWindow& p = *progress_;
  EXPECT_EQ(p.windowTitle().toStdString(), "Progress...");
  EXPECT_EQ(p.size(), QSize(261, 113));
  const Qt::WindowFlags flags = p.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(flags & Qt::WindowSystemMenuHint) << "no system menu, so no close button";
  EXPECT_FALSE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(p.isWindow());
  EXPECT_FALSE(p.isModal()) << "the main window stays enabled";
  // Centres are compared by frame within 2 px on each axis, so halving an odd difference in size
  // does not fail the check.
  EXPECT_NEAR(p.frameGeometry().center().x(), owner_.frameGeometry().center().x(), 2);
  EXPECT_NEAR(p.frameGeometry().center().y(), owner_.frameGeometry().center().y(), 2);
  EXPECT_EQ(p.statusLabel->text().toStdString(), "Прогресс");
  EXPECT_EQ(p.statusLabel->geometry(), QRect(0, 0, 261, 41));
  EXPECT_EQ(p.gauge->geometry(), QRect(21, 48, 220, 25));
  EXPECT_EQ(p.gauge->value(), 0);
  EXPECT_EQ(p.cancelButton->geometry(), QRect(75, 80, 111, 25));
  EXPECT_EQ(p.cancelButton->text().toStdString(), "Cancel");
  EXPECT_FALSE(p.cancelButton->icon().isNull());
  EXPECT_FALSE(p.ProgressCancel());
}

// Esc sets the flag. The later click and second Esc leave it set rather than toggling it, and
// neither one hides the window or changes the label.
TEST_F(ProgressWindowTest, EscAndTheButtonSetTheFlagOnceAndNothingElse) {
  QtProgressWindow& p = *progress_;
  p.SetLabel("Переподключите питание МК");
  QTest::keyClick(&p, Qt::Key_Escape);
  EXPECT_TRUE(p.ProgressCancel());
  QTest::mouseClick(p.cancelButton, Qt::LeftButton);
  QTest::keyClick(&p, Qt::Key_Escape);
  EXPECT_TRUE(p.ProgressCancel());
  EXPECT_TRUE(p.isVisible()) << "the window stays until its owner releases it";
  EXPECT_EQ(p.statusLabel->text().toStdString(), "Переподключите питание МК");
}

// Once the cancel button is hidden, Esc no longer counts as cancelling.
TEST_F(ProgressWindowTest, EscDoesNothingOnceTheButtonIsHidden) {
  QtProgressWindow& p = *progress_;
  p.SetGauge(0);
  p.SetGaugeVisible(true);
  p.SetCancelVisible(false);
  QTest::keyClick(&p, Qt::Key_Escape);
  EXPECT_FALSE(p.ProgressCancel());
}

// close() returns false because the window refuses to close. It stays shown, and the flag stays
// clear.
TEST_F(ProgressWindowTest, ACloseRequestLeavesTheWindowShown) {
  EXPECT_FALSE(progress_->close());
  EXPECT_TRUE(progress_->isVisible());
  EXPECT_FALSE(progress_->ProgressCancel()) << "closing is not cancelling";
}

TEST_F(ProgressWindowTest, TheWorkflowSetsTextBarAndVisibility) {
  QtProgressWindow& p = *progress_;
  p.SetLabel("Загрузка прошивки...");
  p.SetGauge(57);
  p.SetGaugeVisible(true);
  p.SetCancelVisible(false);
  EXPECT_EQ(p.statusLabel->text().toStdString(), "Загрузка прошивки...");
  EXPECT_EQ(p.gauge->value(), 57);
  // The bar's text is the value followed by a percent sign, with no space between them.
  EXPECT_EQ(p.gauge->text().toStdString(), "57%");
  EXPECT_TRUE(p.gauge->isVisible());
  EXPECT_FALSE(p.cancelButton->isVisible());
}

}  // namespace
