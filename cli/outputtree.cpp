#include "cli/outputtree.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <unordered_map>

#include "engine/errors.h"
#include "engine/safewrite.h"

namespace quillet::cli {

namespace {

namespace fs = std::filesystem;

// Our paths are bytes; Windows wants them as UTF-16, which UTF-8 gives.
fs::path PathOf(const Bytes& path) {
#ifdef _WIN32
  return fs::path(std::u8string(path.begin(), path.end()));
#else
  return fs::path(path);
#endif
}

// With '/' between names, as the rest of the program writes them.
Bytes BytesOf(const fs::path& path) {
#ifdef _WIN32
  const std::u8string text = path.generic_u8string();
  return Bytes(text.begin(), text.end());
#else
  return path.native();
#endif
}

std::size_t LastSeparator(const Bytes& path) {
#ifdef _WIN32
  return path.find_last_of("/\\");
#else
  return path.rfind('/');
#endif
}

// Absolute, links and ".." resolved as far as the path exists.
Bytes Resolved(const Bytes& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(PathOf(path), ec).lexically_normal();
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  if (ec) resolved = absolute;
  Bytes text = BytesOf(resolved);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// inner is outer or lies below it.
bool Within(const Bytes& inner, const Bytes& outer) {
  if (outer == "/") return true;
  return inner.compare(0, outer.size(), outer) == 0 &&
         (inner.size() == outer.size() || inner[outer.size()] == '/');
}

// The name a PATH or list entry keeps in the output folder.
Bytes BaseName(const Bytes& path) {
  const std::size_t slash = LastSeparator(path);
  Bytes name = slash == Bytes::npos ? path : path.substr(slash + 1);
  if (name == "." || name == "..") name.clear();
  return name;
}

Bytes FolderOf(const Bytes& path) {
  const std::size_t slash = LastSeparator(path);
  if (slash == Bytes::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

[[noreturn]] void Refuse(const std::string& message) { throw UsageError{message}; }

}  // namespace

OutputTree::OutputTree(const Bytes& dir, const std::vector<Entry>& entries,
                       const std::vector<Bytes>& walkedFolders)
    : dir_(dir), prefix_(dir.back() == '/' ? dir : dir + '/'), umask_(os::SetCreationMask(0)) {
  os::SetCreationMask(umask_);
  mask_ = umask_;
  const Bytes out = Resolved(dir);
  // A walk into its own output would take what it wrote as pages, and a
  // source inside the output could be written over by another's result.
  for (const Bytes& folder : walkedFolders) {
    const Bytes source = Resolved(folder);
    if (Within(out, source)) {
      Refuse("the output folder '" + dir + "' lies inside '" + folder + "', which is read");
    }
    if (Within(source, out)) {
      Refuse("'" + folder + "' lies inside the output folder '" + dir + "'");
    }
  }
  std::map<Bytes, bool> folderInside;  // per folder of a PATH or list entry
  // One walk alone gives every page a name of its own: the paths below its
  // folder differ. Otherwise each name is checked; the keys look into
  // names_, which is never moved, as it holds all from the start.
  const bool oneWalk = walkedFolders.size() == 1 &&
                       std::all_of(entries.begin(), entries.end(), [](const Entry& e) { return e.walked(); });
  std::unordered_map<BytesView, std::size_t> taken;
  if (!oneWalk) taken.reserve(entries.size());
  names_.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    if (!entry.walked()) {
      const Bytes folder = FolderOf(entry.path);
      auto found = folderInside.find(folder);
      if (found == folderInside.end()) {
        found = folderInside.emplace(folder, Within(Resolved(folder), out)).first;
      }
      if (found->second) Refuse("'" + entry.path + "' lies inside the output folder '" + dir + "'");
    }
    names_.push_back(entry.walked() ? Bytes(entry.relative()) : BaseName(entry.path));
    if (oneWalk || names_.back().empty()) continue;
    const auto [at, fresh] = taken.emplace(names_.back(), i);
    if (!fresh) {
      Refuse("'" + entries[at->second].path + "' and '" + entry.path + "' would both be written to '" +
             prefix_ + names_.back() + "'");
    }
  }
}

OutputTree::OutputTree(AsFile, const Bytes& file)
    : dir_(FolderOf(file)), umask_(os::SetCreationMask(0)) {
  os::SetCreationMask(umask_);
  mask_ = umask_;
  const std::size_t slash = LastSeparator(file);
  // Messages name the file as it was given.
  prefix_ = slash == Bytes::npos ? Bytes() : file.substr(0, slash + 1);
  names_.push_back(BaseName(file));
}

void OutputTree::Create() {
  std::error_code ec;
  createdDir_ = fs::create_directories(PathOf(dir_), ec);
  if (ec) throw FileCreateError(dir_, ec.value());
  // DIR is opened once, as any path the user names; everything below it is
  // reached through this handle, name by name, never following a link.
  detail::OpenedFile opened = detail::OpenPath(dir_, /*handleOnly=*/true);
  if (opened.status != detail::OpenStatus::Ok) throw FileCreateError(dir_, detail::OpenReason(opened));
  if (opened.info.kind != os::Kind::Folder) {
    throw FileCreateError(dir_, os::ErrorOf(os::Cause::NotFolder).code);
  }
  root_ = std::move(opened.fd);
}

void OutputTree::UseMask(std::uint32_t mask) {
  if (mask == mask_) return;
  os::SetCreationMask(mask);
  mask_ = mask;
}

// Every folder on the way is a real folder, made or opened in its parent's
// handle: a link there would carry the write somewhere else, perhaps over a
// source or outside DIR.
const os::Handle& OutputTree::FolderBelow(const Bytes& below, bool& made) {
  made = createdDir_;
  if (below.empty()) return root_;
  std::vector<std::size_t> ends;  // where each folder's name ends in below
  for (std::size_t slash = below.find('/'); slash != Bytes::npos; slash = below.find('/', slash + 1)) {
    ends.push_back(slash);
  }
  ends.push_back(below.size());
  const auto name = [&](std::size_t k) {
    const std::size_t begin = k == 0 ? 0 : ends[k - 1] + 1;
    return below.substr(begin, ends[k] - begin);
  };
  std::size_t same = 0;
  while (same < chain_.depth() && same < ends.size() && chain_.name(same) == name(same)) ++same;
  chain_.Cut(same);
  // A deep chain has given up upper handles: it opens them again. A folder
  // that is not the one first met there fails every write below it.
  const os::Handle* parent = nullptr;
  if (const os::Error error = chain_.End(parent)) {
    throw FileCreateError(prefix_ + below.substr(0, ends[same - 1]), error.code);
  }
  for (std::size_t k = same; k < ends.size(); ++k) {
    if (k > same) chain_.End(parent);  // the folder just opened
    const Bytes upTo = below.substr(0, ends[k]);
    const Bytes folderName = name(k);
    const Bytes shown = prefix_ + upTo;
    auto known = made_.find(upTo);
    if (known == made_.end()) {
      UseMask(umask_);  // folders: 0777 less the user's umask
      const os::Error error = os::MakeFolderIn(*parent, folderName, 0777);
      if (error && os::CauseOf(error) != os::Cause::Exists) throw FileCreateError(shown, error.code);
      known = made_.emplace(upTo, !error).first;
    }
    os::Handle folder;
    os::Info info;
    const os::Error error = os::Open(*parent, folderName, os::Access::Folder, folder, info);
    if (error || info.kind != os::Kind::Folder) {
      os::Info there;
      if (!os::Look(*parent, folderName, there) && there.kind != os::Kind::Folder) {
        throw FileCreateError(shown, there.kind == os::Kind::Link ? "A link stands in the way" : "Not a directory");
      }
      throw FileCreateError(shown, error ? error.code : os::ErrorOf(os::Cause::NotFolder).code);
    }
    chain_.Push(folderName, std::move(folder), &info);
  }
  made = made_.at(below);
  chain_.End(parent);  // open: the last folder opened, or found open
  return *parent;
}

void OutputTree::Write(std::size_t index, const PageText& page) {
  const Bytes& name = names_.at(index);
  if (name.empty()) throw QuilletError("No name to write it under");
  // As messages show it; most pages never need it.
  const auto path = [&] { return prefix_ + name; };
  const std::size_t slash = name.rfind('/');
  const Bytes base = slash == Bytes::npos ? name : name.substr(slash + 1);
  // In a folder this run made, nothing stands at the name yet: each name is
  // written once.
  // Pages come by folder: the folder of the page before is taken again
  // without a look-up.
  const BytesView below = slash == Bytes::npos ? BytesView() : BytesView(name).substr(0, slash);
  if (last_ == nullptr || below != BytesView(lastBelow_)) {
    last_ = nullptr;
    last_ = &FolderBelow(Bytes(below), lastMade_);
    lastBelow_.assign(below.data(), below.size());
  }
  const os::Handle& folder = *last_;
  bool fresh = lastMade_;
  if (!fresh) {
    os::Info info;
    if (const os::Error error = os::Look(folder, base, info)) {
      if (os::CauseOf(error) != os::Cause::Missing) throw FileCreateError(path(), error.code);
      fresh = true;
    } else if (info.kind == os::Kind::Link || (info.kind == os::Kind::Regular && info.links > 1)) {
      // Writing through a link would change another file, perhaps a source:
      // the result gets a file of its own.
      if (const os::Error removed = os::Remove(folder, base)) throw FileCreateError(path(), removed.code);
      fresh = true;
    } else if (info.volume == page.identity.volume && info.file == page.identity.file) {
      throw FileCreateError(path(), "It is the page being read");
    }
  }
  if (fresh) {
    // A new file is no more open than its source, as a copy would be (a
    // file that stays keeps its own mode).
    UseMask(umask_ | (~page.mode & 0777));
    // No identity, owner or lease to keep: the page is created whole under
    // its name, or the general write takes over.
    if (CreateNewFile(folder.native(), base, page.text(), 0666)) return;
  }
  ReplaceFileContents(folder.native(), base, path(), page.text());
}

}  // namespace quillet::cli
