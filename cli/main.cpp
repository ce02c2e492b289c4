// quillet-cli: compresses web page source files in place, with the same run
// and the same report as the desktop program's "Compress All".
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli.h"
#include "cli/outputtree.h"
#include "engine/batch.h"
#include "engine/compressor.h"
#include "engine/errors.h"
#include "engine/fileio.h"
#include "engine/linelist.h"
#include "engine/pagetext.h"

#ifndef QUILLET_VERSION
#define QUILLET_VERSION "unknown"
#endif

namespace quillet::cli {
namespace {

constexpr const char* kUsage =
    "Usage: quillet-cli [OPTION]... [-l|--list FILE]... [--] [PATH]...\n"
    "  or:  quillet-cli [-v|--verbose] -\n"
    "  or:  quillet-cli --help | --version\n";

constexpr const char* kHelp =
    "Shrinks web page source files in place: every line loses its leading white\n"
    "space, empty lines are dropped, and a file is rewritten with CR LF after\n"
    "every line only when that makes it shorter. The report gives the total\n"
    "sizes before and after and the percentage saved. With -o the results go\n"
    "into an output folder instead, and \"-\" works as a filter.\n"
    "\n"
    "  -n, --dry-run        write nothing; report the totals that the run would\n"
    "                       give\n"
    "                         quillet-cli -n -r site\n"
    "  -v, --verbose        one line per file on standard error: old size, new\n"
    "                       size, what happened, path\n"
    "                         quillet-cli -v index.html\n"
    "  -r, --recursive      a folder stands for the web pages below it (names\n"
    "                       matching *.*htm*, *.*asp*, *.*php*, *.cfm), in byte\n"
    "                       order of their paths; links are not followed\n"
    "                         quillet-cli -r site\n"
    "  -p, --keep-pre       keep the lines inside <pre>, <textarea>, <listing> and\n"
    "                       <xmp> as they are: leading white space and empty\n"
    "                       lines stay\n"
    "                         quillet-cli -p -r docs\n"
    "  -l, --list FILE      take the entries of a filename list file, one path\n"
    "                       a line (\"-\": standard input)\n"
    "                         quillet-cli -l pages.list\n"
    "  -o, --output DIR     leave the sources alone and write each result into DIR:\n"
    "                       DIR/NAME for a file, DIR/PATH-BELOW-FOLDER under -r;\n"
    "                       a page that does not shrink is copied as it is\n"
    "                         quillet-cli -r -o dist site\n"
    "      --check          write nothing; name on standard error each file a run\n"
    "                       would rewrite, and each file it would skip with the\n"
    "                       reason; exit 1 when there is any, 0 when all are\n"
    "                       compact or empty\n"
    "                         quillet-cli --check -r site\n"
    "      --include GLOB   under -r, take the files matching GLOB instead of the\n"
    "                       built-in names (repeatable); GLOB is matched, letters\n"
    "                       in any case, against the path below the folder and\n"
    "                       against the file name; '*' also matches '/'\n"
    "                         quillet-cli -r --include '*.tpl' site\n"
    "      --exclude GLOB   under -r, leave out the files matching GLOB\n"
    "                       (repeatable)\n"
    "                         quillet-cli -r --exclude 'vendor/*' site\n"
    "      --report FORMAT  text (the default: three lines) or json: one object\n"
    "                       {\"old\", \"new\", \"percentage\", \"files\": [{\"path\", \"old\",\n"
    "                       \"new\", \"status\", \"reason\"}]}\n"
    "                         quillet-cli --report=json -r site\n"
    "      --help           show this help and exit\n"
    "      --version        show the version and exit\n"
    "  -                    as the only PATH: read standard input, write the\n"
    "                       compressed bytes to standard output when shorter, else\n"
    "                       the input unchanged (also when it holds a NUL byte)\n"
    "                         quillet-cli - < page.html > page.min.html\n"
    "\n"
    "A link named as a PATH or in a list is followed only when it belongs to you,\n"
    "to root, or to the owner of what it leads to.\n"
    "\n"
    "Entries are worked in command-line order. Exit status: 0 when every file was\n"
    "compressed, already compact or empty; 1 when some file was skipped (missing,\n"
    "not a regular file, a link not followed, read-only, unreadable, holding a NUL\n"
    "byte, in use or changed meanwhile, write failed), and with --check also when\n"
    "some file would be rewritten; 2 for a usage error; 129, 130 or 143 when\n"
    "SIGHUP, SIGINT or SIGTERM stopped the run after the file being worked.\n";

void WriteErr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// A name may hold any byte but NUL and '/': control bytes are shown escaped
// so that a name can neither forge a line nor reach the terminal as a
// command. Bytes from 128 up pass unchanged (UTF-8 names stay readable).
std::string Printable(BytesView text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 32 && byte != 127) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

// One line on standard error, its names made printable.
void WriteErrLine(const std::string& text) { WriteErr(Printable(text) + "\n"); }

// The first of SIGINT, SIGTERM or SIGHUP: the file being worked is finished
// or left whole, then the run stops and reports. A second one ends the
// program at once; the engine holds these signals while a temporary file
// exists or a page is half rewritten, so it comes between such moments.
volatile std::sig_atomic_t gSignal = 0;

extern "C" void OnStopSignal(int signal) {
  if (gSignal != 0) os::ExitNow(128 + gSignal);
  gSignal = signal;
}

void CatchSignals() {
  os::OnStopRequest(OnStopSignal);
  // Past a file size limit a write fails with EFBIG instead of killing us.
  os::IgnoreWriteSignals();
}

std::string Reason(const CompressResult& result) {
  std::string text = OutcomeText(result.outcome);
  if (!result.detail.empty()) text += " (" + result.detail + ")";
  return text;
}

// The progress line: drawn on a terminal only, and only once the run has
// taken longer than a moment, at most ten times a second.
class ProgressLine {
 public:
  ProgressLine() : enabled_(os::IsTerminal(os::StandardError())), start_(Clock::now()) {}

  void Update(const std::string& status, ByteCount bytes, const Bytes& path) {
    if (!enabled_) return;
    const auto now = Clock::now();
    if (now - start_ < std::chrono::milliseconds(500)) return;
    if (shown_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    std::string line = "\r\033[K" + status + "  " + std::to_string(bytes) + " bytes  ";
    const std::size_t room = Columns() > line.size() + 4 ? Columns() - line.size() : 4;
    // Keep the end of a long path: the file name is what tells most.
    Bytes shown = path.size() > room ? "..." + path.substr(path.size() - (room - 4)) : path;
    for (char& c : shown) {
      if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    }
    WriteErr(line + shown);
    shown_ = true;
  }

  // Before any other line on standard error, and at the end.
  void Clear() {
    if (!shown_) return;
    WriteErr("\r\033[K");
    shown_ = false;
  }

 private:
  using Clock = std::chrono::steady_clock;

  static std::size_t Columns() {
    const int columns = os::TerminalColumns();
    return columns > 0 ? static_cast<std::size_t>(columns) - 1u : 79;
  }

  bool enabled_;
  bool shown_ = false;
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
      names_.clear();
      folders_.clear();
      facts_.clear();
      open_ = false;
      root_ = entry.root;
      rootFile_ = detail::OpenPath(*entry.root);
      rootFacts_ = os::NewFileFacts();
    }
    if (rootFile_.status != detail::OpenStatus::Ok) {
      failure = rootFile_.status == detail::OpenStatus::OwnerDiffers ? Outcome::OwnerDiffers
                                                                    : Outcome::Missing;
      detail = FileOpenError(entry.path, detail::OpenReason(rootFile_)).what();
      return nullptr;
    }
    // The same folder as the page before: most pages.
    const BytesView relative = entry.relative();
    const std::size_t last = relative.rfind('/');
    const BytesView folderPart = last == BytesView::npos ? BytesView() : relative.substr(0, last);
    if (open_ && folderPart == BytesView(current_)) return Here(newFiles);
    open_ = false;
    std::vector<Bytes> wanted;
    for (std::size_t begin = 0;;) {
      const std::size_t slash = relative.find('/', begin);
      if (slash == BytesView::npos) break;
      wanted.emplace_back(relative.substr(begin, slash - begin));
      begin = slash + 1;
    }
    std::size_t same = 0;
    while (same < names_.size() && same < wanted.size() && names_[same] == wanted[same]) ++same;
    names_.resize(same);
    folders_.resize(same);
    facts_.resize(same);
    for (std::size_t k = same; k < wanted.size(); ++k) {
      const os::Handle& parent = k == 0 ? rootFile_.fd : folders_.back();
      os::Handle folder;
      os::Info info;
      if (const os::Error error = os::Open(parent, wanted[k], os::Access::Folder, folder, info)) {
        if (!os::Look(parent, wanted[k], info) && info.kind == os::Kind::Link) {
          failure = Outcome::SymbolicLink;
          detail.clear();
        } else {
          const os::Cause cause = os::CauseOf(error);
          failure = cause == os::Cause::Missing || cause == os::Cause::NotFolder ? Outcome::Missing
                                                                                 : Outcome::Unreadable;
          detail = FileOpenError(entry.path, error.code).what();
        }
        return nullptr;
      }
      names_.push_back(wanted[k]);
      folders_.push_back(std::move(folder));
      facts_.push_back(os::OwnerTrusted(info.owner) ? std::make_unique<os::NewFileFacts>() : nullptr);
    }
    current_.assign(folderPart.data(), folderPart.size());
    open_ = true;
    return Here(newFiles);
  }

 private:
  // The folder the chain ends in, and what new files there get.
  const os::Handle* Here(os::NewFileFacts*& newFiles) {
    if (folders_.empty()) {
      newFiles = os::OwnerTrusted(rootFile_.info.owner) ? &rootFacts_ : nullptr;
      return &rootFile_.fd;
    }
    newFiles = facts_.back().get();
    return &folders_.back();
  }

  std::shared_ptr<const Bytes> root_;  // the walk the chain belongs to
  detail::OpenedFile rootFile_;
  Bytes current_;      // the folder below root that the chain ends in
  bool open_ = false;  // and that chain is whole
  std::vector<Bytes> names_;
  std::vector<os::Handle> folders_;
  // Learnt per folder that only we and root may change, and kept while it is.
  std::vector<std::unique_ptr<os::NewFileFacts>> facts_;
  os::NewFileFacts rootFacts_;
};

// The run as the command line hosts it: a fixed list of entries, the status
// text as a progress line, the report on standard output. Each entry is
// opened once, when its pass opens, and worked through that handle in one of
// three ways: in place, into the output tree, or, in a dry run, taken as
// compact because another of its names was already worked.
class CliHost final : public BatchHost {
 public:
  // With a tree, results go there and the sources are only read.
  CliHost(const std::vector<Entry>& entries, const Options& options, OutputTree* tree)
      : entries_(entries),
        dryRun_(options.dryRun || options.check),
        verbose_(options.verbose),
        check_(options.check),
        json_(options.report == ReportFormat::Json),
        tree_(tree),
        order_(WorkOrder(entries)),
        lines_(entries.size()),
        finished_(entries.size(), false),
        records_(json_ ? entries.size() : 0) {
    compress_.keepPreformatted = options.keepPre;
  }

  std::int64_t EntryCount() override { return static_cast<std::int64_t>(entries_.size()); }
  const Bytes& EntryText(std::int64_t index) override {
    return entries_[order_[static_cast<std::size_t>(index)]].path;
  }
  void MakeCurrent(std::int64_t index) override { current_ = order_[static_cast<std::size_t>(index)]; }
  void SetStatus(const std::string& caption) override {
    if (!ended_) status_ = caption;
  }
  void ProcessMessages() override {
    progress_.Update(status_, bytesSeen_, entries_[current_].path);
  }
  ProgressSink& Progress() override { return sink_; }
  void ResetProgress() override {}
  void RunEnded(const BatchTotals&) override {
    ended_ = true;
    progress_.Clear();
  }
  void ShowReport(const std::string& text) override {
    FlushLines(true);
    if (json_) return;  // the caller writes the report from the records
    std::string out = text;
    for (char& c : out) {
      if (c == '\r') c = '\n';
    }
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
    reportWritten_ = std::fflush(stdout) == 0 && !std::ferror(stdout);
  }
  bool StopRequested() override { return gSignal != 0; }

  std::unique_ptr<BatchEntry> Open(std::int64_t index, const Bytes&) override {
    const std::size_t entry = order_[static_cast<std::size_t>(index)];
    std::unique_ptr<CliPass> pass = OpenPass(entry);
    bytesSeen_ += pass->SizeBefore();
    return pass;
  }

  int skipped() const { return skipped_; }
  int wouldWrite() const { return wouldWrite_; }
  bool reportWritten() const { return reportWritten_; }
  // In the order of the entries, whatever order they were worked in.
  std::vector<FileRecord> records() const {
    std::vector<FileRecord> inOrder;
    for (const std::optional<FileRecord>& record : records_) {
      if (record) inOrder.push_back(*record);
    }
    return inOrder;
  }

 private:
  // What every pass shares: the size before, the result, and the entry's
  // record once its size after is known.
  class CliPass : public BatchEntry {
   public:
    CliPass(CliHost& host, std::size_t entry) : host_(host), entry_(entry) {}
    ByteCount SizeBefore() override { return oldSize_; }
    ByteCount SizeAfter(const Bytes&) final {
      const ByteCount newSize = NewSize();
      host_.Finish(entry_, result_, oldSize_, newSize);
      return newSize;
    }

   protected:
    virtual ByteCount NewSize() = 0;
    CliHost& host_;
    const std::size_t entry_;
    ByteCount oldSize_ = 0;
    CompressResult result_;
  };

  // An entry that is not worked (unreachable, or its file worked already
  // under an earlier entry): result_ says why.
  class FailedPass final : public CliPass {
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
  class InPlacePass final : public CliPass {
   public:
    InPlacePass(CliHost& host, std::size_t entry, std::unique_ptr<Page> page)
        : CliPass(host, entry), page_(std::move(page)) {
      oldSize_ = page_->Size();
    }
    void Compress(const Bytes&) override {
      result_ = page_->Compress(host_.sink_, host_.dryRun_, host_.compress_);
      // A later entry meets the file that took the page's place.
      std::uint64_t dev = 0, ino = 0;
      if (page_->Identity(dev, ino)) host_.worked_.insert({dev, ino});
    }

   private:
    ByteCount NewSize() override {
      // A dry run measures what the file would be after the write it skipped.
      if (host_.dryRun_ && result_.outcome == Outcome::Written) return result_.newSize;
      return page_->SizeAfter();
    }
    std::unique_ptr<Page> page_;
  };

  // Measured by reading it: the source is never opened for writing, so a
  // read-only one is compressed too.
  class TreePass final : public CliPass {
   public:
    TreePass(CliHost& host, std::size_t entry, PageText text) : CliPass(host, entry), text_(std::move(text)) {
      oldSize_ = text_.oldSize;
    }
    void Compress(const Bytes&) override {
      result_.outcome = text_.outcome;
      result_.oldSize = text_.oldSize;
      result_.detail = text_.detail;
      if (text_.read && text_.outcome == Outcome::Unreadable) result_.newSize = text_.oldSize;
      if (text_.read && text_.outcome != Outcome::Unreadable) {
        result_.newSize = static_cast<ByteCount>(text_.text().size());
        // The tree holds every page that could be read, a skipped one as it is.
        if (text_.outcome == Outcome::HasNul) result_.detail = "copied unchanged";
        if (!host_.dryRun_) {
          try {
            host_.tree_->Write(entry_, text_);
          } catch (const std::exception& error) {
            result_.outcome = Outcome::WriteFailed;
            result_.detail = error.what();
          }
        }
      }
      text_ = PageText();
    }

   private:
    // A tree holds what was written, or the source as it is.
    ByteCount NewSize() override {
      return result_.outcome == Outcome::WriteFailed ? oldSize_ : result_.newSize;
    }
    PageText text_;
  };

  std::unique_ptr<CliPass> OpenPass(std::size_t index) {
    const Entry& entry = entries_[index];
    os::NativeHandle folder{};
    os::NewFileFacts* newFiles = nullptr;
    Bytes name;
    if (entry.walked()) {
      Outcome failure = Outcome::Unreadable;
      std::string why;
      const os::Handle* found = folders_.FolderOf(entry, failure, why, newFiles);
      if (found == nullptr) return std::make_unique<FailedPass>(*this, index, failure, std::move(why));
      folder = found->native();
      const BytesView relative = entry.relative();
      const std::size_t slash = relative.rfind('/');
      name.assign(slash == BytesView::npos ? relative : relative.substr(slash + 1));
    }
    if (tree_ != nullptr) {
      return std::make_unique<TreePass>(*this, index,
                                        entry.walked() ? CompressPage(folder, name, entry.path, compress_)
                                                       : CompressPage(entry.path, compress_));
    }
    auto page = entry.walked() ? std::make_unique<Page>(folder, name, entry.path, newFiles)
                               : std::make_unique<Page>(entry.path);
    // A file named twice (two spellings, two hard links) counts once, in a
    // dry run as in a real one.
    std::uint64_t dev = 0, ino = 0;
    if (page->Identity(dev, ino) && !worked_.insert({dev, ino}).second)
      return std::make_unique<FailedPass>(*this, index, Outcome::ListedTwice, std::string());
    return std::make_unique<InPlacePass>(*this, index, std::move(page));
  }

  // Pages found by one walk are worked in the order of their numbers on the
  // volume, the order a filesystem keeps them in: on ext4 that spares the
  // inode allocator a scan past every page freed so far, up to a third of the
  // run's system time. Links to one file stay in path order, so the first
  // name is the one compressed; the rest keep their places.
  static std::vector<std::size_t> WorkOrder(const std::vector<Entry>& entries) {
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
  void FlushLines(bool all) {
    for (; said_ < lines_.size(); ++said_) {
      if (!finished_[said_]) {
        if (!all) return;
        continue;
      }
      if (lines_[said_].empty()) continue;
      progress_.Clear();
      WriteErr(lines_[said_]);
      Bytes().swap(lines_[said_]);
    }
  }

  // Counts the entry and keeps what is said of it for its turn.
  void Finish(std::size_t entry, const CompressResult& result, ByteCount oldSize, ByteCount newSize) {
    finished_[entry] = true;
    Say(entry, result, oldSize, newSize);
    FlushLines(false);
  }

  void Say(std::size_t entry, const CompressResult& result, ByteCount oldSize, ByteCount newSize) {
    const Bytes& path = entries_[entry].path;
    const bool skip = IsSkip(result.outcome);
    if (skip) ++skipped_;
    const bool wouldWrite = check_ && result.outcome == Outcome::Written;
    if (wouldWrite) ++wouldWrite_;
    // The JSON report carries the name's bytes as they are, escaped by JSON.
    if (json_) {
      records_[entry] = FileRecord{path, oldSize, newSize, result.outcome, skip ? Reason(result) : ""};
    }
    if (!verbose_ && !skip && !wouldWrite) return;
    std::string line;
    if (verbose_) {
      std::string what = skip ? "skipped: " + Reason(result) : OutcomeText(result.outcome);
      if (dryRun_ && result.outcome == Outcome::Written) what += " (dry run)";
      line = std::to_string(oldSize) + "\t" + std::to_string(newSize) + "\t" + Printable(what) +
             "\t" + Printable(path);
    } else if (wouldWrite) {
      line = Printable("quillet-cli: " + path + ": would be compressed");
    } else {
      line = Printable("quillet-cli: " + path + ": " + Reason(result));
    }
    lines_[entry] = line + "\n";
  }

  const std::vector<Entry>& entries_;
  const bool dryRun_;
  const bool verbose_;
  CompressOptions compress_;
  const bool check_;
  const bool json_;
  OutputTree* const tree_;
  NullProgress sink_;
  ProgressLine progress_;
  FolderCache folders_;
  // The files this run has opened, by volume and file number.
  std::set<std::pair<std::uint64_t, std::uint64_t>> worked_;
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

constexpr const char* kPlaceholder = "No files added";

// A filename list from a file, a pipe or, for "-", standard input. Reading
// stops early at a placeholder first line (a saved empty list holds nothing
// else worth reading) and at a NUL byte, which ends the list (cut is set).
// Throws FileOpenError.
LineList ReadList(const Bytes& path, bool& cut) {
  const bool standardInput = path == "-";
  os::Handle input;
  os::Info info;
  if (standardInput) {
    input = os::Handle(os::StandardInput());
  } else if (const os::Error error =
                 os::Open(detail::Folder().get(), path, os::Access::ReadFollowing, input, info)) {
    throw FileOpenError(path, error.code);
  }
  // Standard input is borrowed: it stays open whatever happens here.
  struct Keep {
    os::Handle& handle;
    bool borrowed;
    ~Keep() {
      if (borrowed) handle.release();
    }
  } keep{input, standardInput};
  if (const os::Error error = os::GetInfo(input, info)) throw FileOpenError(path, error.code);
  // A device could be read for ever; a pipe ends when its writer does.
  if (info.kind != os::Kind::Regular && info.kind != os::Kind::Pipe) {
    throw FileOpenError(path, detail::NotRegularReason(info.kind));
  }
  if (info.kind == os::Kind::Pipe && !standardInput) os::WaitForData(input);
  Bytes text;
  bool firstLineSeen = false;
  char buffer[1 << 16];
  for (;;) {
    std::size_t got = 0;
    if (const os::Error error = os::Read(input, buffer, sizeof buffer, got)) {
      throw FileOpenError(path, error.code);
    }
    if (got == 0) break;
    const std::size_t from = text.size();
    text.append(buffer, got);
    const std::size_t nul = text.find('\0', from);
    if (nul != Bytes::npos) {
      text.resize(nul);
      cut = true;
      break;
    }
    if (!firstLineSeen) {
      const std::size_t end = text.find_first_of("\r\n");
      if (end != Bytes::npos) {
        firstLineSeen = true;
        if (BytesView(text).substr(0, end) == kPlaceholder) {
          text.resize(end);
          break;
        }
      }
    }
  }
  LineList list;
  try {
    list.SetBuffer(std::move(text));
  } catch (const QuilletError&) {
    throw FileOpenError(path, "Too many lines");
  } catch (const std::bad_alloc&) {
    throw FileOpenError(path, SystemReason(os::ErrorOf(os::Cause::NoMemory).code));
  }
  return list;
}

// A folder by the rule for named paths (a link only when it may be followed).
bool IsFolder(const Bytes& path) {
  const detail::OpenedFile file = detail::OpenPath(path, /*handleOnly=*/true);
  return file.status == detail::OpenStatus::Ok && file.info.kind == os::Kind::Folder;
}

// The message may quote the user's words: made printable like any name.
int UsageFailure(const std::string& message) {
  WriteErr("quillet-cli: " + Printable(message) + "\n" + kUsage);
  return 2;
}

int Main(int argc, char** argv) {
  Options options;
  try {
    options = ParseArguments(argc, argv);
  } catch (const UsageError& error) {
    return UsageFailure(error.message);
  }
  if (options.help) {
    std::printf("%s\n%s", kUsage, kHelp);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (options.version) {
    std::printf("quillet-cli %s\n", QUILLET_VERSION);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (options.sources.empty()) return UsageFailure("no files given");
  for (const Source& source : options.sources) {
    // "" is no name at all, not the working folder.
    if (source.value.empty()) return UsageFailure("empty file name");
  }
  // Nothing to finish or undo in a filter: the signals keep their defaults.
  if (options.filter()) return RunFilter(options);
  CatchSignals();

  // Every list is read before anything is compressed: a list that cannot be
  // read stops the run before it changes a file.
  std::vector<Entry> entries;
  std::vector<WalkError> walkErrors;
  std::vector<Bytes> walkedFolders;
  const PageFilter filter = MakePageFilter(options);
  for (const Source& source : options.sources) {
    if (source.kind == Source::Kind::List) {
      LineList list;
      bool cut = false;
      try {
        list = ReadList(source.value, cut);
      } catch (const QuilletError& error) {
        WriteErrLine(std::string("quillet-cli: ") + error.what());
        return 2;
      }
      if (cut) {
        WriteErrLine("quillet-cli: " + source.value +
                     ": warning: a NUL byte ends the list; the entries after it are not read");
      }
      // A saved placeholder list ("No files added" first) holds no files.
      if (list.Count() == 0 || list.Strings(0) == kPlaceholder) continue;
      for (std::int32_t i = 0; i < list.Count(); ++i) entries.push_back({Bytes(list.Strings(i)), nullptr});
      continue;
    }
    if (options.recursive && IsFolder(source.value)) {
      CollectPages(source.value, filter, entries, walkErrors);
      walkedFolders.push_back(source.value);
    } else {
      entries.push_back({source.value, nullptr});
    }
  }
  for (const WalkError& error : walkErrors) {
    WriteErrLine("quillet-cli: " + error.path + ": cannot read folder (" + SystemReason(error.errnum) + ")");
  }

  // The output tree is planned whole before anything is written.
  std::unique_ptr<OutputTree> tree;
  if (!options.outputDir.empty()) {
    try {
      tree = std::make_unique<OutputTree>(options.outputDir, entries, walkedFolders);
      if (!options.dryRun) tree->Create();
    } catch (const UsageError& error) {
      return UsageFailure(error.message);
    } catch (const QuilletError& error) {
      WriteErrLine(std::string("quillet-cli: ") + error.what());
      return 2;
    }
  }

  // Stopped before any file: the report of nothing done.
  if (gSignal != 0) entries.clear();
  CliHost host(entries, options, tree.get());
  const BatchTotals totals = RunBatch(host);
  bool reportWritten = host.reportWritten();
  if (options.report == ReportFormat::Json) {
    const std::string json = JsonReport(totals.oldTotal, totals.newTotal, host.records());
    std::fwrite(json.data(), 1, json.size(), stdout);
    reportWritten = std::fflush(stdout) == 0 && !std::ferror(stdout);
  }
  if (!reportWritten) {
    WriteErr("quillet-cli: cannot write the report to standard output\n");
    return 1;
  }
  if (gSignal != 0) return 128 + gSignal;
  return (host.skipped() > 0 || host.wouldWrite() > 0 || !walkErrors.empty()) ? 1 : 0;
}

}  // namespace
}  // namespace quillet::cli

#ifdef _WIN32
// The arguments as the system holds them, UTF-16, turned into the bytes the
// rest of the program works with.
int wmain(int argc, wchar_t** wargv) {
  quillet::os::BinaryStandardStreams();
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(quillet::os::FromWide(wargv[i], std::wcslen(wargv[i])));
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return quillet::cli::Main(argc, argv.data());
}
#else
int main(int argc, char** argv) { return quillet::cli::Main(argc, argv); }
#endif
