#pragma once
// QtPortTypeDialog: the port-type dialog. Its entries follow the link's
// PortType codes: 0 RS232, 1 RS422 (no echo), 2 RS485 with the request echoed.
#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;

class QtPortTypeDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kHelpTopic = 10001;

  explicit QtPortTypeDialog(QWidget* parent = nullptr);

  QLabel* promptLabel;
  QLabel* protocolLabel;
  QComboBox* typeList;
  QPushButton* okButton;
  QPushButton* cancelButton;
  QPushButton* helpButton;

 private:
  void ShowHelp();
};
