/*
 * Provides a spin field that lets any text be typed and corrects it only when it is read.
 * ParseWhole accepts an optional sign and decimal digits, saturating instead of overflowing.
 * ValueOfText clamps the result to the bounds, and validate, fixup, valueFromText and Value all go
 * through it, so a commit and a direct read agree. The dialog itself is laid out in fixed pixel
 * positions and holds this field with the range 110 to 921600.
 */
#include "gui/QtBaudRateDialog.h"

#include <QApplication>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

#include "gui/FormLook.h"

namespace {

// Far beyond any int bound, so a saturated number still compares correctly.
constexpr long long kSaturation = 1000000000000LL;

// Optional sign, then decimal digits only. Saturates instead of overflowing:
// twenty typed nines are still "above the upper bound".
bool ParseWhole(const QString& text, long long* out) {
  // Trimming first means surrounding spaces do not make a number fail.
  const QString s = text.trimmed();
  int i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
    negative = s[i] == u'-';
    ++i;
  }
  // An empty text or a lone sign is not a number, so ValueOfText then gives the lower bound.
  if (i == s.size()) return false;
  long long n = 0;
  for (; i < s.size(); ++i) {
    const char16_t c = s[i].unicode();
    if (c < u'0' || c > u'9') return false;
    // Since n never exceeds 10^12, n * 10 + 9 stays far inside long long. With twenty nines n
    // reaches the cap after the thirteenth digit and stays there.
    n = std::min(n * 10 + (c - u'0'), kSaturation);
  }
  *out = negative ? -n : n;
  return true;
}

bool IsTypeable(QChar c) { return (c >= u'0' && c <= u'9') || c == u'+' || c == u'-'; }

}  // namespace

LenientSpinBox::LenientSpinBox(QWidget* parent) : QSpinBox(parent) {
  setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
}

int LenientSpinBox::ValueOfText(const QString& text, int min, int max) {
  long long n = 0;
  // Any text that is not a number reads as min: "abc" gives 110 in the rate field.
  if (!ParseWhole(text, &n)) return min;
  // Clamping: "1000000" gives 921600 and "-5" gives 110. std::clamp needs min <= max.
  return static_cast<int>(std::clamp<long long>(n, min, max));
}

int LenientSpinBox::Value() const { return ValueOfText(text(), minimum(), maximum()); }

QValidator::State LenientSpinBox::validate(QString& input, int&) const {
  // Never Invalid: out-of-range and half-typed texts must stay in the field
  // until it is read, and then they are corrected rather than refused.
  long long n = 0;
  // A number below the minimum stays Intermediate rather than Invalid: "50" on the way to "500"
  // must survive while the user is still typing.
  if (ParseWhole(input, &n) && n >= minimum() && n <= maximum()) return QValidator::Acceptable;
  return QValidator::Intermediate;
}

void LenientSpinBox::fixup(QString& input) const {
  // Called when the text is not Acceptable at commit, and it replaces the text with the clamped
  // value.
  input = textFromValue(ValueOfText(input, minimum(), maximum()));
}

int LenientSpinBox::valueFromText(const QString& text) const {
  return ValueOfText(text, minimum(), maximum());
}

QString LenientSpinBox::textFromValue(int value) const { return QString::number(value); }

void LenientSpinBox::keyPressEvent(QKeyEvent* event) {
  const QString typed = event->text();
  // With Ctrl, Alt or Meta held the key goes to the spin box unchecked, so shortcuts such as paste
  // still work.
  const bool command = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  // Keys with no printable text, such as arrows, Backspace and Enter, pass through. Only printable
  // characters other than digits and signs are refused.
  if (!command && !typed.isEmpty() && typed[0].isPrint() && !IsTypeable(typed[0])) {
    QApplication::beep();
    event->accept();
    return;
  }
  QSpinBox::keyPressEvent(event);
}

QtBaudRateDialog::QtBaudRateDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("KV_RS232_SetBRDlg"));
  setWindowTitle(QStringLiteral("Выбор скорости обмена СОМ-порта"));
  setFont(fw::FormFont(8));
  // The fixed size fits the pixel geometry below, which FormFont's pixel-sized font keeps from
  // overflowing.
  setFixedSize(301, 89);
  setProperty("helpTopic", kHelpTopic);

  okButton = new QPushButton(QStringLiteral("OK"), this);
  okButton->setObjectName(QStringLiteral("okButton"));
  okButton->setGeometry(8, 48, 80, 27);
  // As the default button, OK accepts the dialog when Enter is pressed.
  okButton->setDefault(true);

  cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
  cancelButton->setObjectName(QStringLiteral("cancelButton"));
  cancelButton->setGeometry(108, 48, 80, 27);

  helpButton = new QPushButton(QStringLiteral("Help"), this);
  helpButton->setObjectName(QStringLiteral("helpButton"));
  helpButton->setGeometry(208, 48, 80, 27);
  helpButton->setProperty("helpTopic", kHelpTopic);

  promptLabel = new QLabel(QStringLiteral("Скорость обмена, бод"), this);
  promptLabel->setObjectName(QStringLiteral("promptLabel"));
  promptLabel->setGeometry(8, 16, 153, 13);

  rateField = new LenientSpinBox(this);
  rateField->setObjectName(QStringLiteral("rateField"));
  rateField->setGeometry(192, 12, 97, 21);
  rateField->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  rateField->setRange(kMinRate, kMaxRate);
  rateField->setSingleStep(10);
  rateField->setValue(kMinRate);

  setTabOrder(okButton, cancelButton);
  setTabOrder(cancelButton, helpButton);
  setTabOrder(helpButton, rateField);
  // Focus starts on OK even though the tab order ends on the rate field.
  okButton->setFocus();

  connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(helpButton, &QPushButton::clicked, this, &QtBaudRateDialog::ShowHelp);
}

void QtBaudRateDialog::ShowHelp() {
  // This text restates the field's rules: bounds, step and the fallback to 110. It has to change
  // with kMinRate, kMaxRate, the step and ValueOfText.
  QMessageBox::information(
      this, windowTitle(),
      QStringLiteral("Скорость обмена с устройством по последовательному порту, бит/с.\n"
                     "Допустимы значения от 110 до 921600; стрелки меняют значение на 10. "
                     "Число вне этих границ заменяется ближайшей границей, "
                     "текст, не являющийся числом, читается как 110."));
}
