/*
 * Tests the console fallback the program gets when no interface is installed, and the free
 * shortcut functions that forward to whatever interface is installed. The fallback writes each
 * message to standard error under a caption, and it declines every question and dialog while still
 * keeping the values set on its dialogs. Each test installs nullptr first, so no interface left by
 * an earlier test can answer.
 */
#include "interfaces/UserInterface.h"

#include <gtest/gtest.h>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(ConsoleUserInterface, MessagesGoToStandardErrorWithTheirCaption) {
  fw::SetUserInterface(nullptr);
  CaptureStderr();
  fw::ShowError("Порт не открыт");
  fw::ShowInfo("Загрузка окончена");
  fw::UI().ReportUnhandled("сбой");
  // ShowError and ReportUnhandled share the "Error" caption, and each message ends with its own
  // newline, in the order it was called.
  EXPECT_EQ(GetCapturedStderr(), "Error: Порт не открыт\nInformation: Загрузка окончена\nError: сбой\n");
}

TEST(ConsoleUserInterface, NobodyAnswersSoEverythingIsDeclined) {
  fw::SetUserInterface(nullptr);
  CaptureStderr();
  EXPECT_EQ(fw::AskYesNo("Продолжить?"), fw::ModalResult::No);
  // The question's echo is captured and thrown away; only the answer is checked.
  GetCapturedStderr();
  fw::ProcessMessages();

  std::string chosen = "unchanged";
  // A declined OpenFile returns false and leaves the out parameter exactly as the caller set it.
  EXPECT_FALSE(fw::UI().OpenFile(fw::OpenFileRequest{"Файлы прошивок (*.rom)|*.rom", ""}, chosen));
  EXPECT_EQ(chosen, "unchanged");

  auto progress = fw::UI().CreateProgressWindow();
  ASSERT_NE(progress, nullptr);
  progress->Show();
  progress->SetGauge(50);
  EXPECT_FALSE(progress->ProgressCancel());

  auto port = fw::UI().CreatePortNumberDialog();
  ASSERT_NE(port, nullptr);
  port->AddEntry("COM1", "/dev/ttyUSB0");
  port->AddEntry("COM2", "/dev/ttyS1");
  port->SetItemIndex(1);
  // Cancel does not clear the selection: index 1 still gives the second entry's display text,
  // "COM2".
  EXPECT_EQ(port->ShowModal(), fw::ModalResult::Cancel);
  EXPECT_EQ(port->SelectedText(), "COM2");
  // An index outside 0..1, whether negative or past the end, selects nothing and gives an empty
  // text.
  port->SetItemIndex(-1);
  EXPECT_EQ(port->SelectedText(), "");
  port->SetItemIndex(5);
  EXPECT_EQ(port->SelectedText(), "");

  auto rate = fw::UI().CreateBaudRateDialog();
  ASSERT_NE(rate, nullptr);
  rate->SetValue(57600);
  EXPECT_EQ(rate->ShowModal(), fw::ModalResult::Cancel);
  EXPECT_EQ(rate->Value(), 57600);
  rate->SetValue(5);
  // SetValue clamps to the range 110..921600, so 5 reads back as 110 and 2000000 as 921600.
  EXPECT_EQ(rate->Value(), 110);
  rate->SetValue(2000000);
  EXPECT_EQ(rate->Value(), 921600);

  auto password = fw::UI().CreatePasswordDialog();
  ASSERT_NE(password, nullptr);
  EXPECT_EQ(password->ShowModal(), fw::ModalResult::Cancel);
  EXPECT_EQ(password->Text(), "");
}

class CountingUserInterface : public fw::UserInterface {
 public:
  void ShowError(const std::string& text) override { errors += text; }
  void ShowInfo(const std::string& text) override { infos += text; }
  fw::ModalResult AskYesNo(const std::string&) override { return fw::ModalResult::Yes; }
  void ReportUnhandled(const std::string&) override {}
  void ProcessMessages() override { ++pumps; }
  bool OpenFile(const fw::OpenFileRequest&, std::string&) override { return false; }
  std::unique_ptr<fw::ProgressWindow> CreateProgressWindow() override { return nullptr; }
  std::unique_ptr<fw::PortNumberDialog> CreatePortNumberDialog() override { return nullptr; }
  std::unique_ptr<fw::BaudRateDialog> CreateBaudRateDialog() override { return nullptr; }
  std::unique_ptr<fw::PasswordDialog> CreatePasswordDialog() override { return nullptr; }

  std::string errors, infos;
  int pumps = 0;
};

TEST(UserInterface, ShortcutsGoToTheInstalledOneUntilItIsRemoved) {
  CountingUserInterface ui;
  fw::SetUserInterface(&ui);
  fw::ShowError("e");
  fw::ShowInfo("i");
  EXPECT_EQ(fw::AskYesNo("q"), fw::ModalResult::Yes);
  fw::ProcessMessages();
  // UI() hands back the installed object itself, not a copy or wrapper.
  EXPECT_EQ(&fw::UI(), &ui);
  fw::SetUserInterface(nullptr);

  EXPECT_EQ(ui.errors, "e");
  EXPECT_EQ(ui.infos, "i");
  EXPECT_EQ(ui.pumps, 1);
  // Once removed, UI() is the console fallback again, which answers No.
  EXPECT_NE(&fw::UI(), &ui);
  CaptureStderr();
  EXPECT_EQ(fw::AskYesNo("q"), fw::ModalResult::No);
  GetCapturedStderr();
}

}  // namespace
