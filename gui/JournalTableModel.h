#pragma once
// JournalTableModel: the job journal's records as table rows, newest first:
// time, step, port, device before → after, file, result, error. A damaged
// line is a row of its own that says so and shows the line.
#include <QAbstractTableModel>
#include <QString>
#include <vector>

#include "core/JournalFile.h"

class JournalTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kTime, kStep, kPort, kDevice, kFile, kResult, kError, kColumnCount };
  enum Role {
    // The record's result word ("done", "device-error", …); "damaged" for a
    // line that is not a record.
    kResultRole = Qt::UserRole + 1,
    // The full path of the record's file as the OS names it; empty: none.
    kFilePathRole,
  };

  explicit JournalTableModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

  // Replaces the rows with entries as read from the file (oldest first).
  void SetEntries(std::vector<fw::JournalEntry> entries);
  const fw::JournalEntry& Entry(int row) const { return entries_[static_cast<std::size_t>(row)]; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  QString Text(const fw::JournalEntry& entry, int column) const;

  std::vector<fw::JournalEntry> entries_;  // newest first
};
