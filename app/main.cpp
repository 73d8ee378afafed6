// fwservice: the service program's entry. One window, no command line.
#include <unistd.h>

#include <QApplication>
#include <QLibraryInfo>
#include <QSocketNotifier>
#include <QTranslator>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/MainWindow.h"
#include "app/ProductionWindow.h"
#include "platform/Console.h"
#include "platform/ProcessStart.h"
#include "platform/TerminationSignals.h"
#include "interfaces/UserInterface.h"
#include "gui/QtUserInterface.h"

namespace {

constexpr char kNoDisplay[] =
    "fwservice: нет дисплея, окно программы открыть негде. "
    "Без дисплея те же шаги выполняет fwservice-cli (справка: fwservice-cli --help).\n";

// The toolkit's messages while it looks for a display. Its failure to find
// one is a fatal message in English followed by abort(): the operator gets our
// words and a plain exit status instead. Its warnings on the way are kept and
// passed on only when the window does start.
std::vector<std::pair<QtMsgType, std::string>> heldMessages;
QtMessageHandler previousHandler = nullptr;

void HoldStartUpMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtFatalMsg) {
    const ssize_t written = ::write(STDERR_FILENO, kNoDisplay, sizeof kNoDisplay - 1);
    (void)written;
    ::_exit(1);
  }
  heldMessages.emplace_back(type, text.toStdString());
}

// The end of a desktop session (SIGTERM), Ctrl+C or a closed terminal
// closes the window as its close button does, so its settings are kept and a
// running job stops where it safely can. Null where the OS has no such signals.
std::unique_ptr<QSocketNotifier> CloseOnTerminationSignals(QWidget& window) {
  const int endSignals = platform::WatchTerminationSignals();
  if (endSignals < 0) return nullptr;
  auto endRequests = std::make_unique<QSocketNotifier>(endSignals, QSocketNotifier::Read);
  QObject::connect(endRequests.get(), &QSocketNotifier::activated, [&window, endSignals] {
    if (platform::TakeTerminationSignals(endSignals)) window.close();
  });
  return endRequests;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (!platform::PrepareProcess()) return 1;

  previousHandler = qInstallMessageHandler(HoldStartUpMessage);
  QApplication app(argc, argv);
  qInstallMessageHandler(previousHandler);
  for (const auto& [type, text] : heldMessages) {
    if (type == QtWarningMsg || type == QtCriticalMsg) qWarning("%s", text.c_str());
  }
  heldMessages.clear();

  // The toolkit's own texts (the file dialog's "Look in", "File name", the
  // edit fields' menus) in Russian like the rest of the program. Without the
  // translation installed they stay English; nothing else depends on it.
  QTranslator qtTexts;
  if (qtTexts.load("qtbase_ru", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    app.installTranslator(&qtTexts);
  }
  fw::QtUserInterface qtUi;
  fw::SetUserInterface(&qtUi);

  int result = 0;
  // A line of stations at once, from a production engineer's shortcut.
  // UTF-8 on Windows too: a shortcut's firmware or backup folder in Cyrillic
  // reaches main's argv as question marks there.
  std::vector<std::string> args = platform::console::Utf8Arguments(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  if (fw::ProductionWindow::Wanted(args)) {
    fw::ProductionSetup setup;
    std::string error;
    if (!fw::ProductionWindow::FromCommandLine(args, setup, error)) {
      qtUi.ShowError(error);
      fw::SetUserInterface(nullptr);
      return 2;
    }
    // FWS_TILE_PAINTS=FILE (the benchmark): how often each tile was painted.
    const std::string paintRecord = qEnvironmentVariable("FWS_TILE_PAINTS").toStdString();
    fw::ProductionTile::RecordPaints(!paintRecord.empty());
    fw::ProductionWindow window(std::move(setup));
    window.show();
    const std::unique_ptr<QSocketNotifier> endRequests = CloseOnTerminationSignals(window);
    result = app.exec();
    if (!paintRecord.empty() && !window.WritePaintRecord(paintRecord)) {
      std::fprintf(stderr, "fwservice: cannot write %s\n", paintRecord.c_str());
    }
    fw::SetUserInterface(nullptr);
    return result;
  }
  {
    MainWindow window;
    // Another copy is running: end before anything is shown, started or saved.
    if (!window.singleInstance.TerminateRequested()) {
      qtUi.SetMainWindow(&window);
      window.show();
      // The desktop session ending (on Windows the only way it reaches a
      // window program) closes the window too, so its settings are kept.
      QObject::connect(&app, &QGuiApplication::commitDataRequest, &window, [&window] { window.close(); });
      const std::unique_ptr<QSocketNotifier> endRequests = CloseOnTerminationSignals(window);
      result = app.exec();
    }
  }
  fw::SetUserInterface(nullptr);
  return result;
}
