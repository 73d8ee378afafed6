// «Производство» in the main window: the line's set-up only behind the access
// password, even in a window whose gate is open; the set-up checked as the
// command line is, and the production window opened on it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "app/MainWindow.h"
#include "app/ProductionWindow.h"
#include "gui/QtPasswordDialog.h"
#include "gui/QtProductionDialog.h"
#include "gui/QtUserInterface.h"
#include "tests/gui/GuiTestSupport.h"
#include "util/AccessGate.h"
#include "util/UserInterface.h"

namespace {

fw::ProductionWindow* OpenProductionWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* window = qobject_cast<fw::ProductionWindow*>(widget); window && window->isVisible()) return window;
  return nullptr;
}

void Type(QtPasswordDialog* dialog, const char* text) {
  dialog->passwordField->setText(text);
  dialog->okButton->click();
}

TEST(ProductionControl, OpensTheLineOnlyBehindThePassword) {
  guitest::TempFolder dir;
  fw::QtUserInterface qtUi;
  fw::SetUserInterface(&qtUi);
  fw::CoreOptions options;
  options.iniPath = dir / "fwservice.ini";
  {
    auto form = std::make_unique<MainWindow>(options, guitest::UniqueInstanceName());
    qtUi.SetMainWindow(form.get());
    form->show();
    ASSERT_TRUE(fw::PasswordUnlocked) << "the window's own gate is open";

    // A wrong password: told so, nothing opened.
    QString error;
    auto wrong = guitest::WhenModal<QtPasswordDialog>([&error](QtPasswordDialog* dialog) {
      guitest::WhenModal<QMessageBox>([&error](QMessageBox* box) {
        error = box->text();
        box->buttons().first()->click();
      });
      Type(dialog, "abc");
    });
    form->productionButton->click();
    EXPECT_TRUE(wrong->ran);
    EXPECT_EQ(error, "Неверный пароль!");
    EXPECT_EQ(OpenProductionWindow(), nullptr);

    // The password, then the set-up: a port list that is not one is refused
    // with the command line's text and the set-up offered again.
    QStringList errors;
    auto right = guitest::WhenModal<QtPasswordDialog>([&errors](QtPasswordDialog* dialog) {
      guitest::WhenModal<QtProductionDialog>([&errors](QtProductionDialog* setup) {
        setup->SetLine(FWS_DEMO_ROM, "0", "");
        guitest::WhenModal<QMessageBox>([&errors](QMessageBox* box) {
          errors << box->text();
          box->buttons().first()->click();
          guitest::WhenModal<QtProductionDialog>([](QtProductionDialog* again) {
            again->portsEdit->setText("3,5");
            again->okButton->click();
          });
        });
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
    ASSERT_NE(production->Tile(2), nullptr);
    EXPECT_EQ(production->Tile(3), nullptr);
    production->close();
  }
  fw::SetUserInterface(nullptr);
  fw::PasswordUnlocked = false;
  QTRY_COMPARE_WITH_TIMEOUT(OpenProductionWindow(), nullptr, 5000);
}

}  // namespace
