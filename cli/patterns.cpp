#include "cli/cli.h"
#include "cli/glob.h"

namespace quillet::cli {

namespace {

// '*' also crosses '/', so "vendor/*" takes everything below vendor.
bool Matches(const Bytes& pattern, BytesView name, BytesView relative) {
  return GlobMatches(pattern, name) || GlobMatches(pattern, relative);
}

bool MatchesAny(const std::vector<Bytes>& patterns, BytesView name, BytesView relative) {
  for (const Bytes& pattern : patterns) {
    if (Matches(pattern, name, relative)) return true;
  }
  return false;
}

}  // namespace

PageFilter MakePageFilter(const Options& options) {
  if (options.includes.empty() && options.excludes.empty()) {
    return [](BytesView name, BytesView) { return MatchesPageFilter(name); };
  }
  return [includes = options.includes, excludes = options.excludes](BytesView name, BytesView relative) {
    const bool taken =
        includes.empty() ? MatchesPageFilter(name) : MatchesAny(includes, name, relative);
    return taken && !MatchesAny(excludes, name, relative);
  };
}

}  // namespace quillet::cli
