// The console of several stations: whole lines prefixed with their station
// however the writes are cut, and the table's rows built from the progress
// numbers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/StationBoard.h"
#include "tests/support/MemoryStream.h"

namespace clitest {
namespace {

class Capture {
 public:
  std::string Text() { return memory_.Text(); }

 private:
  fwtest::MemoryStream memory_;

 public:
  // Declared after memory_ because members initialize in declaration order, so memory_ already
  // exists when get() is called here.
  std::FILE* stream = memory_.get();
};

TEST(StationBoard, PlainLinesStayWholeAndCarryTheirStation) {
  Capture out, err;
  {
    // With false the board writes lines prefixed with the station's name; the inner block destroys
    // the board before the captured text is read.
    cli::StationBoard board(out.stream, err.stream, false, {"COM1", "/dev/ttyUSB7"}, [] { return 0.0; });
    std::FILE* first = board.OpenStream(0, false);
    std::FILE* second = board.OpenStream(1, false);
    std::FILE* secondErr = board.OpenStream(1, true);
    ASSERT_TRUE(first && second && secondErr);
    std::fputs("Чтение ", first);
    std::fputs("Загрузка прошивки...\n  10 %", second);
    std::fflush(first);
    std::fputs("настроек...\n", first);
    std::fputs("Ошибка: нет связи\n", secondErr);
    cli::StationBoard::CloseStream(first);
    cli::StationBoard::CloseStream(second);  // an unfinished line goes out on close
    cli::StationBoard::CloseStream(secondErr);
  }
  // Lines come out in the order they are finished, not written: the second station's first line is
  // whole at once, the first station's only after its second write, and "  10 %" only when its
  // stream closes.
  EXPECT_EQ(out.Text(), "/dev/ttyUSB7: Загрузка прошивки...\nCOM1: Чтение настроек...\n/dev/ttyUSB7:   10 %\n");
  EXPECT_EQ(err.Text(), "/dev/ttyUSB7: Ошибка: нет связи\n");
}

TEST(StationBoard, RowsShowStepPhasePercentRateAndResult) {
  Capture out, err;
  double now = 0;
  // The board reads the time from now, so the test sets the seconds behind the rate.
  cli::StationBoard board(out.stream, err.stream, true, {"COM1", "COM12"}, [&] { return now; });
  board.Step(1, "2/3 flash");
  cli::ProgressView view;
  view.shown = true;
  view.phase = fw::ProgressPhase::WritingFirmware;
  view.done = 4096;
  view.total = 16384;
  view.seconds = 2;
  board.Progress(1, view);
  const std::string row = board.RowText(1);
  EXPECT_EQ(row.rfind("COM12  2/3 flash", 0), 0u) << row;
  EXPECT_NE(row.find("загрузка прошивки"), std::string::npos) << row;
  // 4096 of 16384 bytes is 25 %, and 4096 bytes in 2 seconds gives 2048 Б/с.
  EXPECT_NE(row.find("25 %"), std::string::npos) << row;
  EXPECT_NE(row.find("2048 Б/с"), std::string::npos) << row;

  view.phase = fw::ProgressPhase::WaitingForDevice;
  view.total = 0;
  board.Progress(0, view);
  EXPECT_NE(board.RowText(0).find("ждёт МК"), std::string::npos);
  EXPECT_EQ(board.RowText(0).find('%'), std::string::npos) << "no percent while waiting";

  board.Result(1, "готово");
  EXPECT_EQ(board.RowText(1).find("загрузка"), std::string::npos) << "a finished row shows its result only";
  EXPECT_NE(board.RowText(1).find("готово"), std::string::npos);
  // The table is drawn in place: each redraw first goes up over the last one.
  const std::string text = out.Text();
  // Three lines up (the header and two rows), back to column one, then erase to the end of the
  // screen.
  EXPECT_NE(text.find("\033[3A\r\033[J"), std::string::npos);
}

}  // namespace
}  // namespace clitest
