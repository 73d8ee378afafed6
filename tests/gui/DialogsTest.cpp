// The port dialogs and the password window, shown modally and driven with
// keys and clicks from inside their own event loop, read back the way the
// link's commands read them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/gui/GuiTestSupport.h"
#include "util/AccessGate.h"
#include "gui/Dialogs.h"
#include "gui/QtBaudRateDialog.h"
#include "gui/QtPortNumberDialog.h"
#include "gui/QtPortTypeDialog.h"
#include "gui/QtPasswordDialog.h"
#include "gui/QtUserInterface.h"

namespace {

// Sends the focus away from `w` as a click elsewhere would.
void LoseFocus(QWidget* w) {
  // Sent with sendEvent, so the widget handles the focus-out before this returns, and whatever it
  // does on leaving (the clamping the FocusOut rate cases check) is already visible to the next
  // line.
  QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
  QApplication::sendEvent(w, &out);
}

// Returns the first QLineEdit child of the spin box, or nullptr if it has none. The rate tests
// paste through this editor, which lets in text that key presses would refuse.
QLineEdit* EditorOf(LenientSpinBox* field) { return field->findChild<QLineEdit*>(); }

// The dialogs open in the middle of the screen.
void ExpectCentredOnScreen(QWidget* w) {
  // Compares the frame geometry, which includes the window frame, with the centre of the primary
  // screen. The tolerance of 2 pixels absorbs rounding when a size is odd.
  const QPoint screen = QGuiApplication::primaryScreen()->geometry().center();
  EXPECT_NEAR(w->frameGeometry().center().x(), screen.x(), 2) << w->objectName().toStdString();
  EXPECT_NEAR(w->frameGeometry().center().y(), screen.y(), 2) << w->objectName().toStdString();
}

// Types `text` key by key, as a keyboard would (any script, not only ASCII).
void Type(QWidget* w, const QString& text) {
  for (const QChar c : text) {
    // The key code is taken from the upper-case character, because Qt's letter keys carry
    // upper-case codes. The event text keeps the character as given, so "qzx" still reaches the
    // field in lower case, as the LowerCase password case needs.
    const int key = c.toUpper().unicode();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &press);
    QApplication::sendEvent(w, &release);
  }
}

// ------------------------------------------------------------ port number

TEST(PortNumberDialog, ListsTheEntriesWithTheirDevicesAndReturnsTheSelectedText) {
  // The index is set to -1 before any entry exists, then to 1 once there are three. The watcher
  // below moves it to 2, so the final value comes from the operator's pick and not from this call.
  std::unique_ptr<fw::PortNumberDialog> dialog = fw::MakePortNumberDialog(nullptr);
  dialog->SetItemIndex(-1);
  dialog->AddEntry("COM1", "/dev/ttyS0");
  dialog->AddEntry("COM3", "/dev/ttyUSB0");
  dialog->AddEntry("COM4", "/dev/pts/7");
  dialog->SetItemIndex(1);

  std::vector<std::string> shown;
  QString deviceLine;
  bool focusOnList = false;
  // The callback runs inside the dialog's own event loop. ShowModal below returns only after the
  // callback clicks OK, and the callback sets `ran` for the check that follows.
  auto watch = guitest::WhenModal<QtPortNumberDialog>([&](QtPortNumberDialog* d) {
    EXPECT_EQ(d->windowTitle().toStdString(), "Выбор номера порта");
    EXPECT_EQ(d->promptLabel->text().toStdString(), "Выберите последовательный порт");
    for (int i = 0; i < d->portList->count(); ++i) shown.push_back(d->EntryDisplayText(i).toStdString());
    focusOnList = d->focusWidget() == d->portList;
    ExpectCentredOnScreen(d);
    // The device label is read after the selection changes, so it must follow the current entry
    // rather than show the one selected when the dialog opened.
    d->portList->setCurrentIndex(2);
    deviceLine = d->deviceLabel->text();
    d->okButton->click();
  });
  EXPECT_EQ(dialog->ShowModal(), fw::ModalResult::Ok);
  ASSERT_TRUE(watch->ran);
  EXPECT_TRUE(focusOnList);
  // The list shows each name and its device joined by two spaces, a dash and two spaces.
  // SelectedText still returns only the name.
  EXPECT_EQ(shown, (std::vector<std::string>{"COM1  —  /dev/ttyS0", "COM3  —  /dev/ttyUSB0",
                                              "COM4  —  /dev/pts/7"}));
  EXPECT_NE(deviceLine.indexOf(QStringLiteral("/dev/pts/7")), -1) << deviceLine.toStdString();
  EXPECT_EQ(dialog->SelectedText(), "COM4") << "the entry's text stays COM<n> for the caller";
  EXPECT_EQ(dialog->ItemIndex(), 2);
}

// A port this user may not open is shown, greyed out: the keyboard passes it
// by and the operator cannot pick it.
TEST(PortNumberDialog, UnusableEntryIsShownButCannotBeChosen) {
  std::unique_ptr<fw::PortNumberDialog> dialog = fw::MakePortNumberDialog(nullptr);
  dialog->AddEntry("COM1", "/dev/ttyS0");
  dialog->AddUnusableEntry("COM2", "/dev/ttyACM0 — нет доступа (нужна группа dialout)");
  dialog->AddEntry("COM3", "/dev/ttyUSB0");
  dialog->SetItemIndex(0);

  bool enabled = true;
  std::string shown;
  auto watch = guitest::WhenModal<QtPortNumberDialog>([&](QtPortNumberDialog* d) {
    // Row 1 is the unusable entry, and its enabled flag is read straight from the list's model.
    const QModelIndex index = d->portList->model()->index(1, 0);
    enabled = (d->portList->model()->flags(index) & Qt::ItemIsEnabled) != 0;
    shown = d->EntryDisplayText(1).toStdString();
    // One Down press from row 0 lands on COM3 because the disabled row is skipped. A selection of
    // COM2 would mean the keyboard can reach an unusable port.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(d->portList, &down);
    d->okButton->click();
  });
  EXPECT_EQ(dialog->ShowModal(), fw::ModalResult::Ok);
  ASSERT_TRUE(watch->ran);
  EXPECT_FALSE(enabled);
  EXPECT_EQ(shown, "COM2  —  /dev/ttyACM0 — нет доступа (нужна группа dialout)");
  EXPECT_EQ(dialog->SelectedText(), "COM3") << "the arrow key steps over it";
}

TEST(PortNumberDialog, NothingSelectedReadsEmptyAndTheTitleBarCloseIsCancel) {
  std::unique_ptr<fw::PortNumberDialog> dialog = fw::MakePortNumberDialog(nullptr);
  dialog->SetItemIndex(-1);
  dialog->AddEntry("COM2", "/dev/ttyS1");
  dialog->AddEntry("COM5", "/dev/ttyUSB1");
  // close() stands for the title-bar close button. Nothing set an index after the entries were
  // added, so -1 must survive.
  auto watch = guitest::WhenModal<QtPortNumberDialog>([](QtPortNumberDialog* d) { d->close(); });
  EXPECT_EQ(dialog->ShowModal(), fw::ModalResult::Cancel);
  ASSERT_TRUE(watch->ran);
  EXPECT_EQ(dialog->ItemIndex(), -1) << "adding entries selects nothing by itself";
  EXPECT_EQ(dialog->SelectedText(), "");
}

// --------------------------------------------------------------- baud rate

enum class Leave { OkClick, FocusOut, EnterKey };

// `expected` is the value Value() must return after the typed text is brought into the range 110
// to 921600.
struct RateCase {
  const char* name;
  const char* typed;  // replaces the field's text
  Leave leave;
  int expected;
};
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class RateField : public ::testing::TestWithParam<RateCase> {};

TEST_P(RateField, TypedTextIsBroughtIntoRange) {
  const RateCase c = GetParam();
  std::unique_ptr<fw::BaudRateDialog> dialog = fw::MakeBaudRateDialog(nullptr);
  dialog->SetValue(19200);
  QString fieldAfter;
  auto watch = guitest::WhenModal<QtBaudRateDialog>([&](QtBaudRateDialog* d) {
    QLineEdit* editor = EditorOf(d->rateField);
    ASSERT_NE(editor, nullptr);
    // Selecting all first makes the insert replace the preset 19200 instead of adding digits to
    // it.
    editor->selectAll();
    // Pasting puts in what the keys would refuse.
    editor->insert(QString::fromUtf8(c.typed));
    switch (c.leave) {
      case Leave::OkClick:
        d->okButton->click();
        break;
      case Leave::FocusOut:
        LoseFocus(d->rateField);
        // The text is read between losing focus and clicking OK, so the check shows that the field
        // itself shows the bound before the dialog closes.
        fieldAfter = d->rateField->text();
        d->okButton->click();
        break;
      case Leave::EnterKey:
        // Return inside the field confirms the whole dialog, and the value it returns is already
        // clamped. For example, 2000000 comes back as 921600.
        QTest::keyClick(d->rateField, Qt::Key_Return);
        break;
    }
  });
  EXPECT_EQ(dialog->ShowModal(), fw::ModalResult::Ok);
  ASSERT_TRUE(watch->ran);
  EXPECT_EQ(dialog->Value(), c.expected);
  if (c.leave == Leave::FocusOut) {
    EXPECT_EQ(fieldAfter.toInt(), c.expected) << "the field shows the bound";
  }
}

// Text that is not a number, and empty text, read as the minimum 110. A twenty-digit number goes
// to the maximum 921600.
INSTANTIATE_TEST_SUITE_P(
    Table, RateField,
    ::testing::Values(RateCase{"AboveMaximumToMaximum", "1000000", Leave::OkClick, 921600},
                      RateCase{"BelowMinimumToMinimum", "50", Leave::OkClick, 110},
                      RateCase{"InsideKept", "57600", Leave::OkClick, 57600},
                      RateCase{"NotANumberReads110", "abc", Leave::OkClick, 110},
                      RateCase{"EmptyReads110", "", Leave::OkClick, 110},
                      RateCase{"NegativeToMinimum", "-9600", Leave::OkClick, 110},
                      RateCase{"HugeToMaximum", "99999999999999999999", Leave::OkClick, 921600},
                      RateCase{"FocusOutAboveMaximum", "1000000", Leave::FocusOut, 921600},
                      RateCase{"FocusOutBelowMinimum", "50", Leave::FocusOut, 110},
                      RateCase{"EnterAfterTypingAboveMaximum", "2000000", Leave::EnterKey, 921600}),
    [](const ::testing::TestParamInfo<RateCase>& info) { return info.param.name; });

// Each arrow press moves the value by ten and stops at the bounds. For example, 921595 goes up to
// 921600 rather than 921605, and 110 does not go down.
TEST(RateFieldKeys, ArrowsStepByTenAndStopAtTheBounds) {
  QtBaudRateDialog dialog;
  struct Step {
    int from;
    Qt::Key key;
    int to;
  };
  for (const Step& s : {Step{19200, Qt::Key_Up, 19210}, Step{19200, Qt::Key_Down, 19190},
                        Step{921600, Qt::Key_Up, 921600}, Step{110, Qt::Key_Down, 110},
                        Step{921595, Qt::Key_Up, 921600}}) {
    dialog.rateField->setValue(s.from);
    QTest::keyClick(dialog.rateField, s.key);
    EXPECT_EQ(dialog.rateField->value(), s.to) << s.from;
  }
  dialog.rateField->setValue(19200);
  EditorOf(dialog.rateField)->selectAll();
  // The x and the dot are refused as they are typed, so "4x8.0" leaves 480.
  QTest::keyClicks(dialog.rateField, "4x8.0");  // only digits (and signs) get in
  EXPECT_EQ(dialog.rateField->text().toStdString(), "480");
}

TEST(BaudRateDialog, EnterAsSoonAsItOpensConfirmsTheRateUnchanged) {
  std::unique_ptr<fw::BaudRateDialog> dialog = fw::MakeBaudRateDialog(nullptr);
  dialog->SetValue(38400);
  bool okFocused = false;
  auto watch = guitest::WhenModal<QtBaudRateDialog>([&](QtBaudRateDialog* d) {
    EXPECT_EQ(d->windowTitle().toStdString(), "Выбор скорости обмена СОМ-порта");
    EXPECT_EQ(d->promptLabel->text().toStdString(), "Скорость обмена, бод");
    // OK has the focus as soon as the dialog opens, so a plain Return presses OK and confirms
    // 38400 unchanged.
    okFocused = d->focusWidget() == d->okButton;
    ExpectCentredOnScreen(d);
    // If no widget has the focus, the key goes to the dialog itself so that the press is not lost.
    QTest::keyClick(d->focusWidget() ? d->focusWidget() : d, Qt::Key_Return);
  });
  EXPECT_EQ(dialog->ShowModal(), fw::ModalResult::Ok);
  ASSERT_TRUE(watch->ran);
  EXPECT_TRUE(okFocused) << "OK is first in tab order";
  EXPECT_EQ(dialog->Value(), 38400);
}

TEST(BaudRateDialog, EscAndCancelGiveCancel) {
  // Each pass uses a fresh dialog, so the Escape case and the Cancel case cannot affect each
  // other.
  for (bool useEsc : {true, false}) {
    std::unique_ptr<fw::BaudRateDialog> dialog = fw::MakeBaudRateDialog(nullptr);
    auto watch = guitest::WhenModal<QtBaudRateDialog>([&](QtBaudRateDialog* d) {
      if (useEsc) {
        QTest::keyClick(d, Qt::Key_Escape);
      } else {
        d->cancelButton->click();
      }
    });
    EXPECT_EQ(dialog->ShowModal(), fw::ModalResult::Cancel) << useEsc;
    EXPECT_TRUE(watch->ran);
  }
}

// Help has no help file behind it; it explains the field in a box instead.
TEST(PortDialogsHelp, HelpButtonsExplainTheirDialog) {
  QtBaudRateDialog rate;
  QtPortTypeDialog type;
  for (QPushButton* help : {rate.helpButton, type.helpButton}) {
    QString text;
    // Help opens a modal message box. The watcher accepts it, so click() returns and the loop can
    // go on to the next button.
    auto watch = guitest::WhenModal<QMessageBox>([&](QMessageBox* box) {
      text = box->text();
      box->accept();
    });
    help->click();
    ASSERT_TRUE(watch->ran);
    EXPECT_FALSE(text.isEmpty());
  }
}

TEST(PortTypeDialog, OffersTheThreeTypesInCodeOrder) {
  QtPortTypeDialog dialog;
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Выбор типа порта");
  // The list holds exactly three types, starts on the first, and cannot be edited, so no other
  // text can be chosen.
  ASSERT_EQ(dialog.typeList->count(), 3);
  EXPECT_EQ(dialog.typeList->itemText(0).toStdString(), "RS232");
  EXPECT_EQ(dialog.typeList->itemText(1).toStdString(), "RS422 (RS485 без эха запроса)");
  EXPECT_EQ(dialog.typeList->itemText(2).toStdString(), "RS485 с эхом запроса");
  EXPECT_EQ(dialog.typeList->currentIndex(), 0);
  EXPECT_FALSE(dialog.typeList->isEditable());
}

// ---------------------------------------------------------------- password

// The real password window, with the gate's error box recorded.
class GateUi : public fw::QtUserInterface {
 public:
  // While this object lives it is the installed user interface, so the window and error box that
  // CheckAccess uses go through it. The destructor uninstalls it so that no pointer to this stack
  // object remains.
  GateUi() { fw::SetUserInterface(this); }
  ~GateUi() override { fw::SetUserInterface(nullptr); }
  // Errors are recorded instead of shown, so no modal error box stops the test.
  void ShowError(const std::string& text) override { errors.push_back(text); }
  std::vector<std::string> errors;
};

struct PasswordCase {
  const char* name;
  const char* keys;  // typed key by key
  bool ok;           // OK or Cancel
  const char* fieldText;
  bool granted;
};
void PrintTo(const PasswordCase& c, std::ostream* os) { *os << c.name; }

class PasswordGate : public ::testing::TestWithParam<PasswordCase> {
 protected:
  // PasswordUnlocked is global state. Resetting it before and after each case keeps a granted case
  // from letting later cases pass without the window.
  void SetUp() override { fw::PasswordUnlocked = false; }
  void TearDown() override { fw::PasswordUnlocked = false; }
};

TEST_P(PasswordGate, AnswersAsTheTypedTextDeserves) {
  const PasswordCase c = GetParam();
  GateUi ui;
  QString field;
  QString shown;
  QString prompt;
  auto watch = guitest::WhenModal<QtPasswordDialog>([&](QtPasswordDialog* d) {
    prompt = d->promptLabel->text();
    EXPECT_EQ(d->focusWidget(), d->passwordField);
    ExpectCentredOnScreen(d);
    // Typing key by key lets the field refuse characters one at a time, which is how " Q-Z.X!"
    // ends up as "QZX".
    Type(d->passwordField, QString::fromUtf8(c.keys));
    field = d->passwordField->text();
    shown = d->passwordField->displayText();
    (c.ok ? d->okButton : d->cancelButton)->click();
  });
  // CheckAccess opens the window and returns only after the watcher has clicked OK or Cancel.
  EXPECT_EQ(fw::CheckAccess(), c.granted);
  ASSERT_TRUE(watch->ran);
  EXPECT_EQ(prompt.toStdString(), "Данная команда будет выполняться только после ввода пароля!");
  EXPECT_EQ(field.toStdString(), c.fieldText);
  // Each character shows as one '$', so the shown text has the same length as the real text.
  EXPECT_EQ(shown, QString(field.size(), QLatin1Char('$'))) << "each character shows as $";
  EXPECT_EQ(fw::PasswordUnlocked, c.granted);
  if (c.granted) {
    EXPECT_TRUE(ui.errors.empty());
    // Once given, never asked again in this run.
    EXPECT_TRUE(fw::CheckAccess());
  } else {
    EXPECT_EQ(ui.errors, std::vector<std::string>{"Неверный пароль!"});
  }
}

// Only "QZX" in upper case, confirmed with OK, is granted. Signs and spaces are dropped and the
// field stops at 10 characters, so "QZX12345678" becomes "QZX1234567" and is refused. Cyrillic
// letters are kept, so "QZXЖ" is also refused.
INSTANTIATE_TEST_SUITE_P(
    Table, PasswordGate,
    ::testing::Values(PasswordCase{"Right", "QZX", true, "QZX", true},
                      PasswordCase{"LowerCase", "qzx", true, "qzx", false},
                      PasswordCase{"RightButCancelled", "QZX", false, "QZX", false},
                      PasswordCase{"Empty", "", true, "", false},
                      PasswordCase{"SignsAndSpacesRefused", " Q-Z.X!", true, "QZX", true},
                      PasswordCase{"LongerAndCutAtTen", "QZX12345678", true, "QZX1234567", false},
                      PasswordCase{"TrailingDigit", "QZX1", true, "QZX1", false},
                      PasswordCase{"CyrillicLettersAreLetters", "QZXЖ", true, "QZXЖ", false}),
    [](const ::testing::TestParamInfo<PasswordCase>& info) { return info.param.name; });

TEST(PasswordWindow, LayoutTexts) {
  QtPasswordDialog dialog;
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Контроль доступа");
  // The window has a fixed size of 233 by 139 and a bold font, while the prompt and the field are
  // not bold. Input stops at 10 characters.
  EXPECT_EQ(dialog.size(), QSize(233, 139));
  EXPECT_TRUE(dialog.font().bold());
  EXPECT_FALSE(dialog.promptLabel->font().bold());
  EXPECT_FALSE(dialog.passwordField->font().bold());
  EXPECT_EQ(dialog.passwordField->maxLength(), 10);
}

}  // namespace
