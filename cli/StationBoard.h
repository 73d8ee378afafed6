#pragma once
// The console shared by several stations of `service` running at once. Not
// on a terminal: every line of a station goes out whole, prefixed with its
// port. On a terminal: a table of one row per station (port, step, phase,
// percent, rate, result) redrawn in place, the stations' lines printed above it.
// The table's lines are cut to the terminal's width: a line that wrapped
// would take two lines on screen, and the redraw, which moves up one line a
// row, would leave its upper part behind.
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "cli/ConsoleUi.h"

namespace cli {

class StationBoard {
 public:
  // columns: the terminal's width now, 0 when unknown (lines are not cut);
  // none: never cut.
  StationBoard(std::FILE* out, std::FILE* err, bool terminal, std::vector<std::string> names,
               std::function<double()> now, std::function<int()> columns = nullptr);
  ~StationBoard();
  StationBoard(const StationBoard&) = delete;
  StationBoard& operator=(const StationBoard&) = delete;

  // A stream whose lines are station i's (to err when error); close it with
  // CloseStream when the station is done. Null when the C library cannot make one.
  std::FILE* OpenStream(std::size_t i, bool error);
  // Closes a stream from OpenStream once its last line is on the board.
  static void CloseStream(std::FILE* stream);

  // Station i's line, whole, '\n' not included.
  void Line(std::size_t i, bool error, const std::string& text);
  // The step station i is at ("1/3 backup").
  void Step(std::size_t i, const std::string& step);
  void Progress(std::size_t i, const ProgressView& view);
  void Result(std::size_t i, const std::string& result);

  // The table's row of station i as drawn ("COM3  1/3 backup  ...").
  std::string RowText(std::size_t i);

 private:
  struct Row {
    std::string name;
    std::string step;
    ProgressView view;
    std::string result;
  };
  void EraseTable();
  void DrawTable();
  std::string RowTextLocked(const Row& row) const;

  std::mutex mutex_;
  std::FILE* out_;
  std::FILE* err_;
  bool terminal_;
  std::function<double()> now_;
  std::function<int()> columns_;
  std::vector<Row> rows_;
  std::size_t nameWidth_ = 4;
  int drawnLines_ = 0;
  double lastDraw_ = -1;
};

}  // namespace cli
