/*
 * Builds the fixed-size port-type window: a prompt, a list of three adapter types, and OK, Cancel
 * and Help buttons, the last of which opens a message box describing each type. The caller reads
 * typeList's current index after exec, and that index is the type code.
 */
#include "gui/QtPortTypeDialog.h"

#include <QComboBox>
#include <QFont>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "gui/FormLook.h"

QtPortTypeDialog::QtPortTypeDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("KV_RS232_SetTypeDlg"));
  setWindowTitle(QStringLiteral("Выбор типа порта"));
  setFont(fw::FormFont(8));
  setFixedSize(415, 111);
  // The help topic is stored under the property name "helpTopic", on the window here and on the
  // Help button below.
  setProperty("helpTopic", kHelpTopic);

  promptLabel = new QLabel(QStringLiteral("Выберите тип последовательного порта"), this);
  promptLabel->setObjectName(QStringLiteral("promptLabel"));
  // Wider than drawn for the classic dialog face: in the sans face that stands
  // in for it the prompt would otherwise wrap onto a hidden line.
  promptLabel->setGeometry(8, 8, 250, 13);
  promptLabel->setWordWrap(true);

  protocolLabel = new QLabel(QStringLiteral("Физический протокол:"), this);
  protocolLabel->setObjectName(QStringLiteral("protocolLabel"));
  protocolLabel->setGeometry(8, 40, 135, 13);  // 6 px wider, for the same reason

  typeList = new QComboBox(this);
  typeList->setObjectName(QStringLiteral("typeList"));
  typeList->setGeometry(145, 36, 256, 21);
  typeList->setEditable(false);
  // Entry order is the type code, so indexes 0, 1 and 2 must stay in this order;
  // QtProductionDialog maps codes to captions by index.
  typeList->addItem(QStringLiteral("RS232"));
  typeList->addItem(QStringLiteral("RS422 (RS485 без эха запроса)"));
  typeList->addItem(QStringLiteral("RS485 с эхом запроса"));
  typeList->setCurrentIndex(0);

  okButton = new QPushButton(QStringLiteral("OK"), this);
  okButton->setObjectName(QStringLiteral("okButton"));
  okButton->setGeometry(136, 72, 80, 27);
  okButton->setDefault(true);

  cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
  cancelButton->setObjectName(QStringLiteral("cancelButton"));
  cancelButton->setGeometry(228, 72, 80, 27);

  helpButton = new QPushButton(QStringLiteral("Help"), this);
  helpButton->setObjectName(QStringLiteral("helpButton"));
  helpButton->setGeometry(320, 72, 80, 27);
  helpButton->setProperty("helpTopic", kHelpTopic);

  setTabOrder(okButton, cancelButton);
  setTabOrder(cancelButton, helpButton);
  setTabOrder(helpButton, typeList);
  // Focus starts on OK so Enter confirms the preselected type at once; Tab then goes to Cancel,
  // Help and the list.
  okButton->setFocus();

  connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(helpButton, &QPushButton::clicked, this, &QtPortTypeDialog::ShowHelp);
}

// Explains the three types in an information box titled as the dialog; the selection is left as it
// was.
void QtPortTypeDialog::ShowHelp() {
  QMessageBox::information(
      this, windowTitle(),
      QStringLiteral("RS232 — обычный последовательный порт.\n"
                     "RS422 (RS485 без эха запроса) — адаптер, который не возвращает "
                     "отправленные байты.\n"
                     "RS485 с эхом запроса — полудуплексная линия: каждый отправленный "
                     "байт возвращается эхом, и программа его отбрасывает."));
}
