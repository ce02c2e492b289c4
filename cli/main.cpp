// quillet-cli: compresses web page source files in place, with the same run
// and the same report as the desktop program's "Compress All".
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/outputtree.h"
#include "engine/batch.h"
#include "engine/compressor.h"
#include "engine/errors.h"
#include "engine/linelist.h"
#include "engine/pagetext.h"

#ifndef QUILLET_VERSION
#define QUILLET_VERSION "unknown"
#endif

namespace quillet::cli {
namespace {

constexpr const char* kUsage =
    "Usage: quillet-cli [OPTION]... [-l|--list FILE]... [--] [PATH]...\n"
    "       quillet-cli [-v] -            (standard input to standard output)\n"
    "       quillet-cli --help | --version\n";

constexpr const char* kHelp =
    "Shrinks web page source files in place: every line loses its leading white\n"
    "space, empty lines are dropped, and a file is rewritten with CR LF after\n"
    "every line only when that makes it shorter. The report gives the total\n"
    "sizes before and after and the percentage saved. With -o the results go\n"
    "into an output folder instead, and \"-\" works as a filter.\n"
    "\n"
    "  -n, --dry-run        write nothing; report the totals the run would give\n"
    "                         quillet-cli -n -r site\n"
    "  -v, --verbose        one line per file on standard error: old size, new\n"
    "                       size, what happened, path\n"
    "                         quillet-cli -v index.html\n"
    "  -r, --recursive      a folder stands for the web pages below it (names\n"
    "                       matching *.*htm*, *.*asp*, *.*php*, *.cfm), in byte\n"
    "                       order of their paths; links are not followed\n"
    "                         quillet-cli -r site\n"
    "  -l, --list FILE      take the entries of a filename list file, one path\n"
    "                       a line\n"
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
    "      --exclude GLOB   under -r, leave out the files matching GLOB (repeatable)\n"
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
    "Entries are worked in command-line order. Exit status: 0 when every file was\n"
    "compressed, already compact or empty; 1 when some file was skipped (missing,\n"
    "not a regular file, read-only, unreadable, holding a NUL byte, changed\n"
    "meanwhile, write failed), and with --check also when some file would be\n"
    "rewritten; 2 for a usage error.\n";

void WriteErr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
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
  ProgressLine() : enabled_(isatty(STDERR_FILENO) == 1), start_(Clock::now()) {}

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
      if (static_cast<unsigned char>(c) < 32) c = '?';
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
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col - 1u;
    return 79;
  }

  bool enabled_;
  bool shown_ = false;
  Clock::time_point start_;
  Clock::time_point lastDraw_{};
};

// The run as the command line hosts it: a fixed list of entries, the status
// text as a progress line, the report on standard output.
class CliHost final : public BatchHost {
 public:
  // With a tree, results go there and the sources are only read.
  CliHost(const std::vector<Entry>& entries, const Options& options, OutputTree* tree)
      : entries_(entries),
        dryRun_(options.dryRun || options.check),
        verbose_(options.verbose),
        check_(options.check),
        json_(options.report == ReportFormat::Json),
        tree_(tree) {}

  std::int64_t EntryCount() override { return static_cast<std::int64_t>(entries_.size()); }
  Bytes EntryText(std::int64_t index) override {
    return entries_[static_cast<std::size_t>(index)].path;
  }
  void MakeCurrent(std::int64_t index) override { current_ = static_cast<std::size_t>(index); }
  void SetStatus(const std::string& caption) override {
    if (caption == "Ready") {
      progress_.Clear();
    } else {
      status_ = caption;
    }
  }
  void ProcessMessages() override {
    progress_.Update(status_, bytesSeen_, entries_[current_].path);
  }
  ProgressSink& Progress() override { return sink_; }
  void ResetProgress() override {}
  void ShowReport(const std::string& text) override {
    if (json_) return;  // the caller writes the report from the records
    std::string out = text;
    for (char& c : out) {
      if (c == '\r') c = '\n';
    }
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
    reportWritten_ = std::fflush(stdout) == 0 && !std::ferror(stdout);
  }

  // Measure, Compress, Measure: the second measurement ends the entry.
  ByteCount Measure(const Bytes& path) override {
    if (!compressed_) {
      // Into a tree, a page is measured by reading it: the source is never
      // opened for writing, so a read-only one is compressed too.
      if (tree_ != nullptr) {
        page_ = CompressPage(path);
        oldSize_ = page_.oldSize;
      } else {
        oldSize_ = MeasureFileSize(path);
      }
      bytesSeen_ += oldSize_;
      return oldSize_;
    }
    compressed_ = false;
    // A dry run measures what the file would be after the write it skipped;
    // a tree holds what was written, or the source as it is.
    ByteCount newSize = 0;
    if (tree_ != nullptr) {
      newSize = result_.outcome == Outcome::WriteFailed ? oldSize_ : result_.newSize;
    } else if (dryRun_ && result_.outcome == Outcome::Written) {
      newSize = result_.newSize;
    } else {
      newSize = MeasureFileSize(path);
    }
    Finish(path, newSize);
    return newSize;
  }

  void Compress(const Bytes& path) override {
    result_ = tree_ != nullptr ? WriteToTree() : CompressFile(path, sink_, dryRun_);
    compressed_ = true;
  }

  int skipped() const { return skipped_; }
  int wouldWrite() const { return wouldWrite_; }
  bool reportWritten() const { return reportWritten_; }
  const std::vector<FileRecord>& records() const { return records_; }

 private:
  CompressResult WriteToTree() {
    CompressResult result;
    result.outcome = page_.outcome;
    result.oldSize = page_.oldSize;
    result.detail = page_.detail;
    if (page_.read && page_.outcome == Outcome::Unreadable) result.newSize = page_.oldSize;
    if (page_.read && page_.outcome != Outcome::Unreadable) {
      result.newSize = static_cast<ByteCount>(page_.text().size());
      // The tree holds every page that could be read, a skipped one as it is.
      if (page_.outcome == Outcome::HasNul) result.detail = "copied unchanged";
      if (!dryRun_) {
        try {
          tree_->Write(done_, page_);
        } catch (const std::exception& error) {
          result.outcome = Outcome::WriteFailed;
          result.detail = error.what();
        }
      }
    }
    page_ = PageText();
    return result;
  }

  void Finish(const Bytes& path, ByteCount newSize) {
    ++done_;
    const bool skip = IsSkip(result_.outcome);
    if (skip) ++skipped_;
    const bool wouldWrite = check_ && result_.outcome == Outcome::Written;
    if (wouldWrite) ++wouldWrite_;
    if (json_) {
      records_.push_back({path, oldSize_, newSize, result_.outcome, skip ? Reason(result_) : ""});
    }
    if (!verbose_ && !skip && !wouldWrite) return;
    std::string line;
    if (wouldWrite && !verbose_) {
      line = "quillet-cli: ";
      line += path;
      line += ": would be compressed";
    } else if (verbose_) {
      std::string what = skip ? "skipped: " + Reason(result_) : OutcomeText(result_.outcome);
      if (dryRun_ && result_.outcome == Outcome::Written) what += " (dry run)";
      line = std::to_string(oldSize_) + "\t" + std::to_string(newSize) + "\t" + what + "\t";
      line += path;
    } else {
      line = "quillet-cli: ";
      line += path;
      line += ": " + Reason(result_);
    }
    line += '\n';
    progress_.Clear();
    WriteErr(line);
  }

  const std::vector<Entry>& entries_;
  const bool dryRun_;
  const bool verbose_;
  const bool check_;
  const bool json_;
  OutputTree* const tree_;
  PageText page_;
  std::size_t done_ = 0;
  int wouldWrite_ = 0;
  std::vector<FileRecord> records_;
  NullProgress sink_;
  ProgressLine progress_;
  std::string status_;
  std::size_t current_ = 0;
  ByteCount bytesSeen_ = 0;
  ByteCount oldSize_ = 0;
  bool compressed_ = false;
  CompressResult result_;
  int skipped_ = 0;
  bool reportWritten_ = false;
};

int UsageFailure(const std::string& message) {
  WriteErr("quillet-cli: " + message + "\n" + kUsage);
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
  if (options.filter()) return RunFilter(options);

  // Every list is read before anything is compressed: a list that cannot be
  // read stops the run before it changes a file.
  std::vector<Entry> entries;
  std::vector<WalkError> walkErrors;
  std::vector<Bytes> walkedFolders;
  const PageFilter filter = MakePageFilter(options);
  for (const Source& source : options.sources) {
    if (source.kind == Source::Kind::List) {
      LineList list;
      try {
        list.LoadFromFile(source.value);
      } catch (const QuilletError& error) {
        WriteErr(std::string("quillet-cli: ") + error.what() + "\n");
        return 2;
      }
      // A saved placeholder list ("No files added" first) holds no files.
      if (list.Count() == 0 || list.Strings(0) == "No files added") continue;
      for (std::int32_t i = 0; i < list.Count(); ++i) entries.push_back({Bytes(list.Strings(i)), {}, {}});
      continue;
    }
    struct stat st {};
    if (options.recursive && stat(source.value.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      CollectPages(source.value, filter, entries, walkErrors);
      walkedFolders.push_back(source.value);
    } else {
      entries.push_back({source.value, {}, {}});
    }
  }
  for (const WalkError& error : walkErrors) {
    WriteErr("quillet-cli: " + error.path + ": cannot read folder (" + SystemReason(error.errnum) +
             ")\n");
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
      WriteErr(std::string("quillet-cli: ") + error.what() + "\n");
      return 2;
    }
  }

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
  return (host.skipped() > 0 || host.wouldWrite() > 0 || !walkErrors.empty()) ? 1 : 0;
}

}  // namespace
}  // namespace quillet::cli

int main(int argc, char** argv) { return quillet::cli::Main(argc, argv); }
