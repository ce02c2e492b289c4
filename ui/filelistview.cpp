/*
 * Draws the file list and moves its selection as the user types. The view uses the model's own
 * selection model, so a row the search selects through the model is highlighted here with no state
 * copied. The delegate paints the whole row itself from the style option: background, clipped
 * text, then the focus frame. The typed prefix and the time of the last key are kept between key
 * presses.
 */
#include "ui/filelistview.h"

#include <QApplication>
#include <QPainter>
#include <QScrollBar>

#include "filelist/filelistmodel.h"

namespace quillet {

void FileListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  painter->save();
  const bool selected = option.state & QStyle::State_Selected;
  // Active colours always: a selection stays visible while the list is not focused.
  const QPalette& palette = option.palette;
  painter->fillRect(option.rect, palette.color(QPalette::Active, selected ? QPalette::Highlight
                                                                          : QPalette::Base));
  painter->setFont(option.font);
  painter->setPen(
      palette.color(QPalette::Active, selected ? QPalette::HighlightedText : QPalette::Text));
  painter->setClipRect(option.rect);
  const QRect textRect = option.rect.adjusted(2, 0, 0, 0);
  painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    index.data(Qt::DisplayRole).toString());
  if (option.state & QStyle::State_HasFocus) {
    // A dotted frame only: a style's own focus mark may tint the row, and a
    // row that is not selected must not look selected.
    painter->setClipping(false);
    painter->setPen(QPen(palette.color(QPalette::Active, selected ? QPalette::HighlightedText
                                                                   : QPalette::Text),
                         1, Qt::DotLine));
    painter->setBrush(Qt::NoBrush);
    // A one-pixel pen draws one pixel past the rectangle's width and height: for a row 15 high,
    // the height of 14 keeps the frame on pixels 0 to 14.
    painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
  }
  painter->restore();
}

QSize FileListDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  return {1, kListRowHeight};
}

FileListView::FileListView(FileListModel& model, QWidget* parent)
    : QListView(parent), model_(model) {
  setModel(&model);
  QItemSelectionModel* previous = selectionModel();
  setSelectionModel(model.SelectionModel());
  // setModel() gave the view a selection model of its own, which Qt does not delete when it is
  // replaced; the test spares the shared one.
  if (previous != model.SelectionModel()) delete previous;
  setItemDelegate(new FileListDelegate(this));
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setUniformItemSizes(true);
  setTextElideMode(Qt::ElideNone);
  setWordWrap(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  setDragEnabled(false);
  setAcceptDrops(false);
  viewport()->setAcceptDrops(false);
  // Moves must arrive with no button held, since the window's event filter updates the hint from
  // them.
  viewport()->setMouseTracking(true);
  setMouseTracking(true);
  QPalette colours = palette();
  for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
    colours.setColor(QPalette::Inactive, role, colours.color(QPalette::Active, role));
  setPalette(colours);
}

void FileListView::keyboardSearch(const QString& search) {
  if (search.isEmpty()) return;
  // The elapsed time is read before the restart below: "a" then "b" in quick succession looks for
  // "ab", after a pause for "b" alone. Without a match the selection stays, but the typed text is
  // kept.
  if (!lastKey_.isValid() || lastKey_.elapsed() >= QApplication::keyboardInputInterval())
    typed_.clear();
  lastKey_.restart();
  typed_ += search;
  const int found = model_.FirstStartingWith(typed_);
  if (found >= 0) {
    model_.SelectOnly(found);
    scrollTo(model_.index(found));
  }
}

}  // namespace quillet
