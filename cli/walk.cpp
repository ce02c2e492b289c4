#include <algorithm>

#include "cli/cli.h"
#include "cli/glob.h"
#include "engine/fileio.h"
#include "engine/safewrite.h"

namespace quillet::cli {

namespace {

// Each folder is opened from its parent's handle, never through a link, so
// a link swapped in for a folder meanwhile leads nowhere.
void Walk(const os::Handle& dir, std::vector<os::FolderEntry>& entries, const Bytes& root, const Bytes& folder,
          const PageFilter& filter, std::vector<Entry>& out, std::vector<WalkError>& errors) {
  const Bytes prefix = (!folder.empty() && folder.back() == '/') ? folder : folder + '/';
  std::vector<Bytes> subfolders;
  for (os::FolderEntry& entry : entries) {
    // Regular files and folders only; a link, whatever it points to, is
    // neither walked into nor taken.
    if (entry.kind == os::Kind::Folder) {
      subfolders.push_back(std::move(entry.name));
    } else if (entry.kind == os::Kind::Regular && !IsLeftoverTemporary(entry.name)) {
      Bytes path = prefix + entry.name;
      Bytes relative = path.substr(root.size() + (root.back() == '/' ? 0 : 1));
      if (filter(entry.name, relative)) out.push_back({std::move(path), root, std::move(relative), entry.number});
    }
  }
  for (const Bytes& sub : subfolders) {
    os::Handle child;
    std::vector<os::FolderEntry> listed;
    if (const os::Error error = os::ListFolder(dir, sub, child, listed)) {
      errors.push_back({prefix + sub, error.code});
      // Opened but not wholly listed: what was listed is still walked.
      if (!child.valid()) continue;
    }
    Walk(child, listed, root, prefix + sub, filter, out, errors);
  }
}

}  // namespace

bool IsLeftoverTemporary(BytesView name) { return name.find(kTempMarker) != BytesView::npos; }

bool MatchesPageFilter(BytesView name) {
  // Fixed patterns of plain letters: the portable matcher, which agrees with
  // fnmatch on them, spares two copies per pattern and file.
  for (const char* pattern : {"*.*htm*", "*.*asp*", "*.*php*", "*.cfm"}) {
    if (PortableGlobMatches(pattern, name)) return true;
  }
  return false;
}

void CollectPages(const Bytes& folder, const PageFilter& filter, std::vector<Entry>& out,
                  std::vector<WalkError>& errors) {
  if (folder.empty()) return;
  const std::size_t first = out.size();
  // The named folder itself may be a link, by the rule for every named path.
  const detail::OpenedFile named = detail::OpenPath(folder);
  if (named.status != detail::OpenStatus::Ok) {
    errors.push_back({folder, named.status == detail::OpenStatus::OwnerDiffers ? os::ErrorOf(os::Cause::Link).code
                                                                           : named.err});
    return;
  }
  if (named.info.kind != os::Kind::Folder) {
    errors.push_back({folder, os::ErrorOf(os::Cause::NotFolder).code});
    return;
  }
  std::vector<os::FolderEntry> listed;
  if (const os::Error error = os::ReadFolder(named.fd, listed)) errors.push_back({folder, error.code});
  Walk(named.fd, listed, folder, folder, filter, out, errors);
  // std::string compares as unsigned bytes: the byte order of the paths.
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
            [](const Entry& a, const Entry& b) { return a.path < b.path; });
}

}  // namespace quillet::cli
