#include "windows/PortNumberDialog.h"

#include <QComboBox>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QAbstractItemView>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyledItemDelegate>

#include "windows/FormLook.h"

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

TKV_RS232_SetNumDlg::TKV_RS232_SetNumDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("KV_RS232_SetNumDlg"));
  setWindowTitle(QStringLiteral("Выбор номера порта"));
  setFont(fw::FormFont(8));
  setFixedSize(337, 85);
  setProperty("helpTopic", kHelpTopic);

  Label1 = new QLabel(QStringLiteral("Выберите последовательный порт"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  // 13 px wider than drawn for the classic dialog face: in the sans face that
  // stands in for it the prompt would otherwise wrap onto a hidden line.
  Label1->setGeometry(8, 8, 214, 13);
  Label1->setWordWrap(true);

  PCB = new QComboBox(this);
  PCB->setObjectName(QStringLiteral("PCB"));
  PCB->setGeometry(224, 8, 105, 21);
  PCB->setEditable(false);
  PCB->setItemDelegate(new DeviceEntryDelegate(PCB));

  DeviceLabel = new QLabel(this);
  DeviceLabel->setObjectName(QStringLiteral("DeviceLabel"));
  DeviceLabel->setGeometry(8, 30, 321, 13);

  OKBtn = new QPushButton(QStringLiteral("OK"), this);
  OKBtn->setObjectName(QStringLiteral("OKBtn"));
  OKBtn->setGeometry(152, 48, 80, 27);
  OKBtn->setDefault(true);

  CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
  CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
  CancelBtn->setGeometry(244, 48, 80, 27);

  setTabOrder(PCB, OKBtn);
  setTabOrder(OKBtn, CancelBtn);
  PCB->setFocus();

  connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  connect(PCB, &QComboBox::currentIndexChanged, this, &TKV_RS232_SetNumDlg::ShowSelectedDevice);
}

void TKV_RS232_SetNumDlg::AddEntry(const QString& text, const QString& device, bool usable) {
  // QComboBox selects the first entry put into an empty list; the caller
  // alone decides what is selected, and "nothing" is a valid answer.
  const int kept = PCB->currentIndex();
  PCB->addItem(text);
  const int added = PCB->count() - 1;
  PCB->setItemData(added, device, kDeviceRole);
  if (!device.isEmpty()) PCB->setItemData(added, device, Qt::ToolTipRole);
  if (!usable) {
    if (auto* model = qobject_cast<QStandardItemModel*>(PCB->model())) {
      if (QStandardItem* item = model->item(added)) item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
    }
  }
  PCB->setCurrentIndex(kept);
  // The open list may be wider than the closed box, so long device paths
  // show whole.
  const QFontMetrics metrics(PCB->view()->font());
  const int wanted =
      metrics.horizontalAdvance(DeviceEntryDelegate::DisplayText(PCB->model()->index(added, 0))) + 24;
  if (wanted > PCB->view()->minimumWidth()) PCB->view()->setMinimumWidth(wanted);
}

QString TKV_RS232_SetNumDlg::EntryDisplayText(int index) const {
  if (index < 0 || index >= PCB->count()) return QString();
  return DeviceEntryDelegate::DisplayText(PCB->model()->index(index, 0));
}

void TKV_RS232_SetNumDlg::ShowSelectedDevice() {
  const int index = PCB->currentIndex();
  const QString device = index < 0 ? QString() : PCB->itemData(index, kDeviceRole).toString();
  if (device.isEmpty()) {
    DeviceLabel->clear();
    DeviceLabel->setToolTip(QString());
    return;
  }
  // A long by-id path would run past the dialog's edge; keep both ends
  // readable and put the whole path in the tooltip.
  const QString full = QStringLiteral("Устройство: ") + device;
  DeviceLabel->setText(QFontMetrics(DeviceLabel->font())
                           .elidedText(full, Qt::ElideMiddle, DeviceLabel->width()));
  DeviceLabel->setToolTip(device);
}
