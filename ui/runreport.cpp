/*
 * Gathers the files a run left uncompressed and words its report. Add turns each outcome into its
 * reason text at once, so Text, for the short list in the box, and NoteLine, for a full line of
 * details, only join stored strings. The box's text breaks its lines with CR, which DisplayText
 * turns into LF for Qt.
 */
#include "ui/runreport.h"

#include <algorithm>

namespace quillet {
namespace {

// A name longer than this loses its middle: the box stays on the screen and
// the file's own name, at the end, stays readable.
constexpr qsizetype kLongestName = 90;

// The result never exceeds 90 characters: a name of 120 keeps its first 29 and last 60, with the
// ellipsis between them.
QString ShownName(const QByteArray& path) {
  const QString name = QString::fromLocal8Bit(path);
  if (name.size() <= kLongestName) return name;
  const qsizetype tail = kLongestName * 2 / 3;
  return name.left(kLongestName - tail - 1) + QChar(0x2026) + name.right(tail);
}

}  // namespace

bool Compressed(Outcome outcome) {
  return outcome == Outcome::Written || outcome == Outcome::AlreadyCompact ||
         outcome == Outcome::Empty || outcome == Outcome::ListedTwice;
}

void SkippedFiles::Clear() { notes_.clear(); }

void SkippedFiles::Add(const QByteArray& path, Outcome outcome) {
  notes_.append({path, QString::fromUtf8(OutcomeText(outcome))});
}

QString SkippedFiles::Text() const {
  const qsizetype count = notes_.size();
  if (count == 0) return {};
  QString text = count == 1 ? QStringLiteral("1 file was not compressed:")
                            : QStringLiteral("%1 files were not compressed:").arg(count);
  const qsizetype shown = std::min<qsizetype>(count, kSkippedNamesShown);
  for (qsizetype i = 0; i < shown; ++i)
    text += QLatin1Char('\r') + ShownName(notes_[i].path) + QStringLiteral(" \u2014 ") + notes_[i].reason;
  // With 12 notes, 10 are named and this line counts 2 more; with exactly 10 it is left out.
  if (count > shown) text += QStringLiteral("\r\u2026 and %1 more").arg(count - shown);
  return text;
}

QString NoteLine(const FileNote& note) {
  QString name = QString::fromLocal8Bit(note.path);
  for (QChar& c : name)
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) c = QChar(QChar::ReplacementCharacter);
  return name + QStringLiteral(" \u2014 ") + note.reason;
}

QString StoppedLine(std::int64_t done, std::int64_t count) {
  return QStringLiteral("Stopped after %1 of %2 files.").arg(done).arg(count);
}

QString RunReportText(const std::string& totals, const QString& stoppedLine, const SkippedFiles& skipped) {
  QString text;
  if (!stoppedLine.isEmpty()) text += stoppedLine + QLatin1Char('\r');
  // Latin-1 turns each byte into one character, so no byte of the totals can fail to convert.
  text += QString::fromLatin1(totals.data(), static_cast<qsizetype>(totals.size()));
  // Without this check, a run that skipped nothing would end in two empty lines.
  if (skipped.Count() > 0) text += QStringLiteral("\r\r") + skipped.Text();
  return text;
}

}  // namespace quillet
