#pragma once
// A line of folders below one open folder, each opened in the one above it
// by name, never through a link. However deep it goes, only kHeld handles
// stay open, so that a deep tree leaves descriptors for the pages: a folder
// whose handle was given up is opened again name by name from the nearest
// one still open, and must then be the very folder first met there.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/bytes.h"
#include "engine/os.h"

namespace quillet::walk {

class FolderChain {
 public:
  // Low enough that a walk's chain and an output tree's chain together,
  // with a page's own handles, fit in 32 descriptors; higher than most
  // trees are deep, which then keep every level open.
  static constexpr std::size_t kHeld = 8;

  // An empty chain below base (borrowed: it must stay open while the chain
  // is used).
  explicit FolderChain(const os::Handle* base = nullptr) : base_(base) {}
  void Reset(const os::Handle* base);

  std::size_t depth() const { return levels_.size(); }
  // The name of level k, 0 being the first folder below the base.
  const Bytes& name(std::size_t k) const { return levels_[k].name; }

  // folder, opened as name in the folder the chain ends in, becomes its new
  // end; info, when given, is what folder's handle says.
  void Push(Bytes name, os::Handle folder, const os::Info* info = nullptr);
  // Back up to depth levels.
  void Cut(std::size_t depth);
  // The folder the chain ends in (the base when empty), opened again when
  // its handle was given up. Fails when a folder on the way cannot be opened
  // again, or is another one now (Cause::Missing): then the chain has lost
  // its end until it is cut above it. The handle stays valid until the
  // chain is next changed.
  os::Error End(const os::Handle*& folder);

 private:
  struct Level {
    Bytes name;
    os::Handle handle;  // invalid once given up
    bool known = false;  // volume and file are the folder's
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
  };
  void Remember(Level& level, const os::Info& info);
  // Gives up the uppermost open handles past kHeld.
  void Bound();

  const os::Handle* base_;
  std::vector<Level> levels_;
  std::size_t open_ = 0;  // levels whose handle is open
};

}  // namespace quillet::walk
