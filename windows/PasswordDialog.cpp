#include "windows/PasswordDialog.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QProxyStyle>
#include <QPushButton>
#include <QValidator>

#include "windows/FormLook.h"

namespace {

// Password echo draws the style's mask character; this field's is "$".
class DollarEchoStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return TMaskEdit::kEchoChar;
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

TMaskEdit::TMaskEdit(QWidget* parent) : QLineEdit(parent) {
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

TPasswDlg::TPasswDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("PasswDlg"));
  setWindowTitle(QStringLiteral("Контроль доступа"));
  setFont(fw::FormFont(8, true));
  setFixedSize(233, 139);

  // The window's font is bold, but every control carries its own font of
  // normal weight (set explicitly, or it would inherit the bold).
  const QFont normal = fw::FormFont(8);

  Label1 = new QLabel(
      QStringLiteral("Указанные изменения могут быть произведены только после верного ввода пароля:"),
      this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setGeometry(8, 9, 217, 39);
  Label1->setFont(normal);
  Label1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  Label1->setWordWrap(true);

  OKBtn = new QPushButton(QStringLiteral("OK"), this);
  OKBtn->setObjectName(QStringLiteral("OKBtn"));
  OKBtn->setGeometry(18, 99, 77, 27);
  OKBtn->setFont(normal);
  OKBtn->setDefault(true);

  CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
  CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
  CancelBtn->setGeometry(130, 99, 77, 27);
  CancelBtn->setFont(normal);

  MaskEdit1 = new TMaskEdit(this);
  MaskEdit1->setObjectName(QStringLiteral("MaskEdit1"));
  MaskEdit1->setGeometry(53, 64, 128, 21);
  MaskEdit1->setFont(normal);

  setTabOrder(MaskEdit1, OKBtn);
  setTabOrder(OKBtn, CancelBtn);
  MaskEdit1->setFocus();

  connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}
