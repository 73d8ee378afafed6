#pragma once
// TPasswDlg: the access password window. A prompt, a field of up to ten
// letters and digits that shows "$" for every character, OK and Cancel.
#include <QDialog>
#include <QLineEdit>
#include <QString>

class QLabel;
class QPushButton;

// The password field: keeps the real text, shows one "$" per character.
// Anything but letters and digits is refused with a beep, as is an eleventh
// character.
class TMaskEdit : public QLineEdit {
  Q_OBJECT

 public:
  static constexpr int kMaxLength = 10;
  static constexpr char16_t kEchoChar = u'$';

  explicit TMaskEdit(QWidget* parent = nullptr);
};

class TPasswDlg : public QDialog {
  Q_OBJECT

 public:
  explicit TPasswDlg(QWidget* parent = nullptr);

  QLabel* Label1;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;
  TMaskEdit* MaskEdit1;
};
