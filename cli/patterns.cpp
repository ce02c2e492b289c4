#include <fnmatch.h>

#include "cli/cli.h"

namespace quillet::cli {

namespace {

// '*' also crosses '/', so "vendor/*" takes everything below vendor.
bool Matches(const Bytes& pattern, BytesView name, BytesView relative) {
  const Bytes nameText(name), relativeText(relative);
  return fnmatch(pattern.c_str(), nameText.c_str(), FNM_CASEFOLD) == 0 ||
         fnmatch(pattern.c_str(), relativeText.c_str(), FNM_CASEFOLD) == 0;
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
