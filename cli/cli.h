#pragma once
// quillet-cli: the batch run of the desktop program, from the command line.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/bytes.h"
#include "engine/compressor.h"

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
  Bytes outputDir;              // -o DIR; empty: in place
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

// Which regular files a walk takes, by base name and by the path below the
// named folder.
using PageFilter = std::function<bool(BytesView name, BytesView relative)>;
// The built-in filter, or the --include and --exclude patterns.
PageFilter MakePageFilter(const Options& options);

// Appends the regular files below folder that pass the filter, in byte
// order of their paths. Links are neither followed nor taken. A folder that
// cannot be read is added to errors and the walk goes on.
struct WalkError {
  Bytes path;
  int errnum;
};
void CollectPages(const Bytes& folder, const PageFilter& filter, std::vector<Entry>& out,
                  std::vector<WalkError>& errors);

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

// "-": standard input compressed to standard output. Returns the exit status.
int RunFilter(const Options& options);

}  // namespace quillet::cli
