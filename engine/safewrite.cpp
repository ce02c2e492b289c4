#include "engine/safewrite.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/fileio.h"
#include "engine/os.h"
#include "engine/progress.h"

namespace quillet {

const char* const kTempMarker = ".quillet-tmp-";

namespace {

using detail::IdentityOf;
using detail::SameIdentity;

using detail::Folder;
using detail::OpenedFile;
using os::Cause;

[[noreturn]] void ThrowChanged(const Bytes& path) {
  throw FileChangedError("File \"" + FullPath(path) + "\" was changed by another program");
}

std::string RandomSuffix() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
  std::string suffix(6, 'X');
  for (char& c : suffix) c = kChars[pick(engine)];
  return suffix;
}

struct TempFile {
  Folder folder;  // the page's (borrowed) or one of ours
  Bytes name;
  os::Handle file;
};

// Creates "<base>.quillet-tmp-XXXXXX" in folder, base cut to keep the name
// within the filesystem's limit (its end kept when keepEnd): private, or
// with a new file's usual rights when asNew. Returns no file, with error
// set, when the folder takes no new file.
TempFile CreateTemp(Folder folder, Bytes base, bool asNew, os::Error& error, bool keepEnd = false) {
  const std::size_t room = os::kMaxName - std::char_traits<char>::length(kTempMarker) - 6;
  if (base.size() > room) base = keepEnd ? base.substr(base.size() - room) : base.substr(0, room);
  TempFile temp;
  temp.folder = std::move(folder);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp.name = base + kTempMarker + RandomSuffix();
    error = asNew ? os::CreateNew(temp.folder.get(), temp.name, temp.file)
                  : os::CreateTemp(temp.folder.get(), temp.name, temp.file);
    if (!error || os::CauseOf(error) != Cause::Exists) return temp;
  }
  return temp;
}

void Drop(TempFile& temp) {
  temp.file = os::Handle();
  os::Remove(temp.folder.get(), temp.name);
}

// A folder for the copy of a page rewritten in place whose own folder takes
// no new file: ours in the user's cache, else a temporary folder. Each is
// reached by the rule for links in named paths, so that root, handed
// another user's settings, neither makes nor writes anything behind that
// user's link.
os::Handle OpenCacheFolder() {
  const Bytes cache = os::UserCacheFolder();
  if (cache.empty()) return {};
  std::vector<Bytes> missing;
  OpenedFile base = detail::OpenNearestFolder(cache, missing);
  // Only the cache folder itself is made, never the folders that should hold it.
  if (base.status != detail::Status::Ok || missing.size() > 1) return {};
  missing.emplace_back("quillet");
  bool made = false;
  OpenedFile own = detail::MakeFolders(std::move(base), missing, 0700, made);
  // One that someone else owns or may change could be emptied or read
  // under our copy; it is passed over.
  if (own.status != detail::Status::Ok || !os::OursAlone(own.info)) return {};
  return std::move(own.fd);
}

os::Handle OpenTemporaryFolder(const Bytes& path) {
  OpenedFile folder = detail::OpenPath(path, /*handleOnly=*/true);
  if (folder.status != detail::Status::Ok || folder.info.kind != os::Kind::Folder) return {};
  return std::move(folder.fd);
}

// "/srv/a%b/page.html" becomes "%2Fsrv%2Fa%25b%2Fpage.html": the page's
// whole path, readable, in one name.
Bytes EncodedPath(const Bytes& path) {
  Bytes name;
  for (const char c : FullPath(path)) {
    if (c == '/') {
      name += "%2F";
    } else if (c == '%') {
      name += "%25";
    } else {
      name += c;
    }
  }
  return name;
}

TempFile CreateCopyElsewhere(const Bytes& shown) {
  std::vector<os::Handle> folders;
  folders.push_back(OpenCacheFolder());
  for (const Bytes& temporary : os::TemporaryFolders()) folders.push_back(OpenTemporaryFolder(temporary));
  for (os::Handle& folder : folders) {
    if (!folder.valid()) continue;
    // The copy keeps its folder open: a path-free way back to it.
    os::Error error;
    TempFile copy = CreateTemp(Folder(std::move(folder)), EncodedPath(shown), false, error, /*keepEnd=*/true);
    if (copy.file.valid()) return copy;
  }
  return TempFile();
}

// Writes data through file, telling progress (when given) how far it got:
// a big file in steps, a small one at once and untold.
os::Error WriteTold(os::HandleView file, BytesView data, ProgressSink* progress) {
  if (progress == nullptr || data.size() <= ProgressSink::kProgressBytes) {
    return os::WriteAll(file, data.data(), data.size());
  }
  for (std::size_t done = 0; done < data.size();) {
    const std::size_t step = std::min(ProgressSink::kProgressBytes, data.size() - done);
    if (const os::Error error = os::WriteAll(file, data.data() + done, step)) return error;
    done += step;
    progress->Written(static_cast<std::int64_t>(done), static_cast<std::int64_t>(data.size()));
  }
  return {};
}

// Writes content into file, new and empty; another file's bytes are copied
// by the system, holes kept. declined: content's maker did not want it.
os::Error WriteNew(os::HandleView file, const Content& content, ProgressSink* progress, bool& declined) {
  declined = false;
  if (content.from.valid()) return os::CopyIntoEmpty(content.from, file, content.fromSize);
  if (content.maker != nullptr) {
    const os::Error error = content.maker->Make(file, declined);
    return declined ? os::Error() : error;
  }
  return WriteTold(file, content.data, progress);
}

// WriteNew into temp, which goes when that throws or the content is declined.
os::Error WriteTemp(TempFile& temp, const Content& content, ProgressSink* progress, bool& declined) {
  os::Error error;
  try {
    error = WriteNew(temp.file, content, progress, declined);
  } catch (...) {
    Drop(temp);
    throw;
  }
  if (declined) Drop(temp);
  return error;
}

// Overwrites the file through rw, fresh and so at offset 0, and cuts it to
// content's length. Writing over the old bytes before cutting keeps more of
// the file than emptying it first if the write fails.
os::Error Overwrite(os::HandleView rw, const Content& content, ProgressSink* progress) {
  const os::Error error = content.from.valid() ? os::CopyContent(content.from, rw, content.fromSize)
                                                  : WriteTold(rw, content.data, progress);
  if (error) return error;
  return os::Truncate(rw, content.size());
}

// An in-place rewrite cannot be made atomic, so the old content first goes
// to a copy: beside the page (named like every temporary file of ours), or
// where its folder takes no new file, in the user's cache or temporary
// folder under the page's encoded path. The copy is removed once the rewrite
// is done; a kill in between leaves it, so no byte is lost; a failed rewrite
// is undone from it. Without any copy the page is not touched.
// While a temporary file exists or a page is half rewritten, the signals
// that ask a program to stop wait: a handler that ends the program at once
// then never leaves either behind.
class StopSignalsHeld {
 public:
  StopSignalsHeld() { os::HoldStopSignals(held_); }
  ~StopSignalsHeld() { os::ReleaseStopSignals(held_); }
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  os::HeldSignals held_;
};

// A page's old content, kept for undo from before its switch: a switch that
// does not happen forgets it again.
class KeptOriginal {
 public:
  explicit KeptOriginal(OriginalKeeper* keeper) : keeper_(keeper) {}
  ~KeptOriginal() {
    if (kept_) keeper_->Forget(token_);
  }
  KeptOriginal(const KeptOriginal&) = delete;
  KeptOriginal& operator=(const KeptOriginal&) = delete;

  bool wanted() const { return keeper_ != nullptr; }
  // Kept as the old file itself at the switch, else copied before it.
  bool byName(std::uint64_t volume) const { return keeper_ != nullptr && keeper_->KeepsByName(volume); }
  // On failure temp goes (when given) and NotKeptError reaches the caller.
  void Keep(os::HandleView old, bool readable, const Bytes& shown, ByteCount oldSize,
            const FileIdentity& written, TempFile* temp) {
    if (keeper_ == nullptr || kept_) return;
    try {
      token_ = keeper_->Keep(old, readable, shown, oldSize, written);
    } catch (...) {
      if (temp != nullptr) Drop(*temp);
      throw;
    }
    kept_ = true;
  }
  // The switch is done: what was kept stays.
  void Switched() { kept_ = false; }

 private:
  OriginalKeeper* keeper_;
  std::uint64_t token_ = 0;
  bool kept_ = false;
};

// False when content's maker declined it: the page was not touched.
bool RewriteInPlace(const OpenedFile& file, const Bytes& shown, const Content& content,
                    const ReplaceOptions& options) {
  const StopSignalsHeld held;
  os::Error error;
  // Made content is made whole first, beside the page or in our own place:
  // the page is written only once its new content is known to be wanted.
  TempFile made;
  const Content* put = &content;
  Content whole(made.file, 0);
  if (content.maker != nullptr) {
    made = CreateTemp(Folder(file.folder.get()), file.name, false, error);
    if (!made.file.valid()) made = CreateCopyElsewhere(shown);
    if (!made.file.valid()) throw FileCreateError(shown, "No place for the new content");
    os::Info madeInfo;
    bool declined = false;
    os::Error failed = WriteTemp(made, content, nullptr, declined);
    if (declined) return false;
    if (!failed) failed = os::GetInfo(made.file, madeInfo);
    if (failed) {
      Drop(made);
      throw StreamWriteError(failed.code);
    }
    whole = Content(made.file, madeInfo.size);
    put = &whole;
  }
  struct DropMade {
    TempFile& made;
    ~DropMade() {
      if (made.file.valid()) Drop(made);
    }
  } dropMade{made};

  // The same file as was read, opened for writing only now that it is known
  // to be a regular file, and checked once the new content is made: a change
  // meanwhile is seen.
  os::Handle rw;
  if ((error = os::Reopen(file.fd, rw))) throw FileCreateError(shown, error.code);
  os::Info info;
  if ((error = os::GetInfo(rw, info))) throw FileCreateError(shown, error.code);
  if (info.kind != os::Kind::Regular) throw FileCreateError(shown, detail::NotRegularReason(info.kind));
  if (options.expected && !SameIdentity(IdentityOf(info), *options.expected)) ThrowChanged(shown);

  TempFile copy = CreateTemp(Folder(file.folder.get()), file.name, false, error);
  if (!copy.file.valid()) {
    copy = CreateCopyElsewhere(shown);
    if (!copy.file.valid()) throw FileCreateError(shown, "No place for a copy of the old content");
  }
  os::Error failed = os::CopyContent(rw, copy.file, info.size);
  if (!failed) failed = os::Flush(copy.file);
  if (failed) {
    Drop(copy);
    throw FileCreateError(shown, failed.code);
  }
  KeptOriginal kept(options.keep);
  if (kept.wanted()) {
    FileIdentity after = IdentityOf(info);
    after.size = put->size();
    kept.Keep(copy.file, true, shown, info.size, after, &copy);
  }
  if (const os::Error written = Overwrite(rw, *put, options.progress)) {
    // Put the old content back; if even that fails, the copy stays.
    if (!os::CopyContent(copy.file, rw, info.size) && !os::Truncate(rw, info.size)) Drop(copy);
    throw StreamWriteError(written.code);
  }
  kept.Switched();
  Drop(copy);
  // The content is in; a date that cannot be kept does not undo it.
  if (options.keepWritten) os::SetWritten(rw, info.written);
  return true;
}

// A write lease on the page for the moment of its replacement. Where leases
// are not to be had (neither owner nor CAP_LEASE, a filesystem without
// them, a system without them), the replacement goes on without one.
class Lease {
 public:
  explicit Lease(const os::Handle* page) {
    if (page == nullptr) return;
    const os::Error error = os::TakeLease(*page);
    if (!error) {
      page_ = page;
    } else {
      busy_ = os::CauseOf(error) == Cause::Busy;
    }
  }
  ~Lease() {
    if (page_ != nullptr) os::DropLease(*page_);
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  bool held() const { return page_ != nullptr; }
  bool busy() const { return busy_; }
  // The page's handle is about to be closed, which ends the lease as well.
  void EndedByClosing() { page_ = nullptr; }
  // True once another open of the file waits for the lease.
  bool breaking() const { return page_ != nullptr && os::LeaseBreaking(*page_); }

 private:
  const os::Handle* page_ = nullptr;
  bool busy_ = false;
};

[[noreturn]] void ThrowWriteFailed(TempFile& temp, os::Error error) {
  Drop(temp);
  throw StreamWriteError(error.code);
}

[[noreturn]] void ThrowInUse(const Bytes& shown) {
  throw FileInUseError("File \"" + FullPath(shown) + "\" is in use by another program");
}

}  // namespace

namespace detail {

bool ReplaceOpened(OpenedFile& file, const Bytes& shown, const Content& content,
                   const ReplaceOptions& options, int writable) {
  os::IgnoreWriteSignals();
  const bool exists = file.status == detail::Status::Ok;
  const os::Info& info = file.info;
  const os::HandleView folder = file.folder.get();
  // Another user's file is replaced, never written into: its owner would
  // read what we write.
  const bool theirs = exists && options.newMode && !os::OwnedByUs(info.owner);
  const bool anew = options.newMode && (!exists || theirs);
  if (exists) {
    // Never put a regular file in place of a folder, FIFO or device.
    if (info.kind != os::Kind::Regular) throw FileCreateError(shown, detail::NotRegularReason(info.kind));
    // Read-only for everyone, root included, though the rename would work.
    if (info.readOnly) throw FileCreateError(shown, os::ErrorOf(Cause::Denied).code);
    if (writable != 0 && !theirs) {
      if (const os::Error error = os::MayWrite(folder, file.name)) throw FileCreateError(shown, error.code);
    }
    if (options.expected && !SameIdentity(IdentityOf(info), *options.expected)) ThrowChanged(shown);
  } else if (options.expected) {
    ThrowChanged(shown);  // it was there when it was read
  }

  if (exists && info.links > 1 && !theirs) {
    // A rename would split the links apart; keep them one file.
    if (!RewriteInPlace(file, shown, content, options)) return false;
    if (options.written) *options.written = IdentityOf(info);
    return true;
  }

  // A new file gets the usual rights (and the folder's default ACL), or
  // newMode; a replacement stays private until it has the original's
  // permissions, or newMode.
  const StopSignalsHeld held;
  os::Error error;
  TempFile temp = CreateTemp(Folder(folder), file.name, /*asNew=*/!exists && !anew, error);
  if (!temp.file.valid()) {
    const Cause cause = os::CauseOf(error);
    if (exists && !theirs && (cause == Cause::Denied || cause == Cause::Exists || cause == Cause::Unsupported)) {
      if (!RewriteInPlace(file, shown, content, options)) return false;
      if (options.written) *options.written = IdentityOf(info);
      return true;
    }
    throw FileCreateError(shown, error.code);
  }

  bool declined = false;
  const os::Error wrote = WriteTemp(temp, content, options.progress, declined);
  if (declined) return false;
  if (wrote) ThrowWriteFailed(temp, wrote);
  KeptOriginal kept(exists ? options.keep : nullptr);
  FileIdentity madeAs;
  if (options.written || kept.wanted()) {
    os::Info made;
    const os::Error failed = os::GetInfo(temp.file, made);
    if (failed && kept.wanted()) {
      Drop(temp);
      throw NotKeptError("Cannot keep the original of \"" + FullPath(shown) + "\": " + os::Reason(failed));
    }
    if (!failed) madeAs = IdentityOf(made);
    if (options.written) *options.written = madeAs;
  }
  if (anew) {
    if (const os::Error failed = os::SetNewFileMode(temp.file, *options.newMode, false, options.newFiles)) {
      Drop(temp);
      throw FileCreateError(shown, failed.code);
    }
  } else if (exists) {
    // Owner, extended attributes (ACLs); without the original's
    // permissions the copy must not take its place.
    if (const os::Error failed = os::CopyMetadata(file.fd, info, temp.file, options.newFiles)) {
      Drop(temp);
      throw FileCreateError(shown, failed.code);
    }
    if (options.keepWritten) {
      if (const os::Error failed = os::SetWritten(temp.file, info.written)) {
        Drop(temp);
        throw FileCreateError(shown, failed.code);
      }
    }
  }
  // A copy is made before the lease, which another open of the page breaks.
  const bool keepByName = kept.byName(info.volume);
  if (!keepByName) kept.Keep(file.fd, file.readable, shown, info.size, madeAs, &temp);
  // A program that holds the page open (an appender, a shell's exec 7>>)
  // would write on into the old file after the rename: with the lease
  // nobody else has it open, and whoever opens it now waits for us. Where
  // the system keeps writers out by sharing rules instead, the guard does.
  const bool mayHold = exists && file.readable;
  os::Handle guard;
  if (mayHold && os::CauseOf(os::HoldOff(folder, file.name, file.fd, guard)) == Cause::Busy) {
    Drop(temp);
    ThrowInUse(shown);
  }
  Lease lease(mayHold ? &file.fd : nullptr);
  if (lease.busy()) {
    Drop(temp);
    ThrowInUse(shown);
  }
  // The exchange below is no rename over the old file, which some
  // filesystems flush first: start the writeback ourselves.
  if (lease.held()) os::StartWriteback(temp.file);
  if (const os::Error failed = os::Close(temp.file)) ThrowWriteFailed(temp, failed);

  // Last look before the rename: leave another program's content alone.
  os::Info now;
  const bool stillThere = !os::Look(folder, file.name, now);
  if (options.expected && (!stillThere || !SameIdentity(IdentityOf(now), *options.expected))) {
    Drop(temp);
    ThrowChanged(shown);
  }
  if (stillThere && now.kind != os::Kind::Regular) {
    Drop(temp);
    throw FileCreateError(shown, detail::NotRegularReason(now.kind));
  }
  // A new name for the old file, taken after the last look: it changes the
  // file's change time.
  if (keepByName) kept.Keep(file.fd, file.readable, shown, info.size, madeAs, &temp);
  if (lease.held() && !os::Exchange(folder, temp.name, file.name)) {
    // Someone who opened the page before the switch waits for the lease
    // and would then write into the old file: switch back and leave it.
    if (lease.breaking()) {
      if (!os::Exchange(folder, temp.name, file.name)) {
        Drop(temp);
      } else {
        kept.Switched();  // the page holds the new content; the old file stays under the temporary name
      }
      ThrowInUse(shown);
    }
    kept.Switched();
    os::Remove(folder, temp.name);  // the old file, now unused
    // Nothing reads the old file's handle any more: closing it ends the
    // lease, with no call of its own to give it up.
    lease.EndedByClosing();
    file.fd = os::Handle();
    return true;
  }
  if (const os::Error failed = os::ReplaceHeld(folder, temp.name, file.name, file.fd, guard)) {
    Drop(temp);
    throw FileCreateError(shown, failed.code);
  }
  kept.Switched();
  return true;
}

}  // namespace detail

bool CreateNewFile(os::NativeHandle folder, const Bytes& name, const Content& content, std::uint32_t mode,
                   os::NewFileFacts* facts) {
  os::IgnoreWriteSignals();
  // A file without a name until it is whole: nothing to clean up after a
  // kill, so no signals need to wait, and no look before (the link fails
  // on an existing name).
  const os::HandleView in(folder);
  os::Handle file;
  if (os::CreateUnnamed(in, mode, file)) return false;
  if (os::SetNewFileMode(file, mode, true, facts)) return false;
  bool declined = false;
  if (const os::Error error = WriteNew(file, content, nullptr, declined)) throw StreamWriteError(error.code);
  // Not wanted: the file, still without a name, goes with its handle.
  if (declined) return true;
  return !os::LinkUnnamed(file, in, name);
}

void ReplaceFileContents(const Bytes& path, BytesView data, const ReplaceOptions& options) {
  // A symbolic link stays a link: its target gets the new content, when the
  // link may be followed at all.
  OpenedFile file = detail::OpenPath(path, /*handleOnly=*/true);
  if (file.status != detail::Status::Ok) {
    if (file.status == detail::Status::Missing && file.folderFound) {
      detail::ReplaceOpened(file, path, data, options);
      return;
    }
    throw FileCreateError(path, file.Reason());
  }
  detail::ReplaceOpened(file, path, data, options);
}

bool ReplaceFileContents(os::NativeHandle folder, const Bytes& name, const Bytes& shown, const Content& content,
                         const ReplaceOptions& options) {
  OpenedFile file = detail::OpenIn(os::HandleView(folder), name, /*handleOnly=*/true);
  if (file.status != detail::Status::Ok && file.status != detail::Status::Missing) {
    throw FileCreateError(shown, file.Reason());
  }
  return detail::ReplaceOpened(file, shown, content, options);
}

}  // namespace quillet
