#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "cli/cli.h"
#include "engine/safewrite.h"

namespace quillet::cli {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Regular files only; a link, whatever it points to, is not walked into or taken.
bool IsRegular(const Bytes& path, unsigned char type) {
  if (type == DT_REG) return true;
  if (type != DT_UNKNOWN) return false;
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const Bytes& path, unsigned char type) {
  if (type == DT_DIR) return true;
  if (type != DT_UNKNOWN) return false;
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void Walk(const Bytes& root, const Bytes& folder, const PageFilter& filter,
          std::vector<Entry>& out, std::vector<WalkError>& errors) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    errors.push_back({folder, errno});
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
    const BytesView name = entry->d_name;
    if (name == "." || name == "..") continue;
    Bytes path = prefix;
    path += name;
    if (IsFolder(path, entry->d_type)) {
      subfolders.push_back(std::move(path));
    } else if (!IsLeftoverTemporary(name)) {
      Bytes relative = path.substr(root.size() + (root.back() == '/' ? 0 : 1));
      if (filter(name, relative) && IsRegular(path, entry->d_type)) {
        out.push_back({std::move(path), root, std::move(relative)});
      }
    }
  }
  closedir(dir);
  for (const Bytes& sub : subfolders) Walk(root, sub, filter, out, errors);
}

}  // namespace

bool MatchesPattern(BytesView pattern, BytesView name) {
  // Iterative glob with one backtrack point: linear enough for file names.
  std::size_t p = 0, n = 0;
  std::size_t starP = BytesView::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || Lower(pattern[p]) == Lower(name[n]))) {
      ++p;
      ++n;
    } else if (starP != BytesView::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool IsLeftoverTemporary(BytesView name) { return name.find(kTempMarker) != BytesView::npos; }

bool MatchesPageFilter(BytesView name) {
  for (const char* pattern : {"*.*htm*", "*.*asp*", "*.*php*", "*.cfm"}) {
    if (MatchesPattern(pattern, name)) return true;
  }
  return false;
}

void CollectPages(const Bytes& folder, const PageFilter& filter, std::vector<Entry>& out,
                  std::vector<WalkError>& errors) {
  if (folder.empty()) return;
  const std::size_t first = out.size();
  Walk(folder, folder, filter, out, errors);
  // std::string compares as unsigned bytes: the byte order of the paths.
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
            [](const Entry& a, const Entry& b) { return a.path < b.path; });
}

}  // namespace quillet::cli
