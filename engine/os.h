#pragma once
// The one door between the engine and the operating system: a proposal, not
// yet used. Today fileio.cpp, linelist.cpp, safewrite.cpp, errors.cpp and the
// CLI call POSIX directly; each call below replaces one of those groups, with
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
//   OpenRead        openat(O_RDONLY|O_NONBLOCK|O_NOCTTY|    NtCreateFile relative to the folder,
//                   O_NOFOLLOW|O_CLOEXEC) + fstat           share read/write/delete, then
//                                                           GetFileType == FILE_TYPE_DISK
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
//   Replace         renameat                                SetFileInformationByHandle(FileRenameInfoEx,
//                                                           REPLACE_IF_EXISTS|POSIX_SEMANTICS), else
//                                                           MoveFileExW(REPLACE_EXISTING|WRITE_THROUGH)
//   HoldOff         fcntl(F_SETLEASE, F_WRLCK) on the page  reopen the page sharing read and delete
//                                                           only: refused while anyone holds it for
//                                                           writing, new writers kept out until done
//   Remove          unlinkat                                FileDispositionInfoEx, else DeleteFileW
//   ReadFolder      fdopendir/readdir, d_type               FindFirstFileExW(FindExInfoBasic), reparse
//                                                           points reported, never followed
//   Allocate/Free   mmap + madvise(MADV_HUGEPAGE) / munmap  VirtualAlloc / VirtualFree
//   Terminal        isatty, ioctl(TIOCGWINSZ)               GetConsoleMode, GetConsoleScreenBufferInfo
//   (CLI entry)     main                                    wmain, arguments to UTF-8; binary stdout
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

enum class Kind { Missing, Regular, Folder, Link, Other };  // Other: FIFO, device, socket, console

struct Info {
  Kind kind = Kind::Missing;
  ByteCount size = 0;
  std::uint32_t links = 1;
  bool readOnly = false;        // no write bit in the mode / FILE_ATTRIBUTE_READONLY
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  std::int64_t written = 0;     // last write, nanoseconds since 1970
  std::int64_t changed = 0;     // last change of content or metadata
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
  bool valid() const;
  NativeHandle native() const { return native_; }

 private:
#ifdef _WIN32
  NativeHandle native_ = nullptr;
#else
  NativeHandle native_ = -1;
#endif
};

// The folder a name lives in, opened without following a link in its place.
Error OpenFolder(const Bytes& path, Handle& folder);
// What name is in folder, without following a link or opening it.
Error Look(const Handle& folder, const Bytes& name, Info& info);
// A regular file for reading, never blocking and never acting on a device.
Error OpenRead(const Handle& folder, const Bytes& name, Handle& file, Info& info);
Error GetInfo(const Handle& file, Info& info);
Error Read(const Handle& file, char* data, std::size_t size, std::size_t& got);
Error WriteAll(const Handle& file, const char* data, std::size_t size);
Error Truncate(const Handle& file, ByteCount size);
Error MayWrite(const Handle& folder, const Bytes& name);
// A new file in folder, failing when the name is taken.
Error CreateTemp(const Handle& folder, const Bytes& name, Handle& file);
// The original's owner, permissions and security onto the copy, where allowed.
Error CopyMetadata(const Handle& original, const Handle& copy);
Error CopyContent(const Handle& from, const Handle& to);
// Puts from in the place of to, both in folder, in one step.
Error Replace(const Handle& folder, const Bytes& from, const Bytes& to);
Error Remove(const Handle& folder, const Bytes& name);
// Keeps other writers off the page until guard closes; fails while one has it.
Error HoldOff(const Handle& folder, const Bytes& name, const Handle& page, Handle& guard);

struct FolderEntry {
  Bytes name;
  Kind kind = Kind::Other;
};
Error ReadFolder(const Handle& folder, std::vector<FolderEntry>& entries);

// Memory for a whole file; large blocks straight from the system.
void* Allocate(std::size_t size) noexcept;
void Free(void* block, std::size_t size) noexcept;

// The width of the terminal on standard error, or 0 when it is none.
int TerminalColumns();

}  // namespace quillet::os
