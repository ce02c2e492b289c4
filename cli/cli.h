#pragma once
// quillet-cli: the batch run of the desktop program, from the command line.
#include <string>
#include <vector>

#include "engine/bytes.h"

namespace quillet::cli {

// Where an entry came from, in command-line order.
struct Source {
  enum class Kind { Path, List };
  Kind kind;
  Bytes value;
};

struct Options {
  bool dryRun = false;
  bool verbose = false;
  bool recursive = false;
  bool keepPre = false;  // keep the white space of <pre> and its kin
  bool help = false;
  bool version = false;
  std::vector<Source> sources;
};

// Throws UsageError for an unknown option or a missing option argument.
struct UsageError {
  std::string message;
};
Options ParseArguments(int argc, char** argv);

// The desktop program's file filter: *.*htm*, *.*asp*, *.*php*, *.cfm, with
// letters compared without regard to case.
bool MatchesPageFilter(BytesView name);
// "<name>.quillet-tmp-XXXXXX", left beside a page by a killed run.
bool IsLeftoverTemporary(BytesView name);

// A shell-style pattern (* and ?) against a name, ASCII letters without case.
bool MatchesPattern(BytesView pattern, BytesView name);

// One entry of the run: a PATH or a list entry as given, or a page that the
// walk found below a folder named with -r.
struct Entry {
  Bytes path;      // as shown, and as the run opens it
  Bytes root;      // the named folder as given; empty unless found by the walk
  Bytes relative;  // the path below root ("a/b.html"), when found by the walk
};

// Appends the regular files below folder whose names pass the filter, in byte
// order of their paths. Links are neither followed nor taken. A folder that
// cannot be read is added to errors and the walk goes on.
struct WalkError {
  Bytes path;
  int errnum;
};
void CollectPages(const Bytes& folder, std::vector<Entry>& out, std::vector<WalkError>& errors);

}  // namespace quillet::cli
