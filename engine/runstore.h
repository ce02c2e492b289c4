#pragma once
// The store of runs that undo puts pages back from: one folder per run in
// the user's state folder, holding the old content of every page the run
// rewrote and a manifest of them.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/bytes.h"
#include "engine/os.h"
#include "engine/safewrite.h"

namespace quillet {

// How much of the past is kept: the last runs, and no more bytes of old
// content than this (the newest run is always kept whole).
struct KeepLimits {
  int runs = 10;
  ByteCount bytes = ByteCount{1} << 30;
};

// The store's folder: runs/ in our folder of the user's state folder.
Bytes RunStorePath();

// One run's keeper, shared by all the workers of a run. Its folder is made
// with the first page kept; a store that cannot be used makes every Keep
// fail, so that no page is rewritten without its way back.
class RunStore final : public OriginalKeeper {
 public:
  // root: the store's folder; empty for RunStorePath().
  explicit RunStore(const Bytes& root = {});
  ~RunStore() override;
  RunStore(const RunStore&) = delete;
  RunStore& operator=(const RunStore&) = delete;

  bool KeepsByName(std::uint64_t volume) override;
  std::uint64_t Keep(os::HandleView old, bool readable, const Bytes& shown, ByteCount oldSize,
                     const FileIdentity& written) override;
  void Forget(std::uint64_t kept) noexcept override;

  // Marks the run's manifest whole and drops the runs past limits, oldest
  // first. The run's name, empty when it kept nothing.
  Bytes Finish(const KeepLimits& limits = {});
  // Why the store cannot be used; empty while it can.
  std::string Problem();

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::mutex mutex_;
};

// A run as --runs lists it.
struct RunSummary {
  Bytes name;               // its folder's name: the time it began, sortable
  std::int64_t pages = 0;   // pages kept and not put back yet
  ByteCount bytes = 0;      // the old content kept
  bool whole = false;       // the manifest was finished (not cut by a kill)
  bool undone = false;      // undo went over it
};
// Oldest first. problem says why the store could not be read.
std::vector<RunSummary> ListRuns(std::string& problem, const Bytes& root = {});

struct UndoneEntry {
  Bytes path;
  bool putBack = false;
  std::string reason;  // why a page was left as it is
};
struct UndoResult {
  std::string problem;  // no store, no such run, nothing to undo
  Bytes run;
  std::vector<UndoneEntry> pages;  // in byte order of their paths
  std::int64_t putBack = 0;
  std::int64_t left = 0;
  bool stopped = false;  // asked to stop before the last page
};
// Told how an undo goes, on the thread that undoes.
class UndoProgress {
 public:
  virtual ~UndoProgress() = default;
  // Before each page, done of total put back or left; true stops the undo
  // there. The pages not reached stay as the run wrote them, and the run
  // stays the next one to undo.
  virtual bool Next(std::int64_t done, std::int64_t total) = 0;
};
// Puts back the pages of run (the newest not yet undone when empty) that
// are still exactly what the run wrote.
UndoResult UndoRun(const Bytes& run = {}, const Bytes& root = {}, UndoProgress* progress = nullptr);
// "N pages put back, K left as they are", then each page left and why.
std::string UndoReportText(const UndoResult& result);

// Drops the runs past limits, oldest first; the newest always stays.
void PruneRuns(const KeepLimits& limits, const Bytes& root = {});

}  // namespace quillet
