/*
 * Keeps the old content of pages that a run replaces, one folder per run, so that an undo can put
 * them back. Keep starts the run's folder with its first page, stores the content under a number
 * and only then adds a record to the manifest; Finish closes the manifest and drops old runs.
 * Listing, pruning and undoing share none of that memory: they open the store again and rebuild
 * the state by replaying the manifest from its top. Workers may call Keep at once: a mutex guards
 * the shared state, while the content is linked or copied outside it.
 */
#include "engine/runstore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/errors.h"
#include "engine/fileio.h"

namespace quillet {

namespace {

using detail::OpenedFile;
using detail::Status;

// Cannot clash with a kept original in the same folder, since those are named by decimal numbers.
constexpr const char* kManifest = "manifest";
// ParseManifest compares this byte for byte, newline included; a manifest that starts otherwise
// counts as not read.
constexpr const char* kHeader = "quillet runs 1\n";
constexpr const char* kChangedReason = "changed since the run";

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

// On Windows both slashes separate names; elsewhere the two tests are the same one.
bool IsSeparator(char c) { return c == '/' || c == kSeparator; }

// The store's folder, opened without following a link in its place; made
// (0700) when asked, with the state folder itself, never the folders that
// should hold that.
struct OpenedStore {
  os::Handle folder;
  // Its volume tells Keep and KeepsByName whether an old file can be given a second name here
  // instead of being copied.
  os::Info info;
  // Empty when the store can be used. A missing store sets it too, so a caller that tests this
  // alone also stops there.
  std::string problem;
  bool missing = false;  // nothing was ever kept
};

OpenedStore OpenStore(const Bytes& given, bool make) {
  OpenedStore store;
  // The folders below base are opened without following a link in their
  // place: a store that is a link is refused.
  Bytes base;
  std::vector<Bytes> own;
  if (given.empty()) {
    base = os::UserStateFolder();
    own = {os::kOwnFolder, "runs"};
  } else {
    // Splits the given path into the folder that holds the store and the store's own name,
    // trailing separators dropped: "/var/runs/" gives cut 9 and end 9, then cut 5, so base is
    // "/var/" and own is "runs". A bare "runs" gets "." as its base.
    std::size_t cut = given.size();
    while (cut > 1 && IsSeparator(given[cut - 1])) --cut;
    const std::size_t end = cut;
    while (cut > 0 && !IsSeparator(given[cut - 1])) --cut;
    base = cut == 0 ? Bytes(".") : given.substr(0, cut);
    own = {given.substr(cut, end - cut)};
  }
  if (base.empty()) {
    store.problem = "No folder for the store of runs: neither XDG_STATE_HOME nor HOME is set";
    return store;
  }
  const std::string named = "The store of runs \"" + FullPath(given.empty() ? RunStorePath() : given) + "\" ";
  std::vector<Bytes> missing;
  OpenedFile found = detail::OpenNearestFolder(base, missing);
  if (found.status != Status::Ok) {
    store.problem = named + "cannot be opened: " + found.Reason();
    return store;
  }
  // The state folder itself may be made, never the folders that should hold it.
  if (missing.size() > 1) {
    store.problem = named + "cannot be made: the folders that should hold it are missing";
    return store;
  }
  // The list now runs from the folder that was found down to the store itself, so that one call
  // goes through all of it in order.
  missing.insert(missing.end(), own.begin(), own.end());
  // Asked only to read, a store whose state folder was never made is empty.
  if (!make && missing.size() > own.size()) {
    store.missing = true;
    store.problem = "No run has been kept yet";
    return store;
  }
  bool made = false;
  OpenedFile opened = detail::MakeFolders(std::move(found), missing, 0700, made);
  if (opened.status != Status::Ok) {
    store.problem = named + "cannot be opened: " + opened.Reason();
    return store;
  }
  // One that someone else owns or may change could be read or emptied
  // under our feet: the same rule as for the cache folder.
  if (!os::OursAlone(opened.info)) {
    store.problem = named + "is refused: it is not ours alone";
    return store;
  }
  store.folder = std::move(opened.fd);
  store.info = opened.info;
  return store;
}

// The UTC time with zero-padded fields of fixed width, so that sorting names as text sorts runs by
// age. At 25689 seconds into 5 March 2024 the hour is 25689 / 3600 = 7, the minute 428 % 60 = 8
// and the second 9, giving "20240305-070809-" and nine digits of nanoseconds.
Bytes RunName() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const auto days = floor<std::chrono::days>(now);
  const year_month_day date{days};
  const auto time = now - days;
  const long long nanos = duration_cast<nanoseconds>(time).count();
  const long long seconds = nanos / 1000000000;
  char name[64];
  std::snprintf(name, sizeof name, "%04d%02u%02u-%02lld%02lld%02lld-%09lld", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), seconds / 3600,
                seconds / 60 % 60, seconds % 60, nanos % 1000000000);
  return name;
}

// One kept page. The token is also the name of its kept content; volume, file and newSize describe
// the file the run wrote, which is how PutBack recognises it; oldSize is the length of the kept
// content.
struct Record {
  std::uint64_t token = 0;
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  ByteCount oldSize = 0;
  ByteCount newSize = 0;
  Bytes path;
};

struct Manifest {
  // The header was found; stays false when the manifest could not be opened or read.
  bool read = false;
  bool whole = false;
  bool undone = false;
  std::map<std::uint64_t, Record> records;  // kept and not put back, by token
  // All the bytes as read, even those after the point where parsing stopped: UndoRun adds its own
  // lines to them.
  Bytes text;
};

// The path goes on its own line with its length given before it, so a newline inside a path does
// no harm. Token 3 with path "/a.htm" reads "page 3 1 2 500 300 6", a newline, the path and a
// newline.
Bytes RecordText(const Record& r) {
  Bytes text = "page " + std::to_string(r.token) + " " + std::to_string(r.volume) + " " + std::to_string(r.file) +
               " " + std::to_string(r.oldSize) + " " + std::to_string(r.newSize) + " " +
               std::to_string(r.path.size()) + "\n";
  text += r.path;
  text += '\n';
  return text;
}

// Reads what a manifest holds; a record cut by a kill ends the reading.
Manifest ParseManifest(Bytes text) {
  Manifest manifest;
  manifest.text = std::move(text);
  const Bytes& s = manifest.text;
  const std::size_t header = std::char_traits<char>::length(kHeader);
  // A shorter text fails this comparison as well, so an empty manifest comes back with read false.
  if (s.compare(0, header, kHeader) != 0) return manifest;
  manifest.read = true;
  std::size_t at = header;
  while (at < s.size()) {
    const std::size_t end = s.find('\n', at);
    // A last line without its newline was cut while being written and is not used.
    if (end == Bytes::npos) break;
    const Bytes line = s.substr(at, end - at);
    at = end + 1;
    char word[8] = {};
    unsigned long long numbers[6] = {};
    const int got = std::sscanf(line.c_str(), "%7s %llu %llu %llu %llu %llu %llu", word, &numbers[0], &numbers[1],
                                &numbers[2], &numbers[3], &numbers[4], &numbers[5]);
    const Bytes kind = got >= 1 ? Bytes(word) : Bytes();
    if (kind == "page" && got == 7) {
      // The path is taken by its length and must be followed by its newline; a record cut inside
      // its path ends the reading and the records before it stand.
      if (s.size() - at < numbers[5] + 1 || s[at + numbers[5]] != '\n') break;
      Record r;
      r.token = numbers[0];
      r.volume = numbers[1];
      r.file = numbers[2];
      r.oldSize = static_cast<ByteCount>(numbers[3]);
      r.newSize = static_cast<ByteCount>(numbers[4]);
      r.path = s.substr(at, numbers[5]);
      // Steps over the path and its newline: a length of 6 moves on by 7, to the next line's first
      // byte.
      at += numbers[5] + 1;
      manifest.records[r.token] = std::move(r);
    } else if ((kind == "void" || kind == "back") && got == 2) {
      // Later lines cancel earlier ones: the page was forgotten during the run or put back by an
      // undo. A token that is not there changes nothing.
      manifest.records.erase(numbers[0]);
    } else if (kind == "end") {
      // Reading goes on after this line, because an undo that leaves pages behind adds its "back"
      // and "undone" lines below it.
      manifest.whole = true;
    } else if (kind == "undone") {
      manifest.undone = true;
    } else {
      break;
    }
  }
  return manifest;
}

// A failure to open or read gives an empty manifest with read false, not an error; callers that
// care must test that field.
Manifest ReadManifest(os::HandleView run) {
  os::Handle file;
  os::Info info;
  if (os::Open(run, kManifest, os::Access::Read, file, info)) return {};
  detail::ReadResult read = detail::ReadOpened(file, info, false, false);
  if (read.status != detail::Status::Ok) return {};
  return ParseManifest(Bytes(read.data, read.size));
}

// Oldest first, as the names start with the time. A store that cannot be listed gives no names,
// and entries other than folders are passed over.
std::vector<Bytes> RunNames(os::HandleView store) {
  std::vector<os::FolderEntry> entries;
  std::vector<Bytes> names;
  if (os::ReadFolder(store, entries)) return names;
  for (const os::FolderEntry& entry : entries) {
    if (entry.kind == os::Kind::Folder) names.push_back(entry.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Goes one level deep, which is enough for a run: it holds its manifest and the kept files.
// Failures are ignored, and a folder that could not be emptied stays.
void RemoveRun(os::HandleView store, const Bytes& name) {
  os::Handle run;
  os::Info info;
  if (os::Open(store, name, os::Access::Folder, run, info)) return;
  std::vector<os::FolderEntry> entries;
  if (os::ReadFolder(run, entries)) return;
  for (const os::FolderEntry& entry : entries) os::Remove(run, entry.name);
  // Let go before the folder is removed: an open handle can hold a folder in place on Windows.
  run = os::Handle();
  os::RemoveFolder(store, name);
}

// Walks from the newest run to the oldest, and from the first one over a limit on, drops every
// older run too, however small. With limits of 5 runs and 100 bytes, runs of 60, 50 and 1 bytes
// (newest first) keep the first: the second brings the total to 110, and the third goes with it.
void Prune(os::HandleView store, const KeepLimits& limits) {
  const std::vector<Bytes> names = RunNames(store);
  int count = 0;
  ByteCount total = 0;
  bool dropping = false;
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    if (!dropping) {
      os::Handle run;
      os::Info info;
      ByteCount bytes = 0;
      if (!os::Open(store, *name, os::Access::Folder, run, info)) {
        // Counts the originals still on record; those forgotten or put back are already out. A run
        // that cannot be opened counts as a run of 0 bytes.
        for (const auto& [token, record] : ReadManifest(run).records) bytes += record.oldSize;
      }
      ++count;
      total += bytes;
      // The newest run stays whatever its size: it was promised.
      if (count > 1 && (count > limits.runs || total > limits.bytes)) dropping = true;
    }
    if (dropping) RemoveRun(store, *name);
  }
}

}  // namespace

Bytes RunStorePath() {
  const Bytes state = os::UserStateFolder();
  if (state.empty()) return {};
  return state + kSeparator + os::kOwnFolder + kSeparator + "runs";
}

// What the methods share, guarded by the store's mutex_. The store is opened at the first need and
// the run's folder made with the first page, so a run that keeps nothing leaves no run folder.
struct RunStore::State {
  Bytes root;
  bool opened = false;
  OpenedStore store;
  os::Handle run;
  Bytes runName;
  os::Handle manifest;
  std::uint64_t next = 1;
  bool finished = false;
  // A second name failed once (a system without them, a bind mount): the
  // rest of the run copies, before the switch.
  bool namesFail = false;

  const std::string& Open() {
    if (!opened) {
      // Set before the attempt, so that the store is opened once and a failure is remembered:
      // later calls return the same problem.
      opened = true;
      store = OpenStore(root, /*make=*/true);
    }
    return store.problem;
  }

  // The run's folder and manifest, made with the first page kept.
  std::string StartRun() {
    if (run.valid()) return {};
    for (int attempt = 0; attempt < 100; ++attempt) {
      Bytes name = RunName();
      if (attempt > 0) name += "-" + std::to_string(attempt);
      const os::Error error = os::MakeFolderIn(store.folder, name, 0700);
      // The name is taken, as when two runs start at the same reading of the clock: the next
      // attempt reads the time again and adds "-1", "-2" and so on.
      if (error && os::CauseOf(error) == os::Cause::Exists) continue;
      if (error) return os::Reason(error);
      os::Info info;
      if (const os::Error failed = os::Open(store.folder, name, os::Access::Folder, run, info)) {
        return os::Reason(failed);
      }
      if (const os::Error made = os::CreateTemp(run, kManifest, manifest)) return os::Reason(made);
      // The header must come before any record, or the manifest would not be recognised when read
      // back.
      if (const os::Error written = os::WriteAll(manifest, kHeader, std::char_traits<char>::length(kHeader))) {
        return os::Reason(written);
      }
      runName = std::move(name);
      return {};
    }
    return "no free name for the run's folder";
  }

  // Keep, Forget and Finish call this with mutex_ held, so that the records of different workers
  // do not mix.
  os::Error Append(const Bytes& text) { return os::WriteAll(manifest, text.data(), text.size()); }
};

RunStore::RunStore(const Bytes& root) : state_(std::make_unique<State>()) { state_->root = root; }

// A run that was never finished still gets its "end" line, but no pruning. Nothing is written when
// no page was kept.
RunStore::~RunStore() {
  if (!state_->finished && state_->manifest.valid()) state_->Append("end\n");
}

std::string RunStore::Problem() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return state_->Open();
}

// A forecast for the caller, not a promise: the volume matches and no second name has failed so
// far, but Keep may still have to copy.
bool RunStore::KeepsByName(std::uint64_t volume) {
  const std::lock_guard<std::mutex> lock(mutex_);
  return state_->Open().empty() && !state_->namesFail && state_->store.info.volume == volume;
}

// Returns the token that Forget takes. On failure it throws NotKeptError. The lock is held to
// number the page and again to record it, not while its content is linked or copied, so large
// pages do not hold up other workers.
std::uint64_t RunStore::Keep(os::HandleView old, bool readable, const Bytes& shown, ByteCount oldSize,
                             const FileIdentity& written) {
  const std::string cannot = "Cannot keep the original of \"" + FullPath(shown) + "\" for undo: ";
  std::uint64_t token = 0;
  const os::Handle* run = nullptr;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (const std::string& problem = state_->Open(); !problem.empty()) throw NotKeptError(cannot + problem);
    if (const std::string problem = state_->StartRun(); !problem.empty()) throw NotKeptError(cannot + problem);
    token = state_->next++;
    // Stays usable after the lock is let go: once the run's folder is open, StartRun returns early
    // and leaves this handle alone.
    run = &state_->run;
  }
  const Bytes name = std::to_string(token);
  // The old file itself where the store shares its volume; a copy else.
  os::Info info;
  bool kept = false;
  if (!os::GetInfo(old, info) && info.volume == state_->store.info.volume && info.size == oldSize) {
    // Linking copies no bytes: the old file itself gets the token as its name in the run's folder.
    kept = !os::LinkUnnamed(old, *run, name);
    if (!kept) {
      const std::lock_guard<std::mutex> lock(mutex_);
      state_->namesFail = true;
    }
  }
  if (!kept) {
    os::Handle reader;
    os::HandleView from = old;
    if (!readable) {
      if (const os::Error error = os::ReopenRead(old, reader, info)) throw NotKeptError(cannot + os::Reason(error));
      from = reader;
    }
    os::Handle copy;
    if (const os::Error error = os::CreateTemp(*run, name, copy)) throw NotKeptError(cannot + os::Reason(error));
    os::Error error = os::CopyContent(from, copy, oldSize);
    // Closing is checked like a write, since some file systems report a failed write only then.
    if (!error) error = os::Close(copy);
    if (error) {
      // The handle is let go first, then the partial copy removed, so that a failed page leaves no
      // stray content behind.
      copy = os::Handle();
      os::Remove(*run, name);
      throw NotKeptError(cannot + os::Reason(error));
    }
  }
  Record record;
  record.token = token;
  // The identity is that of the new file, not of the old one: undo looks for what the run left at
  // the path.
  record.volume = written.volume;
  record.file = written.file;
  record.oldSize = oldSize;
  record.newSize = written.size;
  record.path = FullPath(shown);
  // Recorded last, once the content is in place, so that a run killed in between has no record
  // pointing at content that was never completed.
  const std::lock_guard<std::mutex> lock(mutex_);
  if (const os::Error error = state_->Append(RecordText(record))) {
    os::Remove(*run, name);
    throw NotKeptError(cannot + os::Reason(error));
  }
  return token;
}

// Takes back a Keep, for instance when the page was not replaced after all. If the "void" line is
// lost, undo finds the original missing and leaves that page alone.
void RunStore::Forget(std::uint64_t kept) noexcept {
  try {
    const std::lock_guard<std::mutex> lock(mutex_);
    os::Remove(state_->run, std::to_string(kept));
    state_->Append("void " + std::to_string(kept) + "\n");
  } catch (...) {
  }
}

// Returns the run's name, or nothing when no page was kept or it was called before. No Keep may
// follow: the manifest is closed here and StartRun would not make another.
Bytes RunStore::Finish(const KeepLimits& limits) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (state_->finished || !state_->manifest.valid()) return {};
  state_->finished = true;
  state_->Append("end\n");
  os::Close(state_->manifest);
  // Comes after the "end" line and the close, because Prune reads this run's manifest back from
  // the store like the others.
  Prune(state_->store.folder, limits);
  return state_->runName;
}

// Oldest first. A store that was never made gives an empty list and leaves problem untouched. A
// run whose manifest cannot be read is still listed, with no pages.
std::vector<RunSummary> ListRuns(std::string& problem, const Bytes& root) {
  std::vector<RunSummary> runs;
  const OpenedStore store = OpenStore(root, /*make=*/false);
  if (store.missing) return runs;
  problem = store.problem;
  if (!problem.empty()) return runs;
  for (const Bytes& name : RunNames(store.folder)) {
    os::Handle run;
    os::Info info;
    if (os::Open(store.folder, name, os::Access::Folder, run, info)) continue;
    const Manifest manifest = ReadManifest(run);
    RunSummary summary;
    summary.name = name;
    summary.whole = manifest.whole;
    summary.undone = manifest.undone;
    for (const auto& [token, record] : manifest.records) {
      ++summary.pages;
      summary.bytes += record.oldSize;
    }
    runs.push_back(std::move(summary));
  }
  return runs;
}

void PruneRuns(const KeepLimits& limits, const Bytes& root) {
  const OpenedStore store = OpenStore(root, /*make=*/false);
  if (store.problem.empty()) Prune(store.folder, limits);
}

namespace {

// Puts one page back from kept, the old content, when it is still exactly
// what the run wrote; else says why not.
std::string PutBack(const Record& record, os::HandleView kept, const os::Info& keptInfo) {
  // Checked before the page is touched, since exactly oldSize bytes are to be written back from
  // this handle.
  if (keptInfo.size != record.oldSize) return "its kept original was changed";
  const Bytes& path = record.path;
  std::size_t cut = path.size();
  while (cut > 0 && !IsSeparator(path[cut - 1])) --cut;
  const Bytes folderPath = cut == 0 ? Bytes(".") : path.substr(0, cut);
  std::vector<Bytes> missing;
  OpenedFile folder = detail::OpenNearestFolder(folderPath, missing);
  // A folder missing on the way means the page is gone too; undo does not make folders again.
  if (folder.status == Status::Ok && !missing.empty()) return "deleted since the run";
  if (folder.status != Status::Ok) return folder.Reason();
  // The page itself is never reached through a link.
  OpenedFile page = detail::OpenIn(folder.fd, path.substr(cut));
  switch (page.status) {
    case Status::Ok: break;
    case Status::Missing: return "deleted since the run";
    case Status::SymbolicLink: return std::string(kChangedReason) + ": now a symbolic link";
    default: return page.Reason();
  }
  // All three must match what was recorded: a file put in the page's place differs in its number,
  // and a page written with 300 bytes that now has 310 differs in size.
  if (page.info.kind != os::Kind::Regular || page.info.volume != record.volume || page.info.file != record.file ||
      page.info.size != record.newSize) {
    return kChangedReason;
  }
  ReplaceOptions options;
  // Hands on the identity just checked, so that a FileChangedError from the replacing is reported
  // as the same "changed" reason.
  options.expected = detail::IdentityOf(page.info);
  try {
    detail::ReplaceOpened(page, path, Content(kept, record.oldSize), options);
  } catch (const FileChangedError&) {
    return kChangedReason;
  } catch (const StreamWriteError& e) {
    return std::string(e.what()) + (e.errnum() != 0 ? ": " + SystemReason(e.errnum()) : std::string());
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

}  // namespace

// Without a name it takes the newest run with a readable manifest that is not marked undone; a run
// asked for by name is taken even when marked. One page that cannot be put back does not stop the
// others: its entry says why.
UndoResult UndoRun(const Bytes& wanted, const Bytes& root, UndoProgress* progress) {
  UndoResult result;
  const OpenedStore store = OpenStore(root, /*make=*/false);
  if (!store.problem.empty()) {
    result.problem = store.problem;
    return result;
  }
  os::Handle run;
  Manifest manifest;
  const std::vector<Bytes> names = RunNames(store.folder);
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    if (!wanted.empty() && *name != wanted) continue;
    os::Info info;
    os::Handle candidate;
    if (os::Open(store.folder, *name, os::Access::Folder, candidate, info)) continue;
    Manifest read = ReadManifest(candidate);
    if (!read.read || (wanted.empty() && read.undone)) continue;
    run = std::move(candidate);
    manifest = std::move(read);
    result.run = *name;
    break;
  }
  if (!run.valid()) {
    result.problem = wanted.empty() ? "No run left to undo" : "No run \"" + wanted + "\" in the store";
    return result;
  }
  // The manifest's next text, gathered in memory and written once after the loop.
  Bytes done = manifest.text;
  const auto total = static_cast<std::int64_t>(manifest.records.size());
  for (const auto& [token, record] : manifest.records) {
    UndoneEntry entry;
    entry.path = record.path;
    // Once stopped, progress is not asked again; the remaining pages are still listed, each
    // counted as left.
    if (result.stopped || (progress != nullptr && progress->Next(result.putBack + result.left, total))) {
      result.stopped = true;
      entry.reason = "not reached: the undo was stopped";
      ++result.left;
      result.pages.push_back(std::move(entry));
      continue;
    }
    const Bytes name = std::to_string(token);
    os::Handle kept;
    os::Info keptInfo;
    if (const os::Error error = os::Open(run, name, os::Access::Read, kept, keptInfo)) {
      entry.reason = "its kept original is missing: " + os::Reason(error);
    } else {
      entry.reason = PutBack(record, kept, keptInfo);
    }
    entry.putBack = entry.reason.empty();
    if (entry.putBack) {
      ++result.putBack;
      // Closed before its name is removed, for systems where an open file cannot be deleted.
      kept = os::Handle();
      os::Remove(run, name);
      done += "back " + name + "\n";
    } else {
      ++result.left;
    }
    result.pages.push_back(std::move(entry));
  }
  // Workers keep pages in the order they finish them: the report goes by path.
  std::stable_sort(result.pages.begin(), result.pages.end(),
                   [](const UndoneEntry& a, const UndoneEntry& b) { return a.path < b.path; });
  // Nothing is left to put back, which is also so for a run without records, so the whole run
  // goes.
  if (result.left == 0) {
    run = os::Handle();
    RemoveRun(store.folder, result.run);
  } else {
    // A stopped undo leaves the run to the next, which takes the rest.
    if (!result.stopped) done += "undone\n";
    try {
      ReplaceFileContents(run.native(), kManifest, result.run + "/" + kManifest, Content(done));
    } catch (const std::exception&) {
      // The pages are back; a run that still lists them is only undone again
      // to find them changed since.
    }
  }
  return result;
}

// A problem stands alone. Otherwise a count comes first, as in "1 page put back, 2 left as they
// are", then a line with the reason for each page left.
std::string UndoReportText(const UndoResult& result) {
  if (!result.problem.empty()) return result.problem;
  std::string text = std::to_string(result.putBack) + (result.putBack == 1 ? " page" : " pages") + " put back, " +
                     std::to_string(result.left) + " left as " + (result.left == 1 ? "it is" : "they are");
  for (const UndoneEntry& entry : result.pages) {
    if (!entry.putBack) text += "\n" + FullPath(entry.path) + ": " + entry.reason;
  }
  return text;
}

}  // namespace quillet
