#include "gui/QtPasswordDialog.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QProxyStyle>
#include <QPushButton>
#include <QValidator>

#include "gui/FormLook.h"

namespace {

// Password echo draws the style's mask character; this field's is "$".
class DollarEchoStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return PasswordField::kEchoChar;
    if (hint == SH_LineEdit_PasswordMaskDelay) return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

// Letters and digits only. Any script's letters pass, as in the Windows
// field's letters-and-digits mask; the password itself is plain Latin.
class AlphaNumericValidator : public QValidator {
 public:
  using QValidator::QValidator;

  State validate(QString& input, int&) const override {
    for (const QChar c : input) {
      if (!c.isLetter() && !c.isDigit()) return Invalid;
    }
    return Acceptable;
  }
};

}  // namespace

PasswordField::PasswordField(QWidget* parent) : QLineEdit(parent) {
  // The proxy wraps its own instance of the application's style, so the field
  // looks like every other one.
  auto* echo = new DollarEchoStyle(QApplication::style()->name());
  echo->setParent(this);
  setStyle(echo);
  setEchoMode(QLineEdit::Password);
  setMaxLength(kMaxLength);
  setValidator(new AlphaNumericValidator(this));
  connect(this, &QLineEdit::inputRejected, this, [] { QApplication::beep(); });
}

QtPasswordDialog::QtPasswordDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("PasswDlg"));
  setWindowTitle(QStringLiteral("Контроль доступа"));
  setFont(fw::FormFont(8, true));
  setFixedSize(233, 139);

  // The window's font is bold, but every control carries its own font of
  // normal weight (set explicitly, or it would inherit the bold).
  const QFont normal = fw::FormFont(8);

  promptLabel = new QLabel(
      QStringLiteral("Указанные изменения могут быть произведены только после верного ввода пароля:"),
      this);
  promptLabel->setObjectName(QStringLiteral("promptLabel"));
  promptLabel->setGeometry(8, 9, 217, 39);
  promptLabel->setFont(normal);
  promptLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  promptLabel->setWordWrap(true);

  okButton = new QPushButton(QStringLiteral("OK"), this);
  okButton->setObjectName(QStringLiteral("okButton"));
  okButton->setGeometry(18, 99, 77, 27);
  okButton->setFont(normal);
  okButton->setDefault(true);

  cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
  cancelButton->setObjectName(QStringLiteral("cancelButton"));
  cancelButton->setGeometry(130, 99, 77, 27);
  cancelButton->setFont(normal);

  passwordField = new PasswordField(this);
  passwordField->setObjectName(QStringLiteral("passwordField"));
  passwordField->setGeometry(53, 64, 128, 21);
  passwordField->setFont(normal);

  setTabOrder(passwordField, okButton);
  setTabOrder(okButton, cancelButton);
  passwordField->setFocus();

  connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}
