/*
 * Asks through the installed user interface for the access password before protected commands run.
 * CheckAccess asks only while PasswordUnlocked is false and sets it on success, and
 * AskAccessPassword asks every time.
 */
#include "util/AccessGate.h"

#include "interfaces/UserInterface.h"

namespace fw {

std::atomic<bool> PasswordUnlocked{false};

const char* const kAccessPassword = "QZX";

namespace {

// The gate's own texts (the link's string table holds them too, as 65278 and
// 65279).
const char* const kPasswordPrompt = "Данная команда будет выполняться только после ввода пароля!";
const char* const kWrongPassword = "Неверный пароль!";

}  // namespace

bool AskPassword(const std::string& prompt, const std::string& expected) {
  std::string typed;
  {
    std::unique_ptr<PasswordDialog> dialog = UI().CreatePasswordDialog();
    // An interface that creates no password window counts as a refusal.
    if (!dialog) return false;
    dialog->SetPrompt(prompt);
    // Any answer other than OK leaves typed unset, and the window is destroyed before the
    // comparison.
    if (dialog->ShowModal() == ModalResult::Ok) typed = dialog->Text();
  }
  return typed == expected;
}

bool AskAccessPassword() {
  if (AskPassword(kPasswordPrompt, kAccessPassword)) return true;
  ShowError(kWrongPassword);
  return false;
}

bool CheckAccess() {
  if (PasswordUnlocked) return true;
  if (AskPassword(kPasswordPrompt, kAccessPassword)) {
    // Only this path unlocks the gate; AskAccessPassword never sets the flag.
    PasswordUnlocked = true;
    return true;
  }
  ShowError(kWrongPassword);
  return false;
}

}  // namespace fw
