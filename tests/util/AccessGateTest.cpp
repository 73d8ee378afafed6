/*
 * Tests fw::CheckAccess and fw::AskPassword against a local fake interface whose password dialogs
 * take scripted replies in order. The fixture clears fw::PasswordUnlocked and installs the fake
 * before each test, and undoes both afterwards, so one test's unlock state does not carry into the
 * next. The cases check which typed texts and modal results open the gate. They also check that an
 * open gate asks nothing, that a refusal leaves the next call asking again, and that the console
 * interface refuses.
 */
#include "util/AccessGate.h"

#include <gtest/gtest.h>

#include <vector>

#include "interfaces/UserInterface.h"

namespace {

// Answers every password window with the next scripted reply and records what
// it was shown.
class ScriptedUserInterface : public fw::UserInterface {
 public:
  struct Reply {
    fw::ModalResult result;
    std::string text;
  };

  // The prompt goes straight into the interface's list, and ShowModal returns the scripted result
  // at once. The destructor is counted so tests can check that every dialog created was also
  // destroyed.
  class Dialog : public fw::PasswordDialog {
   public:
    Dialog(ScriptedUserInterface& ui, Reply reply) : ui_(ui), reply_(std::move(reply)) {}
    ~Dialog() override { ++ui_.dialogsDestroyed; }
    void SetPrompt(const std::string& prompt) override { ui_.prompts.push_back(prompt); }
    fw::ModalResult ShowModal() override { return reply_.result; }
    std::string Text() const override { return reply_.text; }

   private:
    ScriptedUserInterface& ui_;
    Reply reply_;
  };

  // Only errors and password dialogs are recorded; the other calls answer No, false or nullptr.
  void ShowError(const std::string& text) override { errors.push_back(text); }
  void ShowInfo(const std::string&) override {}
  fw::ModalResult AskYesNo(const std::string&) override { return fw::ModalResult::No; }
  void ReportUnhandled(const std::string&) override {}
  void ProcessMessages() override {}
  bool OpenFile(const fw::OpenFileRequest&, std::string&) override { return false; }
  std::unique_ptr<fw::ProgressWindow> CreateProgressWindow() override { return nullptr; }
  std::unique_ptr<fw::PortNumberDialog> CreatePortNumberDialog() override { return nullptr; }
  std::unique_ptr<fw::BaudRateDialog> CreateBaudRateDialog() override { return nullptr; }
  // Each dialog takes the first reply and removes it. Once the list is empty, every further dialog
  // answers Cancel with empty text.
  std::unique_ptr<fw::PasswordDialog> CreatePasswordDialog() override {
    ++dialogsCreated;
    Reply reply = replies.empty() ? Reply{fw::ModalResult::Cancel, ""} : replies.front();
    if (!replies.empty()) replies.erase(replies.begin());
    return std::make_unique<Dialog>(*this, reply);
  }

  std::vector<Reply> replies;
  std::vector<std::string> prompts;
  std::vector<std::string> errors;
  int dialogsCreated = 0;
  int dialogsDestroyed = 0;
};

// The prompt CheckAccess is expected to show, and the error it shows on any refusal.
const char kPrompt[] = "Данная команда будет выполняться только после ввода пароля!";
const char kWrong[] = "Неверный пароль!";

class AccessGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fw::PasswordUnlocked = false;
    fw::SetUserInterface(&ui_);
  }
  void TearDown() override {
    fw::SetUserInterface(nullptr);
    fw::PasswordUnlocked = false;
  }

  ScriptedUserInterface ui_;
};

// Pins the password that the cases below type.
TEST_F(AccessGateTest, ThePasswordIsQzx) { EXPECT_STREQ(fw::kAccessPassword, "QZX"); }

struct AnswerCase {
  const char* name;
  fw::ModalResult result;
  const char* typed;
  bool admitted;
};

// Only exactly "QZX", matching case and with no spaces, confirmed with Ok admits. The right text
// closed by Cancel or by the system menu refuses and shows the error.
TEST_F(AccessGateTest, OnlyQzxConfirmedWithOkOpensTheGate) {
  const AnswerCase cases[] = {
      {"right", fw::ModalResult::Ok, "QZX", true},
      {"lower case", fw::ModalResult::Ok, "qzx", false},
      {"mixed case", fw::ModalResult::Ok, "QzX", false},
      {"trailing space", fw::ModalResult::Ok, "QZX ", false},
      {"leading space", fw::ModalResult::Ok, " QZX", false},
      {"longer", fw::ModalResult::Ok, "QZXQ", false},
      {"shorter", fw::ModalResult::Ok, "QZ", false},
      {"empty", fw::ModalResult::Ok, "", false},
      {"right text but Cancel", fw::ModalResult::Cancel, "QZX", false},
      {"closed by the system menu", fw::ModalResult::None, "QZX", false},
  };
  for (const auto& c : cases) {
    fw::PasswordUnlocked = false;
    // Assigning a fresh fake clears its replies, lists and counters between cases. The installed
    // pointer still refers to this same object, so it stays in use.
    ui_ = ScriptedUserInterface();
    ui_.replies = {{c.result, c.typed}};

    EXPECT_EQ(fw::CheckAccess(), c.admitted) << c.name;
    EXPECT_EQ(fw::PasswordUnlocked, c.admitted) << c.name;
    EXPECT_EQ(ui_.prompts, std::vector<std::string>{kPrompt}) << c.name;
    // Equal counts show that CheckAccess destroyed the dialog it created.
    EXPECT_EQ(ui_.dialogsDestroyed, ui_.dialogsCreated) << c.name;
    if (c.admitted) {
      EXPECT_TRUE(ui_.errors.empty()) << c.name;
    } else {
      EXPECT_EQ(ui_.errors, std::vector<std::string>{kWrong}) << c.name;
    }
  }
}

TEST_F(AccessGateTest, UnlockedGateAsksNothing) {
  fw::PasswordUnlocked = true;
  EXPECT_TRUE(fw::CheckAccess());
  EXPECT_TRUE(fw::CheckAccess());
  EXPECT_EQ(ui_.dialogsCreated, 0);
  EXPECT_TRUE(ui_.errors.empty());
}

// Three calls after one right answer create one dialog: the unlock is remembered.
TEST_F(AccessGateTest, ARightPasswordIsAskedOnlyOnce) {
  ui_.replies = {{fw::ModalResult::Ok, "QZX"}};
  EXPECT_TRUE(fw::CheckAccess());
  EXPECT_TRUE(fw::CheckAccess());
  EXPECT_TRUE(fw::CheckAccess());
  EXPECT_EQ(ui_.dialogsCreated, 1);
}

// Cancel, then lower case, then the right text: each refusal, Cancel included, shows the error,
// and each call opens a new dialog.
TEST_F(AccessGateTest, AfterARefusalTheNextCommandAsksAgain) {
  ui_.replies = {{fw::ModalResult::Cancel, ""}, {fw::ModalResult::Ok, "qzx"}, {fw::ModalResult::Ok, "QZX"}};
  EXPECT_FALSE(fw::CheckAccess());
  EXPECT_FALSE(fw::PasswordUnlocked);
  EXPECT_FALSE(fw::CheckAccess());
  EXPECT_TRUE(fw::CheckAccess());
  EXPECT_EQ(ui_.dialogsCreated, 3);
  EXPECT_EQ(ui_.errors, (std::vector<std::string>{kWrong, kWrong}));
}

// AskPassword compares with its second argument, case-sensitively, and shows the prompt it is
// given.
TEST_F(AccessGateTest, AskPasswordShowsItsPromptAndComparesExactly) {
  ui_.replies = {{fw::ModalResult::Ok, "abc"}, {fw::ModalResult::Ok, "abc"}};
  EXPECT_TRUE(fw::AskPassword("Введите:", "abc"));
  EXPECT_FALSE(fw::AskPassword("Ещё раз:", "ABC"));
  EXPECT_EQ(ui_.prompts, (std::vector<std::string>{"Введите:", "Ещё раз:"}));
  // AskPassword alone neither unlocks the gate nor shows an error.
  EXPECT_FALSE(fw::PasswordUnlocked);
  EXPECT_TRUE(ui_.errors.empty());
}

// With nullptr installed, the console interface refuses and writes the error to stderr with an
// "Error: " prefix.
TEST_F(AccessGateTest, TheConsoleInterfaceRefuses) {
  fw::SetUserInterface(nullptr);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(fw::CheckAccess());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("Error: ") + kWrong + "\n");
  EXPECT_FALSE(fw::PasswordUnlocked);
}

}  // namespace
