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
#include "tests/windows/GuiTestSupport.h"
#include "windows/BaudRateDialog.h"
#include "windows/PortNumberDialog.h"
#include "windows/PortTypeDialog.h"
#include "windows/PasswordDialog.h"
#include "windows/ProgressWindow.h"
#include "windows/FormLook.h"
#include "windows/QtUserInterface.h"

namespace {

// Joins the reported names one per line, so an empty list compares equal to "" and a failure
// prints each offender on its own line.
std::string Lines(const QStringList& list) { return list.join(QLatin1Char('\n')).toStdString(); }

TEST(WindowLayout, EveryTextOfTheMainWindowFits) {
  // Each form gets an instance name of its own, so forms made by different tests do not clash over
  // one.
  TMainForm form({}, guitest::UniqueInstanceName());
  EXPECT_EQ(Lines(guitest::TextsThatDoNotFit(&form)), "");
}

TEST(WindowLayout, EveryTextOfTheProgressWindowFits) {
  TProgressForm progress;
  EXPECT_EQ(Lines(guitest::TextsThatDoNotFit(&progress)), "");
  for (const char* text : {"Переподключите питание МК", "Определение версии МК...", "Загрузка прошивки...",
                           "Чтение настроек...", "Чтение FAT...", "Запись настроек..."}) {
    // Every status text the progress window shows is set in turn and checked again; streaming the
    // text names the one that failed.
    progress.SetLabel(text);
    EXPECT_EQ(Lines(guitest::TextsThatDoNotFit(&progress)), "") << text;
  }
}

TEST(WindowLayout, EveryTextOfThePortDialogsFits) {
  TKV_RS232_SetNumDlg number;
  // Port names from COM1 to COM32 put both one-digit and two-digit entries into the list whose
  // texts are checked.
  for (int n : {1, 9, 10, 32}) number.AddEntry(QStringLiteral("COM%1").arg(n), QStringLiteral("/dev/ttyUSB0"));
  EXPECT_EQ(Lines(guitest::TextsThatDoNotFit(&number)), "");
  TKV_RS232_SetBRDlg rate;
  EXPECT_EQ(Lines(guitest::TextsThatDoNotFit(&rate)), "");
  TKV_RS232_SetTypeDlg type;
  EXPECT_EQ(Lines(guitest::TextsThatDoNotFit(&type)), "");
}

TEST(WindowLayout, EveryTextOfThePasswordWindowFits) {
  TPasswDlg dialog;
  EXPECT_EQ(Lines(guitest::TextsThatDoNotFit(&dialog)), "");
  // The gate's prompt is the longest label text this window is given.
  dialog.Label1->setText(QStringLiteral("Данная команда будет выполняться только после ввода пароля!"));
  EXPECT_EQ(Lines(guitest::TextsThatDoNotFit(&dialog)), "");
}

// The check above must notice a text that does not fit, or it proves nothing.
TEST(WindowLayout, FitCheckNoticesATextThatDoesNotFit) {
  // The fit check is tried on a window it must reject: a word-wrapped 8-point label 120 pixels
  // wide and 13 high is expected to be reported under its object name "tight", and the same label
  // 40 pixels high must pass.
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

// One expected child of the main window: its object name, geometry, shown text and whether its
// font is bold.
struct Control {
  const char* name;
  QRect rect;  // in its parent
  const char* text;
  bool bold;
};

TEST(WindowLayout, MainWindowControlsSitWhereTheLayoutPutsThem) {
  TMainForm form({}, guitest::UniqueInstanceName());
  // Equal minimum and maximum sizes mean the operator cannot resize the window.
  EXPECT_EQ(form.size(), QSize(810, 249));
  EXPECT_EQ(form.minimumSize(), form.maximumSize()) << "fixed border";
  EXPECT_EQ(form.windowTitle().toStdString(), "BootLoader for ARM  ");
  const Qt::WindowFlags flags = form.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);

  // Each rectangle is relative to the control's parent, so Label2 at (40, 16) sits inside
  // GroupBox1, not at the window's corner.
  const Control controls[] = {
      {"cbAuto", QRect(8, 8, 265, 17), "Искать МК автоматически", true},
      {"bRS232", QRect(8, 32, 393, 25), "Выбрать СОМ-порт", true},
      {"GroupBox1", QRect(8, 72, 393, 121), "Шаг 1", true},
      {"Label2", QRect(40, 16, 313, 57),
       "Для последующего восстановления настроек, сделанных пользователем в текущей версии, или для "
       "переноса текущих настроек в более новые версии считайте текущие настройки МК.",
       false},
      {"bGetParams", QRect(8, 80, 377, 25), "Считать настройки из МК", true},
      {"GroupBox2", QRect(408, 8, 393, 89), "Шаг 2", true},
      {"Label3", QRect(40, 16, 313, 25), "Загрузите новую прошивку в МК.", false},
      {"bLoadProg", QRect(8, 48, 377, 25), "Загрузить прошивку", true},
      {"GroupBox4", QRect(408, 112, 393, 81), "Шаг 3", true},
      {"Label1", QRect(40, 16, 313, 25), "Запишите ранее сохраненные настройки в МК", false},
      {"bSetParams", QRect(8, 40, 377, 25), "Записать настройки в МК", true},
      {"Memo", QRect(552, 176, 57, 17), "Memo", false},
      {"Image1", QRect(560, 200, 240, 40), "", false},
  };
  for (const Control& c : controls) {
    QWidget* w = form.findChild<QWidget*>(QString::fromLatin1(c.name));
    ASSERT_NE(w, nullptr) << c.name;
    EXPECT_EQ(w->geometry(), c.rect) << c.name;
    EXPECT_EQ(w->font().bold(), c.bold) << c.name;
    QString text;
    // The text is read according to the widget's kind: a button's text, a group box's title, a
    // label's text or the plain text edit's contents. Image1 matches none of these, so its
    // expected text is empty.
    if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
    if (auto* g = qobject_cast<QGroupBox*>(w)) text = g->title();
    if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
    if (auto* m = qobject_cast<QPlainTextEdit*>(w)) text = m->toPlainText();
    EXPECT_EQ(text.toStdString(), c.text) << c.name;
  }
  // cbAuto and Memo keep their places and texts but are hidden from the operator.
  EXPECT_TRUE(form.cbAuto->isHidden());
  EXPECT_TRUE(form.Memo->isHidden());
  // The picture must actually have loaded, not just have a place.
  EXPECT_FALSE(form.Image1->pixmap().isNull());
  // The font stands in for the 8-point dialog face: 11 pixels, at any screen density.
  EXPECT_EQ(form.bRS232->font().pixelSize(), 11);
}

// The order Tab walks through a window's controls that can take the focus.
std::vector<std::string> TabWalk(QWidget* window, QWidget* first, int steps) {
  // Records `steps` names starting at `first`; a walk that returns to `first` shows the chain is
  // closed.
  std::vector<std::string> names;
  QWidget* w = first;
  for (int i = 0; i < steps; ++i) {
    names.push_back(w->objectName().toStdString());
    // Skips what Tab would not stop at: widgets without tab focus, hidden or disabled ones, and a
    // spin box's own inner editor, whose parent is the spin box, so a spin box counts as a single
    // stop. Reaching `first` again ends the skipping.
    do {
      w = w->nextInFocusChain();
    } while (w != first && !((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(window) && w->isEnabled() &&
                             !qobject_cast<QAbstractSpinBox*>(w->parentWidget())));
  }
  return names;
}

TEST(WindowLayout, TabOrders) {
  TMainForm form({}, guitest::UniqueInstanceName());
  // Four buttons, then back to the first; the hidden cbAuto is passed over.
  EXPECT_EQ(TabWalk(&form, form.bRS232, 5),
            (std::vector<std::string>{"bRS232", "bGetParams", "bLoadProg", "bSetParams", "bRS232"}));
  TKV_RS232_SetNumDlg number;
  EXPECT_EQ(TabWalk(&number, number.PCB, 4), (std::vector<std::string>{"PCB", "OKBtn", "CancelBtn", "PCB"}));
  TKV_RS232_SetBRDlg rate;
  // The walk starts at OK, and the spin box BSE comes after the three buttons before the walk
  // wraps back to OK.
  EXPECT_EQ(TabWalk(&rate, rate.OKBtn, 5),
            (std::vector<std::string>{"OKBtn", "CancelBtn", "HelpBtn", "BSE", "OKBtn"}));
  TKV_RS232_SetTypeDlg type;
  EXPECT_EQ(TabWalk(&type, type.OKBtn, 5),
            (std::vector<std::string>{"OKBtn", "CancelBtn", "HelpBtn", "cbType", "OKBtn"}));
  TPasswDlg password;
  EXPECT_EQ(TabWalk(&password, password.MaskEdit1, 4),
            (std::vector<std::string>{"MaskEdit1", "OKBtn", "CancelBtn", "MaskEdit1"}));
}

TEST(WindowLayout, DialogsAsLaidOut) {
  TKV_RS232_SetNumDlg number;
  // Exact client sizes and child rectangles of each dialog, in pixels relative to the dialog.
  EXPECT_EQ(number.size(), QSize(337, 85));
  EXPECT_EQ(number.PCB->geometry(), QRect(224, 8, 105, 21));
  EXPECT_EQ(number.OKBtn->geometry(), QRect(152, 48, 80, 27));
  EXPECT_EQ(number.CancelBtn->geometry(), QRect(244, 48, 80, 27));
  // A list that cannot be edited, so only the entries it was given can be chosen.
  EXPECT_FALSE(number.PCB->isEditable());
  TKV_RS232_SetBRDlg rate;
  EXPECT_EQ(rate.size(), QSize(301, 89));
  EXPECT_EQ(rate.Label2->geometry(), QRect(8, 16, 153, 13));
  EXPECT_EQ(rate.BSE->geometry(), QRect(192, 12, 97, 21));
  EXPECT_EQ(rate.OKBtn->geometry(), QRect(8, 48, 80, 27));
  EXPECT_EQ(rate.CancelBtn->geometry(), QRect(108, 48, 80, 27));
  EXPECT_EQ(rate.HelpBtn->geometry(), QRect(208, 48, 80, 27));
  // The spin box covers 110..921600 in steps of 10 and starts at its minimum.
  EXPECT_EQ(rate.BSE->minimum(), 110);
  EXPECT_EQ(rate.BSE->maximum(), 921600);
  EXPECT_EQ(rate.BSE->singleStep(), 10);
  EXPECT_EQ(rate.BSE->value(), 110);
  EXPECT_TRUE(rate.BSE->alignment() & Qt::AlignRight);
  TKV_RS232_SetTypeDlg type;
  EXPECT_EQ(type.size(), QSize(415, 111));
  EXPECT_EQ(type.cbType->geometry(), QRect(145, 36, 256, 21));
  TPasswDlg password;
  EXPECT_EQ(password.Label1->geometry(), QRect(8, 9, 217, 39));
  EXPECT_EQ(password.MaskEdit1->geometry(), QRect(53, 64, 128, 21));
  EXPECT_EQ(password.OKBtn->geometry(), QRect(18, 99, 77, 27));
  EXPECT_EQ(password.CancelBtn->geometry(), QRect(130, 99, 77, 27));
  // A dialog border with the system menu (and its close button) only.
  for (QWidget* w : std::initializer_list<QWidget*>{&number, &rate, &type, &password}) {
    // A dialog may show the system menu but neither the minimise nor the maximise button, and its
    // size is fixed.
    const Qt::WindowFlags flags = w->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint) << w->objectName().toStdString();
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)) << w->objectName().toStdString();
    EXPECT_EQ(w->minimumSize(), w->maximumSize()) << w->objectName().toStdString();
  }
}

}  // namespace
