#pragma once
// The run's report with its details: a box like the message box that also
// offers "Show Details...", and the details themselves, every file named
// whole with its reason, selectable, copyable and savable as UTF-8 text.
#include <QDialog>

#include "ui/runreport.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace quillet {

class Platform;

inline constexpr char kDetailsTitle[] = "Files Not Compressed";
inline constexpr char kDetailsFilter[] = "Text Files (*.txt)|*.txt|All Files (*.*)|*.*";

class TDetails : public QDialog {
  Q_OBJECT

 public:
  TDetails(Platform& platform, const QString& title, const FileNotes& notes, QWidget* parent = nullptr);

  QPlainTextEdit* Memo1 = nullptr;  // one line per file
  QPushButton* SaveButton = nullptr;
  QPushButton* CloseButton = nullptr;

  // "Save...": the lines as UTF-8, each ended by CR LF. Throws the list
  // file errors (FileCreateError, StreamWriteError).
  void SaveButtonClick();

 private:
  Platform& platform_;
  const FileNotes& notes_;
};

class TReport : public QDialog {
  Q_OBJECT

 public:
  TReport(Platform& platform, const QString& text, const QString& caption, const FileNotes& notes,
          QWidget* parent = nullptr);

  QLabel* Text = nullptr;
  QPushButton* DetailsButton = nullptr;  // "Show Details..."
  QPushButton* OkButton = nullptr;

  // Opens the details over the report, modal; the report stays.
  void DetailsButtonClick();

 private:
  Platform& platform_;
  const FileNotes& notes_;
};

}  // namespace quillet
