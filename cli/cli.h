#pragma once
// quillet-cli: the batch run of the desktop program, from the command line.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/bytes.h"
#include "engine/compressor.h"
#include "engine/folderchain.h"
#include "engine/os.h"
#include "engine/walk.h"

namespace quillet::cli {

// Where an entry came from, in command-line order.
struct Source {
  enum class Kind { Path, List };
  Kind kind;
  Bytes value;
};

enum class ReportFormat { Text, Json };

constexpr int kMaxJobs = 64;

struct Options {
  bool dryRun = false;
  bool verbose = false;
  bool recursive = false;
  bool keepPre = false;  // keep the white space of <pre> and its kin
  bool check = false;           // --check: a dry run whose exit status tells
  bool nulSeparated = false;    // -0: list entries end at NUL bytes, not at line ends
  bool help = false;
  bool version = false;
  bool hidden = false;          // --hidden: the walk takes names beginning with '.'
  bool quiet = false;           // -q: no report on standard output
  bool keepDate = false;        // -k: a rewritten page keeps its modification time
  bool lfEnds = false;          // --eol=lf: LF after every line instead of CR LF
  bool keepOriginals = false;   // --keep-originals: what the run replaces is kept for --undo
  bool undo = false;            // --undo [RUN]: put back the pages of a run
  Bytes undoRun;                // the run named; empty: the last one not undone
  bool listRuns = false;        // --runs: the runs kept
  int keepRuns = 10;            // --keep-runs N: runs kept at most
  ByteCount keepBytes = ByteCount{1} << 30;  // --keep-size SIZE: old content kept at most
  bool keepLimitsGiven = false;
  Bytes outputDir;              // -o DIR or FILE; empty: in place
  int jobs = 0;                 // -j N: pages worked at once; 0: the default
  std::vector<Bytes> includes;  // --include GLOB: replace the built-in filter
  std::vector<Bytes> excludes;  // --exclude GLOB
  ReportFormat report = ReportFormat::Text;
  std::vector<Source> sources;

  // "-" alone: standard input to standard output.
  bool filter() const {
    return sources.size() == 1 && sources[0].kind == Source::Kind::Path && sources[0].value == "-";
  }
};

// Throws UsageError for an unknown option, a missing option argument or
// options that do not go together.
struct UsageError {
  std::string message;
};
Options ParseArguments(int argc, char** argv);

// The walk of -r, shared with the desktop program.
using walk::FolderChain;
using walk::CollectPages;
using walk::Entry;
using walk::FolderId;
using walk::FolderIds;
using walk::FoldersAbove;
using walk::IsLeftoverTemporary;
using walk::MatchesPageFilter;
using walk::PageFilter;
using walk::WalkedFolders;
using walk::WalkError;

// Which names -r takes, by --include, --exclude and --hidden.
walk::PageChoice PageChoiceOf(const Options& options);

// What happened to one entry, as the reports give it.
struct FileRecord {
  Bytes path;
  ByteCount oldSize = 0;
  ByteCount newSize = 0;
  Outcome outcome = Outcome::Empty;
  std::string reason;  // for a skipped file: the reason and its detail
  Bytes sameAs;        // for another name of a file worked already: its first name
};
bool IsSkip(Outcome outcome);

// --report=json: one object with the totals and every file.
std::string JsonReport(ByteCount oldTotal, ByteCount newTotal, const std::vector<FileRecord>& files);

// --runs and --undo: the store of runs. Return the exit status.
int ListKeptRuns();
int UndoKeptRun(const Options& options);
// "12345", "500K", "1G" (powers of 1024) as bytes; -1 when it is none.
ByteCount ParseSize(const Bytes& text);

// "-": standard input compressed to standard output. Returns the exit status.
int RunFilter(const Options& options);

}  // namespace quillet::cli
