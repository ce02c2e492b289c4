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
#include "engine/os.h"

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

// The desktop program's file filter: *.*htm*, *.*asp*, *.*php*, *.cfm, with
// letters compared without regard to case.
bool MatchesPageFilter(BytesView name);
// "<name>.quillet-tmp-XXXXXX", left beside a page by a killed run.
bool IsLeftoverTemporary(BytesView name);

// One entry of the run: a PATH or a list entry as given, or a page that the
// walk found below a folder named with -r.
struct Entry {
  Bytes path;  // as shown, and as the run opens it
  // The named folder as given, shared by the pages of one walk; null unless
  // the walk found the page.
  std::shared_ptr<const Bytes> root;
  std::size_t below = 0;     // where the path below root starts in path
  std::uint64_t number = 0;  // the file's number on its volume, when the walk saw it

  bool walked() const { return root != nullptr; }
  // The path below root ("a/b.html"), when the walk found the page.
  BytesView relative() const { return walked() ? BytesView(path).substr(below) : BytesView(); }
};

// Which names a walk takes: the built-in filter or the --include and
// --exclude patterns, and whether names beginning with '.' count. It keeps
// which patterns took or left out anything, to name those that did not.
class PageFilter {
 public:
  explicit PageFilter(const Options& options);
  // A regular file, by base name and by the path below the named folder.
  bool TakesFile(BytesView name, BytesView relative);
  // A folder below the named one: hidden, or excluded by a pattern without
  // '/' that matches its name, it is not walked at all.
  bool TakesFolder(BytesView name);
  // "--include 'GLOB'" for each pattern that matched nothing so far.
  std::vector<std::string> Unmatched() const;

 private:
  bool MatchesAny(const std::vector<Bytes>& patterns, std::vector<bool>& used, BytesView name,
                  BytesView relative);
  std::vector<Bytes> includes_, excludes_;
  std::vector<bool> includeUsed_, excludeUsed_;
  bool hidden_;
};

// A folder by identity: a bind mount or a link gives it another path, never
// another identity.
struct FolderId {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  bool operator==(const FolderId&) const = default;
};
struct FolderIdHash {
  std::size_t operator()(const FolderId& id) const noexcept {
    return std::hash<std::uint64_t>()(id.file ^ (id.volume * 0x9E3779B97F4A7C15ull));
  }
};
using FolderIds = std::unordered_map<FolderId, std::size_t, FolderIdHash>;

// The folders the walks read, for -o: each with the walk it belongs to (an
// index into roots).
struct WalkedFolders {
  std::vector<Bytes> roots;  // the named folders, as given
  FolderIds inside;          // every folder a walk entered, its named one too
  FolderIds above;           // the folders that hold a named one, up to "/"
  // A named folder whose holders could not all be told, and why: where an
  // output tree lies against it is then unknown.
  struct Unplaced {
    Bytes folder;
    int errnum = 0;
    bool empty() const { return folder.empty(); }
  } unplaced;
};

// The folders that hold folder, nearest first, up to "/" (Win32: none).
os::Error FoldersAbove(const os::Handle& folder, std::vector<FolderId>& above);

// Appends the regular files below folder that pass the filter, in byte
// order of their paths. Links are neither followed nor taken. A folder that
// cannot be read is added to errors and the walk goes on. With walked, the
// folder is added to its roots and what it holds to the identities.
struct WalkError {
  Bytes path;
  int errnum;
};
void CollectPages(const Bytes& folder, PageFilter& filter, std::vector<Entry>& out,
                  std::vector<WalkError>& errors, WalkedFolders* walked = nullptr);

// What happened to one entry, as the reports give it.
struct FileRecord {
  Bytes path;
  ByteCount oldSize = 0;
  ByteCount newSize = 0;
  Outcome outcome = Outcome::Empty;
  std::string reason;  // for a skipped file: the reason and its detail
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
