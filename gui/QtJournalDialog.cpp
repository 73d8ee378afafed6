/*
 * Reads a journal file with fw::ReadJournal into a JournalTableModel and shows it through a
 * JournalFilter proxy, so the table's indexes are proxy indexes and per-row data is asked of
 * filter_, not model_. The search field and the result box each push their value into the proxy
 * and then refresh the status line through ShowCount. Load keeps the path for the reload button
 * and keeps any read error in readProblem_, which ShowCount prints in place of the counts.
 */
#include "gui/QtJournalDialog.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

#include "core/JournalFile.h"
#include "gui/JournalTableModel.h"
#include "platform/Exception.h"

namespace {

// The result filter's choices: the word a record's result must have, or
// "all" and "failed" (any result but done, damaged lines included).
struct ResultChoice {
  const char* label;
  const char* result;
};
// The order here is the box's order, and the first entry's result is "all", which matches
// result_'s default, so the filter and the box agree before any choice is made.
constexpr ResultChoice kResultChoices[] = {
    {"все", "all"},
    {"done", "done"},
    {"failed", "failed"},
    {"cancelled", "cancelled"},
    {"refused", "refused"},
    {"device-error", "device-error"},
    {"file-error", "file-error"},
    {"timeout", "timeout"},
    {"not-started", "not-started"},
    {"повреждённые", "damaged"},
};

// Rows that hold the filter's text in any column, with the chosen result.
class JournalFilter : public QSortFilterProxyModel {
 public:
  explicit JournalFilter(QObject* parent) : QSortFilterProxyModel(parent) {}

  // invalidateFilter makes the proxy run filterAcceptsRow again over every source row, so the
  // change shows at once; SetResult works the same way.
  void SetText(const QString& text) {
    text_ = text;
    invalidateFilter();
  }
  void SetResult(const QString& result) {
    result_ = result;
    invalidateFilter();
  }

 protected:
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
    const QAbstractItemModel* source = sourceModel();
    const QString result = source->data(source->index(row, 0, parent), JournalTableModel::kResultRole).toString();
    // The result test comes first and reads column 0's kResultRole. For "failed" only "done" is
    // turned away, so "timeout" and "damaged" rows stay; for "all" nothing is turned away; for any
    // other word only an exact match stays, e.g. "refused" keeps just refused rows.
    if (result_ == "failed" ? result == "done" : (result_ != "all" && result != result_)) return false;
    if (text_.isEmpty()) return true;
    // The text matches as a case-insensitive substring of any column's display text, and one hit
    // is enough.
    for (int column = 0; column < source->columnCount(parent); ++column) {
      if (source->data(source->index(row, column, parent)).toString().contains(text_, Qt::CaseInsensitive)) {
        return true;
      }
    }
    return false;
  }

 private:
  QString text_;
  QString result_ = "all";
};

}  // namespace

QtJournalDialog::QtJournalDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("JournalDialog");
  setWindowTitle(QStringLiteral("Журнал"));
  setModal(false);
  setWindowModality(Qt::NonModal);
  resize(1100, 420);
  // OpenFolder calls this member, so the opener can be swapped after construction.
  openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };

  model_ = new JournalTableModel(this);
  filter_ = new JournalFilter(this);
  filter_->setSourceModel(model_);

  filterField = new QLineEdit(this);
  filterField->setObjectName("filterField");
  filterField->setPlaceholderText(QStringLiteral("Поиск"));
  filterField->setClearButtonEnabled(true);

  resultBox = new QComboBox(this);
  resultBox->setObjectName("resultBox");
  for (const ResultChoice& choice : kResultChoices) {
    resultBox->addItem(QString::fromUtf8(choice.label), QString::fromUtf8(choice.result));
  }

  reloadButton = new QPushButton(QStringLiteral("Обновить"), this);
  reloadButton->setObjectName("reloadButton");
  reloadButton->setAutoDefault(false);

  table = new QTableView(this);
  table->setObjectName("journalTable");
  table->setModel(filter_);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setWordWrap(false);
  table->verticalHeader()->setVisible(false);
  // Fixed widths: measuring a hundred thousand rows to fit them would take
  // longer than reading them.
  table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table->horizontalHeader()->setStretchLastSection(true);
  // One width per column in the model's column order; the last column also stretches to fill the
  // rest.
  const int widths[JournalTableModel::kColumnCount] = {140, 65, 60, 200, 330, 95, 200};
  for (int column = 0; column < JournalTableModel::kColumnCount; ++column) table->setColumnWidth(column, widths[column]);

  openFolderButton = new QPushButton(QStringLiteral("Открыть папку файла"), this);
  openFolderButton->setObjectName("openFolderButton");
  openFolderButton->setAutoDefault(false);
  openFolderButton->setEnabled(false);

  statusLabel = new QLabel(this);
  statusLabel->setObjectName("statusLabel");
  statusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* filters = new QHBoxLayout;
  filters->addWidget(filterField, 1);
  filters->addWidget(resultBox);
  filters->addWidget(reloadButton);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(statusLabel, 1);
  bottom->addWidget(openFolderButton);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(filters);
  layout->addWidget(table, 1);
  layout->addLayout(bottom);

  // Each filter change refreshes the status line, since the shown count depends on both filters.
  connect(filterField, &QLineEdit::textChanged, this, [this](const QString& text) {
    static_cast<JournalFilter*>(filter_)->SetText(text);
    ShowCount();
  });
  connect(resultBox, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int) {
    // The item's data is passed, not its label, so the entry labelled "все" sets "all".
    static_cast<JournalFilter*>(filter_)->SetResult(resultBox->currentData().toString());
    ShowCount();
  });
  // Reload re-reads path_, the path of the last Load; before any Load it is empty.
  connect(reloadButton, &QPushButton::clicked, this, [this] { Load(path_); });
  connect(table->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& current) {
    // current is a proxy index, so the file path is read from filter_.
    openFolderButton->setEnabled(current.isValid() &&
                                 !filter_->data(current, JournalTableModel::kFilePathRole).toString().isEmpty());
  });
  connect(openFolderButton, &QPushButton::clicked, this, &QtJournalDialog::OpenFolder);
}

// On a failed read entries stays empty, so the table is cleared and the error goes to the status
// line; the button stays off until a row with a file is chosen again.
void QtJournalDialog::Load(const std::string& path) {
  path_ = path;
  readProblem_.clear();
  std::vector<fw::JournalEntry> entries;
  try {
    entries = fw::ReadJournal(path);
  } catch (const fw::Exception& e) {
    readProblem_ = QString::fromStdString(e.Message());
  }
  model_->SetEntries(std::move(entries));
  openFolderButton->setEnabled(false);
  ShowCount();
}

void QtJournalDialog::ShowCount() {
  QString text = QString::fromStdString(path_);
  if (!readProblem_.isEmpty()) {
    text += QStringLiteral(": ") + readProblem_;
  } else {
    // E.g. 35 rows passing the filters out of 1200 read gives "<path> — записей: 35 из 1200".
    text += QStringLiteral(" — записей: %1 из %2").arg(filter_->rowCount()).arg(model_->rowCount());
  }
  statusLabel->setText(text);
}

void QtJournalDialog::OpenFolder() {
  const QModelIndex current = table->currentIndex();
  if (!current.isValid()) return;
  const QString file = filter_->data(current, JournalTableModel::kFilePathRole).toString();
  // Nothing happens without a current row, with an empty file path, or when openUrl is empty.
  if (file.isEmpty() || !openUrl) return;
  // The folder is the file's absolute directory: "/data/out/a.bin" opens "/data/out".
  openUrl(QUrl::fromLocalFile(QFileInfo(file).absolutePath()));
}
