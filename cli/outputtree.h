#pragma once
// -o DIR: each entry's result goes into an output tree; the sources are only
// read, never written.
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "cli/cli.h"
#include "cli/folderchain.h"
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
  // -o FILE: the one entry's result goes to FILE, in a folder made when
  // missing; writing FILE over the source is refused when it is written.
  struct AsFile {};
  OutputTree(AsFile, const Bytes& file);

  // Creates DIR when it is missing. Throws QuilletError.
  void Create();

  // Writes page's text as entry index's result with the safe replacement.
  // Folders are made as needed. Throws QuilletError with the reason.
  void Write(std::size_t index, const PageText& page);

 private:
  // The folder below DIR ("" for DIR itself), made where missing; made
  // tells whether this run made it. Throws FileCreateError.
  const os::Handle& FolderBelow(const Bytes& below, bool& made);
  void UseMask(std::uint32_t mask);

  Bytes dir_;
  Bytes prefix_;               // dir_ with a '/' at its end
  std::vector<Bytes> names_;   // per entry, below DIR; empty: nothing to write under
  detail::Fd root_;            // DIR, from Create on
  std::unordered_map<Bytes, bool> made_;  // every folder below DIR met: made by this run?
  // The folders down to the last one written in, each opened in its
  // parent's, a few open at a time.
  FolderChain chain_{&root_};
  // The folder the last page went to: the end of chain_ (valid until
  // FolderBelow changes it) or root_.
  const os::Handle* last_ = nullptr;
  Bytes lastBelow_;
  bool lastMade_ = false;
  bool createdDir_ = false;
  std::uint32_t umask_;        // the user's
  std::uint32_t mask_;         // in force now
};

}  // namespace quillet::cli
