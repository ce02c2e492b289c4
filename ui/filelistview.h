#pragma once
// ListBox1: the file list shown row by row, 15 pixels a row, in the list's
// own simple drawing (full-width highlight also without focus, text cut at
// the right edge, focus rectangle on the current row).
#include <QElapsedTimer>
#include <QListView>
#include <QStyledItemDelegate>

namespace quillet {

class FileListModel;

inline constexpr int kListRowHeight = 15;

class FileListDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  // One pixel wide: rows never widen the list, so there is nothing to
  // scroll sideways.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class FileListView : public QListView {
 public:
  FileListView(FileListModel& model, QWidget* parent);

  // Typing: the first entry beginning with the characters typed so far
  // (ignoring case) becomes the only selected one and the current item; a
  // pause of the type-ahead interval starts afresh.
  void keyboardSearch(const QString& search) override;

 private:
  FileListModel& model_;
  QString typed_;
  QElapsedTimer lastKey_;
};

}  // namespace quillet
