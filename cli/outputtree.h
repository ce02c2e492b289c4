#pragma once
// -o DIR: each entry's result goes into an output tree; the sources are only
// read, never written.
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "cli/cli.h"
#include "engine/fileio.h"
#include "engine/pagetext.h"

namespace quillet::cli {

class OutputTree {
 public:
  // Where every entry goes: DIR/<path below the named folder> for a page
  // found by -r, DIR/<its name> for any other. Throws UsageError when DIR
  // lies inside a folder that is read (or a source inside DIR), or when two
  // entries would go to one name; nothing has been written then.
  OutputTree(const Bytes& dir, const std::vector<Entry>& entries,
             const std::vector<Bytes>& walkedFolders);

  // Creates DIR when it is missing. Throws QuilletError.
  void Create();

  // Writes page's text as entry index's result with the safe replacement.
  // Folders are made as needed. Throws QuilletError with the reason.
  void Write(std::size_t index, const PageText& page);

 private:
  // Makes the folders on the way to name; true when its own folder was made
  // by this run.
  bool MakeFolders(const Bytes& name);
  // A handle on a folder this run made (below DIR; "" for DIR), null if none
  // (or it cannot be opened).
  const os::Handle* MadeFolder(const Bytes& below);
  void UseMask(std::uint32_t mask);

  Bytes dir_;
  Bytes prefix_;               // dir_ with a '/' at its end
  std::vector<Bytes> names_;   // per entry, below DIR; empty: nothing to write under
  std::unordered_map<Bytes, bool> folders_;  // below DIR, real folders: made by this run?
  // Handles on folders this run made ("" for DIR), a few at a time, so a
  // new page goes in without a look at its path.
  std::unordered_map<Bytes, detail::Fd> madeFolders_;
  bool createdDir_ = false;
  std::uint32_t umask_;        // the user's
  std::uint32_t mask_;         // in force now
};

}  // namespace quillet::cli
