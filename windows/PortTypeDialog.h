#pragma once
// TKV_RS232_SetTypeDlg: the port-type dialog. Its entries follow the link's
// PortType codes: 0 RS232, 1 RS422 (no echo), 2 RS485 with the request echoed.
#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;

class TKV_RS232_SetTypeDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kHelpTopic = 10001;

  explicit TKV_RS232_SetTypeDlg(QWidget* parent = nullptr);

  QLabel* Label1;
  QLabel* Label2;
  QComboBox* cbType;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;
  QPushButton* HelpBtn;

 private:
  void HelpBtnClick();
};
