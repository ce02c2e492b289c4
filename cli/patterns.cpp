/*
 * Decides by name whether a file is taken and a folder entered, from the include and exclude
 * patterns and the hidden switch. Each decision also marks the patterns that matched. Unmatched
 * reads those marks, so its list means something only once the decisions have been made.
 */
#include "cli/cli.h"
#include "cli/glob.h"

namespace quillet::cli {

namespace {

bool IsHidden(BytesView name) { return !name.empty() && name[0] == '.'; }

}  // namespace

PageFilter::PageFilter(const Options& options)
    : includes_(options.includes),
      excludes_(options.excludes),
      includeUsed_(options.includes.size(), false),
      excludeUsed_(options.excludes.size(), false),
      hidden_(options.hidden) {}

// '*' also crosses '/', so "vendor/*" takes everything below vendor. Every
// pattern is tried, so that one behind another that matched counts as used.
bool PageFilter::MatchesAny(const std::vector<Bytes>& patterns, std::vector<bool>& used, BytesView name,
                            BytesView relative) {
  bool any = false;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (GlobMatches(patterns[i], name) || GlobMatches(patterns[i], relative)) {
      used[i] = true;
      any = true;
    }
  }
  return any;
}

bool PageFilter::TakesFile(BytesView name, BytesView relative) {
  if (!hidden_ && IsHidden(name)) return false;
  // With no include pattern the built-in page patterns decide, and they see the bare name only.
  const bool taken = includes_.empty() ? MatchesPageFilter(name)
                                       : MatchesAny(includes_, includeUsed_, name, relative);
  // Excludes are tried only on a file taken so far; one that matches nothing but files already
  // refused stays unused and is listed by Unmatched.
  return taken && !MatchesAny(excludes_, excludeUsed_, name, relative);
}

bool PageFilter::TakesFolder(BytesView name) {
  if (!hidden_ && IsHidden(name)) return false;
  for (std::size_t i = 0; i < excludes_.size(); ++i) {
    if (excludes_[i].find('/') == Bytes::npos && GlobMatches(excludes_[i], name)) {
      excludeUsed_[i] = true;
      return false;
    }
  }
  return true;
}

std::vector<std::string> PageFilter::Unmatched() const {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < includes_.size(); ++i) {
    if (!includeUsed_[i]) out.push_back("--include '" + includes_[i] + "'");
  }
  for (std::size_t i = 0; i < excludes_.size(); ++i) {
    if (!excludeUsed_[i]) out.push_back("--exclude '" + excludes_[i] + "'");
  }
  return out;
}

}  // namespace quillet::cli
