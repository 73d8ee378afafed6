// fwservice-screenshots: draws the pictures of the main window for docs/ by
// running the real window against the simulated boot loader.
//
//   fwservice-screenshots OUTPUT_FOLDER
//
// Writes main-window.png (the window after start-up),
// download-in-progress.png (a firmware download under way, the progress window
// over the main window), production-window.png (the production window with
// four stations, one of them failed) and journal-window.png (the window «Журнал» after a
// download and a backup, with records of the command-line tool beside them). The simulator runs in-process on a pseudo-terminal,
// mapped to COM1 through a settings file in a temporary folder; the firmware
// file is made up on the spot. Runs on any Qt platform (offscreen or a virtual
// X server); the window frames are drawn here, as the platform may have none.
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/MainWindow.h"
#include "app/ProductionWindow.h"
#include "core/FirmwareFile.h"
#include "core/JobJournal.h"
#include "gui/QtJournalDialog.h"
#include "sim/Simulator.h"
#include "gui/QtProgressWindow.h"
#include "gui/FormLook.h"
#include "gui/QtUserInterface.h"

namespace {

constexpr int kTitleHeight = 22;
constexpr int kBorder = 3;

// A window's picture inside a plain frame with its caption, the way a classic
// desktop draws it.
QImage Framed(QWidget* window, bool buttons) {
  const QImage client = window->grab().toImage();
  QImage image(client.width() + 2 * kBorder, client.height() + kTitleHeight + 2 * kBorder,
               QImage::Format_ARGB32_Premultiplied);
  image.fill(QColor(212, 208, 200));
  QPainter p(&image);
  p.setPen(QColor(64, 64, 64));
  p.drawRect(image.rect().adjusted(0, 0, -1, -1));
  QLinearGradient bar(0, 0, image.width(), 0);
  bar.setColorAt(0, QColor(10, 36, 106));
  bar.setColorAt(1, QColor(166, 202, 240));
  const QRect title(kBorder, kBorder, client.width(), kTitleHeight - 2);
  p.fillRect(title, bar);
  QFont font = fw::FormFont(8, true);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(title.adjusted(6, 0, -50, 0), Qt::AlignVCenter | Qt::AlignLeft, window->windowTitle());
  if (buttons) {
    // Minimise and close, as the main window's border offers.
    const QRect close(title.right() - 18, title.top() + 3, 16, 14);
    const QRect minimise(close.left() - 18, close.top(), 16, 14);
    for (const QRect& r : {minimise, close}) {
      p.fillRect(r, QColor(212, 208, 200));
      p.setPen(QColor(64, 64, 64));
      p.drawRect(r.adjusted(0, 0, -1, -1));
    }
    p.setPen(QPen(Qt::black, 2));
    p.drawLine(minimise.left() + 4, minimise.bottom() - 3, minimise.right() - 5, minimise.bottom() - 3);
    p.drawLine(close.left() + 4, close.top() + 3, close.right() - 5, close.bottom() - 4);
    p.drawLine(close.right() - 5, close.top() + 3, close.left() + 4, close.bottom() - 4);
  }
  p.drawImage(kBorder, kBorder + kTitleHeight, client);
  p.end();
  return image;
}

// The program's Qt windows, with the firmware file chosen here and the
// outcome boxes written to the terminal instead of waiting for a click.
class ShotUi : public fw::QtUserInterface {
 public:
  ShotUi(std::string romPath, QString outDir) : romPath_(std::move(romPath)), outDir_(std::move(outDir)) {}

  bool OpenFile(const fw::OpenFileRequest&, std::string& chosen) override {
    chosen = romPath_;
    return true;
  }
  void ShowError(const std::string& text) override { std::fprintf(stderr, "error: %s\n", text.c_str()); ++errors; }
  void ShowInfo(const std::string& text) override { std::fprintf(stderr, "info: %s\n", text.c_str()); }
  void ReportUnhandled(const std::string& text) override { ShowError(text); }

  // The download lets window messages run while it waits for each reply:
  // that is when the picture is taken, once the bar is well under way.
  void ProcessMessages() override {
    fw::QtUserInterface::ProcessMessages();
    if (captured || !MainWindow()) return;
    for (QtProgressWindow* progress : MainWindow()->findChildren<QtProgressWindow*>()) {
      if (!progress->isVisible() || !progress->gauge->isVisible() || progress->gauge->value() < 40)
        continue;
      QWidget* main = MainWindow();
      const QImage back = Framed(main, true);
      const QImage front = Framed(progress, false);
      QImage scene = back;
      QPainter p(&scene);
      const QPoint offset = progress->geometry().topLeft() - main->geometry().topLeft();
      p.drawImage(offset.x(), offset.y(), front);
      p.end();
      captured = scene.save(outDir_ + QStringLiteral("/download-in-progress.png"));
    }
  }

  bool captured = false;
  int errors = 0;

 private:
  std::string romPath_;
  QString outDir_;
};

// Records of the command-line tool on another bench, earlier the same day:
// a station's whole service, a download the device broke off, a line cut
// short by a power failure.
void WriteToolRecords(const std::string& journal) {
  using std::chrono::hours;
  using std::chrono::minutes;
  const auto now = std::chrono::system_clock::now();
  fw::JournalRecord service;
  service.start = now - hours(3);
  service.end = service.start + minutes(2);
  service.command = "service";
  service.station = "COM3";
  service.devicePath = "/dev/ttyUSB0";
  service.before = fw::DeviceIdentity{0x01, 0x4010};
  service.after = fw::DeviceIdentity{0x01, 0x4100};
  service.firmwareFile = "/srv/firmware/zt-4100.rom";
  service.firmwareSize = 20487;
  service.firmwareSha256 = std::string(64, '7');
  service.backupFile = "/srv/backups/COM3-2026-12-13-0912.nstr";
  service.backupSha256 = std::string(64, 'c');
  service.steps = {{"backup", "done", 21.4}, {"flash", "done", 64.2}, {"restore", "done", 18.9}};
  service.result = "done";
  fw::AppendJournal(journal, service);
  fw::JournalRecord broken = service;
  broken.start = now - hours(2);
  broken.end = broken.start + minutes(1);
  broken.command = "flash";
  broken.station = "COM4";
  broken.devicePath = "/dev/ttyUSB1";
  broken.after.reset();
  broken.backupFile.clear();
  broken.steps = {{"flash", "device-error", 31.0}};
  broken.result = "device-error";
  broken.error = "RS485. Нет связи.";
  fw::AppendJournal(journal, broken);
  std::ofstream(journal, std::ios::app | std::ios::binary) << "{\"start\":\"2026-12-13T11:02:4\n";
}

// Twenty pages of made-up code and a trailer that names the simulated device
// (type 1, version 0x4100, base address 0x08004000).
bool WriteFirmware(const std::string& path) {
  std::string rom(20 * 1024, '\0');
  for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<char>((i * 31 + 7) & 0xFF);
  rom += std::string{'\x01', '\x00', '\x41', '\x00', '\x40', '\x00', '\x08'};
  std::ofstream out(path, std::ios::binary);
  out.write(rom.data(), static_cast<std::streamsize>(rom.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  const QString outDir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
  QDir().mkpath(outDir);

  char pattern[] = "/tmp/fwservice-shots-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string work = pattern;

  sim::Options options;
  options.echo = true;
  options.typeByte = 0x01;
  options.version = 0x4100;
  options.powerCyclePolls = 2;
  sim::Simulator device(options);
  device.Start();

  const std::string iniPath = work + "/fwservice.ini";
  const std::string romPath = work + "/firmware.rom";
  {
    std::ofstream ini(iniPath, std::ios::binary);
    ini << "[Ports]\r\nCOM1=" << device.PortPath() << "\r\n[RS232]\r\nPort=1\r\n";
  }
  if (!WriteFirmware(romPath)) {
    std::fprintf(stderr, "cannot write %s\n", romPath.c_str());
    return 1;
  }

  // The journal of this run's own.
  const std::string data = work + "/data";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  const std::string journal = fw::DefaultJournalPath();
  std::filesystem::create_directories(data + "/fwservice");
  WriteToolRecords(journal);

  // The production line: four devices of their own.
  std::vector<std::unique_ptr<sim::Simulator>> line;
  fw::ProductionSetup setup;
  for (int n = 0; n < 4; ++n) {
    sim::Options station = options;
    if (n == 2) station.faults.push_back(sim::ParseFault("hangup:cmd=20:at=5:pause=60000"));
    line.push_back(std::make_unique<sim::Simulator>(station));
    line.back()->SetSettingsMemory(sim::MakeSettingsMemory(3, {40, 100, 7, 64}, static_cast<uint8_t>(10 + n)));
    line.back()->Start();
    setup.ports.push_back(fw::PortChoice{0, line.back()->PortPath()});
  }
  setup.line.firmwareFile = romPath;
  setup.line.firmware = fw::ReadFirmwareFile(romPath);
  setup.line.backupDir = work;
  setup.line.journalPath = journal;
  setup.line.storePath = work + "/absent.ini";
  fw::ProductionWindow production(setup);
  production.resize(1000, 720);

  ShotUi ui(romPath, outDir);
  fw::SetUserInterface(&ui);
  int result = 0;
  {
    fw::CoreOptions core;
    core.iniPath = iniPath;
    MainWindow form(core, "fwservice-screenshots");
    ui.SetMainWindow(&form);
    form.show();
    QTimer::singleShot(300, [&] {
      if (!Framed(&form, true).save(outDir + QStringLiteral("/main-window.png"))) result = 1;
      form.downloadButton->click();
      if (!ui.captured || ui.errors != 0) result = 1;
      // The backup lands beside the firmware, as after a file dialog.
      QDir::setCurrent(QString::fromStdString(work));
      form.backupButton->click();
      form.ShowJournal();
      QTimer::singleShot(300, [&] {
        auto* dialog = form.findChild<QtJournalDialog*>();
        if (dialog == nullptr || !Framed(dialog, true).save(outDir + QStringLiteral("/journal-window.png"))) result = 1;
        dialog->close();
        production.show();
        production.StartIdle();
        // Drawn once every station has ended: three done, one whose cable
        // was pulled in the middle of its download.
        auto* poll = new QTimer(&production);
        QObject::connect(poll, &QTimer::timeout, [&, poll] {
          if (production.AnyRunning()) return;
          poll->stop();
          QTimer::singleShot(300, [&] {
            if (!Framed(&production, true).save(outDir + QStringLiteral("/production-window.png"))) result = 1;
            production.close();
            app.quit();
          });
        });
        poll->start(100);
      });
    });
    app.exec();
  }
  fw::SetUserInterface(nullptr);
  device.Stop();
  std::error_code ignored;
  std::filesystem::remove_all(work, ignored);
  if (result != 0) std::fprintf(stderr, "screenshots failed\n");
  return result;
}
