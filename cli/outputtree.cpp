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

const FolderIds kNoFolders;

}  // namespace

OutputTree::OutputTree(const Bytes& dir, const std::vector<Entry>& entries, const WalkedFolders& walked)
    : dir_(dir), prefix_(dir.back() == '/' ? dir : dir + '/'), walked_(walked.inside),
      umask_(os::SetCreationMask(0)) {
  os::SetCreationMask(umask_);
  const Bytes out = Resolved(dir);
  // A walk into its own output would take what it wrote as pages, and a
  // source inside the output could be written over by another's result.
  const auto insideRead = [&](const Bytes& folder) {
    Refuse("the output folder '" + dir + "' lies inside '" + folder + "', which is read");
  };
  const auto holdsRead = [&](const Bytes& folder) {
    Refuse("'" + folder + "' lies inside the output folder '" + dir + "'");
  };
  for (const Bytes& folder : walked.roots) {
    const Bytes source = Resolved(folder);
    if (Within(out, source)) insideRead(folder);
    if (Within(source, out)) holdsRead(folder);
  }
  // The same by identity, which no bind mount or link hides, on the handle
  // that Create goes on from: DIR, or the nearest folder above it.
  const auto unplaced = [&](const Bytes& folder, int errnum) {
    Refuse("cannot tell where the output folder '" + dir + "' lies against '" + folder + "' (" +
           SystemReason(errnum) + ")");
  };
  if (!walked.unplaced.empty()) unplaced(walked.unplaced.folder, walked.unplaced.errnum);
  nearest_ = detail::OpenNearestFolder(dir, missing_);
  if (nearest_.status == detail::Status::Ok && !walked.roots.empty()) {
    std::vector<FolderId> chain;
    if (const os::Error error = FoldersAbove(nearest_.fd, chain)) {
      Refuse("cannot tell where the output folder '" + dir + "' lies (" + SystemReason(error.code) + ")");
    }
    chain.insert(chain.begin(), FolderId{nearest_.info.volume, nearest_.info.file});
    for (const FolderId& id : chain) {
      const auto read = walked.inside.find(id);
      if (read != walked.inside.end()) insideRead(walked.roots[read->second]);
    }
    const auto above = walked.above.find(chain.front());
    if (missing_.empty() && above != walked.above.end()) holdsRead(walked.roots[above->second]);
  }
  std::map<Bytes, bool> folderInside;  // per folder of a PATH or list entry
  // One walk alone gives every page a name of its own: the paths below its
  // folder differ. Otherwise each name is checked; the keys look into
  // names_, which is never moved, as it holds all from the start.
  const bool oneWalk = walked.roots.size() == 1 &&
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
    : dir_(FolderOf(file)), walked_(kNoFolders), umask_(os::SetCreationMask(0)) {
  os::SetCreationMask(umask_);
  const std::size_t slash = LastSeparator(file);
  // Messages name the file as it was given.
  prefix_ = slash == Bytes::npos ? Bytes() : file.substr(0, slash + 1);
  names_.push_back(BaseName(file));
  nearest_ = detail::OpenNearestFolder(dir_, missing_);
}

void OutputTree::Create() {
  // DIR's path is looked up once, by the rule for any path the user names,
  // before anything is made; everything below is reached through handles,
  // name by name, never following a link.
  if (nearest_.status != detail::Status::Ok) throw FileCreateError(dir_, nearest_.Reason());
  detail::OpenedFile opened = detail::MakeFolders(std::move(nearest_), missing_, 0777, createdDir_);
  if (opened.status != detail::Status::Ok) throw FileCreateError(dir_, opened.Reason());
  root_ = std::move(opened.fd);
  rootFacts_.made = createdDir_;
  rootFacts_.trusted = os::OwnerTrusted(opened.info.owner);
}

// Every folder on the way is a real folder, made or opened in its parent's
// handle: a link there would carry the write somewhere else, perhaps over a
// source or outside DIR.
const os::Handle& OutputTree::FolderBelow(const Bytes& below, FolderFacts*& facts) {
  facts = &rootFacts_;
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
    auto known = folders_.find(upTo);
    if (known == folders_.end()) {
      // 0777 less the user's umask
      const os::Error error = os::MakeFolderIn(*parent, folderName, 0777);
      if (error && os::CauseOf(error) != os::Cause::Exists) throw FileCreateError(shown, error.code);
      known = folders_.emplace(upTo, FolderFacts()).first;
      known->second.made = !error;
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
    // A source folder mounted here since the tree was planned.
    if (!known->second.made && walked_.count(FolderId{info.volume, info.file}) != 0) {
      throw FileCreateError(shown, "It is a folder that is read");
    }
    known->second.trusted = os::OwnerTrusted(info.owner);
    chain_.Push(folderName, std::move(folder), &info);
  }
  facts = &folders_.at(below);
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
    last_ = &FolderBelow(Bytes(below), lastFacts_);
    lastBelow_.assign(below.data(), below.size());
  }
  const os::Handle& folder = *last_;
  bool fresh = lastFacts_->made;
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
  // A new output is no more open than its source, whatever its folder
  // gives new files: the source's mode without execute bits, less the
  // umask, and none of a default ACL's entries. Another user's output is
  // replaced by such a file of ours; one of our own keeps its metadata.
  const std::uint32_t mode = page.mode & 0666 & ~umask_;
  os::NewFileFacts* facts = lastFacts_->trusted ? &lastFacts_->newFiles : nullptr;
  const Content content = page.content();
  // No identity, owner or lease to keep: the page is created whole under
  // its name, or the general write takes over.
  if (fresh && CreateNewFile(folder.native(), base, content, mode, facts)) return;
  ReplaceOptions options;
  options.newMode = mode;
  options.newFiles = facts;
  ReplaceFileContents(folder.native(), base, path(), content, options);
}

}  // namespace quillet::cli
