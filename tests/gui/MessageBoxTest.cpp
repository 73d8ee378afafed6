// The message boxes of a step: the operator answers every one of them. A box
// that goes away unanswered (a window manager taking it down with the
// progress window it belongs to) comes back on the main window.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTest>
#include <QWidget>

#include <string>
#include <vector>

#include "gui/QtProgressWindow.h"
#include "gui/QtUserInterface.h"
#include "tests/gui/GuiTestSupport.h"

namespace {

class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    main_.setFixedSize(400, 200);
    main_.show();
    progress_ = new QtProgressWindow(&main_);
    progress_->Show();
  }
  void TearDown() override { delete progress_; }

  // Takes the first box down without an answer, then clicks `answer` on the
  // one that comes back. Records each box's owner.
  void TakeDownOnceThenClick(const QString& answer) {
    first_ = guitest::WhenModal<QMessageBox>([this, answer](QMessageBox* box) {
      owners_.push_back(box->parentWidget());
      texts_.push_back(box->text().toStdString());
      second_ = guitest::WhenModal<QMessageBox>([this, answer](QMessageBox* again) {
        owners_.push_back(again->parentWidget());
        texts_.push_back(again->text().toStdString());
        for (QAbstractButton* button : again->buttons()) {
          if (button->text() == answer) button->click();
        }
      });
      box->hide();
    });
  }

  QWidget main_;
  QtProgressWindow* progress_ = nullptr;
  std::shared_ptr<guitest::ModalWatch> first_, second_;
  std::vector<QWidget*> owners_;
  std::vector<std::string> texts_;
};

TEST_F(MessageBoxTest, AClosingMessageTakenDownUnansweredComesBackOnTheMainWindow) {
  fw::QtUserInterface ui(&main_);
  struct Case {
    const char* name;
    void (fw::QtUserInterface::*show)(const std::string&);
  };
  const Case cases[] = {{"info", &fw::QtUserInterface::ShowInfo},
                        {"error", &fw::QtUserInterface::ShowError},
                        {"unhandled", &fw::QtUserInterface::ReportUnhandled}};
  for (const Case& c : cases) {
    owners_.clear();
    texts_.clear();
    TakeDownOnceThenClick("OK");
    (ui.*c.show)("Настройки сохранены в файл 1.nstr");
    ASSERT_TRUE(first_->ran && second_ && second_->ran) << c.name << ": the box did not come back";
    ASSERT_EQ(owners_.size(), 2u) << c.name;
    EXPECT_EQ(owners_[0], progress_) << c.name << ": first shown over the progress window";
    EXPECT_EQ(owners_[1], &main_) << c.name << ": shown again over the main window";
    EXPECT_EQ(texts_[1], "Настройки сохранены в файл 1.nstr") << c.name;
  }
}

TEST_F(MessageBoxTest, AQuestionTakenDownUnansweredIsAskedAgain) {
  fw::QtUserInterface ui(&main_);
  TakeDownOnceThenClick("&Yes");
  EXPECT_EQ(ui.AskYesNo("Продолжить?"), fw::ModalResult::Yes);
  EXPECT_EQ(texts_.size(), 2u);
}

// Only the operator's own click or key answers a box: a close from outside
// (a window manager, or anything else that closes it) and the repeats of a
// key that was held down before the box came up leave it standing.
TEST_F(MessageBoxTest, OnlyTheOperatorsClickOrKeyAnswersTheBox) {
  fw::QtUserInterface ui(&main_);
  struct Seen {
    bool afterClose = false;
    bool afterRepeat = false;
  } seen;
  auto watch = guitest::WhenModal<QMessageBox>([&seen](QMessageBox* box) {
    box->close();
    QApplication::processEvents();
    seen.afterClose = box->isVisible();
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(box, &repeat);
    QApplication::processEvents();
    seen.afterRepeat = box->isVisible();
    QTest::keyClick(box, Qt::Key_Return);
  });
  ui.ShowInfo("Настройки сохранены в файл 1.nstr");
  EXPECT_TRUE(watch->ran);
  EXPECT_TRUE(seen.afterClose) << "a close answered the box";
  EXPECT_TRUE(seen.afterRepeat) << "a repeated key answered the box";
}

}  // namespace
