// The console in place of the window: progress as a bar or as lines, the
// --timeout and Ctrl+C as the progress window's cancel button, and the
// message boxes on the two streams. Time is a variable the test moves.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/ConsoleUi.h"
#include "cli/ScreenText.h"
#include "tests/support/MemoryStream.h"

namespace clitest {
namespace {

// Both streams in memory.
class Streams {
 public:
  std::FILE* out() const { return out_.get(); }
  std::FILE* err() const { return err_.get(); }
  std::string Out() { return out_.Text(); }
  std::string Err() { return err_.Text(); }

 private:
  fwtest::MemoryStream out_;
  fwtest::MemoryStream err_;
};

class ConsoleUiTest : public ::testing::Test {
 protected:
  std::unique_ptr<cli::ConsoleUi> Make(bool terminal, std::optional<double> timeout = std::nullopt,
                                       std::function<int()> columns = nullptr) {
    cli::ConsoleConfig config;
    config.columns = std::move(columns);
    config.out = streams.out();
    config.err = streams.err();
    config.terminal = terminal;
    config.waitTimeoutSeconds = timeout;
    config.now = [this] { return now; };
    config.interrupted = [this] { return interrupted; };
    return std::make_unique<cli::ConsoleUi>(config);
  }

  // What the download step does with its progress window for 4 pages, one
  // page per second of virtual time.
  void Download(cli::ConsoleUi& ui) {
    auto progress = ui.CreateProgressWindow();
    progress->Show();
    progress->SetCancelVisible(true);
    progress->SetLabel("Переподключите питание МК");
    progress->SetGaugeVisible(false);
    progress->BeginPhase(fw::ProgressPhase::WaitingForDevice, 0);
    progress->BeginPhase(fw::ProgressPhase::Preparing, 0);
    progress->SetLabel("");
    progress->SetLabel("Определение версии МК...");
    progress->SetLabel("Загрузка прошивки...");
    progress->BeginPhase(fw::ProgressPhase::WritingFirmware, 4 * 1024);
    progress->SetGauge(0);
    progress->SetGaugeVisible(true);
    progress->SetCancelVisible(false);
    for (int page = 1; page <= 4; ++page) {
      now += 1.0;
      progress->Advance(1024);
      progress->SetGauge(page * 25);
    }
    ui.ShowInfo("Загрузка окончена.");
  }

  Streams streams;
  double now = 100.0;
  bool interrupted = false;
};

TEST_F(ConsoleUiTest, PlainLinesOffATerminal) {
  auto ui = Make(false);
  Download(*ui);
  EXPECT_EQ(streams.Out(),
            "Переподключите питание МК\n"
            "Определение версии МК...\n"
            "Загрузка прошивки...\n"
            "  25 %, 1024/4096 байт, 1024 Б/с, осталось 3 с\n"
            "  50 %, 2048/4096 байт, 1024 Б/с, осталось 2 с\n"
            "  75 %, 3072/4096 байт, 1024 Б/с, осталось 1 с\n"
            "  100 %, 4096/4096 байт, 1024 Б/с\n"
            "Загрузка окончена.\n");
}

TEST_F(ConsoleUiTest, ABarRedrawnInPlaceOnATerminal) {
  auto ui = Make(true);
  Download(*ui);
  const std::string out = streams.Out();
  EXPECT_NE(out.find("\r[" + std::string(24, '.') + "] 0 %, 0/4096 байт"), std::string::npos) << out;
  EXPECT_NE(out.find("\r[######..................] 25 %, 1024/4096 байт, 1024 Б/с, осталось 3 с"), std::string::npos)
      << out;
  // The finished bar covers the longer line before it with blanks and is
  // ended with a line break before the message.
  const std::string last = "\r[########################] 100 %, 4096/4096 байт, 1024 Б/с";
  const std::size_t at = out.find(last);
  ASSERT_NE(at, std::string::npos) << out;
  const std::string tail = out.substr(at + last.size());
  const std::size_t blanks = tail.find_first_not_of(' ');
  EXPECT_GT(blanks, 0u);
  EXPECT_EQ(tail.substr(blanks), "\nЗагрузка окончена.\n");
}

// A bar wider than the terminal would wrap, and each '\r' would leave its
// first part behind: every drawing fits the width the terminal has at that
// moment, one cell to spare, also after the window was made narrower.
TEST_F(ConsoleUiTest, TheBarFitsTheTerminalsWidth) {
  int columns = 80;
  auto ui = Make(true, std::nullopt, [&] { return columns; });
  auto progress = ui->CreateProgressWindow();
  progress->Show();
  progress->BeginPhase(fw::ProgressPhase::WritingFirmware, 4 * 1024);
  progress->SetGaugeVisible(true);
  for (int page = 1; page <= 4; ++page) {
    if (page == 3) columns = 30;
    now += 1.0;
    progress->Advance(1024);
    progress->SetGauge(page * 25);
  }
  progress->SetGaugeVisible(false);

  const std::string out = streams.Out();
  std::vector<std::string> drawings;
  for (std::size_t at = out.find('\r'); at != std::string::npos; at = out.find('\r', at + 1))
    drawings.push_back(out.substr(at + 1, out.find_first_of("\r\n", at + 1) - at - 1));
  ASSERT_EQ(drawings.size(), 5u) << out;  // 0 %, then four pages
  EXPECT_EQ(drawings[1], "[######..................] 25 %, 1024/4096 байт, 1024 Б/с, осталось 3 с");
  for (std::size_t i = 2; i < drawings.size(); ++i) EXPECT_LE(cli::Cells(drawings[i]), 79u) << drawings[i];
  for (std::size_t i = 3; i < drawings.size(); ++i) EXPECT_EQ(cli::Cells(drawings[i]), 29u) << drawings[i];
  EXPECT_EQ(drawings[4], "[########################] 10");
}

TEST_F(ConsoleUiTest, PhaseOfUnknownSizeShowsPercentAndTimeLeft) {
  auto ui = Make(false);
  auto progress = ui->CreateProgressWindow();
  progress->SetLabel("Запись настроек...");
  progress->BeginPhase(fw::ProgressPhase::WritingSettings, 0);
  progress->SetGauge(0);
  progress->SetGaugeVisible(true);
  now += 2.0;
  progress->Advance(36);
  progress->SetGauge(50);
  EXPECT_EQ(streams.Out(), "Запись настроек...\n  50 %, осталось 2 с\n");
}

// Units of their own sizes (records) count by the bytes each carried; the
// wording of the label plays no part.
TEST_F(ConsoleUiTest, PhaseCountsEachUnitsOwnBytes) {
  auto ui = Make(false);
  auto progress = ui->CreateProgressWindow();
  progress->SetLabel("Любая надпись");
  progress->BeginPhase(fw::ProgressPhase::WritingSettings, 134);
  progress->SetGauge(0);
  progress->SetGaugeVisible(true);
  now += 1.0;
  progress->Advance(36);
  progress->SetGauge(33);
  now += 1.0;
  progress->Advance(66);
  progress->SetGauge(67);
  EXPECT_EQ(streams.Out(),
            "Любая надпись\n"
            "  33 %, 36/134 байт, 36 Б/с, осталось 3 с\n"
            "  67 %, 102/134 байт, 51 Б/с, осталось 1 с\n");
}

TEST_F(ConsoleUiTest, TimeoutCancelsOnlyTheWaitForTheBootLoader) {
  auto ui = Make(false, 5.0);
  auto progress = ui->CreateProgressWindow();
  progress->BeginPhase(fw::ProgressPhase::WaitingForDevice, 0);
  now += 4.9;
  EXPECT_FALSE(progress->ProgressCancel());
  now += 0.2;
  EXPECT_TRUE(progress->ProgressCancel());
  EXPECT_TRUE(ui->WaitTimedOut());

  auto ui2 = Make(false, 5.0);
  auto later = ui2->CreateProgressWindow();
  later->BeginPhase(fw::ProgressPhase::WaitingForDevice, 0);
  later->BeginPhase(fw::ProgressPhase::WritingFirmware, 1024);
  now += 60.0;
  EXPECT_FALSE(later->ProgressCancel());
  EXPECT_FALSE(ui2->WaitTimedOut());
}

TEST_F(ConsoleUiTest, InterruptCancelsAndIsExplainedOnceAfterTheWait) {
  auto ui = Make(false);
  auto progress = ui->CreateProgressWindow();
  progress->BeginPhase(fw::ProgressPhase::ReadingSettings, 4064);
  interrupted = true;
  EXPECT_TRUE(progress->ProgressCancel());
  ui->ProcessMessages();
  ui->ProcessMessages();
  const std::string err = streams.Err();
  EXPECT_EQ(err.find("Прерывание принято"), err.rfind("Прерывание принято"));
  EXPECT_NE(err.find("Прерывание принято"), std::string::npos);
}

TEST_F(ConsoleUiTest, MessageBoxesGoToTheirStreams) {
  auto ui = Make(false);
  ui->ShowError("Тип МК не совпадает с версией ПО.");
  ui->ReportUnhandled("Нет ответа");
  ui->ShowInfo("Настройки записаны в МК");
  std::string chosen;
  EXPECT_FALSE(ui->OpenFile({"*.rom", ""}, chosen));
  EXPECT_EQ(ui->AskYesNo("Продолжить?"), fw::ModalResult::No);
  EXPECT_EQ(streams.Err(),
            "Ошибка: Тип МК не совпадает с версией ПО.\nОшибка: Нет ответа\nПродолжить? Ответ: нет.\n");
  EXPECT_EQ(streams.Out(), "Настройки записаны в МК\n");
}

}  // namespace
}  // namespace clitest
