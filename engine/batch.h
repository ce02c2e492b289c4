#pragma once
// The run behind "Compress All": every entry measured, compressed and measured
// again, in list order, with the status text and the report.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/bytes.h"
#include "engine/compressor.h"
#include "engine/linelist.h"

namespace quillet {

struct BatchTotals {
  ByteCount oldTotal = 0;
  ByteCount newTotal = 0;
  std::int64_t passes = 0;  // entries worked
  bool stopped = false;     // ended by StopRequested before the last entry
};

// One entry's pass, opened at its first measurement: the size before, the
// compression and the size after come from the same file, whatever happens
// to the entry's text meanwhile. Hosts that work by path use the text given.
class BatchEntry {
 public:
  virtual ~BatchEntry() = default;
  virtual ByteCount SizeBefore() = 0;
  // text: the entry as the list holds it now.
  virtual void Compress(const Bytes& text) = 0;
  virtual ByteCount SizeAfter(const Bytes& text) = 0;
};

// The desktop window or the command line, as the run sees it.
class BatchHost {
 public:
  virtual ~BatchHost() = default;
  virtual std::int64_t EntryCount() = 0;           // read afresh at every use
  // Read afresh at every use; the text stays valid until the next call.
  virtual const Bytes& EntryText(std::int64_t index) = 0;
  virtual void MakeCurrent(std::int64_t index) = 0;
  virtual void SetStatus(const std::string& caption) = 0;  // "3/12", "Ready"
  virtual void ProcessMessages() = 0;
  virtual ProgressSink& Progress() = 0;
  virtual void ResetProgress() = 0;                // position back to 0
  virtual void ShowReport(const std::string& text) = 0;
  // Asked after every pass that leaves entries to do; true ends the run
  // there, and the report of the files done still follows.
  virtual bool StopRequested() { return false; }

  // The pass of the entry at index, whose text is given. By default the
  // file is measured and compressed by its path, each time as the list
  // holds it then.
  virtual std::unique_ptr<BatchEntry> Open(std::int64_t index, const Bytes& text);
  // After the last pass, before "Ready": the run's totals.
  virtual void RunEnded(const BatchTotals& /*totals*/) {}
};

// Steps after the confirmation: passes, the end, "Ready", progress 0, report.
// Returns the totals.
BatchTotals RunBatch(BatchHost& host);

// "Total old size: N bytes\rTotal new size: N bytes\rCompression percentage: P%"
std::string ReportText(ByteCount oldTotal, ByteCount newTotal);

extern const char* const kConfirmText;     // the question before a run
extern const char* const kConfirmCaption;  // "Confirmation"
extern const char* const kReportCaption;   // "Compression Report"

}  // namespace quillet
