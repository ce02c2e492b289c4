#include "engine/batch.h"

#include <cstdint>
#include <memory>
#include <string>

namespace quillet {

const char* const kConfirmText =
    "Please click \"Yes\", if you are sure all files you want to compress are HTML based "
    "files (HTML, ASP, PHP, etc.).\rA non-HTML file (Image Files, Word Documents, etc.) "
    "will be damaged.";
const char* const kConfirmCaption = "Confirmation";
const char* const kReportCaption = "Compression Report";

namespace {

// The entry at index is read only while the list still reaches that far: the
// host's message processing may have deleted entries since the last look.
bool StillThere(BatchHost& host, std::int64_t index) { return index < host.EntryCount(); }

}  // namespace

namespace {

// The engine's own work on a file, by its path at every step.
class PathEntry final : public BatchEntry {
 public:
  PathEntry(ProgressSink& progress, const Bytes& text)
      : progress_(progress), before_(MeasureFileSize(text)) {}
  ByteCount SizeBefore() override { return before_; }
  void Compress(const Bytes& text) override { CompressAndSave(text, progress_); }
  ByteCount SizeAfter(const Bytes& text) override { return MeasureFileSize(text); }

 private:
  ProgressSink& progress_;
  ByteCount before_;
};

}  // namespace

std::unique_ptr<BatchEntry> BatchHost::Open(std::int64_t, const Bytes& text) {
  return std::make_unique<PathEntry>(Progress(), text);
}

BatchTotals RunBatch(BatchHost& host) {
  BatchTotals totals;
  std::int64_t index = 0;
  // The count is read afresh before every pass: entries added while a pass
  // processes messages are worked in this run, and a list that shrank below
  // the pass index ends it instead of being read past its end.
  while (index < host.EntryCount()) {
    const std::unique_ptr<BatchEntry> entry = host.Open(index, host.EntryText(index));
    totals.oldTotal += entry->SizeBefore();
    host.MakeCurrent(index);
    host.SetStatus(std::to_string(index + 1) + "/" + std::to_string(host.EntryCount()));
    host.ProcessMessages();
    if (StillThere(host, index)) {
      entry->Compress(host.EntryText(index));
      if (StillThere(host, index)) totals.newTotal += entry->SizeAfter(host.EntryText(index));
    }
    ++index;
    totals.passes = index;
    if (index < host.EntryCount() && host.StopRequested()) {
      totals.stopped = true;
      break;
    }
  }
  host.RunEnded(totals);
  host.SetStatus("Ready");
  host.ResetProgress();
  host.ShowReport(ReportText(totals.oldTotal, totals.newTotal));
  return totals;
}

namespace {

// 10 * rest / divisor and its remainder, for rest < divisor, without the
// product that could overflow: ten additions taken modulo divisor.
std::uint64_t NextDigit(std::uint64_t& rest, std::uint64_t divisor) {
  std::uint64_t digit = 0;
  std::uint64_t sum = 0;  // stays below divisor
  for (int i = 0; i < 10; ++i) {
    if (rest >= divisor - sum) {
      sum = rest - (divisor - sum);
      ++digit;
    } else {
      sum += rest;
    }
  }
  rest = sum;
  return digit;
}

// 100 * (old - new) / old, truncated toward zero, exact for every pair of
// totals: the difference and the quotient may need all 64 bits unsigned, and
// the hundredfold quotient more, so its last two digits are worked apart.
std::string PercentageText(ByteCount oldTotal, ByteCount newTotal) {
  const auto oldBits = static_cast<std::uint64_t>(oldTotal);
  const auto newBits = static_cast<std::uint64_t>(newTotal);
  const bool diffNegative = oldTotal < newTotal;
  const std::uint64_t diff = diffNegative ? newBits - oldBits : oldBits - newBits;
  const std::uint64_t divisor = oldTotal < 0 ? 0 - oldBits : oldBits;
  const std::uint64_t quotient = diff / divisor;
  std::uint64_t rest = diff % divisor;
  const std::uint64_t tens = NextDigit(rest, divisor);
  const std::uint64_t ones = NextDigit(rest, divisor);

  std::string text;
  if (quotient != 0) {
    text = std::to_string(quotient);
    text += static_cast<char>('0' + tens);
    text += static_cast<char>('0' + ones);
  } else {
    text = std::to_string(tens * 10 + ones);
  }
  if (text != "0" && diffNegative != (oldTotal < 0)) text.insert(text.begin(), '-');
  return text;
}

}  // namespace

std::string ReportText(ByteCount oldTotal, ByteCount newTotal) {
  if (oldTotal == 0) {
    return "Total old size: 0 bytes\rTotal new size: 0 bytes\rCompression percentage: 0%";
  }
  std::string text = "Total old size: ";
  text += std::to_string(oldTotal);
  text += " bytes\rTotal new size: ";
  text += std::to_string(newTotal);
  text += " bytes\rCompression percentage: ";
  text += PercentageText(oldTotal, newTotal);
  text += "%";
  return text;
}

}  // namespace quillet
