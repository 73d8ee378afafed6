#pragma once
// QtProductionDialog: the production line's set-up from the main window —
// the firmware, the stations' ports (as on the command line: "1-8", "1,3,5",
// paths), the kind of adapter the stations' cables end in (chosen with the
// port-type dialog) and the folder for the backups. The caller checks them.
#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

class QtProductionDialog : public QDialog {
  Q_OBJECT

 public:
  explicit QtProductionDialog(QWidget* parent = nullptr);

  void SetLine(const QString& firmware, const QString& ports, const QString& backupDir);
  QString Firmware() const;
  QString Ports() const;
  QString BackupDir() const;
  // 0 RS232, 1 RS422, 2 RS485 with echo, as the port-type dialog lists them.
  void SetPortType(int type);
  int PortType() const { return portType_; }

  QLineEdit* firmwareEdit;
  QPushButton* firmwareButton;
  QLineEdit* portsEdit;
  QLabel* portTypeLabel;
  QPushButton* portTypeButton;
  QLineEdit* backupEdit;
  QPushButton* backupButton;
  QPushButton* okButton;
  QPushButton* cancelButton;

 private:
  void ChoosePortType();
  int portType_ = 2;
};
