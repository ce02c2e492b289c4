// quillet-cli: compresses web page source files in place, with the same run
// and the same report as the desktop program's "Compress All".
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "engine/batch.h"
#include "engine/compressor.h"
#include "engine/errors.h"
#include "engine/linelist.h"

#ifndef QUILLET_VERSION
#define QUILLET_VERSION "unknown"
#endif

namespace quillet::cli {
namespace {

constexpr const char* kUsage =
    "Usage: quillet-cli [-n|--dry-run] [-v|--verbose] [-r|--recursive] [-p|--keep-pre]\n"
    "                   [-l|--list FILE]... [--] [PATH]...\n"
    "       quillet-cli --help | --version\n";

constexpr const char* kHelp =
    "Shrinks web page source files in place: every line loses its leading white\n"
    "space, empty lines are dropped, and a file is rewritten with CR LF after\n"
    "every line only when that makes it shorter. The report gives the total\n"
    "sizes before and after and the percentage saved.\n"
    "\n"
    "  -n, --dry-run     write nothing; report the totals the run would give\n"
    "  -v, --verbose     one line per file on standard error: old size, new size,\n"
    "                    what happened, path\n"
    "  -r, --recursive   a folder stands for the web pages below it (names matching\n"
    "                    *.*htm*, *.*asp*, *.*php*, *.cfm), in byte order of their\n"
    "                    paths; links are not followed\n"
    "  -p, --keep-pre    keep the lines inside <pre>, <textarea>, <listing> and <xmp>\n"
    "                    as they are: leading white space and empty lines stay\n"
    "  -l, --list FILE   take the entries of a filename list file, one path a line\n"
    "      --help        show this help and exit\n"
    "      --version     show the version and exit\n"
    "\n"
    "Entries are worked in command-line order. Exit status: 0 when every file was\n"
    "compressed, already compact or empty; 1 when some file was skipped; 2 for a\n"
    "usage error.\n";

void WriteErr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

bool IsSkip(Outcome outcome) {
  return outcome != Outcome::Written && outcome != Outcome::AlreadyCompact &&
         outcome != Outcome::Empty;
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
  CliHost(const std::vector<Entry>& entries, const Options& options)
      : entries_(entries), dryRun_(options.dryRun), verbose_(options.verbose) {
    compress_.keepPreformatted = options.keepPre;
  }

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
      oldSize_ = MeasureFileSize(path);
      bytesSeen_ += oldSize_;
      return oldSize_;
    }
    compressed_ = false;
    // A dry run measures what the file would be after the write it skipped.
    const ByteCount newSize = (dryRun_ && result_.outcome == Outcome::Written)
                                  ? result_.newSize
                                  : MeasureFileSize(path);
    Finish(path, newSize);
    return newSize;
  }

  void Compress(const Bytes& path) override {
    result_ = CompressFile(path, sink_, dryRun_, compress_);
    compressed_ = true;
  }

  int skipped() const { return skipped_; }
  bool reportWritten() const { return reportWritten_; }

 private:
  void Finish(const Bytes& path, ByteCount newSize) {
    const bool skip = IsSkip(result_.outcome);
    if (skip) ++skipped_;
    if (!verbose_ && !skip) return;
    std::string line;
    if (verbose_) {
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
  CompressOptions compress_;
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

  // Every list is read before anything is compressed: a list that cannot be
  // read stops the run before it changes a file.
  std::vector<Entry> entries;
  std::vector<WalkError> walkErrors;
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
      CollectPages(source.value, entries, walkErrors);
    } else {
      entries.push_back({source.value, {}, {}});
    }
  }
  for (const WalkError& error : walkErrors) {
    WriteErr("quillet-cli: " + error.path + ": cannot read folder (" + SystemReason(error.errnum) +
             ")\n");
  }

  CliHost host(entries, options);
  RunBatch(host);
  if (!host.reportWritten()) {
    WriteErr("quillet-cli: cannot write the report to standard output\n");
    return 1;
  }
  return (host.skipped() > 0 || !walkErrors.empty()) ? 1 : 0;
}

}  // namespace
}  // namespace quillet::cli

int main(int argc, char** argv) { return quillet::cli::Main(argc, argv); }
