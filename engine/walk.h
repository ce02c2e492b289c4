#pragma once
// The walk of a folder for its pages, shared by quillet-cli -r and the
// desktop program: the regular files below a folder that pass a filter, in
// byte order of their paths, each folder opened from its parent's handle
// and never through a link.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/bytes.h"
#include "engine/os.h"

namespace quillet::walk {

// The desktop program's file filter: *.*htm*, *.*asp*, *.*php*, *.cfm, with
// letters compared without regard to case.
bool MatchesPageFilter(BytesView name);
// "<name>.quillet-tmp-XXXXXX", left beside a page by a killed run.
bool IsLeftoverTemporary(BytesView name);

// One entry of a run: a path as given, or a page that the walk found below
// a named folder.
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

// What a walk takes: without includes, the built-in filter; names beginning
// with '.' only with hidden.
struct PageChoice {
  std::vector<Bytes> includes;  // replace the built-in filter
  std::vector<Bytes> excludes;
  bool hidden = false;
};

// Which names a walk takes: the built-in filter or the include and exclude
// patterns, and whether names beginning with '.' count. It keeps which
// patterns took or left out anything, to name those that did not.
class PageFilter {
 public:
  explicit PageFilter(const PageChoice& choice = {});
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

// The folders the walks read, for an output tree: each with the walk it
// belongs to (an index into roots).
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
os::Error FoldersAbove(os::HandleView folder, std::vector<FolderId>& above);

// A named path that a walk goes into: a folder, reached through a link only
// where the rule for named paths lets it be followed.
bool IsFolder(const Bytes& path);

// Follows a walk as it goes. Asked before each name a folder holds, it may
// take the pages found so far out of found, and ends the walk there by
// returning false: what was found stays.
class WalkWatch {
 public:
  virtual ~WalkWatch() = default;
  virtual bool GoOn(std::vector<Entry>& found) = 0;
};

// Appends the regular files below folder that pass the filter, in byte
// order of their paths. Links are neither followed nor taken. A folder that
// cannot be read is added to errors and the walk goes on. With walked, the
// folder is added to its roots and what it holds to the identities. With
// watch, the walk asks it whether to go on.
struct WalkError {
  Bytes path;
  int errnum;
};
void CollectPages(const Bytes& folder, PageFilter& filter, std::vector<Entry>& out,
                  std::vector<WalkError>& errors, WalkedFolders* walked = nullptr, WalkWatch* watch = nullptr);

}  // namespace quillet::walk
