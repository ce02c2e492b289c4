#include "ui/runreport.h"

namespace quillet {
namespace {

// A name longer than this loses its middle: the box stays on the screen and
// the file's own name, at the end, stays readable.
constexpr qsizetype kLongestName = 90;

QString ShownName(const QByteArray& path) {
  const QString name = QString::fromLocal8Bit(path);
  if (name.size() <= kLongestName) return name;
  const qsizetype tail = kLongestName * 2 / 3;
  return name.left(kLongestName - tail - 1) + QChar(0x2026) + name.right(tail);
}

}  // namespace

bool Compressed(Outcome outcome) {
  return outcome == Outcome::Written || outcome == Outcome::AlreadyCompact ||
         outcome == Outcome::Empty;
}

void SkippedFiles::Clear() {
  shown_.clear();
  count_ = 0;
}

void SkippedFiles::Add(const QByteArray& path, Outcome outcome) {
  if (shown_.size() < kSkippedNamesShown) shown_.append({path, outcome});
  ++count_;
}

QString SkippedFiles::Text() const {
  if (count_ == 0) return {};
  QString text = count_ == 1 ? QStringLiteral("1 file was not compressed:")
                             : QStringLiteral("%1 files were not compressed:").arg(count_);
  for (const Entry& entry : shown_)
    text += QLatin1Char('\r') + ShownName(entry.path) + QStringLiteral(" \u2014 ") +
            QString::fromUtf8(OutcomeText(entry.outcome));
  if (count_ > shown_.size())
    text += QStringLiteral("\r\u2026 and %1 more").arg(count_ - shown_.size());
  return text;
}

QString StoppedLine(std::int64_t done, std::int64_t count) {
  return QStringLiteral("Stopped after %1 of %2 files.").arg(done).arg(count);
}

QString RunReportText(const std::string& totals, const QString& stoppedLine, const SkippedFiles& skipped) {
  QString text;
  if (!stoppedLine.isEmpty()) text += stoppedLine + QLatin1Char('\r');
  text += QString::fromLatin1(totals.data(), static_cast<qsizetype>(totals.size()));
  if (skipped.Count() > 0) text += QStringLiteral("\r\r") + skipped.Text();
  return text;
}

}  // namespace quillet
