#pragma once
// Compressing one file in place: leading white space off every line, empty
// lines dropped, CR LF after each line; written only when strictly shorter.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/bytes.h"
#include "engine/os.h"

namespace quillet {

class OriginalKeeper;

// What the progress bar is told: the maximum once, then each line's position.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void SetMax(std::int64_t max) = 0;
  virtual void SetPosition(std::int64_t position) = 0;
  // A big file's bytes read so far (before its lines) and written so far
  // (after them), told every kProgressBytes: a bar can move meanwhile.
  // A file of kProgressBytes or less tells neither.
  virtual void Read(std::int64_t /*done*/, std::int64_t /*total*/) {}
  virtual void Written(std::int64_t /*done*/, std::int64_t /*total*/) {}
  static constexpr std::size_t kProgressBytes = std::size_t{2} << 20;
};

class NullProgress final : public ProgressSink {
 public:
  void SetMax(std::int64_t) override {}
  void SetPosition(std::int64_t) override {}
};

enum class Outcome {
  Written,          // rewritten, shorter
  AlreadyCompact,   // compressed form is not shorter
  Empty,            // no lines
  Missing,          // no such file
  NotRegular,       // folder, FIFO, device, socket
  ReadOnly,         // no write bit / no right to write: measured 0
  Unreadable,       // could not be opened or read
  HasNul,           // holds a NUL byte: never rewritten
  Changed,          // another program changed it while we worked: left alone
  WriteFailed,      // the write failed; the original is untouched
  SymbolicLink,     // a link where none is followed (below a folder walked)
  OwnerDiffers,     // a link that is neither ours, root's nor its target's owner's
  InUse,            // another program holds it open: left alone
  TooLarge,         // the new content passes the file size limit
  ListedTwice,      // the run worked this file under an earlier entry: counted once
  NotKept,          // its original could not be kept for undo: left alone
};

const char* OutcomeText(Outcome outcome);  // short words for reports

struct CompressResult {
  Outcome outcome = Outcome::Empty;
  ByteCount oldSize = 0;      // MeasureFileSize before
  ByteCount newSize = 0;      // the joined text's length (what was or would be written)
  std::string detail;         // the error's text, when there was one
};

// What a run may ask beyond the plain rule.
struct CompressOptions {
  // Lines that begin inside <pre>, <textarea>, <listing> or <xmp> keep their
  // leading white space and are kept when empty: browsers show it there.
  bool keepPreformatted = false;
  // A rewritten file keeps its last-write time.
  bool keepWritten = false;
  // Every line ends in LF alone instead of CR LF.
  bool lfEnds = false;
  // When set, a page is rewritten only once its old content is kept here
  // (borrowed; shared by the run's workers).
  OriginalKeeper* keep = nullptr;
};

// One file as a run works it: opened once, then measured, compressed and
// measured again through the same handles, never by its path again.
class Page {
 public:
  // A symbolic link (on the way or at the end) is followed only when it
  // belongs to us or root, or to the owner of what it leads to.
  explicit Page(const Bytes& path) noexcept;
  // name in an open folder (borrowed: it must outlive the Page), no link
  // followed; shown is the path that messages give. newFiles, when given,
  // is what new files in that folder are known to get (it must outlive the
  // Page too).
  Page(os::NativeHandle folder, const Bytes& name, const Bytes& shown,
       os::NewFileFacts* newFiles = nullptr) noexcept;
  ~Page();
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  ByteCount Size() const noexcept;  // by MeasureFileSize's rules
  // The whole work; never throws. With dryRun nothing is written.
  CompressResult Compress(ProgressSink& progress, bool dryRun = false,
                          const CompressOptions& options = {}) noexcept;
  ByteCount SizeAfter() const noexcept;  // Size() once Compress is done
  // Volume and file number, of the new file once one took the page's place;
  // false when the file could not be opened.
  bool Identity(std::uint64_t& dev, std::uint64_t& ino) const noexcept;

  struct State;  // the open handles and what was measured

 private:
  std::unique_ptr<State> state_;
};

// The whole work on one file; never throws. With dryRun nothing is written.
CompressResult CompressFile(const Bytes& path, ProgressSink& progress, bool dryRun = false,
                            const CompressOptions& options = {}) noexcept;

// The desktop program's call: the same work, every failure absorbed.
void CompressAndSave(const Bytes& path, ProgressSink& progress,
                     const CompressOptions& options = {}) noexcept;

// The compressed form of a text, in memory (cut at the first NUL, as a file read is).
Bytes CompressText(BytesView text, const CompressOptions& options = {});

}  // namespace quillet
