// fwservice: the service program's entry. One window, no command line.
#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "app/MainWindow.h"
#include "util/UserInterface.h"
#include "windows/QtUserInterface.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  // The toolkit's own texts (the file dialog's "Look in", "File name", the
  // edit fields' menus) in Russian like the rest of the program. Without the
  // translation installed they stay English and the program runs as before.
  QTranslator qtTexts;
  if (qtTexts.load("qtbase_ru", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    app.installTranslator(&qtTexts);
  }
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
