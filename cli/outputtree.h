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

  // Writes page's content as entry index's result with the safe
  // replacement. Folders are made as needed. Throws QuilletError with the
  // reason.
  void Write(std::size_t index, const PageText& page);

 private:
  struct Folder {
    detail::Fd handle;
    bool trusted = false;      // only we and root may change it
    os::NewFileFacts facts;    // what new files get there, when trusted
  };
  // The folder below DIR ("" for DIR itself), made where missing; made
  // tells whether this run made it. Throws FileCreateError.
  Folder& FolderBelow(const Bytes& below, bool& made);

  Bytes dir_;
  Bytes prefix_;               // dir_ with a '/' at its end
  std::vector<Bytes> names_;   // per entry, below DIR; empty: nothing to write under
  Folder root_;                // DIR, from Create on
  std::unordered_map<Bytes, bool> made_;  // every folder below DIR met: made by this run?
  // Handles on those folders, a few at a time, each opened in its parent's.
  std::unordered_map<Bytes, Folder> handles_;
  // The folder the last page went to: one in handles_ (whose elements stay
  // put until FolderBelow clears it) or root_.
  Folder* last_ = nullptr;
  Bytes lastBelow_;
  bool lastMade_ = false;
  bool createdDir_ = false;
  std::uint32_t umask_;        // the user's
};

}  // namespace quillet::cli
