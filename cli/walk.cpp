#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "cli/cli.h"
#include "cli/glob.h"
#include "engine/fileio.h"
#include "engine/safewrite.h"

namespace quillet::cli {

namespace {

// Each folder is opened from its parent's handle, never through a link, so
// a link swapped in for a folder meanwhile leads nowhere.
void Walk(int parent, const Bytes& name, const Bytes& root, const Bytes& folder,
          const PageFilter& filter, std::vector<Entry>& out, std::vector<WalkError>& errors) {
  const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
  if (dir == nullptr) {
    errors.push_back({folder, errno});
    if (fd >= 0) close(fd);
    return;
  }
  const Bytes prefix = (!folder.empty() && folder.back() == '/') ? folder : folder + '/';
  std::vector<Bytes> subfolders;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) errors.push_back({folder, errno});
      break;
    }
    const BytesView entryName = entry->d_name;
    if (entryName == "." || entryName == "..") continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      // Regular files and folders only; a link, whatever it points to, is
      // neither walked into nor taken.
      struct stat st {};
      type = fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ? DT_UNKNOWN
             : S_ISDIR(st.st_mode)                                             ? DT_DIR
             : S_ISREG(st.st_mode)                                             ? DT_REG
                                                                               : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      subfolders.emplace_back(entryName);
    } else if (type == DT_REG && !IsLeftoverTemporary(entryName)) {
      Bytes path = prefix;
      path += entryName;
      Bytes relative = path.substr(root.size() + (root.back() == '/' ? 0 : 1));
      if (filter(entryName, relative)) out.push_back({std::move(path), root, std::move(relative)});
    }
  }
  for (const Bytes& sub : subfolders) Walk(dirfd(dir), sub, root, prefix + sub, filter, out, errors);
  closedir(dir);
}

}  // namespace

bool IsLeftoverTemporary(BytesView name) { return name.find(kTempMarker) != BytesView::npos; }

bool MatchesPageFilter(BytesView name) {
  for (const char* pattern : {"*.*htm*", "*.*asp*", "*.*php*", "*.cfm"}) {
    if (GlobMatches(pattern, name)) return true;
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
    errors.push_back({folder, named.status == detail::OpenStatus::OwnerDiffers ? ELOOP : named.err});
    return;
  }
  Walk(named.fd.get(), ".", folder, folder, filter, out, errors);
  // std::string compares as unsigned bytes: the byte order of the paths.
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
            [](const Entry& a, const Entry& b) { return a.path < b.path; });
}

}  // namespace quillet::cli
