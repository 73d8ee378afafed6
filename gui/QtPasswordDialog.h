#pragma once
// QtPasswordDialog: the access password window. A prompt, a field of up to ten
// letters and digits that shows "$" for every character, OK and Cancel.
#include <QDialog>
#include <QLineEdit>
#include <QString>

class QLabel;
class QPushButton;

// The password field: keeps the real text, shows one "$" per character.
// Anything but letters and digits is refused with a beep, as is an eleventh
// character.
class PasswordField : public QLineEdit {
  Q_OBJECT

 public:
  static constexpr int kMaxLength = 10;
  static constexpr char16_t kEchoChar = u'$';

  explicit PasswordField(QWidget* parent = nullptr);
};

class QtPasswordDialog : public QDialog {
  Q_OBJECT

 public:
  explicit QtPasswordDialog(QWidget* parent = nullptr);

  QLabel* promptLabel;
  QPushButton* okButton;
  QPushButton* cancelButton;
  PasswordField* passwordField;
};
