// A production station's tile on its own: what each state shows, that a
// result is said in words its colour only repeats, and that the tile's own
// button asks for its station alone.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <set>

#include "gui/ProductionTile.h"

namespace {

using fw::ProductionTile;
using State = ProductionTile::State;

// What the label shows: the places a long name may break are not seen.
QString Text(const ProductionTile& tile, const char* name) {
  return tile.findChild<QLabel*>(name)->text().remove(QChar(0x200B));
}

TEST(ProductionTile, ARunningStationShowsItsDeviceStepPromptProgressAndFile) {
  ProductionTile tile(3, "/dev/ttyUSB2");
  tile.show();
  EXPECT_EQ(Text(tile, "portLabel"), "3. /dev/ttyUSB2");
  EXPECT_EQ(Text(tile, "resultLabel"), "Ожидает запуска");
  EXPECT_TRUE(tile.findChild<QPushButton*>("startButton")->isEnabled());

  tile.Begin();
  tile.SetWaitingForPower(true);
  EXPECT_TRUE(tile.findChild<QLabel*>("promptLabel")->isVisible());
  EXPECT_EQ(Text(tile, "promptLabel"), "Переподключите питание МК");
  tile.SetDevice(0x01, 0x4100);
  tile.SetWaitingForPower(false);
  tile.SetStep(2);
  tile.SetProgress(37, 1843.2);
  tile.SetBackupFile("/tmp/saved/ttyUSB2_2026_12_14_01_02_03.nstr");
  EXPECT_FALSE(tile.findChild<QLabel*>("promptLabel")->isVisible());
  EXPECT_EQ(Text(tile, "deviceLabel"), "МК 0x01/0x4100");
  EXPECT_EQ(Text(tile, "stepLabel"), "2 из 3: загрузка прошивки");
  EXPECT_EQ(tile.findChild<QProgressBar*>("progressBar")->text(), "37 %");
  EXPECT_EQ(Text(tile, "rateLabel"), "1.8 КБ/с");
  EXPECT_EQ(Text(tile, "backupLabel"), "Настройки: ttyUSB2_2026_12_14_01_02_03.nstr");
  EXPECT_FALSE(tile.findChild<QPushButton*>("startButton")->isEnabled()) << "one job at a time per station";
}

TEST(ProductionTile, EachEndIsSaidInItsOwnWordsAndColour) {
  struct Case {
    State state;
    QString error;
    QString words;
  };
  const Case cases[] = {
      {State::Done, "", "✔ Готово"},
      {State::Failed, "RS232. Нет связи.", "✘ Ошибка: RS232. Нет связи."},
      {State::Stopped, "", "■ Остановлено"},
  };
  std::set<QRgb> colours;
  std::set<QString> words;
  for (const Case& c : cases) {
    ProductionTile tile(1, "COM1");
    tile.show();
    tile.Begin();
    const QRgb running = tile.palette().color(QPalette::Window).rgb();
    tile.SetWaitingForPower(true);
    tile.Finish(c.state, c.error);
    EXPECT_EQ(tile.CurrentState(), c.state);
    EXPECT_EQ(Text(tile, "resultLabel"), c.words);
    EXPECT_EQ(tile.findChild<QProgressBar*>("progressBar")->isVisible(), c.state == State::Done);
    if (c.state == State::Done) {
      EXPECT_EQ(tile.findChild<QProgressBar*>("progressBar")->text(), "100 %");
    }
    EXPECT_FALSE(tile.findChild<QLabel*>("promptLabel")->isVisible()) << "nothing to wait for any more";
    EXPECT_TRUE(tile.findChild<QPushButton*>("startButton")->isEnabled()) << "a new device on the cable";
    const QRgb colour = tile.palette().color(QPalette::Window).rgb();
    EXPECT_NE(colour, running);
    colours.insert(colour);
    words.insert(c.words);
    EXPECT_GE(tile.findChild<QLabel*>("resultLabel")->font().pixelSize(), 20) << "readable from across the bench";
  }
  EXPECT_EQ(colours.size(), 3u);
  EXPECT_EQ(words.size(), 3u);
}

TEST(ProductionTile, ItsButtonStartsItsOwnStationAgainAndBeginClearsTheLastJob) {
  ProductionTile tile(5, "COM5");
  tile.show();
  QSignalSpy asked(&tile, &ProductionTile::StartRequested);
  tile.Begin();
  tile.SetBackupFile("a.nstr");
  tile.SetStep(3);
  tile.Finish(State::Failed, "Загрузчик не ответил.");
  QTest::mouseClick(tile.findChild<QPushButton*>("startButton"), Qt::LeftButton);
  ASSERT_EQ(asked.count(), 1);
  EXPECT_EQ(asked.at(0).at(0).toInt(), 5);

  tile.Begin();
  EXPECT_EQ(tile.CurrentState(), State::Running);
  EXPECT_EQ(Text(tile, "backupLabel"), "");
  EXPECT_EQ(Text(tile, "stepLabel"), "");
  EXPECT_EQ(Text(tile, "resultLabel"), "Идёт обслуживание");
}

// Eight tiles share the window's grid: a tile that grew with a line of text
// or lost its bar would lay the grid out again and redraw its neighbours, at
// every step of every station. Through a whole job, texts of one line keep
// the tile's size, and each change is one redraw, the bar with its rate.
TEST(ProductionTile, AJobKeepsTheTilesSizeAndEachChangeIsOneRedraw) {
  ProductionTile::RecordPaints(true);
  ProductionTile tile(2, "COM12");
  ProductionTile::RecordPaints(false);
  tile.resize(560, tile.heightForWidth(560));
  tile.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&tile));
  QTest::qWait(50);
  const QSize minimum = tile.minimumSizeHint();
  const int height = tile.heightForWidth(560);
  struct Change {
    const char* what;
    std::function<void()> apply;
  };
  const Change changes[] = {
      {"Begin", [&] { tile.Begin(); }},
      {"the prompt", [&] { tile.SetWaitingForPower(true); }},
      {"the device", [&] { tile.SetDevice(0x01, 0x4100); }},
      {"the prompt gone", [&] { tile.SetWaitingForPower(false); }},
      {"the step", [&] { tile.SetStep(2); }},
      {"the progress", [&] { tile.SetProgress(37, 1843.2); }},
      {"more progress", [&] { tile.SetProgress(38, 1900.0); }},
      {"the backup", [&] { tile.SetBackupFile("COM12_2026_12_14_03_18_07.nstr"); }},
      {"the end", [&] { tile.Finish(State::Done); }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    const std::size_t before = tile.PaintTimes().size();
    change.apply();
    QTest::qWait(50);
    EXPECT_EQ(tile.minimumSizeHint(), minimum);
    EXPECT_EQ(tile.heightForWidth(560), height);
    EXPECT_EQ(tile.PaintTimes().size(), before + 1);
  }
  // Names wrap at their separators rather than widen the tile.
  tile.SetNote("Настройки МК сохранены в файле /home/operator/Производство/Резервные_копии/"
               "COM12_2026_12_14_03_18_07.nstr.");
  tile.Finish(State::Failed, "Не могу открыть файл Z:\\Производство\\Резервные_копии\\прошивка_4100.rom");
  EXPECT_EQ(tile.minimumSizeHint().width(), minimum.width());
  ASSERT_EQ(tile.RunTimes().size(), 1u);
  EXPECT_GE(tile.RunTimes()[0].second, tile.RunTimes()[0].first);
}

}  // namespace
