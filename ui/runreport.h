#pragma once
// The text of the desktop run's report box: the totals' three lines as the
// engine words them, a first line when the run was stopped, and the files
// that were not compressed, a few by name; every one of them for the details.
#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <string>

#include "engine/compressor.h"

namespace quillet {

inline constexpr int kSkippedNamesShown = 10;

// A file named with what became of it: a line of the details view.
struct FileNote {
  QByteArray path;  // as the list holds it
  QString reason;
};
using FileNotes = QList<FileNote>;

// The entries a run left as they were: the first few by name in the box,
// all of them in the details.
class SkippedFiles {
 public:
  void Clear();
  void Add(const QByteArray& path, Outcome outcome);
  std::int64_t Count() const { return notes_.size(); }
  // "N files were not compressed:", up to kSkippedNamesShown lines
  // "name — reason", then "… and K more"; lines end with CR. Empty when none.
  QString Text() const;
  const FileNotes& Notes() const { return notes_; }

 private:
  FileNotes notes_;
};

// "name — reason", the name whole, control characters shown as U+FFFD so
// that one entry stays one line.
QString NoteLine(const FileNote& note);

// True for the outcomes that leave a file compressed or compact already.
bool Compressed(Outcome outcome);

// "Stopped after N of M files."
QString StoppedLine(std::int64_t done, std::int64_t count);

// [stopped line CR] totals [CR CR skipped lines]
QString RunReportText(const std::string& totals, const QString& stoppedLine, const SkippedFiles& skipped);

}  // namespace quillet
