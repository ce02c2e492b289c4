#pragma once
// The run behind "Compress All": every entry measured, compressed and measured
// again, in list order, with the status text and the report.
#include <cstdint>
#include <string>

#include "engine/bytes.h"
#include "engine/compressor.h"
#include "engine/linelist.h"

namespace quillet {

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

  // One entry's work; the CLI overrides these to record and to dry-run.
  virtual ByteCount Measure(const Bytes& path) { return MeasureFileSize(path); }
  virtual void Compress(const Bytes& path) { CompressAndSave(path, Progress()); }
};

struct BatchTotals {
  ByteCount oldTotal = 0;
  ByteCount newTotal = 0;
  std::int64_t passes = 0;  // entries worked
  bool stopped = false;     // ended by StopRequested before the last entry
};

// Steps after the confirmation: passes, "Ready", progress 0, report. Returns the totals.
BatchTotals RunBatch(BatchHost& host);

// "Total old size: N bytes\rTotal new size: N bytes\rCompression percentage: P%"
std::string ReportText(ByteCount oldTotal, ByteCount newTotal);

extern const char* const kConfirmText;     // the question before a run
extern const char* const kConfirmCaption;  // "Confirmation"
extern const char* const kReportCaption;   // "Compression Report"

}  // namespace quillet
