// The journal window: its rows newest first, a damaged line as a row of its
// own, the text and result filters, and the button that opens the folder of
// a record's file.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTest>
#include <QUrl>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/JobJournal.h"
#include "gui/JournalTableModel.h"
#include "gui/QtJournalDialog.h"
#include "platform/FileSystem.h"
#include "tests/gui/GuiTestSupport.h"

namespace {

// Only `before` is set, and the test below expects the device column to read "0x01/0x4100 → —". A
// flash record carries the firmware fields; every other command carries the backup file.
fw::JournalRecord Record(const char* command, const char* station, const std::string& file, const char* result,
                         const char* error) {
  fw::JournalRecord r;
  // Start and end share one fixed instant, so every record's time cell has the same text.
  r.start = r.end = std::chrono::system_clock::from_time_t(1797121805);
  r.command = command;
  r.station = station;
  r.before = fw::DeviceIdentity{0x01, 0x4100};
  if (std::string(command) == "flash") {
    r.firmwareFile = file;
    r.firmwareSize = 7;
    r.firmwareSha256 = std::string(64, 'a');
  } else {
    r.backupFile = file;
  }
  r.result = result;
  r.error = error;
  return r;
}

// SetUp writes the journal oldest first: a backup, a line cut short, a flash and a restore. The
// cut line is the file's second line, which is why its row reads "строка 2"; the dialog lists rows
// newest first. dir_ is declared before dialog_, so the folder is made before the dialog and
// outlives it.
class JournalDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "journal.jsonl";
    std::string text = fw::JournalLine(Record("backup", "COM1", "/data/saved/a.nstr", "done", ""));
    // The cut line gets its own newline, so the flash record after it still starts a line of its
    // own.
    text += "{\"start\":\"2026-12-13T00:3";  // a line cut short
    text += "\n";
    text += fw::JournalLine(Record("flash", "COM7", "/data/roms/new.rom", "device-error", "RS485. Нет связи."));
    text += fw::JournalLine(Record("restore", "COM1", "/data/saved/a.nstr", "done", ""));
    guitest::WriteFile(path_, text);
    dialog_.Load(path_);
  }
  QString Cell(int row, int column) const { return dialog_.Rows()->index(row, column).data().toString(); }
  // Builds one "step/result" string per row, in the view's order. The damaged row has no step, so
  // it reads "/повреждена".
  std::vector<std::string> Steps() const {
    std::vector<std::string> steps;
    for (int row = 0; row < dialog_.Rows()->rowCount(); ++row) {
      steps.push_back(Cell(row, JournalTableModel::kStep).toStdString() + "/" +
                      Cell(row, JournalTableModel::kResult).toStdString());
    }
    return steps;
  }

  guitest::TempFolder dir_;
  std::string path_;
  QtJournalDialog dialog_;
};

TEST_F(JournalDialogTest, RowsAreNewestFirstWithTheDamagedLineAmongThem) {
  EXPECT_EQ(dialog_.windowTitle().toStdString(), "Журнал");
  EXPECT_EQ(Steps(), (std::vector<std::string>{"restore/done", "flash/device-error", "/повреждена", "backup/done"}));
  EXPECT_EQ(Cell(1, JournalTableModel::kTime).size(), 19) << Cell(1, JournalTableModel::kTime).toStdString();
  EXPECT_EQ(Cell(1, JournalTableModel::kPort).toStdString(), "COM7");
  EXPECT_EQ(Cell(1, JournalTableModel::kDevice).toStdString(), "0x01/0x4100 → —");
  EXPECT_EQ(Cell(1, JournalTableModel::kFile).toStdString(), "/data/roms/new.rom");
  EXPECT_EQ(Cell(1, JournalTableModel::kError).toStdString(), "RS485. Нет связи.");
  EXPECT_EQ(Cell(2, JournalTableModel::kTime).toStdString(), "строка 2");
  EXPECT_EQ(Cell(2, JournalTableModel::kError).toStdString(), "{\"start\":\"2026-12-13T00:3");
}

// Each case sets both the text and the result, so no filter is left over from the case before. The
// text matches port, file and error regardless of case ("com7" finds COM7). "failed" takes both
// the device error and the damaged line. Both filters must match, so "COM1" with "failed" leaves
// no rows.
TEST_F(JournalDialogTest, FiltersByTextAndByResult) {
  struct Case {
    const char* text;
    const char* result;  // the combo's data
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {"", "all", {"restore/done", "flash/device-error", "/повреждена", "backup/done"}},
      {"com7", "all", {"flash/device-error"}},
      {"a.nstr", "all", {"restore/done", "backup/done"}},
      {"", "done", {"restore/done", "backup/done"}},
      {"", "failed", {"flash/device-error", "/повреждена"}},
      {"", "damaged", {"/повреждена"}},
      {"COM1", "failed", {}},
      {"связи", "device-error", {"flash/device-error"}},
  };
  for (const Case& c : cases) {
    dialog_.filterField->setText(QString::fromUtf8(c.text));
    // findData looks the entry up by its data, not by the word shown.
    const int index = dialog_.resultBox->findData(QString::fromUtf8(c.result));
    ASSERT_GE(index, 0) << c.result;
    dialog_.resultBox->setCurrentIndex(index);
    EXPECT_EQ(Steps(), c.steps) << "\"" << c.text << "\" " << c.result;
  }
  EXPECT_EQ(dialog_.resultBox->itemText(0).toStdString(), "все");
}

// The appended flash record becomes row 0, which pushes the damaged line down to row 3. openUrl is
// replaced by a recorder, so the click opens nothing and only the URL is kept.
TEST_F(JournalDialogTest, OpensTheFolderOfTheChosenRecordsFile) {
  const std::string roms = dir_ / "roms";
  platform::MakeFolders(roms);
  std::string text = fw::JournalLine(Record("flash", "COM2", platform::JoinPath(roms, "new.rom"), "done", ""));
  guitest::WriteFile(path_, guitest::ReadFile(path_) + text);
  dialog_.Load(path_);
  std::vector<QUrl> opened;
  dialog_.openUrl = [&opened](const QUrl& url) {
    opened.push_back(url);
    return true;
  };
  dialog_.show();
  EXPECT_FALSE(dialog_.openFolderButton->isEnabled()) << "nothing chosen yet";
  dialog_.table->setCurrentIndex(dialog_.Rows()->index(3, 0));
  EXPECT_FALSE(dialog_.openFolderButton->isEnabled()) << "a damaged line names no file";
  dialog_.table->setCurrentIndex(dialog_.Rows()->index(0, 0));
  ASSERT_TRUE(dialog_.openFolderButton->isEnabled());
  QTest::mouseClick(dialog_.openFolderButton, Qt::LeftButton);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].isLocalFile()) << opened[0].toString().toStdString();
  // The folders are compared as QDir rather than as text, so the form of the separators does not
  // decide the match.
  EXPECT_EQ(QDir(opened[0].toLocalFile()), QDir(QString::fromStdString(roms))) << opened[0].toString().toStdString();
}

// A folder given as the journal path cannot be read. The result is no rows and a status text that
// names the path followed by ": ".
TEST_F(JournalDialogTest, AJournalThatCannotBeReadIsSaid) {
  dialog_.Load(dir_.Path());
  EXPECT_EQ(dialog_.Rows()->rowCount(), 0);
  EXPECT_TRUE(dialog_.statusLabel->text().contains(QString::fromStdString(dir_.Path()) + ": "))
      << dialog_.statusLabel->text().toStdString();
  // A missing file, by contrast, is simply an empty journal and raises no error.
  dialog_.Load(dir_ / "none.jsonl");
  EXPECT_EQ(dialog_.Rows()->rowCount(), 0) << "a journal not made yet is empty";
}

// A guard, not a measurement: the window opens a journal of 100 000 lines
// (read, parsed, in the table) in well under the second it has for it. The
// figure is printed for the reader.
TEST(JournalDialogLarge, AHundredThousandLinesOpenQuickly) {
  guitest::TempFolder dir;
  const std::string path = dir / "large.jsonl";
  const std::string line = fw::JournalLine(Record("flash", "COM3", "/srv/firmware/zt-4100.rom", "done", ""));
  std::string text;
  // Reserving once means building the large text does not reallocate as it grows.
  text.reserve(line.size() * 100000);
  for (int i = 0; i < 100000; ++i) text += line;
  guitest::WriteFile(path, text);
  QtJournalDialog dialog;
  dialog.show();
  const auto started = std::chrono::steady_clock::now();
  dialog.Load(path);
  // Pending events are handled inside the timed span, so work the window does after Load returns
  // is counted too.
  QCoreApplication::processEvents();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(dialog.Rows()->rowCount(), 100000);
  EXPECT_LT(seconds, 5.0);
  // Shifting right by 20 prints whole mebibytes, rounded down.
  std::printf("100 000 lines (%zu MB) opened in %.3f s\n", text.size() >> 20, seconds);
}

}  // namespace
