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
  // lies inside a folder that is read (or a source inside DIR), by path or
  // by identity, or when two entries would go to one name; nothing has been
  // written then. walked must outlive the tree.
  OutputTree(const Bytes& dir, const std::vector<Entry>& entries, const WalkedFolders& walked);
  // -o FILE: the one entry's result goes to FILE, in a folder made when
  // missing; writing FILE over the source is refused when it is written.
  struct AsFile {};
  OutputTree(AsFile, const Bytes& file);

  // Creates DIR's missing folders in the nearest one that is there, as the
  // constructor found it. Throws QuilletError.
  void Create();

  // Writes page's content as entry index's result with the safe
  // replacement. Folders are made as needed. Throws QuilletError with the
  // reason.
  void Write(std::size_t index, const PageText& page);

 private:
  struct FolderFacts {
    bool made = false;           // by this run
    bool trusted = false;        // only we and root may change it
    os::NewFileFacts newFiles;   // what new files get there, when trusted
  };
  // The folder below DIR ("" for DIR itself), made where missing, and what
  // is known of it. Throws FileCreateError.
  const os::Handle& FolderBelow(const Bytes& below, FolderFacts*& facts);

  Bytes dir_;
  Bytes prefix_;               // dir_ with a '/' at its end
  const FolderIds& walked_;    // every folder a walk read
  detail::OpenedFile nearest_; // DIR, or the nearest folder above it that is there
  std::vector<Bytes> missing_; // the names from nearest_ down to DIR
  std::vector<Bytes> names_;   // per entry, below DIR; empty: nothing to write under
  os::Handle root_;            // DIR, from Create on
  FolderFacts rootFacts_;
  std::unordered_map<Bytes, FolderFacts> folders_;  // every folder below DIR met
  // The folders down to the last one written in, each opened in its
  // parent's, a few open at a time.
  FolderChain chain_{&root_};
  // The folder the last page went to: the end of chain_ (valid until
  // FolderBelow changes it) or root_, and what is known of it.
  const os::Handle* last_ = nullptr;
  FolderFacts* lastFacts_ = nullptr;
  Bytes lastBelow_;
  bool createdDir_ = false;
  std::uint32_t umask_;        // the user's
};

}  // namespace quillet::cli
