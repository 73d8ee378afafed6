/*
 * Builds the production window: one tile and one ProductionStation per chosen port, a start-all
 * button and keys to start stations, and the loading and saving of the line in the store's
 * Production section. A line comes either from command-line words through FromCommandLine, or,
 * behind the access password, from the dialog in OpenFromMainWindow, which turns its fields into
 * the same words so both pass one check. Closing while stations run asks to stop them all, then
 * waits. Each station's Finished calls StationFinished, and the last one shows a summary and
 * closes the window again.
 */
#include "app/ProductionWindow.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>
#include <fstream>
#include <optional>

#include "core/FirmwareFile.h"
#include "core/JobJournal.h"
#include "gui/FormLook.h"
#include "gui/QtProductionDialog.h"
#include "util/AccessGate.h"
#include "interfaces/UserInterface.h"
#include "link/FirmwareTrailer.h"
#include "platform/Exception.h"
#include "util/IniStore.h"

namespace fw {

namespace {

// One section holds both the window's size and the last line entered.
constexpr char kSection[] = "Production";

}  // namespace

ProductionWindow::ProductionWindow(ProductionSetup setup, QWidget* parent)
    : QWidget(parent), setup_(std::move(setup)) {
  setObjectName("productionWindow");
  setWindowTitle("Производство — " + QFileInfo(QString::fromStdString(setup_.line.firmwareFile)).fileName());
  auto* layout = new QVBoxLayout(this);
  // Never smaller than its tiles' texts.
  layout->setSizeConstraint(QLayout::SetMinimumSize);
  start_ = new QPushButton("Старт (F5)", this);
  start_->setObjectName("startAllButton");
  start_->setFont(FormFont(16, true));
  start_->setDefault(true);
  layout->addWidget(start_);
  auto* grid = new QGridLayout();
  layout->addLayout(grid, 1);
  const int count = static_cast<int>(setup_.ports.size());
  // One port gets one column, two to four ports get two, more get four; six ports are laid out as
  // four plus two.
  const int columns = count <= 1 ? 1 : count <= 4 ? 2 : 4;
  for (int i = 0; i < count; ++i) {
    auto* tile = new ProductionTile(i + 1, QString::fromStdString(setup_.ports[i].Label()), this);
    grid->addWidget(tile, i / columns, i % columns);
    tiles_.push_back(tile);
    // The station keeps a reference to setup_.line, which lives as long as this window; the
    // destructor removes the stations first.
    stations_.push_back(std::make_unique<ProductionStation>(setup_.ports[i], setup_.line, tile));
    connect(stations_.back().get(), &ProductionStation::Finished, this, &ProductionWindow::StationFinished);
    connect(tile, &ProductionTile::StartRequested, this, &ProductionWindow::StartOne);
    // Keys 1 to 9 start stations 1 to 9. A tenth or later station starts only from its tile or the
    // start-all command.
    if (i < 9) {
      auto* key = new QShortcut(QKeySequence(Qt::Key_1 + i), this);
      connect(key, &QShortcut::activated, this, [this, i] { StartOne(i + 1); });
    }
  }
  connect(start_, &QPushButton::clicked, this, &ProductionWindow::StartIdle);
  auto* f5 = new QShortcut(QKeySequence(Qt::Key_F5), this);
  connect(f5, &QShortcut::activated, this, &ProductionWindow::StartIdle);
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  // Esc goes through close(), so a running line still gets the stop question.
  connect(escape, &QShortcut::activated, this, &QWidget::close);

  // The default size is replaced by the stored one only when it is plausible (wider than 200 and
  // taller than 150). A missing key reads 0 and keeps the default.
  resize(900, 600);
  if (!setup_.iniPath.empty()) {
    const IniStore store(setup_.iniPath, IniStore::kReadOnly);
    const int width = store.ReadInteger(kSection, "Width", 0), height = store.ReadInteger(kSection, "Height", 0);
    if (width > 200 && height > 150) resize(width, height);
  }
  Remember();  // the line as started, before any station runs
}

// Each station stops and joins its thread here, while the tiles it posts to still exist; the child
// widgets are deleted later, in QWidget's destructor.
ProductionWindow::~ProductionWindow() { stations_.clear(); }

// True when "--production" appears anywhere among the words.
bool ProductionWindow::Wanted(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--production") != args.end();
}

// Words are taken in pairs. Each must be one of the four known options followed by a non-empty
// value. A repeated --production, --backup-dir or --port-type overwrites the earlier value.
// "--port-type 1" stores the digit 1, while "3" or "01" is refused.
bool ProductionWindow::FromCommandLine(const std::vector<std::string>& args, ProductionSetup& setup,
                                       std::string& error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word != "--production" && word != "--port" && word != "--backup-dir" && word != "--port-type") {
      error = "Неизвестный параметр: " + word;
      return false;
    }
    if (i + 1 >= args.size() || args[i + 1].empty()) {
      error = word + ": нет значения";
      return false;
    }
    const std::string& value = args[++i];
    if (word == "--production") setup.line.firmwareFile = value;
    if (word == "--backup-dir") setup.line.backupDir = value;
    if (word == "--port" && !ParsePortList(value, setup.ports, error)) return false;
    if (word == "--port-type") {
      if (value != "0" && value != "1" && value != "2") {
        error = "--port-type: нужно 0, 1 или 2, а не \"" + value + "\"";
        return false;
      }
      setup.line.portType = value[0] - '0';
    }
  }
  if (setup.ports.empty()) {
    error = "--port: не указано ни одного места";
    return false;
  }
  // Each port is compared with every earlier one, so the error names it at its second mention.
  for (std::size_t i = 0; i < setup.ports.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (setup.ports[i] == setup.ports[j]) {
        error = "--port: порт " + setup.ports[i].Label() + " указан дважды";
        return false;
      }
    }
  }
  try {
    setup.line.firmware = ReadFirmwareFile(setup.line.firmwareFile);
  } catch (const Exception& e) {
    error = e.Message();
    return false;
  }
  // The firmware's own trailer supplies the target type and version that DownloadRefusal checks it
  // against.
  FirmwareTrailer trailer;
  ReadTrailer(setup.line.firmware, trailer);
  if (const std::optional<std::string> refusal =
          DownloadRefusal(setup.line.firmware, {trailer.TargetType, trailer.TargetVersion})) {
    error = *refusal;
    return false;
  }
  setup.line.journalPath = DefaultJournalPath();
  setup.line.storePath = IniStore::DefaultPath();
  setup.iniPath = setup.line.storePath;
  return true;
}

// Returns null when the password is refused or the dialog is cancelled. The dialog opens with the
// line last remembered in the store, and an out-of-range port type falls back to 2. A line that
// fails FromCommandLine shows its error and the same dialog opens again with the entries as left.
ProductionWindow* ProductionWindow::OpenFromMainWindow(QWidget* owner, const std::string& storePath) {
  if (!AskAccessPassword()) return nullptr;
  const std::string iniPath = storePath.empty() ? IniStore::DefaultPath() : storePath;
  QtProductionDialog dialog(owner);
  {
    const IniStore store(iniPath, IniStore::kReadOnly);
    dialog.SetLine(QString::fromStdString(store.ReadString(kSection, "Firmware", "")),
                   QString::fromStdString(store.ReadString(kSection, "Ports", "")),
                   QString::fromStdString(store.ReadString(kSection, "BackupDir", "")));
    const int portType = store.ReadInteger(kSection, "PortType", 2);
    dialog.SetPortType(portType >= 0 && portType <= 2 ? portType : 2);
  }
  for (;;) {
    if (dialog.exec() != QDialog::Accepted) return nullptr;
    std::vector<std::string> args{"--production", dialog.Firmware().toStdString(), "--port",
                                  dialog.Ports().toStdString()};
    if (!dialog.BackupDir().isEmpty()) args.insert(args.end(), {"--backup-dir", dialog.BackupDir().toStdString()});
    args.insert(args.end(), {"--port-type", std::to_string(dialog.PortType())});
    ProductionSetup setup;
    std::string error;
    if (FromCommandLine(args, setup, error)) {
      // FromCommandLine set the default store path; the caller's store replaces it, so the line is
      // remembered where it was read from.
      setup.line.storePath = setup.iniPath = iniPath;
      // A top-level window with no parent, not owned by the caller; WA_DeleteOnClose frees it once
      // it closes.
      auto* window = new ProductionWindow(std::move(setup));
      window->setAttribute(Qt::WA_DeleteOnClose);
      window->show();
      return window;
    }
    ShowError(error);
  }
}

// A numbered port is written as its number and any other as its path, comma-separated: ports 1 and
// 3 plus a path give "1,3,<path>".
std::string ProductionWindow::PortsText(const std::vector<PortChoice>& ports) {
  std::string text;
  for (const PortChoice& port : ports) {
    if (!text.empty()) text += ',';
    text += port.number > 0 ? std::to_string(port.number) : port.path;
  }
  return text;
}

// Writes one "run N begin end" line per run interval and one "paint N at" line per paint, tile by
// tile. It returns false if the file could not be opened or written.
bool ProductionWindow::WritePaintRecord(const std::string& path) const {
  std::ofstream out(path, std::ios::trunc);
  for (const ProductionTile* tile : tiles_) {
    for (const auto& [begin, end] : tile->RunTimes()) out << "run " << tile->Number() << ' ' << begin << ' ' << end << '\n';
    for (const int64_t at : tile->PaintTimes()) out << "paint " << tile->Number() << ' ' << at << '\n';
  }
  out.flush();
  return static_cast<bool>(out);
}

// Saves the size and the line. Nothing is written without a store path, or when the store reports
// itself unreadable.
void ProductionWindow::Remember() {
  if (setup_.iniPath.empty()) return;
  IniStore store(setup_.iniPath);
  if (store.Unreadable()) return;
  store.WriteInteger(kSection, "Width", width());
  store.WriteInteger(kSection, "Height", height());
  store.WriteString(kSection, "Firmware", setup_.line.firmwareFile);
  store.WriteString(kSection, "Ports", PortsText(setup_.ports));
  store.WriteString(kSection, "BackupDir", setup_.line.backupDir);
  store.WriteInteger(kSection, "PortType", setup_.line.portType);
}

// Starts every idle station and leaves running ones alone; nothing starts once closing has begun.
void ProductionWindow::StartIdle() {
  if (closing_) return;
  for (auto& station : stations_)
    if (!station->Running()) station->Start();
}

// Numbers are 1-based as on the tiles and out-of-range ones are ignored; Start itself refuses a
// running station.
void ProductionWindow::StartOne(int number) {
  if (closing_ || number < 1 || number > static_cast<int>(stations_.size())) return;
  stations_[static_cast<std::size_t>(number - 1)]->Start();
}

bool ProductionWindow::AnyRunning() const {
  for (const auto& station : stations_)
    if (station->Running()) return true;
  return false;
}

ProductionTile* ProductionWindow::Tile(int number) const {
  if (number < 1 || number > static_cast<int>(tiles_.size())) return nullptr;
  return tiles_[static_cast<std::size_t>(number - 1)];
}

// One line per station, such as "2. <label>: готово" for a station whose last job finished.
QString ProductionWindow::Summary() const {
  QString text;
  for (std::size_t i = 0; i < stations_.size(); ++i) {
    const ProductionStation::End end = stations_[i]->LastEnd();
    text += QString::number(i + 1) + ". " + QString::fromStdString(stations_[i]->Port().Label()) + ": " +
            (end == ProductionStation::End::Done      ? "готово"
             : end == ProductionStation::End::Failed  ? "ошибка"
             : end == ProductionStation::End::Stopped ? "остановлено"
                                                      : "не запускалось") +
            "\n";
  }
  return text;
}

// Acts only during a close that asked the stations to stop. When the last one ends, it shows the
// summary and calls close again, which now finds nothing running and accepts.
void ProductionWindow::StationFinished() {
  if (!closing_ || AnyRunning()) return;
  QMessageBox::information(this, "Производство", "Обслуживание остановлено.\n\n" + Summary());
  close();
}

// Enter presses the focused button, or otherwise starts every idle station.
void ProductionWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
    QWidget::keyPressEvent(event);
    return;
  }
  if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
    button->click();
  } else {
    StartIdle();
  }
}

// While any station runs, the close is refused. The first refusal asks whether to stop all, and a
// repeat during the stop just waits. Only an idle window remembers its line and size and then
// closes.
void ProductionWindow::closeEvent(QCloseEvent* event) {
  if (AnyRunning()) {
    event->ignore();
    if (closing_) return;
    const auto answer = QMessageBox::question(
        this, "Производство",
        "Идёт обслуживание. Остановить все места? Загрузка прошивки остановится после своих страниц, "
        "чтение и запись настроек будут доведены до конца.",
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    closing_ = true;
    start_->setEnabled(false);
    for (auto& station : stations_) station->RequestStop();
    return;  // closed again by the last station's end
  }
  Remember();
  event->accept();
}

}  // namespace fw
