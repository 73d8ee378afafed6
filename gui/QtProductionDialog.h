#pragma once
// QtProductionDialog: the production line's set-up from the main window —
// the firmware, the stations' ports (as on the command line: "1-8", "1,3,5",
// paths) and the folder for the backups. The caller checks them.
#include <QDialog>
#include <QString>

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

  QLineEdit* firmwareEdit;
  QPushButton* firmwareButton;
  QLineEdit* portsEdit;
  QLineEdit* backupEdit;
  QPushButton* backupButton;
  QPushButton* okButton;
  QPushButton* cancelButton;
};
