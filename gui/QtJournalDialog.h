#pragma once
// QtJournalDialog: the window «Журнал», the job journal as a table, newest
// first, with a text filter, a result filter and a button that opens the
// folder of the chosen record's file. Not modal: the window's steps go on
// while it is open, and records the command-line tool appended to the same
// file are read with the window's own.
#include <QDialog>
#include <QString>
#include <QUrl>
#include <functional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;
class JournalTableModel;

class QtJournalDialog : public QDialog {
  Q_OBJECT

 public:
  explicit QtJournalDialog(QWidget* parent = nullptr);

  // Reads the journal at path once and shows it; a file that cannot be read
  // is said in the dialog, above an empty table.
  void Load(const std::string& path);

  // Rows shown after the filters, and the model behind them.
  QSortFilterProxyModel* Rows() const { return filter_; }
  JournalTableModel* Records() const { return model_; }

  // How a folder is opened; the desktop's file manager by default.
  std::function<bool(const QUrl&)> openUrl;

  QLineEdit* filterField;
  QComboBox* resultBox;
  QTableView* table;
  QPushButton* openFolderButton;
  QPushButton* reloadButton;
  QLabel* statusLabel;

 public slots:
  void OpenFolder();

 private:
  void ShowCount();

  JournalTableModel* model_;
  QSortFilterProxyModel* filter_;
  std::string path_;
  QString readProblem_;
};
