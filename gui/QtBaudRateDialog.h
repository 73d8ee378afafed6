#pragma once
// QtBaudRateDialog: the baud-rate dialog, and LenientSpinBox, the whole-number
// spin field it holds.
#include <QDialog>
#include <QSpinBox>
#include <QString>

class QLabel;
class QPushButton;

// Whole-number spin field with forgiving typing: the arrows never leave the
// bounds, but any number may be typed and is brought to the nearer bound when
// it is read (focus leaving, Enter, Value()). A text that is not a number
// reads as the lower bound. Keys other than digits and signs are refused with
// a beep; other text can only arrive by pasting.
class LenientSpinBox : public QSpinBox {
  Q_OBJECT

 public:
  explicit LenientSpinBox(QWidget* parent = nullptr);

  // The value the field's text stands for under the rules above, whether or
  // not the text has been committed yet.
  int Value() const;

  // `text` read with the rules above for bounds min..max.
  static int ValueOfText(const QString& text, int min, int max);

 protected:
  QValidator::State validate(QString& input, int& pos) const override;
  void fixup(QString& input) const override;
  int valueFromText(const QString& text) const override;
  QString textFromValue(int value) const override;
  void keyPressEvent(QKeyEvent* event) override;
};

class QtBaudRateDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kHelpTopic = 10305;
  static constexpr int kMinRate = 110;
  static constexpr int kMaxRate = 921600;

  explicit QtBaudRateDialog(QWidget* parent = nullptr);

  QPushButton* okButton;
  QPushButton* cancelButton;
  QPushButton* helpButton;
  QLabel* promptLabel;
  LenientSpinBox* rateField;

 private:
  void ShowHelp();
};
