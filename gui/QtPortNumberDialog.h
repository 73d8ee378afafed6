#pragma once
// QtPortNumberDialog: the port-number dialog. A list of "COM<n>" entries that
// the caller fills and preselects; the operator picks one and confirms.
#include <QDialog>
#include <QString>

class QComboBox;
class QLabel;
class QPushButton;

class QtPortNumberDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kHelpTopic = 10001;

  explicit QtPortNumberDialog(QWidget* parent = nullptr);

  // Appends an entry whose text stays exactly `text`; `device` (the Linux
  // device behind the number) is shown as the entry's tooltip and, while the
  // entry is selected, in deviceLabel. Adding never changes the selection.
  // An entry that is not `usable` is shown greyed out and cannot be chosen.
  void AddEntry(const QString& text, const QString& device, bool usable = true);
  // What the open list shows for entry `index`: "COM<n>  —  <device>".
  QString EntryDisplayText(int index) const;

  QPushButton* okButton;
  QPushButton* cancelButton;
  QComboBox* portList;
  QLabel* promptLabel;
  // An addition to the dialog as it is on Windows: a COM number alone means nothing on Linux,
  // so the selected entry's device is spelled out under the prompt.
  QLabel* deviceLabel;

 private:
  void ShowSelectedDevice();
};
