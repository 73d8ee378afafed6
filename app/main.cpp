// fwservice: the service program's entry. One window, no command line.
#include <QApplication>

#include "app/Main32H.h"
#include "util/UserInterface.h"
#include "windows/QtUserInterface.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  fw::QtUserInterface qtUi;
  fw::SetUserInterface(&qtUi);

  int result = 0;
  {
    TMainForm MainForm;
    // Another copy is running: end before anything is shown, started or saved.
    if (!MainForm.JustOne1.TerminateRequested()) {
      qtUi.SetMainWindow(&MainForm);
      MainForm.show();
      result = app.exec();
    }
  }
  fw::SetUserInterface(nullptr);
  return result;
}
