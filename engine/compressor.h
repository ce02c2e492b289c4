#pragma once
// Compressing one file in place: leading white space off every line, empty
// lines dropped, CR LF after each line; written only when strictly shorter.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/bytes.h"
#include "engine/compressoptions.h"
#include "engine/os.h"
#include "engine/progress.h"

namespace quillet {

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

namespace detail {
struct Result;
// What a page that could not be opened or read comes to; detail, for all
// but a link refused, gets the error's text for shown.
Outcome Refused(const Result& failed, const Bytes& shown, std::string& detail);
}  // namespace detail

struct CompressResult {
  Outcome outcome = Outcome::Empty;
  ByteCount oldSize = 0;      // MeasureFileSize before
  ByteCount newSize = 0;      // the joined text's length (what was or would be written)
  std::string detail;         // the error's text, when there was one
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

// The file's length, or 0 when it cannot be opened for reading and writing
// (missing, not a regular file, no write bit in its mode, no right). Never throws.
ByteCount MeasureFileSize(const Bytes& path) noexcept;

// The whole work on one file; never throws. With dryRun nothing is written.
CompressResult CompressFile(const Bytes& path, ProgressSink& progress, bool dryRun = false,
                            const CompressOptions& options = {}) noexcept;

// The desktop program's call: the same work, every failure absorbed.
void CompressAndSave(const Bytes& path, ProgressSink& progress,
                     const CompressOptions& options = {}) noexcept;

// The compressed form of a text, in memory (cut at the first NUL, as a file read is).
Bytes CompressText(BytesView text, const CompressOptions& options = {});

}  // namespace quillet
