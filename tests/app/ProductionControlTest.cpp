// «Производство» in the main window: the line's set-up only behind the access
// password, even in a window whose gate is open; the set-up checked as the
// command line is, and the production window opened on it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "app/MainWindow.h"
#include "app/ProductionWindow.h"
#include "gui/QtPasswordDialog.h"
#include "gui/QtPortTypeDialog.h"
#include "gui/QtProductionDialog.h"
#include "gui/QtUserInterface.h"
#include "tests/gui/GuiTestSupport.h"
#include "util/AccessGate.h"
#include "util/IniStore.h"
#include "interfaces/UserInterface.h"

namespace {

// Looks through every top-level widget for a production window that is visible, so one that has
// been closed or hidden counts as absent and null is returned.
fw::ProductionWindow* OpenProductionWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* window = qobject_cast<fw::ProductionWindow*>(widget); window && window->isVisible()) return window;
  return nullptr;
}

// Does what a user does: fills the password field and presses OK. The tests register the handler
// for the next modal before calling this, because the click can open it.
void Type(QtPasswordDialog* dialog, const char* text) {
  dialog->passwordField->setText(text);
  dialog->okButton->click();
}

TEST(ProductionControl, OpensTheLineOnlyBehindThePassword) {
  guitest::TempFolder dir;
  fw::QtUserInterface qtUi;
  // The Qt interface is installed globally for the whole test and set back to null only after the
  // main window's scope has ended, so the window never outlives it.
  fw::SetUserInterface(&qtUi);
  fw::CoreOptions options;
  // The settings file lives in the temporary folder; the set-up that was opened is read back from
  // it below.
  options.iniPath = dir / "fwservice.ini";
  {
    auto form = std::make_unique<MainWindow>(options, guitest::UniqueInstanceName());
    qtUi.SetMainWindow(form.get());
    form->show();
    // The password is still asked for below, even though this window's own gate is already open.
    ASSERT_TRUE(fw::PasswordUnlocked) << "the window's own gate is open";

    // A wrong password: told so, nothing opened.
    QString error;
    // The message-box handler is armed inside the password handler, before Type clicks OK, so it
    // is waiting when the wrong-password box appears.
    auto wrong = guitest::WhenModal<QtPasswordDialog>([&error](QtPasswordDialog* dialog) {
      guitest::WhenModal<QMessageBox>([&error](QMessageBox* box) {
        error = box->text();
        box->buttons().first()->click();
      });
      Type(dialog, "abc");
    });
    // The click runs the whole nested chain of modals before returning, which is why the handlers'
    // flags and captured texts can be checked right after it.
    form->productionButton->click();
    EXPECT_TRUE(wrong->ran);
    EXPECT_EQ(error, "Неверный пароль!");
    EXPECT_EQ(OpenProductionWindow(), nullptr);

    // The password, then the set-up: a port list that is not one is refused
    // with the command line's text and the set-up offered again.
    QStringList errors;
    auto right = guitest::WhenModal<QtPasswordDialog>([&errors](QtPasswordDialog* dialog) {
      guitest::WhenModal<QtProductionDialog>([&errors](QtProductionDialog* setup) {
        // Port "0" is outside 1..32, so OK is refused with the command line's own text, as checked
        // below.
        setup->SetLine(FWS_DEMO_ROM, "0", "");
        guitest::WhenModal<QMessageBox>([&errors](QMessageBox* box) {
          errors << box->text();
          box->buttons().first()->click();
          // Once the refusal box is dismissed, the set-up dialog comes back; this handler
          // completes it with valid ports.
          guitest::WhenModal<QtProductionDialog>([](QtProductionDialog* again) {
            again->portsEdit->setText("3,5");
            // The stations' adapters: RS232, chosen with the port-type dialog.
            guitest::WhenModal<QtPortTypeDialog>([](QtPortTypeDialog* type) {
              // Index 0 of the type list is RS232; it is read back below as PortType 0 in the
              // settings file and as the caption "RS232".
              type->typeList->setCurrentIndex(0);
              type->okButton->click();
            });
            again->portTypeButton->click();
            again->okButton->click();
          });
        });
        // This first OK still holds port 0, and it sets off the refusal chain above.
        setup->okButton->click();
      });
      Type(dialog, fw::kAccessPassword);
    });
    form->productionButton->click();
    EXPECT_TRUE(right->ran);
    EXPECT_EQ(errors, QStringList{"--port: номер порта должен быть от 1 до 32, а не 0"});
    fw::ProductionWindow* production = OpenProductionWindow();
    ASSERT_NE(production, nullptr);
    EXPECT_EQ(production->windowTitle(), "Производство — demo-4100.rom");
    // Ports "3,5" make two stations; tiles are numbered from 1, so tile 2 exists and tile 3 does
    // not.
    ASSERT_NE(production->Tile(2), nullptr);
    EXPECT_EQ(production->Tile(3), nullptr);
    production->close();
    // The settings file is opened read-only after the close, to check that the line that was
    // opened is stored under [Production].
    const fw::IniStore store(options.iniPath, fw::IniStore::kReadOnly);
    EXPECT_EQ(store.ReadString("Production", "Ports", ""), "3,5");
    EXPECT_EQ(store.ReadInteger("Production", "PortType", -1), 0);

    // The next set-up starts from the line last opened, its port type too.
    int offered = -1;
    QString caption;
    auto again = guitest::WhenModal<QtPasswordDialog>([&](QtPasswordDialog* dialog) {
      guitest::WhenModal<QtProductionDialog>([&](QtProductionDialog* setup) {
        // The reopened set-up must offer the type that was saved (0), not the default of 2.
        offered = setup->PortType();
        caption = setup->portTypeLabel->text();
        setup->cancelButton->click();
      });
      Type(dialog, fw::kAccessPassword);
    });
    form->productionButton->click();
    EXPECT_TRUE(again->ran);
    EXPECT_EQ(offered, 0);
    EXPECT_EQ(caption, "RS232");
  }
  fw::SetUserInterface(nullptr);
  // Clears the process-wide unlock flag so that later tests start with the gate shut.
  fw::PasswordUnlocked = false;
  // Waits up to five seconds until no production window is visible.
  EXPECT_TRUE(QTest::qWaitFor([&] { return OpenProductionWindow() == nullptr; }, 5000));
}

}  // namespace

namespace {

TEST(ProductionControl, ThePortTypeDialogChoosesTheLinesTypeAndItsCancelKeepsIt) {
  QtProductionDialog setup;
  // A fresh set-up starts on type 2, which is also what the command line takes when no --port-type
  // is given.
  EXPECT_EQ(setup.PortType(), 2);
  EXPECT_EQ(setup.portTypeLabel->text(), "RS485 с эхом запроса");
  int shown = -1;
  auto choose = guitest::WhenModal<QtPortTypeDialog>([&shown](QtPortTypeDialog* type) {
    // Records the index the dialog opened on before it is changed.
    shown = type->typeList->currentIndex();
    type->typeList->setCurrentIndex(1);
    type->okButton->click();
  });
  setup.portTypeButton->click();
  EXPECT_TRUE(choose->ran);
  EXPECT_EQ(shown, 2) << "the dialog opens on the line's type";
  EXPECT_EQ(setup.PortType(), 1);
  EXPECT_EQ(setup.portTypeLabel->text(), "RS422 (RS485 без эха запроса)");

  // Index 0 is selected and then cancelled; the line must keep type 1.
  auto cancel = guitest::WhenModal<QtPortTypeDialog>([](QtPortTypeDialog* type) {
    type->typeList->setCurrentIndex(0);
    type->cancelButton->click();
  });
  setup.portTypeButton->click();
  EXPECT_TRUE(cancel->ran);
  EXPECT_EQ(setup.PortType(), 1);
}

TEST(ProductionControl, TheCommandLineTakesAPortTypeOfZeroToTwoOnly) {
  const struct {
    const char* value;
    int type;  // -1: refused
  } cases[] = {{"0", 0}, {"1", 1}, {"2", 2}, {"3", -1}, {"02", -1}, {"rs232", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    fw::ProductionSetup setup;
    std::string error;
    const bool ok = fw::ProductionWindow::FromCommandLine(
        {"--production", FWS_DEMO_ROM, "--port", "1", "--port-type", c.value}, setup, error);
    // The error text is printed when the outcome differs from the expected one.
    EXPECT_EQ(ok, c.type >= 0) << error;
    if (c.type >= 0) {
      EXPECT_EQ(setup.line.portType, c.type);
    } else {
      EXPECT_EQ(error, std::string("--port-type: нужно 0, 1 или 2, а не \"") + c.value + "\"");
    }
  }
  fw::ProductionSetup plain;
  std::string error;
  ASSERT_TRUE(fw::ProductionWindow::FromCommandLine({"--production", FWS_DEMO_ROM, "--port", "1"}, plain, error));
  EXPECT_EQ(plain.line.portType, 2) << "RS485 with echo, as the window's own steps";
}

}  // namespace
