#pragma once
// The run as the command line hosts it, and the lines it writes on standard
// error.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli.h"
#include "engine/batch.h"
#include "engine/compressor.h"

namespace quillet::cli {

class OutputTree;

// The first of SIGINT, SIGTERM or SIGHUP: the file being worked is finished
// or left whole, then the run stops and reports. A second one ends the
// program at once; the engine holds these signals while a temporary file
// exists or a page is half rewritten, so it comes between such moments.
// Read by every worker thread.
extern std::atomic<int> gSignal;

// Text on standard error or output: to a console as its characters, else
// as bytes. WriteOut tells whether all of it was written.
void WriteErr(const std::string& text);
bool WriteOut(const std::string& text);
// A path as the system spells it to its users: with '\\' between the names
// on Windows, where no name can hold a '/'.
Bytes ShownPath(Bytes path);
// A name may hold any byte but NUL and '/': control characters are shown
// escaped, byte by byte, so that a name can neither forge a line nor reach
// the terminal as a command.
std::string Printable(BytesView text);
// One line on standard error, its names made printable.
void WriteErrLine(const std::string& text);
// The system's reason alone from an engine text that names path, with
// another path only where it differs from the entry.
std::string ShortDetail(const std::string& detail, const Bytes& path);

class ProgressLine;
class FolderCache;

// The run as the command line hosts it: a fixed list of entries, the status
// text as a progress line, the report on standard output. Each entry is
// opened once, when its pass opens, and worked through that handle in one of
// three ways: in place, into the output tree, or not at all because another
// of its names was already worked in this run, which alone is counted.
class CliHost final : public BatchHost {
 public:
  // With a tree, results go there and the sources are only read.
  // jobs: how many pages are worked at once.
  // keep: where the originals of the pages replaced go, when kept.
  CliHost(const std::vector<Entry>& entries, const Options& options, OutputTree* tree, int jobs,
          OriginalKeeper* keep = nullptr);
  ~CliHost() override;

  std::int64_t EntryCount() override { return static_cast<std::int64_t>(entries_.size()); }
  const Bytes& EntryText(std::int64_t index) override {
    return entries_[order_[static_cast<std::size_t>(index)]].path;
  }
  void MakeCurrent(std::int64_t index) override { current_ = order_[static_cast<std::size_t>(index)]; }
  void SetStatus(const std::string& caption) override {
    if (!ended_) status_ = caption;
  }
  void ProcessMessages() override;
  ProgressSink& Progress() override { return sink_; }
  void ResetProgress() override {}
  void RunEnded(const BatchTotals&) override;
  void ShowReport(const std::string& text) override;
  bool StopRequested() override;
  std::unique_ptr<BatchEntry> Open(std::int64_t index, const Bytes&) override;

  int skipped() const { return skipped_; }
  int wouldWrite() const { return wouldWrite_; }
  bool reportWritten() const { return reportWritten_; }
  // In the order of the entries, whatever order they were worked in.
  std::vector<FileRecord> records() const;

 private:
  struct Worked;
  class CliPass;
  class ReplayPass;
  class UnworkedPass;
  class FailedPass;
  class InPlacePass;
  class DuplicatePass;
  class TreePass;
  class Pool;

  std::unique_ptr<CliPass> OpenPass(std::size_t index, FolderCache& folders);
  static std::vector<std::size_t> WorkOrder(const std::vector<Entry>& entries);
  void FlushLines(bool all);
  void Finish(std::size_t entry, const CompressResult& result, ByteCount oldSize, ByteCount newSize);
  void Say(std::size_t entry, const CompressResult& result, ByteCount oldSize, ByteCount newSize);
  // The entry that first opened the file (volume, number), else none with
  // entry taken as its first name.
  std::optional<std::size_t> FirstName(std::uint64_t volume, std::uint64_t file, std::size_t entry);
  using FileKey = std::pair<std::uint64_t, std::uint64_t>;  // volume, file number
  // entry's page was rewritten as a new file.
  void Replaced(FileKey before, FileKey now, std::size_t entry);

  const std::vector<Entry>& entries_;
  const bool dryRun_;
  const bool verbose_;
  CompressOptions compress_;
  const bool check_;
  const bool json_;
  const bool quiet_;
  OutputTree* const tree_;
  NullProgress sink_;
  std::unique_ptr<ProgressLine> progress_;
  std::unique_ptr<FolderCache> folders_;
  // The files this run opened, by volume and number: the entry that named
  // each first. A file rewritten is there under its new number too.
  std::map<FileKey, std::size_t> firstNames_;
  std::mutex firstNamesLock_;
  std::mutex treeLock_;
  std::unique_ptr<Pool> pool_;  // with more than one job
  std::size_t opened_ = 0;      // passes opened so far
  int wouldWrite_ = 0;
  const std::vector<std::size_t> order_;  // the entries in the order they are worked
  std::vector<Bytes> lines_;               // said of each entry, until its turn
  std::vector<bool> finished_;
  std::size_t said_ = 0;                   // entries before this one are said
  std::vector<std::optional<FileRecord>> records_;
  std::string status_;
  bool ended_ = false;
  std::size_t current_ = 0;
  ByteCount bytesSeen_ = 0;
  int skipped_ = 0;
  bool reportWritten_ = false;
};

}  // namespace quillet::cli
