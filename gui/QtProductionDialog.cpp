/*
 * Builds the production set-up form and hands its values to the caller as raw text plus a
 * port-type code. The type is not edited in place: ChoosePortType opens a QtPortTypeDialog preset
 * to the current code and, on OK, SetPortType stores the new code and shows the caption that
 * dialog lists for it. The browse buttons fill the firmware and folder fields from file dialogs.
 */
#include "gui/QtProductionDialog.h"

#include <QFileDialog>
#include <QFormLayout>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/FormLook.h"
#include "gui/QtPortTypeDialog.h"

namespace {

// Puts a field and its button in one borderless row so the pair takes a single form cell, with the
// field taking all spare width.
QWidget* WithButton(QWidget* parent, QWidget* field, QPushButton* button) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(field, 1);
  layout->addWidget(button);
  return row;
}

// The port-type dialog's own captions, so the set-up names a type as the
// dialog that chose it does.
QString PortTypeCaption(int type) {
  // A throwaway dialog is built only to read its list text, so a caption always matches what that
  // dialog shows for the same code.
  QtPortTypeDialog dialog;
  return dialog.typeList->itemText(type);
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
  portTypeLabel = new QLabel(this);
  portTypeLabel->setObjectName("portTypeLabel");
  portTypeButton = new QPushButton("Выбрать...", this);
  portTypeButton->setObjectName("portTypeButton");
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
  form->addRow("Тип порта:", WithButton(this, portTypeLabel, portTypeButton));
  form->addRow("Папка настроек:", WithButton(this, backupEdit, backupButton));
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(okButton);
  buttons->addWidget(cancelButton);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);
  // Fills the type label with the default code 2 before the first size hint is taken.
  SetPortType(portType_);
  // The width is fixed at 520; the height is what the finished layout asks for.
  resize(520, sizeHint().height());

  connect(firmwareButton, &QPushButton::clicked, this, [this] {
    // The file dialog opens at the current field text; a cancelled dialog returns an empty string,
    // which leaves the field as it was.
    const QString chosen =
        QFileDialog::getOpenFileName(this, "Открыть", firmwareEdit->text(), "Файлы прошивок (*.rom)");
    if (!chosen.isEmpty()) firmwareEdit->setText(chosen);
  });
  connect(backupButton, &QPushButton::clicked, this, [this] {
    const QString chosen = QFileDialog::getExistingDirectory(this, "Папка настроек", backupEdit->text());
    if (!chosen.isEmpty()) backupEdit->setText(chosen);
  });
  connect(portTypeButton, &QPushButton::clicked, this, &QtProductionDialog::ChoosePortType);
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

void QtProductionDialog::SetPortType(int type) {
  // Codes outside 0..2 fall back to 2: SetPortType(5) and SetPortType(-1) both store 2.
  portType_ = type >= 0 && type <= 2 ? type : 2;
  portTypeLabel->setText(PortTypeCaption(portType_));
}

void QtProductionDialog::ChoosePortType() {
  QtPortTypeDialog dialog(this);
  // Cancel leaves portType_ and the label unchanged.
  dialog.typeList->setCurrentIndex(portType_);
  if (dialog.exec() == QDialog::Accepted) SetPortType(dialog.typeList->currentIndex());
}
