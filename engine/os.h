#pragma once
// The one door between the engine and the operating system: the engine's
// files call only this (the CLI still calls POSIX directly), with
// os_posix.cpp and os_win.cpp behind it. The engine keeps every decision
// (what to refuse, when to fall back to an in-place rewrite, which identity
// must still hold); this layer only asks the system and reports.
//
// Rules for both halves:
// - Paths are the engine's bytes (UTF-8 on Windows). The Win32 half turns
//   them into UTF-16 with the \\?\ prefix for full paths, and never uses the
//   C runtime's file calls (no rename over a file, text mode, st_ino 0).
// - Files are worked through an open handle once they are found: check and
//   use the same handle, never a path twice. A Folder is a handle too, so a
//   walk and a replacement stay inside the folder they opened.
// - Failures come back as an Error holding the system's own code (errno or
//   GetLastError); Reason gives its text for the user's messages.
//
// How each call maps:
//   call            POSIX                                   Win32
//   Reason          strerror_r                              FormatMessageW, English
//   FullPath        getcwd + join                           GetFullPathNameW
//   OpenFolder      open(O_DIRECTORY|O_NOFOLLOW)            CreateFileW(FILE_FLAG_BACKUP_SEMANTICS)
//   Look            fstatat(AT_SYMLINK_NOFOLLOW)            FindFirstFileExW (reparse tag); reserved
//                                                           names (NUL, CON, COM1...) are Other
//   Info            fstat                                   GetFileInformationByHandle +
//                                                           GetFileInformationByHandleEx(FileBasicInfo)
//   Read / Write    read / write, EINTR and short counts    ReadFile / WriteFile in chunks < 4 GiB
//   Truncate        ftruncate                               SetFileInformationByHandle(FileEndOfFileInfo)
//   MayWrite        mode & 0222, faccessat(W_OK, EACCESS)   FILE_ATTRIBUTE_READONLY, then an open for
//                                                           GENERIC_WRITE that is closed again
//   CreateTemp      openat(O_CREAT|O_EXCL, 0600)            NtCreateFile(FILE_CREATE) in the folder
//   CopyMetadata    fchown, xattrs (ACLs), fchmod           GetSecurityInfo/SetSecurityInfo (DACL,
//                                                           owner where allowed), file attributes
//   CopyContent     copy_file_range, else read/write        ReadFile/WriteFile
//   ReplaceHeld     renameat                                SetFileInformationByHandle(FileRenameInfoEx,
//                                                           REPLACE_IF_EXISTS|POSIX_SEMANTICS), else
//                                                           MoveFileExW(REPLACE_EXISTING|WRITE_THROUGH)
//   HoldOff         fcntl(F_SETLEASE, F_WRLCK) on the page  reopen the page sharing read and delete
//                                                           only: refused while anyone holds it for
//                                                           writing, new writers kept out until done
//   Remove          unlinkat                                FileDispositionInfoEx, else DeleteFileW
//   ReadFolder      getdents64 (Linux), else fdopendir/     FindFirstFileExW(FindExInfoBasic), reparse
//                   readdir; d_type                         points reported, never followed
//   Allocate/Free   mmap + madvise(MADV_HUGEPAGE) / munmap  VirtualAlloc / VirtualFree
//   Terminal        isatty, ioctl(TIOCGWINSZ)               GetConsoleMode, GetConsoleScreenBufferInfo
//   WaitForData     poll(POLLIN) on a FIFO not of pipefs,   nothing
//                   then clear O_NONBLOCK
//   CauseOf/ErrorOf errno values                            ERROR_* codes
//   WorkingFolder   AT_FDCWD                                the working folder's handle (or null:
//                                                           paths relative to it)
//   OpenFolderNoLinks openat2(RESOLVE_NO_SYMLINKS)          "not available": the engine then opens
//                                                           the path name by name
//   Open            openat(O_RDONLY|O_NONBLOCK|O_NOCTTY|    NtCreateFile relative to the folder
//                   O_NOFOLLOW|O_CLOEXEC) + fstat, O_PATH   (reading: shared read/write/delete),
//                   (a link opens itself), O_DIRECTORY,     FILE_FLAG_OPEN_REPARSE_POINT unless
//                   or open() following links               following
//   ReadLink        readlinkat(link, "")                    FSCTL_GET_REPARSE_POINT (symlink target)
//   OwnerTrusted    owner == 0 or geteuid()                 true (no uid; links need a privilege)
//   Reopen          open(/proc/self/fd/N, O_RDWR)           ReOpenFile(GENERIC_READ|GENERIC_WRITE)
//   ReopenRead      open(/proc/self/fd/N) as Open reads     ReOpenFile(GENERIC_READ)
//   Close           close, its error reported               CloseHandle
//   Flush           fsync                                   FlushFileBuffers
//   SetWritten      futimens(UTIME_OMIT, mtime)             SetFileTime(last write only)
//   CreateNew       openat(O_CREAT|O_EXCL, 0666 & ~umask)   NtCreateFile(FILE_CREATE), inherited ACL
//   CreateUnnamed   openat(".", O_TMPFILE)                  "not available"
//   SetNewFileMode  fremovexattr(system.posix_acl_access),  nothing (a new file keeps the ACL its
//                   fchmod                                  folder passes on)
//   OwnedByUs       owner == geteuid()                      true (Info has no owner)
//   CopyIntoEmpty   lseek(SEEK_DATA/SEEK_HOLE) +            as CopyContent
//                   copy_file_range, ftruncate
//   LinkUnnamed     linkat(/proc/self/fd/N)                 "not available"
//   Exchange        renameat2(RENAME_EXCHANGE)              "not available": ReplaceHeld is used
//   StartWriteback  sync_file_range(SYNC_FILE_RANGE_WRITE)  nothing (ReplaceHeld writes through)
//   TakeLease       fcntl(F_SETLEASE, F_WRLCK)              "not available": HoldOff keeps writers out
//   LeaseBreaking   fcntl(F_GETLEASE) != F_WRLCK            false
//   DropLease       fcntl(F_SETLEASE, F_UNLCK)              nothing
//   MakeFolderIn    mkdirat(folder, name, mode)             NtCreateFile(FILE_DIRECTORY_FILE,
//                                                           FILE_CREATE) relative to the folder
//   UserCacheFolder $XDG_CACHE_HOME, else ~/.cache          %LOCALAPPDATA%
//   UserStateFolder $XDG_STATE_HOME, else ~/.local/state    %LOCALAPPDATA%
//   RemoveFolder    unlinkat(AT_REMOVEDIR)                  FileDispositionInfo on the folder's handle
//   OursAlone       owner == geteuid(), mode & 022 == 0     true (the folder's ACL, inherited from the
//                                                           user's profile, decides)
//   TemporaryFolders $TMPDIR, /tmp                          GetTempPathW
//   HoldStopSignals pthread_sigmask(SIG_BLOCK, INT/TERM/HUP) nothing (console handlers run on their
//                   or, under OnStopRequest, a flag its    own thread)
//                   handler honours
//   IgnoreWriteSignals SIGXFSZ, SIGIO to SIG_IGN if default nothing
//   PreferHugePages madvise(MADV_HUGEPAGE)                  nothing
//   Position/MoveTo lseek(SEEK_CUR / SEEK_SET)              SetFilePointerEx(FILE_CURRENT / FILE_BEGIN)
//   WritesAtEnd     fcntl(F_GETFL) & O_APPEND                true (not known: taken as appending)
//   (CLI entry)     main                                    wmain, arguments to UTF-8; binary stdout
//
// HoldOff is not available on POSIX: the lease does its work there, on the
// page's own handle.
//
// FileIdentity (engine/safewrite.h) then holds what both systems give: a
// volume (st_dev / volume serial number), a file number (st_ino / the 64-bit
// file index), the size, and the last-write and change times (st_mtim and
// st_ctim / LastWriteTime and ChangeTime of FILE_BASIC_INFO).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/bytes.h"

namespace quillet::os {

#ifdef _WIN32
using NativeHandle = void*;  // HANDLE
#else
using NativeHandle = int;
#endif

// The system's error code: errno on POSIX, GetLastError() on Windows. 0: none.
struct Error {
  int code = 0;
  explicit operator bool() const { return code != 0; }
};

std::string Reason(Error error);  // no trailing period or blank
Bytes FullPath(const Bytes& path);

// Other: device, socket, console. Pipe: a FIFO or named pipe, read only as a list.
enum class Kind { Missing, Regular, Folder, Link, Other, Pipe };

// What an Error means, where the engine decides by it. The engine's own
// failures (a folder where a page is wanted, too many links) are made with
// ErrorOf, so that their text comes from Reason like the system's.
enum class Cause {
  Other,
  Missing,       // ENOENT / ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND
  NotFolder,     // ENOTDIR: a file where a folder is on the way
  Link,          // ELOOP: a link where none is followed, or too many
  Exists,        // EEXIST / ERROR_FILE_EXISTS, ERROR_ALREADY_EXISTS
  Denied,        // EACCES, EPERM, EROFS / ERROR_ACCESS_DENIED, ERROR_WRITE_PROTECT
  Unsupported,   // EINVAL, EOPNOTSUPP, ENOSYS / ERROR_NOT_SUPPORTED, ERROR_INVALID_FUNCTION
  IsFolder,      // EISDIR
  NameTooLong,   // ENAMETOOLONG / ERROR_FILENAME_EXCED_RANGE
  NoMemory,      // ENOMEM / ERROR_NOT_ENOUGH_MEMORY
  InOut,         // EIO: the medium failed, or took no byte without saying why
  TooLarge,      // EFBIG / ERROR_FILE_TOO_LARGE
  Busy,          // EAGAIN, EWOULDBLOCK / ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION
};
Cause CauseOf(Error error);
Error ErrorOf(Cause cause);  // Other gives EIO / ERROR_GEN_FAILURE

// The longest path and file name the system takes, in bytes of our paths.
#ifdef _WIN32
inline constexpr std::size_t kMaxPath = 32767;
inline constexpr std::size_t kMaxName = 255;
#else
inline constexpr std::size_t kMaxPath = 4096;  // PATH_MAX
inline constexpr std::size_t kMaxName = 255;   // NAME_MAX
#endif

struct Info {
  Kind kind = Kind::Missing;
  ByteCount size = 0;
  std::uint32_t links = 1;
  bool readOnly = false;        // no write bit in the mode / FILE_ATTRIBUTE_READONLY
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  std::int64_t written = 0;     // last write, nanoseconds since 1970
  std::int64_t changed = 0;     // last change of content or metadata
  std::uint32_t mode = 0;       // permission bits (07777); Win32: 0666, or 0444 when readOnly
  std::uint64_t owner = 0;      // uid; Win32: 0
  std::uint64_t group = 0;      // gid; Win32: 0
};

// A handle someone else keeps open: copied freely, never closed.
class HandleView {
 public:
  HandleView() = default;
  explicit HandleView(NativeHandle native) : native_(native) {}
  bool valid() const;
  NativeHandle native() const { return native_; }

 private:
#ifdef _WIN32
  NativeHandle native_ = nullptr;
#else
  NativeHandle native_ = -1;
#endif
};

// An open file or folder, closed with its owner.
class Handle {
 public:
  Handle() = default;
  explicit Handle(NativeHandle native) : native_(native) {}
  ~Handle();
  Handle(Handle&& other) noexcept;
  Handle& operator=(Handle&& other) noexcept;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  operator HandleView() const { return HandleView(native_); }
  bool valid() const { return HandleView(native_).valid(); }
  NativeHandle native() const { return native_; }
  // Gives the native handle up without closing it: its new owner closes it.
  NativeHandle release() noexcept {
    const NativeHandle native = native_;
    native_ = HandleView().native();
    return native;
  }

 private:
  NativeHandle native_ = HandleView().native();
};

// The folder a name lives in, opened without following a link in its place.
Error OpenFolder(const Bytes& path, Handle& folder);
// What name is in folder, without following a link or opening it.
Error Look(HandleView folder, const Bytes& name, Info& info);
Error GetInfo(HandleView file, Info& info);
Error Read(HandleView file, char* data, std::size_t size, std::size_t& got);
// Up to size bytes from offset at, the handle's position untouched; got
// short only at the file's end.
Error ReadAt(HandleView file, char* data, std::size_t size, ByteCount at, std::size_t& got);
Error WriteAll(HandleView file, const char* data, std::size_t size);
// The offset Read reads from next, and moving it (a file given by another
// program, read through ReadAt, left where a Read to its end would leave it).
Error Position(HandleView file, ByteCount& at);
Error MoveTo(HandleView file, ByteCount at);
// Whether every write to file goes to its end, wherever its position is.
Error WritesAtEnd(HandleView file, bool& atEnd);
Error Truncate(HandleView file, ByteCount size);
Error MayWrite(HandleView folder, const Bytes& name);
// A new file in folder, failing when the name is taken.
Error CreateTemp(HandleView folder, const Bytes& name, Handle& file);
// Puts from in the place of to, both in folder, in one step, with the page
// at to held open by us (page, and guard from HoldOff). Where the system
// cannot rename over an open file, both are closed first: another program
// that opens the page from then on makes the rename fail, and its bytes win.
Error ReplaceHeld(HandleView folder, const Bytes& from, const Bytes& to, Handle& page, Handle& guard);
Error Remove(HandleView folder, const Bytes& name);
// Keeps other writers off the page until guard closes; fails while one has it.
Error HoldOff(HandleView folder, const Bytes& name, HandleView page, Handle& guard);

struct FolderEntry {
  Bytes name;
  Kind kind = Kind::Other;
  std::uint64_t number = 0;  // the file's number on its volume; 0 where the listing has none
};
Error ReadFolder(HandleView folder, std::vector<FolderEntry>& entries);
// The folder name in parent, opened without following a link in its place
// and listed through that handle, which stays open to open names in.
Error ListFolder(HandleView parent, const Bytes& name, Handle& folder, std::vector<FolderEntry>& entries);

// Memory for a whole file; large blocks straight from the system.
void* Allocate(std::size_t size) noexcept;
void Free(void* block, std::size_t size) noexcept;

// The width of the terminal on standard error, or 0 when it is none.
int TerminalColumns();

// ---- Links, reopening, new files and the switch's helpers ----

// The handle that stands for the working folder where a folder is asked
// (never closed).
HandleView WorkingFolder();

// The folder at path in one step, only when no link lies anywhere on the
// way; any failure sends the caller to open the path name by name.
Error OpenFolderNoLinks(const Bytes& path, Handle& folder);

enum class Access {
  Read,           // a file for reading, never blocking and never acting on a device
  Handle,         // only to ask about it and Reopen it; a link is opened itself (Kind::Link)
  Folder,         // a folder only, to open names in; no link followed
  ReadFollowing,  // as Read, but name is a path and links on it are followed
};
// name in folder, with info from the handle opened. A link in name's place
// fails with Cause::Link (Read, Folder) unless Access::Handle.
Error Open(HandleView folder, const Bytes& name, Access access, Handle& file, Info& info);
// Where a link opened with Access::Handle leads, as written in it.
Error ReadLink(HandleView link, Bytes& target);
// Links owned by this owner are followed anywhere: root's and our own.
bool OwnerTrusted(std::uint64_t owner);

// Another handle on the same file for reading and writing, without looking
// its name up again.
Error Reopen(HandleView file, Handle& writable);
// Another handle on the same file for reading, as Access::Read gives, with info
// from it: a file first opened only to be asked about (Access::Handle).
Error ReopenRead(HandleView file, Handle& readable, Info& info);
// Closes now and reports what the system says (a write that failed late).
Error Close(Handle& file);
// Waits until file's data is on the medium.
Error Flush(HandleView file);
// Sets the last-write time (nanoseconds since 1970) of a file open for
// writing; the last-access time stays.
Error SetWritten(HandleView file, std::int64_t written);

// A new file in folder, failing when the name is taken, with the rights any
// new file gets there (CreateTemp's are private).
Error CreateNew(HandleView folder, const Bytes& name, Handle& file);
// A file with no name yet in folder, mode less the umask, for LinkUnnamed.
// Fails where the system has no such files; the caller then does without.
Error CreateUnnamed(HandleView folder, std::uint32_t mode, Handle& file);
// Gives an unnamed file its name, or a named one another name on the same
// volume; fails when the name is taken.
Error LinkUnnamed(HandleView file, HandleView folder, const Bytes& name);
// The file's owner is the user we run as.
bool OwnedByUs(std::uint64_t owner);

// What the system gives every new file in one folder before we touch it,
// learnt from the first copy made there, so later copies need no look.
// Only for a folder that no one but us and root may change: its owner alone
// sets its group, set-group-ID bit and default ACL, which decide these.
struct NewFileFacts {
  bool ownerKnown = false;
  std::uint64_t owner = 0;
  std::uint64_t group = 0;
  bool bare = false;  // seen: a new file has no extended attribute of its own
  bool aclKnown = false;  // seen whether a new file gets an ACL from the folder:
  bool acl = false;       // it does
};
// The original's owner, permissions and security onto the copy, where
// allowed; known is the original's Info. facts, when given, are used and
// filled in.
Error CopyMetadata(HandleView original, const Info& known, HandleView copy,
                   NewFileFacts* facts = nullptr);
// Gives a file we just made exactly the permission bits mode and takes off
// the ACL its folder's default ACL gave it, whose entries may open it to
// others. A file made with mode (less a umask that mode lacks already)
// needs nothing where no ACL came with it: facts, when given, learn whether
// new files in its folder get one, and spare the look from then on.
Error SetNewFileMode(HandleView file, std::uint32_t mode, bool madeWithMode, NewFileFacts* facts);
// Exactly size bytes from offset 0 of from to offset 0 of to; fails when
// from holds fewer. Leaves both handles' positions where they were.
Error CopyContent(HandleView from, HandleView to, ByteCount size);
// As CopyContent into to, an empty file: what from holds no data in (its
// holes) is left a hole in to, so a sparse file stays sparse. Unlike
// CopyContent it may move from's position.
Error CopyIntoEmpty(HandleView from, HandleView to, ByteCount size);

// Swaps the names a and b in folder in one step. Fails where the system
// cannot; the caller then uses ReplaceHeld.
Error Exchange(HandleView folder, const Bytes& a, const Bytes& b);
// Starts writing file's data to the medium, without waiting for it.
void StartWriteback(HandleView file);

// A write lease on the page's own handle for the moment of its replacement:
// nobody else has it open, and whoever opens it now waits. Cause::Busy
// while another program holds it open; any other failure means leases are
// not to be had here (Win32: HoldOff keeps writers out instead).
Error TakeLease(HandleView page);
// True once another program waits to open the leased page.
bool LeaseBreaking(HandleView page);
void DropLease(HandleView page);

// The user's cache folder as a full path, not made; empty when there is none.
Bytes UserCacheFolder();
// The user's folder for state kept between runs as a full path, not made;
// empty when there is none. Ours goes in it under kOwnFolder.
Bytes UserStateFolder();
#ifdef _WIN32
inline constexpr const char* kOwnFolder = "Quillet";
#else
inline constexpr const char* kOwnFolder = "quillet";
#endif
// Removes the empty folder name in folder, never following a link there.
Error RemoveFolder(HandleView folder, const Bytes& name);
// Belongs to the user we run as, and nobody else may write in it.
bool OursAlone(const Info& info);
// The temporary folders as full paths, best first.
std::vector<Bytes> TemporaryFolders();

// The signals that ask the program to stop (SIGINT, SIGTERM, SIGHUP) wait
// between Hold and Release, so that a handler that ends the program at
// once never leaves a temporary file or a half-written page behind.
struct HeldSignals {
  alignas(16) unsigned char before[128] = {};
  bool active = false;
  bool relayed = false;  // held by the program's own handler, not the mask
};
void HoldStopSignals(HeldSignals& held) noexcept;
void ReleaseStopSignals(HeldSignals& held) noexcept;
// Signals that would end the program in the middle of a write (SIGXFSZ past
// a file size limit, SIGIO for a lease) are ignored from the first call on,
// unless the program handles them itself.
void IgnoreWriteSignals() noexcept;

// A hint that a large block will be filled whole (huge pages).
void PreferHugePages(void* block, std::size_t size) noexcept;

// ---- For the command line ----

// Standard input, output and error: borrowed, never closed.
NativeHandle StandardInput();
NativeHandle StandardOutput();
NativeHandle StandardError();
bool IsTerminal(NativeHandle handle);
// Whether the terminal at handle takes the escape codes that redraw a line:
// POSIX, unless TERM says it is dumb; Win32, once virtual terminal
// processing is on for the console (turned on here where it can be).
bool TakesEscapeCodes(NativeHandle handle);
// Text written to a terminal as the characters it holds: Win32 gives a
// console UTF-16, so names reach it whole whatever its code page, a byte
// that is not UTF-8 as U+FFFD. False, with nothing written, when handle is
// not a console (POSIX: always; the bytes go out as they are).
bool WriteToConsole(NativeHandle handle, BytesView text);
// Reads from file wait for data from here on (a pipe named as a list), as
// `cat` reads it: a FIFO that no writer has opened yet is waited on until
// one does. False when a signal came first; call again to wait on.
bool WaitForData(HandleView file);
// handler is called, with SIGINT, SIGTERM or SIGHUP, when the user asks the
// program to stop (Win32: Ctrl+C, Ctrl+Break, the console closing, from the
// console's own thread). It may call ExitNow.
void OnStopRequest(void (*handler)(int signal)) noexcept;
// The stop signals are never handled on the calling thread, so that a
// worker thread never runs the handler between its own locks (Win32:
// nothing; console handlers run on their own thread).
void KeepStopSignalsAway() noexcept;
// How many files the program may hold open at once (Win32: no small bound).
std::size_t DescriptorLimit() noexcept;
[[noreturn]] void ExitNow(int status) noexcept;
#ifdef _WIN32
// Text the system gives as UTF-16 (the arguments) in our bytes: UTF-8, a
// lone surrogate kept as WTF-8 does, as every name the layer gives back.
Bytes FromWide(const wchar_t* text, std::size_t size);
// Standard output and error as bytes: no CR added before LF.
void BinaryStandardStreams();
// The paths that a command-line argument's '*' and '?' match, as a
// Windows program expands them (the shells leave that to it): the last name
// is matched by FindFirstFileW, each match joined to the folder part as
// typed, in byte order, "." and ".." left out. Empty when nothing matches or
// the last name holds no wildcard.
std::vector<Bytes> MatchWildcard(const Bytes& argument);
#endif
// The mask new files and folders lose (umask), set to mask; gives the one
// before. Win32: 0, and nothing is set (new files inherit their folder's ACL).
std::uint32_t SetCreationMask(std::uint32_t mask) noexcept;
// A folder called name in folder, mode less the creation mask; fails when
// something is there (Cause::Exists), a link included.
Error MakeFolderIn(HandleView folder, const Bytes& name, std::uint32_t mode);

}  // namespace quillet::os
