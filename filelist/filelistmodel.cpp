/*
 * Holds a flat list of byte-string entries and presents it to Qt views, along with a selection
 * model that tracks the selected rows and the current one. Changes to entries_ sit between the
 * begin and end calls of QAbstractListModel, through which views and the selection model follow
 * along. Methods that add, remove or replace entries finish with EnsureCurrent, so that a list
 * with entries has a current item. Moving the current item and changing the selection are separate
 * operations, joined in SelectOnly.
 */
#include "filelist/filelistmodel.h"

#include <algorithm>
#include <utility>

#include "engine/errors.h"

namespace quillet {

// A negative limit counts as 0, so the room computed in AddStrings never drops below zero. The
// selection model is a child of this object and is deleted with it.
FileListModel::FileListModel(QObject* parent, int maxEntries)
    : QAbstractListModel(parent),
      selection_(new QItemSelectionModel(this, this)),
      maxEntries_(std::max(maxEntries, 0)) {}

FileListModel::~FileListModel() = default;

bool FileListModel::IsPlaceholderState() const {
  return !entries_.isEmpty() && entries_.first() == QByteArrayView(kPlaceholder);
}

void FileListModel::Add(const QByteArray& entry) {
  // Thrown before beginInsertRows, so a full list stays as it was and no insertion is left open.
  if (Count() >= maxEntries_) throw QuilletError(kUnableToInsert);
  const int row = Count();
  beginInsertRows(QModelIndex(), row, row);
  entries_.append(entry);
  endInsertRows();
  EnsureCurrent();
}

void FileListModel::AddStrings(const QList<QByteArray>& names) {
  const qsizetype room = maxEntries_ - Count();
  // With a limit of 5 and 3 entries, 4 names find room for 2: rows 3 and 4 are inserted, then the
  // throw below reports the rest.
  const qsizetype fitting = std::min(names.size(), room);
  if (fitting > 0) {
    const int first = Count();
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(fitting) - 1);
    entries_.append(names.mid(0, fitting));
    endInsertRows();
    EnsureCurrent();
  }
  if (fitting < names.size()) throw QuilletError(kUnableToInsert);
}

void FileListModel::Clear() {
  // The reset makes the selection model drop its selection and current item, so ItemIndex gives -1
  // afterwards.
  beginResetModel();
  entries_.clear();
  endResetModel();
}

void FileListModel::DeleteSelected() {
  const QList<int> rows = SelectedRows();
  // From the last selected entry to the first, one removal per run of
  // adjacent rows.
  qsizetype i = rows.size();
  // Going from the end keeps the smaller row numbers valid: for rows 1, 2 and 5, row 5 goes first,
  // then 1 to 2 as one run.
  while (i > 0) {
    const int last = rows[i - 1];
    int first = last;
    --i;
    while (i > 0 && rows[i - 1] == first - 1) {
      first = rows[i - 1];
      --i;
    }
    beginRemoveRows(QModelIndex(), first, last);
    entries_.remove(first, last - first + 1);
    endRemoveRows();
  }
  EnsureCurrent();
}

void FileListModel::SetEntries(QList<QByteArray> entries) {
  // Checked before the reset, so a list that is too long leaves the old entries and selection in
  // place.
  if (entries.size() > maxEntries_) throw QuilletError(kUnableToInsert);
  beginResetModel();
  entries_ = std::move(entries);
  endResetModel();
  EnsureCurrent();
}

int FileListModel::ItemIndex() const {
  const QModelIndex current = selection_->currentIndex();
  if (current.isValid()) return current.row();
  // A list with entries always has a focus mark; without one it is on 0.
  return entries_.isEmpty() ? -1 : 0;
}

void FileListModel::SetItemIndex(int index) {
  if (index < 0 || index >= Count()) return;
  const QModelIndex current = selection_->currentIndex();
  if (current.isValid() && current.row() == index) return;
  selection_->setCurrentIndex(this->index(index), QItemSelectionModel::NoUpdate);
}

void FileListModel::EnsureCurrent() {
  if (!entries_.isEmpty() && !selection_->currentIndex().isValid())
    selection_->setCurrentIndex(index(0), QItemSelectionModel::NoUpdate);
}

bool FileListModel::IsSelected(int index) const {
  return index >= 0 && index < Count() && selection_->isRowSelected(index, QModelIndex());
}

void FileListModel::SetSelected(int index, bool selected) {
  if (index < 0 || index >= Count()) return;
  selection_->select(this->index(index),
                     selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect);
}

QList<int> FileListModel::SelectedRows() const {
  QList<int> rows;
  for (const QModelIndex& index : selection_->selectedIndexes()) rows.append(index.row());
  std::sort(rows.begin(), rows.end());
  // DeleteSelected relies on ascending rows without repeats; a repeated row would be removed
  // twice.
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

int FileListModel::FirstStartingWith(const QString& typed) const {
  // startsWith accepts an empty prefix, which would match row 0.
  if (typed.isEmpty()) return -1;
  for (int row = 0; row < Count(); ++row) {
    if (QString::fromLocal8Bit(entries_[row]).startsWith(typed, Qt::CaseInsensitive)) return row;
  }
  return -1;
}

void FileListModel::SelectOnly(int index) {
  if (index < 0 || index >= Count()) return;
  selection_->setCurrentIndex(this->index(index), QItemSelectionModel::ClearAndSelect);
}

void FileListModel::SetSpeedButton2Enabled(bool enabled) {
  // The signal goes out only on a real change, so a slot that sets the same value again does not
  // loop.
  if (speedButton2Enabled_ == enabled) return;
  speedButton2Enabled_ = enabled;
  emit SpeedButton2EnabledChanged(enabled);
}

void FileListModel::SetSpeedButton3Enabled(bool enabled) {
  if (speedButton3Enabled_ == enabled) return;
  speedButton3Enabled_ = enabled;
  emit SpeedButton3EnabledChanged(enabled);
}

int FileListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : Count();
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= Count()) return {};
  const QByteArray& entry = entries_[index.row()];
  switch (role) {
    case Qt::DisplayRole:
      return QString::fromLocal8Bit(entry);
    case BytesRole:
      // Decoding can lose bytes, so code that needs the exact name must use this role.
      return entry;
    default:
      return {};
  }
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

}  // namespace quillet
