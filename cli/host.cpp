// The run as the command line hosts it: the passes, the workers that work
// pages ahead of the run, and what is said of each entry.
#include "cli/host.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <exception>
#include <thread>

#include "engine/folderchain.h"
#include "cli/outputtree.h"
#include "engine/errors.h"
#include "engine/fileio.h"
#include "engine/pagetext.h"

namespace quillet::cli {

std::atomic<int> gSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void WriteErr(const std::string& text) {
  if (os::WriteToConsole(os::StandardError(), text)) return;
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

bool WriteOut(const std::string& text) {
  if (std::fflush(stdout) == 0 && os::WriteToConsole(os::StandardOutput(), text)) return true;
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

Bytes ShownPath(Bytes path) {
#ifdef _WIN32
  std::replace(path.begin(), path.end(), '/', '\\');
#endif
  return path;
}

namespace {

// How many bytes of valid UTF-8 start at text[at] (a character above
// U+007F), or 0.
std::size_t Utf8Length(BytesView text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
  if (lead < 0xc2 || lead > 0xf4 || at + length > text.size()) return 0;
  const auto second = static_cast<unsigned char>(text[at + 1]);
  // No overlong forms, no surrogates, nothing past U+10FFFF.
  const unsigned char low = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90 : 0x80;
  const unsigned char high = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : 0xbf;
  if (second < low || second > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if (next < 0x80 || next > 0xbf) return 0;
  }
  return length;
}

}  // namespace

// A name may hold any byte but NUL and '/': control characters are shown
// escaped, byte by byte, so that a name can neither forge a line nor reach
// the terminal as a command. They are the C0 bytes and DEL, the C1 controls
// in UTF-8 (U+0080 to U+009F; U+009B is CSI to many terminals), and bytes
// 0x80 to 0x9F outside UTF-8 (the C1 controls themselves to a terminal set
// to 8 bits). Other text passes unchanged, so UTF-8 names stay readable.
std::string Printable(BytesView text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  auto escape = [&out](unsigned char byte) {
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  };
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      const std::size_t length = Utf8Length(text, at);
      if (length == 0) {
        if (byte <= 0x9f) {
          escape(byte);
        } else {
          out += c;
        }
        ++at;
      } else if (byte == 0xc2 && static_cast<unsigned char>(text[at + 1]) <= 0x9f) {
        escape(byte);
        escape(static_cast<unsigned char>(text[at + 1]));
        at += 2;
      } else {
        out.append(text.substr(at, length));
        at += length;
      }
      continue;
    }
    if (byte >= 32 && byte != 127) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      escape(byte);
    }
    ++at;
  }
  return out;
}

// One line on standard error, its names made printable.
void WriteErrLine(const std::string& text) { WriteErr(Printable(text) + "\n"); }

// The engine's texts name the file by its full path ("Cannot open file
// \"/home/me/a.html\". No such file or directory"), as the desktop shows
// them. A line here names the entry already: it gives the system's reason
// alone, and another path only where it differs from the entry, as typed
// when it lies below the working folder.
std::string ShortDetail(const std::string& detail, const Bytes& path) {
  static const char* const kLeads[] = {"Cannot open file", "Cannot open folder", "Cannot create file"};
  for (const char* lead : kLeads) {
    const std::string start = std::string(lead) + " \"";
    if (detail.compare(0, start.size(), start) != 0) continue;
    const std::size_t close = detail.find("\". ", start.size());
    if (close == std::string::npos) return detail;
    Bytes named = detail.substr(start.size(), close - start.size());
    const std::string reason = detail.substr(close + 3);
    const Bytes full = FullPath(path);
    if (named == full) return reason;
    if (full != path) {  // typed relative to the working folder
      const Bytes here = FullPath(Bytes());
      const Bytes prefix = !here.empty() && here.back() == '/' ? here : here + '/';
      if (named.compare(0, prefix.size(), prefix) == 0) named.erase(0, prefix.size());
    }
    std::string what = lead;
    what[0] = 'c';
    return what + " " + ShownPath(named) + ": " + reason;
  }
  return detail;
}

namespace {

std::string Reason(const CompressResult& result, const Bytes& path) {
  std::string text = OutcomeText(result.outcome);
  if (!result.detail.empty()) text += " (" + ShortDetail(result.detail, path) + ")";
  return text;
}

// A folder named without -r: what the user most likely meant.
bool IsFolderEntry(const CompressResult& result, const Bytes& path) {
  return result.outcome == Outcome::NotRegular &&
         ShortDetail(result.detail, path) == SystemReason(os::ErrorOf(os::Cause::IsFolder).code);
}

}  // namespace

// The progress line: drawn on a terminal only, and only once the run has
// taken longer than a moment, at most ten times a second. Where the
// terminal takes no escape codes, a Windows console gets the line
// redrawn over itself with blanks; a dumb terminal gets none.
class ProgressLine {
 public:
  ProgressLine()
      : codes_(os::TakesEscapeCodes(os::StandardError())),
        enabled_(codes_ || PlainLine()),
        start_(Clock::now()) {}

  void Update(const std::string& status, ByteCount bytes, const Bytes& path) {
    if (!enabled_) return;
    const auto now = Clock::now();
    if (now - start_ < std::chrono::milliseconds(500)) return;
    if (shown_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    std::string line = (codes_ ? "\r\033[K" : "\r") + status + "  " + std::to_string(bytes) + " bytes  ";
    const std::size_t room = Columns() > line.size() + 4 ? Columns() - line.size() : 4;
    // Keep the end of a long path: the file name is what tells most. The
    // cut falls between characters, so no piece of one is left to stand
    // for a control.
    const std::string printable = Printable(ShownPath(path));
    std::string shown = printable;
    if (printable.size() > room) {
      std::size_t from = printable.size() - (room - 4);
      while (from < printable.size() && (static_cast<unsigned char>(printable[from]) & 0xc0) == 0x80) ++from;
      shown = "..." + printable.substr(from);
    }
    line += shown;
    const std::size_t width = Width(line);
    if (!codes_ && width < width_) line.append(width_ - width, ' ');
    width_ = width;
    WriteErr(line);
    shown_ = true;
  }

  // Before any other line on standard error, and at the end.
  void Clear() {
    if (!shown_) return;
    WriteErr(codes_ ? "\r\033[K" : "\r" + std::string(width_, ' ') + "\r");
    shown_ = false;
    width_ = 0;
  }

 private:
  using Clock = std::chrono::steady_clock;

  static bool PlainLine() {
#ifdef _WIN32
    return os::IsTerminal(os::StandardError());
#else
    return false;
#endif
  }

  // Characters, not bytes: what a plain line has to blank out.
  static std::size_t Width(const std::string& text) {
    std::size_t width = 0;
    for (const char c : text) width += (static_cast<unsigned char>(c) & 0xc0) != 0x80 && c != '\r';
    return width;
  }

  static std::size_t Columns() {
    const int columns = os::TerminalColumns();
    return columns > 0 ? static_cast<std::size_t>(columns) - 1u : 79;
  }

  const bool codes_;  // the terminal takes escape codes
  const bool enabled_;
  bool shown_ = false;
  std::size_t width_ = 0;  // of the line drawn last
  Clock::time_point start_;
  Clock::time_point lastDraw_{};
};

// Folders below a walked root, opened one from another without following
// links; pages come sorted by path, so neighbours share most of them.
class FolderCache {
 public:
  // The folder that holds entry's page, or null with the outcome to give;
  // newFiles is what new files there are known to get, or null.
  const os::Handle* FolderOf(const Entry& entry, Outcome& failure, std::string& detail,
                             os::NewFileFacts*& newFiles) {
    newFiles = nullptr;
    if (entry.root != root_) {
      chain_.Reset(&rootFile_.fd);
      facts_.clear();
      open_ = false;
      root_ = entry.root;
      rootFile_ = detail::OpenPath(*entry.root);
      rootFacts_ = os::NewFileFacts();
    }
    if (rootFile_.status != detail::Status::Ok) {
      failure = rootFile_.status == detail::Status::OwnerDiffers ? Outcome::OwnerDiffers : Outcome::Missing;
      detail = FileOpenError(entry.path, rootFile_.Reason()).what();
      return nullptr;
    }
    // The same folder as the page before: most pages.
    const BytesView relative = entry.relative();
    const std::size_t last = relative.rfind('/');
    const BytesView folderPart = last == BytesView::npos ? BytesView() : relative.substr(0, last);
    if (open_ && folderPart == BytesView(current_)) return Here(newFiles);
    open_ = false;
    // Where each folder's name ends in relative.
    std::vector<std::size_t> ends;
    for (std::size_t slash = relative.find('/'); slash != BytesView::npos; slash = relative.find('/', slash + 1)) {
      ends.push_back(slash);
    }
    const auto wanted = [&](std::size_t k) {
      const std::size_t begin = k == 0 ? 0 : ends[k - 1] + 1;
      return relative.substr(begin, ends[k] - begin);
    };
    // A folder that fails is named, not the page below it.
    const auto fail = [&](std::size_t k, os::Error error) {
      const os::Cause cause = os::CauseOf(error);
      failure = cause == os::Cause::Missing || cause == os::Cause::NotFolder ? Outcome::Missing
                                                                             : Outcome::Unreadable;
      detail = FolderOpenError(entry.path.substr(0, entry.below + ends[k]), error.code).what();
      return nullptr;
    };
    std::size_t same = 0;
    while (same < chain_.depth() && same < ends.size() && BytesView(chain_.name(same)) == wanted(same)) ++same;
    chain_.Cut(same);
    facts_.resize(same);
    // A deep chain has given up upper handles: it opens them again. A
    // folder that is not the one first met there fails every page below it.
    const os::Handle* parent = nullptr;
    if (const os::Error error = chain_.End(parent)) return fail(same - 1, error);
    for (std::size_t k = same; k < ends.size(); ++k) {
      if (k > same) chain_.End(parent);  // the folder just opened
      const Bytes name(wanted(k));
      os::Handle folder;
      os::Info info;
      if (const os::Error error = os::Open(*parent, name, os::Access::Folder, folder, info)) {
        if (!os::Look(*parent, name, info) && info.kind == os::Kind::Link) {
          failure = Outcome::SymbolicLink;
          detail.clear();
          return nullptr;
        }
        return fail(k, error);
      }
      facts_.push_back(os::OwnerTrusted(info.owner) ? std::make_unique<os::NewFileFacts>() : nullptr);
      chain_.Push(name, std::move(folder), &info);
    }
    current_.assign(folderPart.data(), folderPart.size());
    open_ = true;
    return Here(newFiles);
  }

 private:
  // The folder the chain ends in, and what new files there get.
  const os::Handle* Here(os::NewFileFacts*& newFiles) {
    if (facts_.empty()) {
      newFiles = os::OwnerTrusted(rootFile_.info.owner) ? &rootFacts_ : nullptr;
      return &rootFile_.fd;
    }
    newFiles = facts_.back().get();
    const os::Handle* folder = nullptr;
    chain_.End(folder);  // open: the last folder opened, or found open
    return folder;
  }

  std::shared_ptr<const Bytes> root_;  // the walk the chain belongs to
  detail::OpenedFile rootFile_;
  Bytes current_;      // the folder below root that the chain ends in
  bool open_ = false;  // and that chain is whole
  FolderChain chain_;
  // Learnt per folder that only we and root may change, and kept while it is.
  std::vector<std::unique_ptr<os::NewFileFacts>> facts_;
  os::NewFileFacts rootFacts_;
};

// A pass worked whole on a worker thread, its handles closed there.
struct CliHost::Worked {
  ByteCount oldSize = 0;
  ByteCount newSize = 0;
  CompressResult result;
  std::exception_ptr error;  // thrown while it was worked: thrown again in its turn
};

// What every pass shares: the size before, the result, and the entry's
// record once its size after is known.
class CliHost::CliPass : public BatchEntry {
 public:
  CliPass(CliHost& host, std::size_t entry) : host_(host), entry_(entry) {}
  ByteCount SizeBefore() override { return oldSize_; }
  ByteCount SizeAfter(const Bytes&) final {
    const ByteCount newSize = NewSize();
    host_.Finish(entry_, result_, oldSize_, newSize);
    return newSize;
  }
  // The whole pass on a worker, but what is said of it.
  Worked Work() {
    Compress(Bytes());
    return Worked{oldSize_, NewSize(), std::move(result_), nullptr};
  }

 protected:
  virtual ByteCount NewSize() = 0;
  CliHost& host_;
  const std::size_t entry_;
  ByteCount oldSize_ = 0;
  CompressResult result_;
};

// A pass that a worker made: what it found, told in its turn.
class CliHost::ReplayPass final : public CliPass {
 public:
  ReplayPass(CliHost& host, std::size_t entry, Worked worked) : CliPass(host, entry), newSize_(worked.newSize) {
    oldSize_ = worked.oldSize;
    result_ = std::move(worked.result);
  }
  void Compress(const Bytes&) override {}

 private:
  ByteCount NewSize() override { return newSize_; }
  ByteCount newSize_;
};

// A page that no worker took before the stop: neither counted nor told.
class CliHost::UnworkedPass final : public BatchEntry {
 public:
  ByteCount SizeBefore() override { return 0; }
  void Compress(const Bytes&) override {}
  ByteCount SizeAfter(const Bytes&) override { return 0; }
};

// An entry that could not be reached: result_ says why.
class CliHost::FailedPass final : public CliPass {
 public:
  FailedPass(CliHost& host, std::size_t entry, Outcome outcome, std::string detail)
      : CliPass(host, entry) {
    result_.outcome = outcome;
    result_.detail = std::move(detail);
  }
  void Compress(const Bytes&) override {}

 private:
  ByteCount NewSize() override { return 0; }
};

// Rewritten over itself, or in a dry run measured as it would be.
class CliHost::InPlacePass final : public CliPass {
 public:
  InPlacePass(CliHost& host, std::size_t entry, std::unique_ptr<Page> page)
      : CliPass(host, entry), page_(std::move(page)) {
    oldSize_ = page_->Size();
  }
  void Compress(const Bytes&) override {
    std::uint64_t dev = 0, ino = 0;
    const bool opened = page_->Identity(dev, ino);
    result_ = page_->Compress(host_.sink_, host_.dryRun_, host_.compress_);
    std::uint64_t newDev = 0, newIno = 0;
    if (opened && page_->Identity(newDev, newIno) && (newDev != dev || newIno != ino)) {
      host_.Replaced({dev, ino}, {newDev, newIno}, entry_);
    }
  }

 private:
  ByteCount NewSize() override {
    // A dry run measures what the file would be after the write it skipped.
    if (host_.dryRun_ && result_.outcome == Outcome::Written) return result_.newSize;
    return page_->SizeAfter();
  }
  std::unique_ptr<Page> page_;
};

// Another name of a file this run worked already: neither worked again nor
// counted; it names the first.
class CliHost::DuplicatePass final : public CliPass {
 public:
  DuplicatePass(CliHost& host, std::size_t entry, std::size_t first) : CliPass(host, entry) {
    result_.outcome = Outcome::ListedTwice;
    result_.detail = host.entries_[first].path;
  }
  void Compress(const Bytes&) override {}

 private:
  ByteCount NewSize() override { return 0; }
};

// Measured by reading it: the source is never opened for writing, so a
// read-only one is compressed too.
class CliHost::TreePass final : public CliPass {
 public:
  // first: the entry that named this file before, if any; the tree still
  // gets the page under this name, but it is counted once.
  TreePass(CliHost& host, std::size_t entry, PageText text, std::optional<std::size_t> first)
      : CliPass(host, entry), text_(std::move(text)), first_(first) {
    oldSize_ = first_ ? 0 : text_.oldSize;
  }
  void Compress(const Bytes&) override {
    // A page worked in pieces is known once it is written (or counted).
    std::string failed;
    const bool pieces = text_.inPieces();
    if (pieces && !host_.dryRun_) failed = Write();
    text_.Settle();
    result_.outcome = text_.outcome;
    result_.oldSize = text_.oldSize;
    result_.detail = text_.detail;
    if (text_.read && text_.outcome == Outcome::Unreadable) result_.newSize = text_.oldSize;
    if (text_.read && text_.outcome != Outcome::Unreadable) {
      result_.newSize = text_.length();
      // The tree holds every page that could be read, a skipped one as it is.
      if (text_.outcome == Outcome::HasNul) result_.detail = "copied unchanged";
      if (!host_.dryRun_ && !pieces) failed = Write();
    }
    if (!failed.empty()) {
      result_.outcome = Outcome::WriteFailed;
      result_.detail = std::move(failed);
    } else if (first_) {
      result_ = CompressResult();
      result_.outcome = Outcome::ListedTwice;
      result_.detail = host_.entries_[*first_].path;
    }
    text_ = PageText();
  }

 private:
  // The reason it failed, or nothing.
  std::string Write() {
    try {
      // One writer at a time: the tree's folders are made once.
      const std::lock_guard<std::mutex> lock(host_.treeLock_);
      host_.tree_->Write(entry_, text_);
    } catch (const std::exception& error) {
      return error.what();
    }
    return {};
  }
  // A tree holds what was written, or the source as it is.
  ByteCount NewSize() override {
    return result_.outcome == Outcome::WriteFailed ? oldSize_ : result_.newSize;
  }
  PageText text_;
  const std::optional<std::size_t> first_;
};

// Workers that work the entries ahead of the run, in the order it takes
// them; the run takes each one's result in its turn. The names of one
// file form a chain that one worker works in list order, so that they are
// worked as one worker would, never at once.
class CliHost::Pool {
 public:
  Pool(CliHost& host, int jobs) : host_(host), worked_(host.order_.size()) {
    Chain();
    running_ = jobs;
    for (int k = 0; k < jobs; ++k) threads_.emplace_back([this] { Run(); });
  }
  ~Pool() { Join(); }

  void Join() {
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

  // The pass at position at, once worked; after a stop, one that counts
  // for nothing when no worker took it.
  std::unique_ptr<BatchEntry> Take(std::size_t at) {
    std::unique_lock<std::mutex> lock(lock_);
    if (!worked_[at] && running_ > 0) {
      // Woken once for a batch of positions, not for each: every wake is a
      // switch to this thread and back.
      waitTo_ = std::min(at + kBatch, worked_.size());
      missing_ = 0;
      for (std::size_t k = at; k < waitTo_; ++k) missing_ += worked_[k] ? 0U : 1U;
      done_.wait(lock, [&] { return missing_ == 0 || running_ == 0; });
      waitTo_ = 0;
    }
    if (!worked_[at]) return std::make_unique<UnworkedPass>();
    Worked worked = std::move(*worked_[at]);
    worked_[at].reset();
    lock.unlock();
    if (worked.error) std::rethrow_exception(worked.error);
    return std::make_unique<ReplayPass>(host_, host_.order_[at], std::move(worked));
  }

  // After a stop: whether any page from position at on was worked.
  bool WorkedFrom(std::size_t at) {
    std::unique_lock<std::mutex> lock(lock_);
    done_.wait(lock, [&] { return running_ == 0; });
    for (; at < worked_.size(); ++at) {
      if (worked_[at]) return true;
    }
    return false;
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // Links each position to the next one that names the same file. The
  // file is found by a look that only schedules: each pass still decides
  // by its own handle.
  void Chain() {
    const std::vector<Entry>& entries = host_.entries_;
    const std::vector<std::size_t>& order = host_.order_;
    next_.assign(order.size(), kNone);
    head_.assign(order.size(), true);
    std::map<const Bytes*, std::uint64_t> rootVolumes;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> last;
    for (std::size_t at = 0; at < order.size(); ++at) {
      const Entry& entry = entries[order[at]];
      std::uint64_t volume = 0;
      std::uint64_t file = 0;
      if (entry.walked()) {
        auto found = rootVolumes.find(entry.root.get());
        if (found == rootVolumes.end()) {
          const detail::OpenedFile root = detail::OpenPath(*entry.root, /*handleOnly=*/true);
          found = rootVolumes.emplace(entry.root.get(), root.status == detail::Status::Ok ? root.info.volume : 0).first;
        }
        volume = found->second;
        file = entry.number;
      } else if (!entry.path.empty()) {
        const detail::OpenedFile named = detail::OpenPath(entry.path, /*handleOnly=*/true);
        if (named.status == detail::Status::Ok) {
          volume = named.info.volume;
          file = named.info.file;
        }
      }
      if (file == 0) continue;
      const auto [before, fresh] = last.try_emplace({volume, file}, at);
      if (fresh) continue;
      next_[before->second] = at;
      head_[at] = false;
      before->second = at;
    }
  }

  void Run() {
    os::KeepStopSignalsAway();
    FolderCache folders;
    for (;;) {
      if (gSignal != 0) break;
      const std::size_t at = taken_.fetch_add(1);
      if (at >= worked_.size()) break;
      if (!head_[at]) continue;
      for (std::size_t link = at; link != kNone; link = next_[link]) {
        if (link != at && gSignal != 0) break;
        Worked worked;
        try {
          worked = host_.OpenPass(host_.order_[link], folders)->Work();
        } catch (...) {
          worked.error = std::current_exception();
        }
        bool wanted = false;
        {
          const std::lock_guard<std::mutex> lock(lock_);
          worked_[link] = std::move(worked);
          wanted = link < waitTo_ && --missing_ == 0;
        }
        // Only the run waits here, for the last of its batch.
        if (wanted) done_.notify_all();
      }
    }
    {
      const std::lock_guard<std::mutex> lock(lock_);
      --running_;
    }
    done_.notify_all();
  }

  CliHost& host_;
  std::vector<std::size_t> next_;  // by position: the next name of its file, or kNone
  std::vector<bool> head_;         // by position: the first name of its file
  std::atomic<std::size_t> taken_{0};
  std::mutex lock_;
  std::condition_variable done_;
  static constexpr std::size_t kBatch = 16;
  std::size_t waitTo_ = 0;    // the run waits for the positions before this one
  std::size_t missing_ = 0;   // ... of which this many are not worked yet
  std::vector<std::optional<Worked>> worked_;  // by position, until the run takes it
  int running_ = 0;
  std::vector<std::thread> threads_;
};

// With a tree, results go there and the sources are only read.
// jobs: how many pages are worked at once.
CliHost::CliHost(const std::vector<Entry>& entries, const Options& options, OutputTree* tree, int jobs,
                 OriginalKeeper* keep)
    : entries_(entries),
      dryRun_(options.dryRun || options.check),
      verbose_(options.verbose),
      check_(options.check),
      json_(options.report == ReportFormat::Json),
      quiet_(options.quiet),
      tree_(tree),
      progress_(std::make_unique<ProgressLine>()),
      folders_(std::make_unique<FolderCache>()),
      order_(WorkOrder(entries)),
      lines_(entries.size()),
      finished_(entries.size(), false),
      records_(json_ ? entries.size() : 0) {
  compress_.keepPreformatted = options.keepPre;
  compress_.keepWritten = options.keepDate;
  compress_.lfEnds = options.lfEnds;
  compress_.keep = keep;
  // Last: the workers start at once and read everything above.
  if (jobs > 1 && entries.size() > 1) pool_ = std::make_unique<Pool>(*this, jobs);
}

CliHost::~CliHost() { pool_.reset(); }

void CliHost::ProcessMessages() {
  progress_->Update(status_, bytesSeen_, entries_[current_].path);
}

void CliHost::RunEnded(const BatchTotals&) {
  // Every handle is closed before the report.
  if (pool_) pool_->Join();
  ended_ = true;
  progress_->Clear();
}

void CliHost::ShowReport(const std::string& text) {
  FlushLines(true);
  if (json_) return;  // the caller writes the report from the records
  if (quiet_) {
    reportWritten_ = true;
    return;
  }
  std::string out = text;
  for (char& c : out) {
    if (c == '\r') c = '\n';
  }
  out += '\n';
  reportWritten_ = WriteOut(out);
}

bool CliHost::StopRequested() {
  if (gSignal == 0) return false;
  // The pages that workers took before the stop are all told.
  return pool_ == nullptr || !pool_->WorkedFrom(opened_);
}

std::unique_ptr<BatchEntry> CliHost::Open(std::int64_t index, const Bytes&) {
  const auto at = static_cast<std::size_t>(index);
  opened_ = at + 1;
  std::unique_ptr<BatchEntry> pass = pool_ ? pool_->Take(at) : OpenPass(order_[at], *folders_);
  bytesSeen_ += pass->SizeBefore();
  return pass;
}

std::vector<FileRecord> CliHost::records() const {
  std::vector<FileRecord> inOrder;
  for (const std::optional<FileRecord>& record : records_) {
    if (record) inOrder.push_back(*record);
  }
  return inOrder;
}

std::unique_ptr<CliHost::CliPass> CliHost::OpenPass(std::size_t index, FolderCache& folders) {
  const Entry& entry = entries_[index];
  // An empty list entry names nothing; opened, it would be the working folder.
  if (entry.path.empty()) return std::make_unique<FailedPass>(*this, index, Outcome::Missing, "empty file name");
  os::NativeHandle folder{};
  os::NewFileFacts* newFiles = nullptr;
  Bytes name;
  if (entry.walked()) {
    Outcome failure = Outcome::Unreadable;
    std::string why;
    const os::Handle* found = folders.FolderOf(entry, failure, why, newFiles);
    if (found == nullptr) return std::make_unique<FailedPass>(*this, index, failure, std::move(why));
    folder = found->native();
    const BytesView relative = entry.relative();
    const std::size_t slash = relative.rfind('/');
    name.assign(slash == BytesView::npos ? relative : relative.substr(slash + 1));
  }
  // Whether another name opened the file before is decided by the handle
  // opened here; the workers' chains only make that name come first.
  if (tree_ != nullptr) {
    PageText text = entry.walked() ? CompressPage(folder, name, entry.path, compress_)
                                   : CompressPage(entry.path, compress_);
    std::optional<std::size_t> first;
    if (text.identity.file != 0) first = FirstName(text.identity.volume, text.identity.file, index);
    return std::make_unique<TreePass>(*this, index, std::move(text), first);
  }
  auto page = entry.walked() ? std::make_unique<Page>(folder, name, entry.path, newFiles)
                             : std::make_unique<Page>(entry.path);
  std::uint64_t dev = 0, ino = 0;
  if (page->Identity(dev, ino)) {
    if (const std::optional<std::size_t> first = FirstName(dev, ino, index)) {
      return std::make_unique<DuplicatePass>(*this, index, *first);
    }
  }
  return std::make_unique<InPlacePass>(*this, index, std::move(page));
}

std::optional<std::size_t> CliHost::FirstName(std::uint64_t volume, std::uint64_t file, std::size_t entry) {
  const std::lock_guard<std::mutex> lock(firstNamesLock_);
  const auto [found, fresh] = firstNames_.try_emplace({volume, file}, entry);
  if (fresh || found->second == entry) return std::nullopt;
  return found->second;
}

// The number the old file had may come back for a new file of this run,
// another page's: the page is known by its new number only.
void CliHost::Replaced(FileKey before, FileKey now, std::size_t entry) {
  const std::lock_guard<std::mutex> lock(firstNamesLock_);
  const auto old = firstNames_.find(before);
  if (old != firstNames_.end() && old->second == entry) firstNames_.erase(old);
  firstNames_[now] = entry;
}

// Pages found by one walk are worked in the order of their numbers on the
// volume, the order a filesystem keeps them in: on ext4 that spares the
// inode allocator a scan past every page freed so far, up to a third of the
// run's system time. Links to one file stay in path order, so the first
// name is the one compressed; the rest keep their places.
std::vector<std::size_t> CliHost::WorkOrder(const std::vector<Entry>& entries) {
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  for (std::size_t begin = 0; begin < entries.size();) {
    std::size_t end = begin + 1;
    if (entries[begin].walked()) {
      while (end < entries.size() && entries[end].root == entries[begin].root) ++end;
      std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(begin),
                       order.begin() + static_cast<std::ptrdiff_t>(end),
                       [&](std::size_t a, std::size_t b) { return entries[a].number < entries[b].number; });
    }
    begin = end;
  }
  return order;
}

// What is said of each entry comes out in the order of the entries, each
// line as soon as every entry before it has been worked; all is set at the
// end of a run that stopped early.
void CliHost::FlushLines(bool all) {
  for (; said_ < lines_.size(); ++said_) {
    if (!finished_[said_]) {
      if (!all) return;
      continue;
    }
    if (lines_[said_].empty()) continue;
    progress_->Clear();
    WriteErr(lines_[said_]);
    Bytes().swap(lines_[said_]);
  }
}

// Counts the entry and keeps what is said of it for its turn.
void CliHost::Finish(std::size_t entry, const CompressResult& result, ByteCount oldSize, ByteCount newSize) {
  finished_[entry] = true;
  Say(entry, result, oldSize, newSize);
  FlushLines(false);
}

void CliHost::Say(std::size_t entry, const CompressResult& result, ByteCount oldSize, ByteCount newSize) {
  const Bytes& typed = entries_[entry].path;
  const Bytes path = ShownPath(typed);
  const bool skip = IsSkip(result.outcome);
  if (skip) ++skipped_;
  const bool wouldWrite = check_ && result.outcome == Outcome::Written;
  if (wouldWrite) ++wouldWrite_;
  // The JSON report carries the name's bytes as they are, escaped by JSON.
  const bool duplicate = result.outcome == Outcome::ListedTwice;
  if (json_) {
    records_[entry] = FileRecord{path, oldSize, newSize, result.outcome, skip ? Reason(result, typed) : "",
                                 duplicate ? ShownPath(result.detail) : Bytes()};
  }
  if (!verbose_ && !skip && !wouldWrite) return;
  std::string line;
  if (verbose_) {
    std::string what = skip        ? "skipped: " + Reason(result, typed)
                       : duplicate ? "same file as " + ShownPath(result.detail)
                                   : OutcomeText(result.outcome);
    if (dryRun_ && result.outcome == Outcome::Written) what += " (dry run)";
    line = std::to_string(oldSize) + "\t" + std::to_string(newSize) + "\t" + Printable(what) +
           "\t" + Printable(path);
  } else if (wouldWrite) {
    line = Printable("quillet-cli: " + path + ": would be compressed");
  } else if (!entries_[entry].walked() && IsFolderEntry(result, typed)) {
    line = Printable("quillet-cli: " + path + ": is a folder: use -r to work the pages below it");
  } else {
    line = Printable("quillet-cli: " + path + ": " + Reason(result, typed));
  }
  lines_[entry] = line + "\n";
}

}  // namespace quillet::cli
