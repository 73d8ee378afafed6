/*
 * Shares one console among several stations running at once. Each station writes through its own
 * pair of streams from OpenStream; every whole line they carry reaches Line, which prints it
 * prefixed with the port's name. Step, Progress and Result update the station's row, and on a
 * terminal each change erases the table and draws it again below the last printed line. One mutex
 * guards the rows and all writing, since the calls come from the stations' threads.
 */
#include "cli/StationBoard.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "cli/ScreenText.h"
#include "platform/FunctionStream.h"

namespace cli {

namespace {

// The table is redrawn at most this often for progress alone; a new phase or
// a result is drawn at once.
constexpr double kRedrawSeconds = 0.2;

const char* PhaseName(fw::ProgressPhase phase) {
  switch (phase) {
    case fw::ProgressPhase::WaitingForDevice: return "ждёт МК";
    case fw::ProgressPhase::Preparing: return "подготовка";
    case fw::ProgressPhase::ReadingSettings: return "чтение настроек";
    case fw::ProgressPhase::WritingFirmware: return "загрузка прошивки";
    case fw::ProgressPhase::ReadingTable: return "чтение FAT";
    case fw::ProgressPhase::WritingSettings: return "запись настроек";
    case fw::ProgressPhase::Verifying: return "проверка";
  }
  return "";
}

// Pads by cells, never cuts: a text as long as cells or longer comes back unchanged.
std::string Padded(const std::string& text, std::size_t cells) {
  const std::size_t have = Cells(text);
  return have >= cells ? text : text + std::string(cells - have, ' ');
}

}  // namespace

StationBoard::StationBoard(std::FILE* out, std::FILE* err, bool terminal, std::vector<std::string> names,
                           std::function<double()> now, std::function<int()> columns)
    : out_(out), err_(err), terminal_(terminal), now_(std::move(now)), columns_(std::move(columns)) {
  // nameWidth_ starts at 4, the width of the "Порт" header, and grows to the longest port name.
  for (std::string& name : names) {
    nameWidth_ = std::max(nameWidth_, Cells(name));
    rows_.push_back(Row{std::move(name), std::string(), ProgressView{}, std::string()});
  }
  if (terminal_) {
    std::lock_guard<std::mutex> lock(mutex_);
    DrawTable();
  }
}

StationBoard::~StationBoard() {
  if (!terminal_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  EraseTable();
  DrawTable();
}

// The buffer is shared by the write and close callbacks: each complete line goes to Line and the
// rest waits, e.g. writes "ab" then "c\nd" print "abc" and keep "d", which the close prints
// without its newline.
std::FILE* StationBoard::OpenStream(std::size_t i, bool error) {
  // Lines go out as they are made, not when a buffer fills.
  auto partial = std::make_shared<std::string>();
  return platform::OpenFunctionStream(
      [this, i, error, partial](const char* data, std::size_t size) {
        partial->append(data, size);
        std::size_t start = 0;
        for (std::size_t nl; (nl = partial->find('\n', start)) != std::string::npos; start = nl + 1)
          Line(i, error, partial->substr(start, nl - start));
        partial->erase(0, start);
      },
      [this, i, error, partial] {
        if (!partial->empty()) Line(i, error, *partial);
      });
}

void StationBoard::CloseStream(std::FILE* stream) { platform::CloseFunctionStream(stream); }

void StationBoard::Line(std::size_t i, bool error, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The table is erased before the line and drawn again after it, so station lines pile up above
  // the table.
  EraseTable();
  const std::string line = rows_.at(i).name + ": " + text + "\n";
  std::FILE* stream = error ? err_ : out_;
  // Standard output is flushed before an error line so the two streams keep their order on one
  // screen.
  if (error) std::fflush(out_);
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
  if (terminal_) DrawTable();
}

void StationBoard::Step(std::size_t i, const std::string& step) {
  std::lock_guard<std::mutex> lock(mutex_);
  rows_.at(i).step = step;
  // A new step starts with an empty view, so the previous step's progress is not shown against it.
  rows_.at(i).view = ProgressView{};
  if (!terminal_) return;
  EraseTable();
  DrawTable();
}

void StationBoard::Progress(std::size_t i, const ProgressView& view) {
  std::lock_guard<std::mutex> lock(mutex_);
  Row& row = rows_.at(i);
  const bool newPhase = view.shown != row.view.shown || view.phase != row.view.phase;
  row.view = view;
  if (!terminal_) return;
  const double now = now_();
  // A plain progress update is drawn only when 0.2 s have passed since the last drawing; a change
  // of phase or of shown, and the very first drawing (lastDraw_ still -1), are drawn at once.
  if (!newPhase && lastDraw_ >= 0 && now - lastDraw_ < kRedrawSeconds) return;
  EraseTable();
  DrawTable();
}

void StationBoard::Result(std::size_t i, const std::string& result) {
  std::lock_guard<std::mutex> lock(mutex_);
  rows_.at(i).result = result;
  if (!terminal_) return;
  EraseTable();
  DrawTable();
}

std::string StationBoard::RowText(std::size_t i) {
  std::lock_guard<std::mutex> lock(mutex_);
  return RowTextLocked(rows_.at(i));
}

std::string StationBoard::RowTextLocked(const Row& row) const {
  std::string phase, percent, rate;
  // Phase, percent and rate show only while the station has no result and its view is shown.
  if (row.result.empty() && row.view.shown) {
    phase = PhaseName(row.view.phase);
    const ProgressView& v = row.view;
    if (v.total > 0) {
      // Percent is done/total, e.g. 512 of 2048 bytes gives "25 %"; the rate is bytes per second,
      // e.g. 1000 bytes in 0.5 s gives "2000 Б/с"; without a total, the view's own percent is
      // shown except while waiting for the device.
      percent = std::to_string(static_cast<int>(v.done * 100 / v.total)) + " %";
      // Too early a rate says nothing.
      if (v.done > 0 && v.seconds >= 0.2) rate = std::to_string(std::llround(v.done / v.seconds)) + " Б/с";
    } else if (v.phase != fw::ProgressPhase::WaitingForDevice) {
      percent = std::to_string(v.percent) + " %";
    }
  }
  return Padded(row.name, nameWidth_) + "  " + Padded(row.step, 12) + "  " + Padded(phase, 18) + "  " +
         Padded(percent, 5) + "  " + Padded(rate, 9) + "  " + row.result;
}

void StationBoard::EraseTable() {
  if (!terminal_ || drawnLines_ == 0) return;
  // Up to the table's first line, then clear to the end of the screen.
  std::fprintf(out_, "\033[%dA\r\033[J", drawnLines_);
  drawnLines_ = 0;
}

void StationBoard::DrawTable() {
  // Unknown or absent width gives npos, and then no line is cut.
  const std::size_t room = RedrawRoom(columns_ ? columns_() : 0);
  std::string text = CutToCells(Padded("Порт", nameWidth_) + "  " + Padded("Шаг", 12) + "  " + Padded("Этап", 18) + "  " +
                             Padded("%", 5) + "  " + Padded("Скорость", 9) + "  Итог",
                         room) +
                     "\n";
  for (const Row& row : rows_) text += CutToCells(RowTextLocked(row), room) + "\n";
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
  // Header plus one line per row: each line was cut to the room, so none wrapped and EraseTable
  // moves up exactly this many lines.
  drawnLines_ = static_cast<int>(rows_.size()) + 1;
  lastDraw_ = now_();
}

}  // namespace cli
