// The windows as the operator sees them: exact texts, places, tab order, and
// every text fitting its box in the program's font.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <vector>
#include <string>

#include "app/MainWindow.h"
#include "tests/gui/GuiTestSupport.h"
#include "gui/QtBaudRateDialog.h"
#include "gui/QtPortNumberDialog.h"
#include "gui/QtPortTypeDialog.h"
#include "gui/QtPasswordDialog.h"
#include "gui/QtProgressWindow.h"
#include "gui/FormLook.h"
#include "gui/QtUserInterface.h"

namespace {

// Joins the reported items one per line, so a failed expectation prints every offending control,
// and an empty report compares equal to "".
std::string Lines(const QStringList& list) { return list.join(QLatin1Char('\n')).toStdString(); }

// The main window is built with default options and a per-test instance name from the support
// helper, then every widget text is checked against its box.
TEST(WindowLayout, EveryTextOfTheMainWindowFits) {
  MainWindow form({}, guitest::UniqueInstanceName());
  EXPECT_EQ(Lines(guitest::TextsThatDoNotFit(&form)), "");
}

TEST(WindowLayout, EveryTextOfTheProgressWindowFits) {
  QtProgressWindow progress;
  EXPECT_EQ(Lines(guitest::TextsThatDoNotFit(&progress)), "");
  // The progress window's label is given each step text in turn: a fixed box that holds its first
  // text can still clip a longer later one. The streamed text names the one that fails.
  for (const char* text : {"Переподключите питание МК", "Определение версии МК...", "Загрузка прошивки...",
                           "Чтение настроек...", "Чтение FAT...", "Запись настроек..."}) {
    progress.SetLabel(text);
    EXPECT_EQ(Lines(guitest::TextsThatDoNotFit(&progress)), "") << text;
  }
}

TEST(WindowLayout, EveryTextOfThePortDialogsFits) {
  QtPortNumberDialog number;
  // Entries with one-digit and two-digit port numbers fill the list, so the fit check sees names
  // of both widths.
  for (int n : {1, 9, 10, 32}) number.AddEntry(QStringLiteral("COM%1").arg(n), QStringLiteral("/dev/ttyUSB0"));
  EXPECT_EQ(Lines(guitest::TextsThatDoNotFit(&number)), "");
  QtBaudRateDialog rate;
  EXPECT_EQ(Lines(guitest::TextsThatDoNotFit(&rate)), "");
  QtPortTypeDialog type;
  EXPECT_EQ(Lines(guitest::TextsThatDoNotFit(&type)), "");
}

TEST(WindowLayout, EveryTextOfThePasswordWindowFits) {
  QtPasswordDialog dialog;
  EXPECT_EQ(Lines(guitest::TextsThatDoNotFit(&dialog)), "");
  // The password prompt is checked with its default text first, then again with this longer
  // sentence, so the label must hold both.
  dialog.promptLabel->setText(QStringLiteral("Данная команда будет выполняться только после ввода пароля!"));
  EXPECT_EQ(Lines(guitest::TextsThatDoNotFit(&dialog)), "");
}

// The check above must notice a text that does not fit, or it proves nothing.
TEST(WindowLayout, FitCheckNoticesATextThatDoesNotFit) {
  // The label wraps its text in the 8-point form font. At 120 x 13 the text cannot fit, so the
  // report must contain the label's object name "tight". At 120 x 40 the same label must pass,
  // which shows that wrapping alone is not flagged.
  QWidget window;
  auto* label = new QLabel(QStringLiteral("Выберите последовательный порт"), &window);
  label->setObjectName(QStringLiteral("tight"));
  label->setFont(fw::FormFont(8));
  label->setWordWrap(true);
  label->setGeometry(0, 0, 120, 13);
  EXPECT_NE(Lines(guitest::TextsThatDoNotFit(&window)).find("tight"), std::string::npos);
  label->setGeometry(0, 0, 120, 40);
  EXPECT_EQ(Lines(guitest::TextsThatDoNotFit(&window)), "");
}

// The expected state of one named child: its geometry relative to its parent, its visible text and
// whether its font is bold.
struct Control {
  const char* name;
  QRect rect;  // in its parent
  const char* text;
  bool bold;
};

TEST(WindowLayout, MainWindowControlsSitWhereTheLayoutPutsThem) {
  MainWindow form({}, guitest::UniqueInstanceName());
  // A size of 810 x 249 with equal minimum and maximum sizes gives a window that cannot be
  // resized, matching the absent maximise button. The title, trailing spaces included, is compared
  // exactly.
  EXPECT_EQ(form.size(), QSize(810, 249));
  EXPECT_EQ(form.minimumSize(), form.maximumSize()) << "fixed border";
  EXPECT_EQ(form.windowTitle().toStdString(), "BootLoader for ARM  ");
  const Qt::WindowFlags flags = form.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);

  // Rects of controls inside a group box are in that box's coordinates. For example, backupButton
  // at (8, 80) lies inside step1Box, which sits at (8, 72) in the window.
  const Control controls[] = {
      {"autoSearchBox", QRect(8, 8, 265, 17), "Искать МК автоматически", true},
      {"portButton", QRect(8, 32, 393, 25), "Выбрать СОМ-порт", true},
      {"step1Box", QRect(8, 72, 393, 121), "Шаг 1", true},
      {"step1Label", QRect(40, 16, 313, 57),
       "Для последующего восстановления настроек, сделанных пользователем в текущей версии, или для "
       "переноса текущих настроек в более новые версии считайте текущие настройки МК.",
       false},
      {"backupButton", QRect(8, 80, 377, 25), "Считать настройки из МК", true},
      {"step2Box", QRect(408, 8, 393, 89), "Шаг 2", true},
      {"step2Label", QRect(40, 16, 313, 25), "Загрузите новую прошивку в МК.", false},
      {"downloadButton", QRect(8, 48, 377, 25), "Загрузить прошивку", true},
      {"step3Box", QRect(408, 112, 393, 81), "Шаг 3", true},
      {"step3Label", QRect(40, 16, 313, 25), "Запишите ранее сохраненные настройки в МК", false},
      {"restoreButton", QRect(8, 40, 377, 25), "Записать настройки в МК", true},
      {"candidateList", QRect(552, 176, 57, 17), "candidateList", false},
      {"logo", QRect(560, 200, 240, 40), "", false},
  };
  for (const Control& c : controls) {
    // findChild searches all descendants by object name, so nested controls are found directly. A
    // failed ASSERT here ends the whole test, leaving the later controls unchecked.
    QWidget* w = form.findChild<QWidget*>(QString::fromLatin1(c.name));
    ASSERT_NE(w, nullptr) << c.name;
    EXPECT_EQ(w->geometry(), c.rect) << c.name;
    EXPECT_EQ(w->font().bold(), c.bold) << c.name;
    QString text;
    // At most one of these casts succeeds for a given widget. A widget of none of these kinds
    // keeps an empty text, which is what the logo's entry expects.
    if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
    if (auto* g = qobject_cast<QGroupBox*>(w)) text = g->title();
    if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
    if (auto* m = qobject_cast<QPlainTextEdit*>(w)) text = m->toPlainText();
    EXPECT_EQ(text.toStdString(), c.text) << c.name;
  }
  // Both controls are laid out with geometry but hidden, which the geometry check alone would not
  // show.
  EXPECT_TRUE(form.autoSearchBox->isHidden());
  EXPECT_TRUE(form.candidateList->isHidden());
  EXPECT_FALSE(form.logo->pixmap().isNull());
  // The font stands in for the 8-point dialog face: 11 pixels, at any screen density.
  EXPECT_EQ(form.portButton->font().pixelSize(), 11);
}

// The order Tab walks through a window's controls that can take the focus.
std::vector<std::string> TabWalk(QWidget* window, QWidget* first, int steps) {
  std::vector<std::string> names;
  QWidget* w = first;
  // Each step records the current name and then moves on. With steps set to one more than the
  // number of stops, the last name is the first one again, which proves the chain closes.
  for (int i = 0; i < steps; ++i) {
    names.push_back(w->objectName().toStdString());
    // Follows the focus chain to the next widget that takes Tab focus, is visible within window
    // and is enabled. It skips any widget whose parent is a spin box, so a spin box counts once.
    // The walk also stops when it wraps round to first.
    do {
      w = w->nextInFocusChain();
    } while (w != first && !((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(window) && w->isEnabled() &&
                             !qobject_cast<QAbstractSpinBox*>(w->parentWidget())));
  }
  return names;
}

TEST(WindowLayout, TabOrders) {
  MainWindow form({}, guitest::UniqueInstanceName());
  // Four stops in five steps: the hidden autoSearchBox and candidateList fail the visibility test,
  // so they never appear.
  EXPECT_EQ(TabWalk(&form, form.portButton, 5),
            (std::vector<std::string>{"portButton", "backupButton", "downloadButton", "restoreButton", "portButton"}));
  QtPortNumberDialog number;
  EXPECT_EQ(TabWalk(&number, number.portList, 4), (std::vector<std::string>{"portList", "okButton", "cancelButton", "portList"}));
  QtBaudRateDialog rate;
  // The walk starts at okButton and reaches rateField last, after the three buttons.
  EXPECT_EQ(TabWalk(&rate, rate.okButton, 5),
            (std::vector<std::string>{"okButton", "cancelButton", "helpButton", "rateField", "okButton"}));
  QtPortTypeDialog type;
  EXPECT_EQ(TabWalk(&type, type.okButton, 5),
            (std::vector<std::string>{"okButton", "cancelButton", "helpButton", "typeList", "okButton"}));
  QtPasswordDialog password;
  EXPECT_EQ(TabWalk(&password, password.passwordField, 4),
            (std::vector<std::string>{"passwordField", "okButton", "cancelButton", "passwordField"}));
}

TEST(WindowLayout, DialogsAsLaidOut) {
  QtPortNumberDialog number;
  EXPECT_EQ(number.size(), QSize(337, 85));
  EXPECT_EQ(number.portList->geometry(), QRect(224, 8, 105, 21));
  EXPECT_EQ(number.okButton->geometry(), QRect(152, 48, 80, 27));
  EXPECT_EQ(number.cancelButton->geometry(), QRect(244, 48, 80, 27));
  EXPECT_FALSE(number.portList->isEditable());
  QtBaudRateDialog rate;
  EXPECT_EQ(rate.size(), QSize(301, 89));
  EXPECT_EQ(rate.promptLabel->geometry(), QRect(8, 16, 153, 13));
  EXPECT_EQ(rate.rateField->geometry(), QRect(192, 12, 97, 21));
  EXPECT_EQ(rate.okButton->geometry(), QRect(8, 48, 80, 27));
  EXPECT_EQ(rate.cancelButton->geometry(), QRect(108, 48, 80, 27));
  EXPECT_EQ(rate.helpButton->geometry(), QRect(208, 48, 80, 27));
  // The rate field runs from 110 to 921600 in steps of 10 and starts at its minimum.
  EXPECT_EQ(rate.rateField->minimum(), 110);
  EXPECT_EQ(rate.rateField->maximum(), 921600);
  EXPECT_EQ(rate.rateField->singleStep(), 10);
  EXPECT_EQ(rate.rateField->value(), 110);
  EXPECT_TRUE(rate.rateField->alignment() & Qt::AlignRight);
  QtPortTypeDialog type;
  EXPECT_EQ(type.size(), QSize(415, 111));
  EXPECT_EQ(type.typeList->geometry(), QRect(145, 36, 256, 21));
  QtPasswordDialog password;
  EXPECT_EQ(password.promptLabel->geometry(), QRect(8, 9, 217, 39));
  EXPECT_EQ(password.passwordField->geometry(), QRect(53, 64, 128, 21));
  EXPECT_EQ(password.okButton->geometry(), QRect(18, 99, 77, 27));
  EXPECT_EQ(password.cancelButton->geometry(), QRect(130, 99, 77, 27));
  // A dialog border with the system menu (and its close button) only.
  for (QWidget* w : std::initializer_list<QWidget*>{&number, &rate, &type, &password}) {
    const Qt::WindowFlags flags = w->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint) << w->objectName().toStdString();
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)) << w->objectName().toStdString();
    // Equal minimum and maximum sizes mean the dialog has a fixed border, as the main window has.
    EXPECT_EQ(w->minimumSize(), w->maximumSize()) << w->objectName().toStdString();
  }
}

}  // namespace
