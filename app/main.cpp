// fwservice: the service program's entry. One window, no command line.
#include <QApplication>
#include <QLibraryInfo>
#include <QSocketNotifier>
#include <QTranslator>
#include <memory>

#include "app/MainWindow.h"
#include "platform/TerminationSignals.h"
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
      // The end of a desktop session (SIGTERM), Ctrl+C or a closed terminal
      // closes the window as its close button does, so the settings are kept.
      std::unique_ptr<QSocketNotifier> endRequests;
      const int endSignals = platform::WatchTerminationSignals();
      if (endSignals >= 0) {
        endRequests = std::make_unique<QSocketNotifier>(endSignals, QSocketNotifier::Read);
        QObject::connect(endRequests.get(), &QSocketNotifier::activated, [&MainForm, endSignals] {
          if (platform::TakeTerminationSignals(endSignals)) MainForm.close();
        });
      }
      result = app.exec();
    }
  }
  fw::SetUserInterface(nullptr);
  return result;
}
