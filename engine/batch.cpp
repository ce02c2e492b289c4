#include "engine/batch.h"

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

BatchTotals RunBatch(BatchHost& host) {
  BatchTotals totals;
  std::int64_t index = 0;
  // The count is read afresh before every pass: entries added while a pass
  // processes messages are worked in this run, and a list that shrank below
  // the pass index ends it instead of being read past its end.
  while (index < host.EntryCount()) {
    totals.oldTotal += host.Measure(host.EntryText(index));
    host.MakeCurrent(index);
    host.SetStatus(std::to_string(index + 1) + "/" + std::to_string(host.EntryCount()));
    host.ProcessMessages();
    if (StillThere(host, index)) {
      host.Compress(host.EntryText(index));
      if (StillThere(host, index)) totals.newTotal += host.Measure(host.EntryText(index));
    }
    ++index;
    totals.passes = index;
    if (index < host.EntryCount() && host.StopRequested()) {
      totals.stopped = true;
      break;
    }
  }
  host.SetStatus("Ready");
  host.ResetProgress();
  host.ShowReport(ReportText(totals.oldTotal, totals.newTotal));
  return totals;
}

namespace {

__extension__ typedef __int128 Wide;

std::string WideText(Wide value) {
  const bool negative = value < 0;
  std::string digits;
  do {
    const Wide digit = value % 10;
    digits.insert(digits.begin(), static_cast<char>('0' + (negative ? -digit : digit)));
    value /= 10;
  } while (value != 0);
  if (negative) digits.insert(digits.begin(), '-');
  return digits;
}

// 100 * (old - new) / old, truncated toward zero. Worked in 128 bits so that
// neither the product nor a far larger new total can overflow; for every
// total that fits the 64-bit arithmetic the result is the same.
std::string PercentageText(ByteCount oldTotal, ByteCount newTotal) {
  const Wide diff = static_cast<Wide>(oldTotal) - static_cast<Wide>(newTotal);
  return WideText(diff * 100 / oldTotal);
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
