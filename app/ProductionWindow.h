#pragma once
// The production window: one tile per station of a line, each station
// running what `fwservice-cli service` runs. F5 or «Старт» starts every idle
// station; a tile's button or its number key starts that one again. Closing
// while stations run asks first, then stops each at its safe point and says
// which finished.
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "app/ProductionStation.h"

class QCloseEvent;
class QGridLayout;
class QPushButton;

namespace fw {

struct ProductionSetup {
  ProductionLine line;
  std::vector<PortChoice> ports;
  // Where the window keeps its size and the last line; empty: nowhere.
  std::string iniPath;
};

class ProductionWindow : public QWidget {
  Q_OBJECT

 public:
  explicit ProductionWindow(ProductionSetup setup, QWidget* parent = nullptr);
  ~ProductionWindow() override;

  // F5, «Старт»: every station that is not running.
  void StartIdle();
  // A tile's button or its number key (1..).
  void StartOne(int number);
  bool AnyRunning() const;
  ProductionTile* Tile(int number) const;

  // Whether the command line asks for this window (--production).
  static bool Wanted(const std::vector<std::string>& args);
  // "--production FIRMWARE.rom --port LIST [--port LIST...] [--port-type N] [--backup-dir
  // DIR]": the line, its firmware read and checked as `service` checks it,
  // the journal the user's, the store the window's. False with the
  // operator's text in error.
  static bool FromCommandLine(const std::vector<std::string>& args, ProductionSetup& setup, std::string& error);

  // From the main window: the password, then the line's set-up (the last
  // one offered), then the window, which deletes itself when closed. Null
  // when the password or the set-up was not given.
  // iniPath: the main window's store (empty: the program's own).
  static ProductionWindow* OpenFromMainWindow(QWidget* owner, const std::string& iniPath);

  // For the benchmark: each tile's jobs and paints (ProductionTile::
  // RecordPaints), a line each: "run TILE BEGIN END", "paint TILE MS".
  bool WritePaintRecord(const std::string& path) const;

  // The line as given on the command line, for the ini: "1,3,/dev/ttyUSB0".
  static std::string PortsText(const std::vector<PortChoice>& ports);

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Enter presses the focused button (Tab walks «Старт» and the tiles'),
  // else starts every idle station.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Remember();
  void StationFinished();
  QString Summary() const;

  ProductionSetup setup_;
  std::vector<ProductionTile*> tiles_;
  std::vector<std::unique_ptr<ProductionStation>> stations_;
  QPushButton* start_ = nullptr;
  bool closing_ = false;  // asked, stations stopping
};

}  // namespace fw
