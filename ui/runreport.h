#pragma once
// The text of the desktop run's report box: the totals' three lines as the
// engine words them, a first line when the run was stopped, and the files
// that were not compressed, a few by name.
#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <string>

#include "engine/compressor.h"

namespace quillet {

inline constexpr int kSkippedNamesShown = 10;

// The entries a run left as they were, the first few by name.
class SkippedFiles {
 public:
  void Clear();
  void Add(const QByteArray& path, Outcome outcome);
  std::int64_t Count() const { return count_; }
  // "N files were not compressed:", up to kSkippedNamesShown lines
  // "name — reason", then "… and K more"; lines end with CR. Empty when none.
  QString Text() const;

 private:
  struct Entry {
    QByteArray path;
    Outcome outcome;
  };
  QList<Entry> shown_;
  std::int64_t count_ = 0;
};

// True for the outcomes that leave a file compressed or compact already.
bool Compressed(Outcome outcome);

// "Stopped after N of M files."
QString StoppedLine(std::int64_t done, std::int64_t count);

// [stopped line CR] totals [CR CR skipped lines]
QString RunReportText(const std::string& totals, const QString& stoppedLine, const SkippedFiles& skipped);

}  // namespace quillet
