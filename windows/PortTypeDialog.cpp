/*
 * Builds the fixed-size port-type dialog: a prompt, a protocol combo box, and OK, Cancel and Help
 * buttons. OK and Cancel only end the dialog through accept and reject, so the choice is whatever
 * cbType holds at that moment. Help opens a message box and leaves the dialog open.
 */
#include "windows/PortTypeDialog.h"

#include <QComboBox>
#include <QFont>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "windows/FormLook.h"

TKV_RS232_SetTypeDlg::TKV_RS232_SetTypeDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("KV_RS232_SetTypeDlg"));
  setWindowTitle(QStringLiteral("Выбор типа порта"));
  setFont(fw::FormFont(8));
  setFixedSize(415, 111);
  setProperty("helpTopic", kHelpTopic);

  Label1 = new QLabel(QStringLiteral("Выберите тип последовательного порта"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  // Wider than drawn for the classic dialog face: in the sans face that stands
  // in for it the prompt would otherwise wrap onto a hidden line.
  Label1->setGeometry(8, 8, 250, 13);
  Label1->setWordWrap(true);

  Label2 = new QLabel(QStringLiteral("Физический протокол:"), this);
  Label2->setObjectName(QStringLiteral("Label2"));
  Label2->setGeometry(8, 40, 135, 13);  // 6 px wider, for the same reason

  cbType = new QComboBox(this);
  cbType->setObjectName(QStringLiteral("cbType"));
  cbType->setGeometry(145, 36, 256, 21);
  cbType->setEditable(false);
  // Each entry's position is its port-type code, so inserting or reordering entries changes what
  // every index means.
  cbType->addItem(QStringLiteral("RS232"));
  cbType->addItem(QStringLiteral("RS422 (RS485 без эха запроса)"));
  cbType->addItem(QStringLiteral("RS485 с эхом запроса"));
  // RS232 is already current after the first addItem; setting it here keeps that default even if
  // entries are added above it.
  cbType->setCurrentIndex(0);

  OKBtn = new QPushButton(QStringLiteral("OK"), this);
  OKBtn->setObjectName(QStringLiteral("OKBtn"));
  OKBtn->setGeometry(136, 72, 80, 27);
  OKBtn->setDefault(true);

  CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
  CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
  CancelBtn->setGeometry(228, 72, 80, 27);

  HelpBtn = new QPushButton(QStringLiteral("Help"), this);
  HelpBtn->setObjectName(QStringLiteral("HelpBtn"));
  HelpBtn->setGeometry(320, 72, 80, 27);
  // The button carries the same help topic as the dialog, so a lookup from either one finds the
  // same topic.
  HelpBtn->setProperty("helpTopic", kHelpTopic);

  // Tab order runs OK, Cancel, Help, then cbType, and focus starts on OK, so Enter accepts RS232
  // at once.
  setTabOrder(OKBtn, CancelBtn);
  setTabOrder(CancelBtn, HelpBtn);
  setTabOrder(HelpBtn, cbType);
  OKBtn->setFocus();

  connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  connect(HelpBtn, &QPushButton::clicked, this, &TKV_RS232_SetTypeDlg::HelpBtnClick);
}

// The text is fixed and does not use kHelpTopic; the box is modal over this dialog and uses its
// title.
void TKV_RS232_SetTypeDlg::HelpBtnClick() {
  QMessageBox::information(
      this, windowTitle(),
      QStringLiteral("RS232 — обычный последовательный порт.\n"
                     "RS422 (RS485 без эха запроса) — адаптер, который не возвращает "
                     "отправленные байты.\n"
                     "RS485 с эхом запроса — полудуплексная линия: каждый отправленный "
                     "байт возвращается эхом, и программа его отбрасывает."));
}
