/*
 * Presents the job journal as a read-only table of seven columns, newest record in row 0.
 * SetEntries reverses the list once, so rowCount, Entry and data index it directly. data checks
 * the index and then, by role, returns display text from Text, the same text as a tooltip for the
 * file and error columns only, or the raw result word or file path. Damaged lines take their own
 * branch in Text and in both custom roles.
 */
#include "gui/JournalTableModel.h"

#include <algorithm>
#include <utility>

namespace {

// "2026-12-13T03:04:05.123+03:00" shown as "2026-12-13 03:04:05": the
// operator's own clock, to the second.
QString TimeText(const std::string& iso) {
  // A string shorter than 19 characters is kept whole, and the 'T' is replaced only when it has an
  // eleventh character, so a truncated or odd time shows as it is.
  QString text = QString::fromStdString(iso.substr(0, 19));
  if (text.size() > 10 && text[10] == 'T') text[10] = ' ';
  return text;
}

QString DeviceText(const fw::JournalEntry& entry) {
  return QString::fromStdString(fw::JournalIdentityText(entry.before) + " → " +
                                fw::JournalIdentityText(entry.after));
}

}  // namespace

void JournalTableModel::SetEntries(std::vector<fw::JournalEntry> entries) {
  beginResetModel();
  entries_ = std::move(entries);
  // Reversed here once, so row 0 is the newest entry and no other method has to flip indices.
  std::reverse(entries_.begin(), entries_.end());
  endResetModel();
}

int JournalTableModel::rowCount(const QModelIndex& parent) const {
  // A flat table: any valid parent, meaning a child index, has no rows.
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

int JournalTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QString JournalTableModel::Text(const fw::JournalEntry& entry, int column) const {
  // A damaged line fills only three columns: the time column gives its line number, the result
  // says it is damaged, and the error column shows the raw line decoded as UTF-8.
  if (entry.damaged) {
    switch (column) {
      case kTime: return QString("строка %1").arg(entry.line);
      case kResult: return QStringLiteral("повреждена");
      case kError: return QString::fromUtf8(entry.raw.data(), static_cast<int>(entry.raw.size()));
      default: return QString();
    }
  }
  switch (column) {
    case kTime: return TimeText(entry.start);
    case kStep: return QString::fromStdString(entry.command);
    case kPort: return QString::fromStdString(entry.station);
    case kDevice: return DeviceText(entry);
    case kFile: return QString::fromStdString(entry.File());
    case kResult: return QString::fromStdString(entry.result);
    case kError: return QString::fromStdString(entry.error);
    default: return QString();
  }
}

QVariant JournalTableModel::data(const QModelIndex& index, int role) const {
  // These bounds come before Entry(), which indexes entries_ without a check.
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount() || index.column() < 0 ||
      index.column() >= kColumnCount) {
    return QVariant();
  }
  const fw::JournalEntry& entry = Entry(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return Text(entry, index.column());
    case Qt::ToolTipRole:
      if (index.column() == kFile || index.column() == kError) return Text(entry, index.column());
      return QVariant();
    case kResultRole:
      // For a damaged line "damaged" is returned whatever its result field holds.
      return entry.damaged ? QStringLiteral("damaged") : QString::fromStdString(entry.result);
    case kFilePathRole:
      // The program's names are UTF-8 on both systems, and so are Qt's file
      // names on Linux.
      return entry.damaged ? QString() : QString::fromStdString(entry.File());
    default:
      return QVariant();
  }
}

QVariant JournalTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
  static const char* const kTitles[kColumnCount] = {"Время", "Шаг", "Порт", "МК до → после", "Файл", "Итог", "Ошибка"};
  // Checked before kTitles is indexed, since a view may ask for any section.
  if (section < 0 || section >= kColumnCount) return QVariant();
  return QString::fromUtf8(kTitles[section]);
}
