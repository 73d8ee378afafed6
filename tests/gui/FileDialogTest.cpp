// The file the operator picks reaches the steps as the program names every
// path: UTF-8, with the system's own separators, so a Cyrillic folder on
// Windows is not turned into question marks on its way.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <string>

#include "gui/QtUserInterface.h"
#include "platform/FileSystem.h"
#include "tests/gui/GuiTestSupport.h"

namespace {

TEST(OpenFileDialog, ThePickedFileComesBackAsAPathTheProgramCanOpen) {
  guitest::TempFolder folder("fw-Папка прошивок-");
  ASSERT_FALSE(folder.Path().empty());
  const std::string name = "Прошивка 1.rom";
  const std::string path = folder / name;
  guitest::WriteFile(path, "image");
  const QString before = QDir::currentPath();

  fw::QtUserInterface ui;
  auto watch = guitest::WhenModal<QFileDialog>([&name](QFileDialog* dialog) {
    dialog->selectFile(QString::fromStdString(name));
    static_cast<QDialog*>(dialog)->accept();  // QFileDialog checks the name as Open does
  });
  std::string chosen;
  const bool picked = ui.OpenFile({"Файлы прошивок (*.rom)|*.rom", folder.Path()}, chosen);
  QDir::setCurrent(before);

  ASSERT_TRUE(watch->ran);
  ASSERT_TRUE(picked);
  EXPECT_EQ(chosen, path);
  EXPECT_EQ(platform::KindOf(chosen), platform::PathKind::kFile);
  EXPECT_EQ(guitest::ReadFile(chosen), "image");
}

}  // namespace
