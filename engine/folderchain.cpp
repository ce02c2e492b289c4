#include "engine/folderchain.h"

#include <utility>

namespace quillet::walk {

void FolderChain::Reset(const os::Handle* base) {
  levels_.clear();
  open_ = 0;
  base_ = base;
}

void FolderChain::Remember(Level& level, const os::Info& info) {
  level.known = true;
  level.volume = info.volume;
  level.file = info.file;
}

void FolderChain::Push(Bytes name, os::Handle folder, const os::Info* info) {
  Level& level = levels_.emplace_back();
  level.name = std::move(name);
  level.handle = std::move(folder);
  if (info != nullptr) Remember(level, *info);
  ++open_;
  Bound();
}

void FolderChain::Cut(std::size_t depth) {
  for (std::size_t k = depth; k < levels_.size(); ++k) {
    if (levels_[k].handle.valid()) --open_;
  }
  if (depth < levels_.size()) levels_.resize(depth);
}

void FolderChain::Bound() {
  // The upper levels go first: the walk and the pages work near the end.
  for (std::size_t k = 0; open_ > kHeld && k < levels_.size(); ++k) {
    Level& level = levels_[k];
    if (!level.handle.valid()) continue;
    // Only the handle itself tells which folder it was: a name may lead to
    // another one by the time the level is opened again.
    os::Info info;
    if (!level.known && !os::GetInfo(level.handle, info)) Remember(level, info);
    level.handle = os::Handle();
    --open_;
  }
}

os::Error FolderChain::End(const os::Handle*& folder) {
  if (levels_.empty()) {
    folder = base_;
    return {};
  }
  std::size_t from = levels_.size();
  while (from > 0 && !levels_[from - 1].handle.valid()) --from;
  for (std::size_t k = from; k < levels_.size(); ++k) {
    Level& level = levels_[k];
    const os::Handle& parent = k == 0 ? *base_ : levels_[k - 1].handle;
    os::Handle again;
    os::Info info;
    if (const os::Error error = os::Open(parent, level.name, os::Access::Folder, again, info)) return error;
    if (!level.known || info.volume != level.volume || info.file != level.file) {
      return os::ErrorOf(os::Cause::Missing);
    }
    level.handle = std::move(again);
    ++open_;
    Bound();
  }
  folder = &levels_.back().handle;
  return {};
}

}  // namespace quillet::walk
