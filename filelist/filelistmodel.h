#pragma once
// The entries of ListBox1: the only copy of the file list, with its
// selection, its current item and the enabled state of the two buttons that
// depend on it.
#include <QAbstractListModel>
#include <QByteArray>
#include <QItemSelectionModel>
#include <QList>
#include <QString>
#include <climits>

#include "engine/linelist.h"

namespace quillet {

// kPlaceholder (engine/linelist.h) stands for an empty list. Entry 0 equal
// to it, byte for byte, is the placeholder state; no other entry and no flag
// is looked at.

// The failure of Add and AddStrings when the list can take no more entries.
inline constexpr char kUnableToInsert[] = "Unable to insert a line";

class FileListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  // The raw bytes of an entry, for views that need them.
  static constexpr int BytesRole = Qt::UserRole;

  // maxEntries: how many entries the list can take before Add fails.
  explicit FileListModel(QObject* parent = nullptr, int maxEntries = INT_MAX);
  ~FileListModel() override;

  // The selection and the current item (focus mark) of the list. Views share
  // it: QListView::setModel(model) then setSelectionModel(SelectionModel()),
  // with ExtendedSelection.
  QItemSelectionModel* SelectionModel() const { return selection_; }

  int Count() const { return static_cast<int>(entries_.size()); }
  const QByteArray& At(int index) const { return entries_.at(index); }
  const QList<QByteArray>& Entries() const { return entries_; }
  bool IsPlaceholderState() const;

  // Appends one entry, unselected; the other entries keep their selection.
  // Throws QuilletError(kUnableToInsert) when the list is full.
  void Add(const QByteArray& entry);
  // Appends every name in order with one insertion (one repaint). When the
  // list fills up, the names that fitted stay and kUnableToInsert is thrown.
  void AddStrings(const QList<QByteArray>& names);
  // Removes every entry; nothing is selected afterwards.
  void Clear();
  // Removes every selected entry; the others keep their order.
  void DeleteSelected();
  // Replaces every entry at once (a loaded file); nothing selected, entry 0
  // current. Throws QuilletError(kUnableToInsert) beyond maxEntries.
  void SetEntries(QList<QByteArray> entries);

  // The current item: -1 exactly when the list is empty. Setting a value that
  // differs moves the focus mark there without touching the selection;
  // setting the present value, or one out of range, does nothing.
  int ItemIndex() const;
  void SetItemIndex(int index);

  // Selection helpers for the window and for tests.
  bool IsSelected(int index) const;
  void SetSelected(int index, bool selected);
  QList<int> SelectedRows() const;  // ascending
  // Typing in the list: the first entry whose shown text begins with typed,
  // ignoring case, or -1; SelectOnly makes it the only selected entry and
  // the current item.
  int FirstStartingWith(const QString& typed) const;
  void SelectOnly(int index);

  // SpeedButton2 (the delete menu) and SpeedButton3 ("Compress All"). Both
  // start enabled; the commands keep them by the button rule.
  bool SpeedButton2Enabled() const { return speedButton2Enabled_; }
  bool SpeedButton3Enabled() const { return speedButton3Enabled_; }
  void SetSpeedButton2Enabled(bool enabled);
  void SetSpeedButton3Enabled(bool enabled);

  // QAbstractListModel: the shown text is the entry decoded in the local
  // 8-bit encoding, for display only.
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 signals:
  void SpeedButton2EnabledChanged(bool enabled);
  void SpeedButton3EnabledChanged(bool enabled);

 private:
  void EnsureCurrent();

  QList<QByteArray> entries_;
  QItemSelectionModel* selection_;
  int maxEntries_;
  bool speedButton2Enabled_ = true;
  bool speedButton3Enabled_ = true;
};

}  // namespace quillet
