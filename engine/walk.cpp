#include "engine/walk.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/fileio.h"
#include "engine/folderchain.h"
#include "engine/glob.h"
#include "engine/safewrite.h"

namespace quillet::walk {

namespace {

// "site/" and, on Windows, "site\\" end in a separator already.
bool EndsInSeparator(const Bytes& folder) {
  if (folder.empty()) return false;
#ifdef _WIN32
  if (folder.back() == '\\') return true;
#endif
  return folder.back() == '/';
}

bool IsHidden(BytesView name) { return !name.empty() && name[0] == '.'; }

// Byte order of the paths the entries lead to: a folder's name counts as
// followed by '/', so "a.html" comes before what lies in "a", and "a0.html"
// after it.
bool PathBefore(const os::FolderEntry& a, const os::FolderEntry& b) {
  const std::size_t common = std::min(a.name.size(), b.name.size());
  if (const int c = std::memcmp(a.name.data(), b.name.data(), common); c != 0) return c < 0;
  const auto next = [common](const os::FolderEntry& e) -> int {
    if (e.name.size() > common) return static_cast<unsigned char>(e.name[common]);
    return e.kind == os::Kind::Folder ? '/' : -1;
  };
  return next(a) < next(b);
}

// Where a walk tells each folder it enters, when anyone asks (walk: its
// root's index).
struct Seen {
  FolderIds* ids;
  std::size_t walk;
};

// What every level of one walk shares.
struct Walker {
  std::shared_ptr<const Bytes> root;
  std::size_t below;  // where the path below root starts
  PageFilter& filter;
  std::vector<Entry>& out;
  std::vector<WalkError>& errors;
  FolderChain chain;  // from the named folder to the one being walked
  Seen seen;
  WalkWatch* watch;
  bool ended = false;  // the watch said stop
};

// Each folder is opened from its parent's handle, never through a link, so
// a link swapped in for a folder meanwhile leads nowhere. Entries are taken
// in path order, each folder where its name falls: the pages come out
// sorted without sorting them.
void Walk(Walker& walker, const std::vector<os::FolderEntry>& entries, const Bytes& folder) {
  const Bytes prefix = EndsInSeparator(folder) ? folder : folder + '/';
  std::vector<const os::FolderEntry*> sorted;
  sorted.reserve(entries.size());
  for (const os::FolderEntry& entry : entries) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(), [](const os::FolderEntry* a, const os::FolderEntry* b) {
    return PathBefore(*a, *b);
  });
  const std::size_t depth = walker.chain.depth();
  bool lost = false;  // this folder can no longer be opened again
  for (const os::FolderEntry* entry : sorted) {
    if (walker.watch != nullptr && !walker.watch->GoOn(walker.out)) {
      walker.ended = true;
      return;
    }
    // Regular files and folders only; a link, whatever it points to, is
    // neither walked into nor taken.
    if (entry->kind == os::Kind::Folder) {
      if (lost || !walker.filter.TakesFolder(entry->name)) continue;
      const os::Handle* here = nullptr;
      if (const os::Error error = walker.chain.End(here)) {
        walker.errors.push_back({folder, error.code});
        lost = true;
        continue;
      }
      os::Handle child;
      std::vector<os::FolderEntry> listed;
      if (const os::Error error = os::ListFolder(*here, entry->name, child, listed)) {
        walker.errors.push_back({prefix + entry->name, error.code});
        // Opened but not wholly listed: what was listed is still walked.
        if (!child.valid()) continue;
      }
      // By the handle: a mount point's entry holds the number of what it covers.
      os::Info info;
      const bool known = walker.seen.ids != nullptr && !os::GetInfo(child, info);
      if (known) walker.seen.ids->emplace(FolderId{info.volume, info.file}, walker.seen.walk);
      walker.chain.Push(entry->name, std::move(child), known ? &info : nullptr);
      Walk(walker, listed, prefix + entry->name);
      walker.chain.Cut(depth);
      if (walker.ended) return;
    } else if (entry->kind == os::Kind::Regular && !IsLeftoverTemporary(entry->name)) {
      Bytes path = prefix + entry->name;
      if (walker.filter.TakesFile(entry->name, BytesView(path).substr(walker.below))) {
        walker.out.push_back({std::move(path), walker.root, walker.below, entry->number});
      }
    }
  }
}

}  // namespace

PageFilter::PageFilter(const PageChoice& choice)
    : includes_(choice.includes),
      excludes_(choice.excludes),
      includeUsed_(choice.includes.size(), false),
      excludeUsed_(choice.excludes.size(), false),
      hidden_(choice.hidden) {}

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
  const bool taken = includes_.empty() ? MatchesPageFilter(name)
                                       : MatchesAny(includes_, includeUsed_, name, relative);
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

bool IsLeftoverTemporary(BytesView name) { return name.find(kTempMarker) != BytesView::npos; }

bool MatchesPageFilter(BytesView name) {
  // "*.*htm*", "*.*asp*", "*.*php*" or "*.cfm", letters in either case: a
  // name is looked at once, not once per pattern. What follows the first
  // dot holds what follows any later one.
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  const std::size_t dot = name.find('.');
  if (dot == BytesView::npos) return false;
  for (std::size_t i = dot + 1; i + 3 <= name.size(); ++i) {
    const char a = fold(name[i]), b = fold(name[i + 1]), c = fold(name[i + 2]);
    if ((a == 'h' && b == 't' && c == 'm') || (a == 'a' && b == 's' && c == 'p') ||
        (a == 'p' && b == 'h' && c == 'p')) {
      return true;
    }
  }
  const std::size_t n = name.size();
  return n >= 4 && name[n - 4] == '.' && fold(name[n - 3]) == 'c' && fold(name[n - 2]) == 'f' &&
         fold(name[n - 1]) == 'm';
}

os::Error FoldersAbove(os::HandleView folder, std::vector<FolderId>& above) {
  above.clear();
  os::Info info;
  if (const os::Error error = os::GetInfo(folder, info)) return error;
  FolderId last{info.volume, info.file};
  os::Handle parent;
  os::HandleView at = folder;
  // ".." from a bind mount's top leads where it is mounted, not where it
  // comes from.
  for (;;) {
    os::Handle next;
    if (const os::Error error = os::Open(at, "..", os::Access::Folder, next, info)) {
#ifdef _WIN32
      return {};  // Win32 takes no ".." in a name: the paths alone decide there
#else
      return error;
#endif
    }
    const FolderId id{info.volume, info.file};
    if (id == last) return {};  // "/" is its own parent
    above.push_back(id);
    last = id;
    parent = std::move(next);
    at = parent;
  }
}

bool IsFolder(const Bytes& path) {
  const detail::OpenedFile file = detail::OpenPath(path, /*handleOnly=*/true);
  return file.status == detail::Status::Ok && file.info.kind == os::Kind::Folder;
}

void CollectPages(const Bytes& folder, PageFilter& filter, std::vector<Entry>& out,
                  std::vector<WalkError>& errors, WalkedFolders* walked, WalkWatch* watch) {
  if (folder.empty()) return;
  Seen seen{nullptr, 0};
  if (walked != nullptr) {
    seen = Seen{&walked->inside, walked->roots.size()};
    walked->roots.push_back(folder);
  }
  // The named folder itself may be a link, by the rule for every named path.
  const detail::OpenedFile named = detail::OpenPath(folder);
  if (named.status != detail::Status::Ok) {
    errors.push_back({folder, named.status == detail::Status::OwnerDiffers ? os::ErrorOf(os::Cause::Link).code
                                                                           : named.error.code});
    return;
  }
  if (named.info.kind != os::Kind::Folder) {
    errors.push_back({folder, os::ErrorOf(os::Cause::NotFolder).code});
    return;
  }
  if (walked != nullptr) {
    walked->inside.emplace(FolderId{named.info.volume, named.info.file}, seen.walk);
    std::vector<FolderId> above;
    if (const os::Error error = FoldersAbove(named.fd, above)) {
      if (walked->unplaced.empty()) walked->unplaced = {folder, error.code};
    }
    for (const FolderId& id : above) walked->above.emplace(id, seen.walk);
  }
  std::vector<os::FolderEntry> listed;
  if (const os::Error error = os::ReadFolder(named.fd, listed)) errors.push_back({folder, error.code});
  Walker walker{std::make_shared<const Bytes>(folder), folder.size() + (EndsInSeparator(folder) ? 0 : 1),
                filter, out, errors, FolderChain(&named.fd), seen, watch};
  Walk(walker, listed, folder);
}

}  // namespace quillet::walk
