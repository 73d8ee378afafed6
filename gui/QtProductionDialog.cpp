#include "gui/QtProductionDialog.h"

#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/FormLook.h"

namespace {

QWidget* WithButton(QWidget* parent, QLineEdit* edit, QPushButton* button) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(edit, 1);
  layout->addWidget(button);
  return row;
}

}  // namespace

QtProductionDialog::QtProductionDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("productionDialog");
  setWindowTitle("Производство");
  setFont(fw::FormFont(8));
  firmwareEdit = new QLineEdit(this);
  firmwareEdit->setObjectName("firmwareEdit");
  firmwareButton = new QPushButton("Обзор...", this);
  firmwareButton->setObjectName("firmwareButton");
  portsEdit = new QLineEdit(this);
  portsEdit->setObjectName("portsEdit");
  portsEdit->setPlaceholderText("1-8, 1,3,5 или /dev/ttyUSB0");
  backupEdit = new QLineEdit(this);
  backupEdit->setObjectName("backupEdit");
  backupButton = new QPushButton("Обзор...", this);
  backupButton->setObjectName("backupButton");
  okButton = new QPushButton("OK", this);
  okButton->setObjectName("okButton");
  okButton->setDefault(true);
  cancelButton = new QPushButton("Отмена", this);
  cancelButton->setObjectName("cancelButton");

  auto* form = new QFormLayout();
  form->addRow("Прошивка:", WithButton(this, firmwareEdit, firmwareButton));
  form->addRow("Порты мест:", portsEdit);
  form->addRow("Папка настроек:", WithButton(this, backupEdit, backupButton));
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(okButton);
  buttons->addWidget(cancelButton);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);
  resize(520, sizeHint().height());

  connect(firmwareButton, &QPushButton::clicked, this, [this] {
    const QString chosen =
        QFileDialog::getOpenFileName(this, "Открыть", firmwareEdit->text(), "Файлы прошивок (*.rom)");
    if (!chosen.isEmpty()) firmwareEdit->setText(chosen);
  });
  connect(backupButton, &QPushButton::clicked, this, [this] {
    const QString chosen = QFileDialog::getExistingDirectory(this, "Папка настроек", backupEdit->text());
    if (!chosen.isEmpty()) backupEdit->setText(chosen);
  });
  connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void QtProductionDialog::SetLine(const QString& firmware, const QString& ports, const QString& backupDir) {
  firmwareEdit->setText(firmware);
  portsEdit->setText(ports);
  backupEdit->setText(backupDir);
}

QString QtProductionDialog::Firmware() const { return firmwareEdit->text(); }
QString QtProductionDialog::Ports() const { return portsEdit->text(); }
QString QtProductionDialog::BackupDir() const { return backupEdit->text(); }
