#pragma once
// The access password gate in front of commands that change how the link
// reaches the device (port number, line rate). Once the password has been
// given, or the program has unlocked the gate at start-up, it never asks again
// in this run.
#include <atomic>
#include <string>

namespace fw {

// Process-wide; false at start, never reset once true. Atomic: cores started
// on several threads at once each set it.
extern std::atomic<bool> PasswordUnlocked;

// The access password ("QZX"), compared exactly.
extern const char* const kAccessPassword;

// Shows the password window with `prompt`; true when the text confirmed with
// OK equals `expected` exactly (case-sensitive, nothing trimmed).
bool AskPassword(const std::string& prompt, const std::string& expected);

// Asks for the password whatever the gate's state, for what a line operator
// must not reach even in an unlocked window (the production line's set-up);
// a wrong password or Cancel shows "Неверный пароль!" and returns false.
bool AskAccessPassword();

// True when the command may run. Asks when locked; a wrong password or Cancel
// shows "Неверный пароль!" and returns false.
bool CheckAccess();

}  // namespace fw
