#include "gui/QtPortNumberDialog.h"

#include <QComboBox>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QAbstractItemView>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyledItemDelegate>

#include "gui/FormLook.h"

namespace {

constexpr int kDeviceRole = Qt::UserRole + 1;

// A COM number alone says nothing on Linux: the open list shows each entry
// with the device it stands for, while the entry's own text (what the caller
// reads back) stays "COM<n>".
class DeviceEntryDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  static QString DisplayText(const QModelIndex& index) {
    const QString device = index.data(kDeviceRole).toString();
    const QString text = index.data(Qt::DisplayRole).toString();
    return device.isEmpty() ? text : text + QStringLiteral("  —  ") + device;
  }

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    option->text = DisplayText(index);
  }
};

}  // namespace

QtPortNumberDialog::QtPortNumberDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("KV_RS232_SetNumDlg"));
  setWindowTitle(QStringLiteral("Выбор номера порта"));
  setFont(fw::FormFont(8));
  setFixedSize(337, 85);
  setProperty("helpTopic", kHelpTopic);

  promptLabel = new QLabel(QStringLiteral("Выберите последовательный порт"), this);
  promptLabel->setObjectName(QStringLiteral("promptLabel"));
  // 13 px wider than drawn for the classic dialog face: in the sans face that
  // stands in for it the prompt would otherwise wrap onto a hidden line.
  promptLabel->setGeometry(8, 8, 214, 13);
  promptLabel->setWordWrap(true);

  portList = new QComboBox(this);
  portList->setObjectName(QStringLiteral("portList"));
  portList->setGeometry(224, 8, 105, 21);
  portList->setEditable(false);
  portList->setItemDelegate(new DeviceEntryDelegate(portList));

  deviceLabel = new QLabel(this);
  deviceLabel->setObjectName(QStringLiteral("deviceLabel"));
  deviceLabel->setGeometry(8, 30, 321, 13);

  okButton = new QPushButton(QStringLiteral("OK"), this);
  okButton->setObjectName(QStringLiteral("okButton"));
  okButton->setGeometry(152, 48, 80, 27);
  okButton->setDefault(true);

  cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
  cancelButton->setObjectName(QStringLiteral("cancelButton"));
  cancelButton->setGeometry(244, 48, 80, 27);

  setTabOrder(portList, okButton);
  setTabOrder(okButton, cancelButton);
  portList->setFocus();

  connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(portList, &QComboBox::currentIndexChanged, this, &QtPortNumberDialog::ShowSelectedDevice);
}

void QtPortNumberDialog::AddEntry(const QString& text, const QString& device, bool usable) {
  // QComboBox selects the first entry put into an empty list; the caller
  // alone decides what is selected, and "nothing" is a valid answer.
  const int kept = portList->currentIndex();
  portList->addItem(text);
  const int added = portList->count() - 1;
  portList->setItemData(added, device, kDeviceRole);
  if (!device.isEmpty()) portList->setItemData(added, device, Qt::ToolTipRole);
  if (!usable) {
    if (auto* model = qobject_cast<QStandardItemModel*>(portList->model())) {
      if (QStandardItem* item = model->item(added)) item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
    }
  }
  portList->setCurrentIndex(kept);
  // The open list may be wider than the closed box, so long device paths
  // show whole.
  const QFontMetrics metrics(portList->view()->font());
  const int wanted =
      metrics.horizontalAdvance(DeviceEntryDelegate::DisplayText(portList->model()->index(added, 0))) + 24;
  if (wanted > portList->view()->minimumWidth()) portList->view()->setMinimumWidth(wanted);
}

QString QtPortNumberDialog::EntryDisplayText(int index) const {
  if (index < 0 || index >= portList->count()) return QString();
  return DeviceEntryDelegate::DisplayText(portList->model()->index(index, 0));
}

void QtPortNumberDialog::ShowSelectedDevice() {
  const int index = portList->currentIndex();
  const QString device = index < 0 ? QString() : portList->itemData(index, kDeviceRole).toString();
  if (device.isEmpty()) {
    deviceLabel->clear();
    deviceLabel->setToolTip(QString());
    return;
  }
  // A long by-id path would run past the dialog's edge; keep both ends
  // readable and put the whole path in the tooltip.
  const QString full = QStringLiteral("Устройство: ") + device;
  deviceLabel->setText(QFontMetrics(deviceLabel->font())
                           .elidedText(full, Qt::ElideMiddle, deviceLabel->width()));
  deviceLabel->setToolTip(device);
}
