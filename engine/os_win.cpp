// The Win32 half of the OS layer.
//
// A folder handle is the folder opened by CreateFileW with
// FILE_FLAG_BACKUP_SEMANTICS. Every name in it is opened relative to that
// handle (NtCreateFile with the handle as root), renamed within it (by the
// handle of the file, with the target's bare name) and listed through it
// (FileFullDirectoryInfo). So, as with openat on POSIX, a folder renamed or
// replaced while we work leaves us in the folder we opened, and no path is
// looked up twice. The folder is shared for renaming: other programs' moves win.
//
// Every name is opened without following a reparse point
// (FILE_OPEN_REPARSE_POINT), and a reparse point of any kind is a Link.
// Names that Windows takes for devices (NUL, CON, COM1... with any
// extension) are refused before anything is opened, and every handle is
// checked with GetFileType before it is read, so no device, pipe or console
// is ever used as a page.
//
// Look and Open set info.kind whenever they can tell (Missing included).
// Codes for what Win32 has no error of its own for:
//   ERROR_BAD_FILE_TYPE            a device, pipe or console (Kind::Other)
//   ERROR_STOPPED_ON_SYMLINK       a reparse point (Kind::Link)
//   ERROR_DIRECTORY_NOT_SUPPORTED  a folder where a file was asked for (Kind::Folder)
//   ERROR_DIRECTORY                OpenFolder on something that is not a folder
//   ERROR_INVALID_NAME             a name with a separator, a colon (a stream) or NUL
#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <aclapi.h>

#include <cstdio>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <limits>
#include <memory>
#include <new>

#include "engine/os.h"

#ifndef FILE_OPEN_REPARSE_POINT
#define FILE_OPEN_REPARSE_POINT 0x00200000
#endif
#ifndef FILE_SYNCHRONOUS_IO_NONALERT
#define FILE_SYNCHRONOUS_IO_NONALERT 0x00000020
#endif
#ifndef FILE_NON_DIRECTORY_FILE
#define FILE_NON_DIRECTORY_FILE 0x00000040
#endif
#ifndef FILE_SEQUENTIAL_ONLY
#define FILE_SEQUENTIAL_ONLY 0x00000004
#endif
#ifndef FILE_WRITE_THROUGH
#define FILE_WRITE_THROUGH 0x00000002
#endif
// Not in every SDK's winerror.h.
#ifndef ERROR_STOPPED_ON_SYMLINK
#define ERROR_STOPPED_ON_SYMLINK 681L
#endif
#ifndef ERROR_DIRECTORY_NOT_SUPPORTED
#define ERROR_DIRECTORY_NOT_SUPPORTED 336L
#endif
#ifndef FILE_OPEN
#define FILE_OPEN 0x00000001
#endif
#ifndef FILE_CREATE
#define FILE_CREATE 0x00000002
#endif

namespace quillet::os {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// ReadFile and WriteFile take a DWORD; network shares fail far below 4 GiB.
constexpr std::size_t kChunk = std::size_t{32} << 20;
// English (United States), whatever the user's language.
constexpr DWORD kEnglish = 0x0409;

// The Ex forms of renaming and deleting, spelled out: older SDKs lack them.
struct RenameInfo {
  union {
    BOOLEAN replaceIfExists;
    DWORD flags;
  };
  HANDLE rootDirectory;
  DWORD fileNameLength;
  WCHAR fileName[1];
};
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;
// Classes newer than some SDKs' enumeration, which cannot name them.
FILE_INFORMATION_CLASS InformationClass(int number) {
  FILE_INFORMATION_CLASS value;
  static_assert(sizeof value == sizeof number);
  std::memcpy(&value, &number, sizeof value);
  return value;
}
const FILE_INFORMATION_CLASS kFileRenameInformation = InformationClass(10);
const FILE_INFORMATION_CLASS kFileRenameInformationEx = InformationClass(65);
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;

Error Code(DWORD code) { return Error{static_cast<int>(code)}; }
Error LastError() {
  const DWORD code = GetLastError();
  return Code(code != NO_ERROR ? code : ERROR_GEN_FAILURE);
}

bool IsMissing(Error error) {
  return error.code == ERROR_FILE_NOT_FOUND || error.code == ERROR_PATH_NOT_FOUND;
}

// A class or flag this system or file system does not offer.
bool IsUnsupported(DWORD code) {
  return code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION ||
         code == ERROR_CALL_NOT_IMPLEMENTED;
}

// UTF-8 to UTF-16. A lone surrogate in a name the system gave us came out as
// its own three bytes (as WTF-8 does), so it is taken back the same way and
// every name round-trips.
Error Wide(BytesView text, std::wstring& out) {
  const Error invalid = Code(ERROR_NO_UNICODE_TRANSLATION);
  out.clear();
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::uint32_t c = lead;
    std::size_t length = 1;
    if (lead >= 0xF0 && lead < 0xF5) {
      c = lead & 0x07u;
      length = 4;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      c = lead & 0x0Fu;
      length = 3;
    } else if (lead >= 0xC2 && lead < 0xE0) {
      c = lead & 0x1Fu;
      length = 2;
    } else if (lead >= 0x80) {
      return invalid;
    }
    if (text.size() - i < length) return invalid;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return invalid;
      c = (c << 6) | (next & 0x3Fu);
    }
    if ((length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10FFFF))) return invalid;
    if (c < 0x10000) {
      out.push_back(static_cast<wchar_t>(c));
    } else {
      c -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
    }
    i += length;
  }
  return {};
}

Bytes Utf8(const wchar_t* text, std::size_t size) {
  Bytes out;
  out.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    std::uint32_t c = static_cast<std::uint16_t>(text[i]);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < size) {
      const std::uint32_t low = static_cast<std::uint16_t>(text[i + 1]);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameLetters(BytesView name, BytesView upper) {
  if (name.size() != upper.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (Upper(name[i]) != upper[i]) return false;
  }
  return true;
}

// Windows takes these names for devices whatever follows the first dot, and
// with blanks before it: "nul.html", "Com1 .txt", "CON.". A page never has one.
bool IsDeviceName(BytesView name) {
  BytesView base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (SameLetters(base, device)) return true;
  }
  if (base.size() < 4) return false;
  const BytesView stem = base.substr(0, 3);
  if (!SameLetters(stem, "COM") && !SameLetters(stem, "LPT")) return false;
  const BytesView number = base.substr(3);
  if (number.size() == 1) return number[0] >= '0' && number[0] <= '9';
  // The superscript digits one, two and three count too.
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

// One name inside a folder: never a path, a stream or a way out.
Error CheckName(BytesView name) {
  if (name.empty() || name == "." || name == "..") return Code(ERROR_INVALID_NAME);
  for (const char c : name) {
    if (c == '\\' || c == '/' || c == ':' || c == '\0') return Code(ERROR_INVALID_NAME);
  }
  return {};
}

// The last name of a path, where Windows would look for a device name.
BytesView LastName(BytesView path) {
  const std::size_t separator = path.find_last_of("/\\:");
  return separator == BytesView::npos ? path : path.substr(separator + 1);
}

// A wildcard that matched nothing names nothing: no name can hold one.
bool HoldsWildcard(BytesView path) { return LastName(path).find_first_of("*?") != BytesView::npos; }

// The path as the Win32 calls take it: full, and with \\?\ so that it may be
// longer than 260 characters and is taken as written.
Error SystemPath(const Bytes& path, std::wstring& out) {
  if (HoldsWildcard(path)) return Code(ERROR_FILE_NOT_FOUND);
  std::wstring wide;
  if (Error error = Wide(path, wide)) return error;
  if (wide.empty() || wide.find(L'\0') != std::wstring::npos) return Code(ERROR_INVALID_NAME);
  if (wide.rfind(L"\\\\?\\", 0) == 0) {
    out = std::move(wide);
    return {};
  }
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return LastError();
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length);
  }
  if (full.rfind(L"\\\\.\\", 0) == 0 || full.rfind(L"\\\\?\\", 0) == 0) {
    out = std::move(full);  // a device (which OpenFolder refuses once it sees it), or already whole
  } else if (full.rfind(L"\\\\", 0) == 0) {
    out = L"\\\\?\\UNC\\" + full.substr(2);
  } else {
    out = L"\\\\?\\" + full;
  }
  return {};
}

// The name the kernel is given for name in folder. With no folder (the
// working folder's stand-in) name is a path, made full.
Error KernelName(HandleView folder, BytesView name, std::wstring& wide) {
  if (HoldsWildcard(name)) return Code(ERROR_FILE_NOT_FOUND);
  if (folder.native() != nullptr) {
    if (Error error = CheckName(name)) return error;
    return Wide(name, wide);
  }
  if (IsDeviceName(LastName(name))) return Code(ERROR_BAD_FILE_TYPE);
  if (Error error = SystemPath(Bytes(name), wide)) return error;
  if (wide.rfind(L"\\\\?\\", 0) != 0) return Code(ERROR_BAD_FILE_TYPE);  // a device path
  wide[1] = L'?';  // the kernel's spelling of the same prefix: backslash, ??, backslash
  return {};
}

// A path where no folder is given; else one name in it.
Error CheckName(HandleView folder, BytesView name) {
  return folder.native() == nullptr ? Error() : CheckName(name);
}

// Opens name relative to folder, never following a reparse point.
Error OpenIn(HandleView folder, BytesView name, ACCESS_MASK access, ULONG share, ULONG disposition,
             ULONG options, Handle& out) {
  std::wstring wide;
  if (Error error = KernelName(folder, name, wide)) return error;
  const std::size_t bytes = wide.size() * sizeof(wchar_t);
  if (bytes > 0xFFFE) return Code(ERROR_FILENAME_EXCED_RANGE);
  UNICODE_STRING string;
  string.Length = static_cast<USHORT>(bytes);
  string.MaximumLength = static_cast<USHORT>(bytes);
  string.Buffer = wide.data();
  OBJECT_ATTRIBUTES attributes;
  std::memset(&attributes, 0, sizeof attributes);
  attributes.Length = sizeof attributes;
  attributes.RootDirectory = folder.native();
  attributes.ObjectName = &string;
  // As CreateFileW does: names match without regard to case.
  attributes.Attributes = OBJ_CASE_INSENSITIVE;
  IO_STATUS_BLOCK io;
  std::memset(&io, 0, sizeof io);
  HANDLE handle = nullptr;
  const NTSTATUS status =
      NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                   disposition, options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
  if (status < 0) {
    const ULONG code = RtlNtStatusToDosError(status);
    // As CreateFileW reports a name that is taken.
    return Code(code == ERROR_ALREADY_EXISTS ? ERROR_FILE_EXISTS : code);
  }
  out = Handle(handle);
  return {};
}

std::int64_t Nanoseconds(LARGE_INTEGER fileTime) {
  // 100 ns steps since 1601, the span 1601-1970 taken off; beyond 2262 it saturates.
  constexpr std::int64_t kFrom1601 = 116444736000000000LL;
  constexpr std::int64_t kLimit = INT64_MAX / 100;
  const std::int64_t since1970 = std::max(fileTime.QuadPart, INT64_MIN + kFrom1601) - kFrom1601;
  return std::clamp(since1970, -kLimit, kLimit) * 100;
}

Kind KindOf(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Kind::Link;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Kind::Folder;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return Kind::Other;
  return Kind::Regular;
}

Error Refusal(Kind kind) {
  switch (kind) {
    case Kind::Link: return Code(ERROR_STOPPED_ON_SYMLINK);
    case Kind::Folder: return Code(ERROR_DIRECTORY_NOT_SUPPORTED);
    default: return Code(ERROR_BAD_FILE_TYPE);
  }
}

struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};

}  // namespace

Handle::~Handle() {
  if (valid()) CloseHandle(native_);
}

Handle::Handle(Handle&& other) noexcept : native_(other.native_) { other.native_ = nullptr; }

Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    if (valid()) CloseHandle(native_);
    native_ = other.native_;
    other.native_ = nullptr;
  }
  return *this;
}

bool HandleView::valid() const { return native_ != nullptr && native_ != INVALID_HANDLE_VALUE; }

std::string Reason(Error error) {
  const auto code = static_cast<DWORD>(error.code);
  constexpr DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(flags, nullptr, code, kEnglish, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  // A system without English texts gives its own language rather than none.
  if (length == 0) length = FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  const std::unique_ptr<wchar_t, LocalFreer> owned(text);
  std::string reason = length != 0 ? Utf8(text, length) : std::string();
  while (!reason.empty() && (static_cast<unsigned char>(reason.back()) <= ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  if (reason.empty()) reason = "Error " + std::to_string(code);
  return reason;
}

Bytes FullPath(const Bytes& path) {
  std::wstring wide;
  if (Wide(path, wide) || wide.empty() || wide.rfind(L"\\\\?\\", 0) == 0) return path;
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return path;
    if (length < full.size()) return Utf8(full.data(), length);
    full.resize(length);
  }
}

Error OpenFolder(const Bytes& path, Handle& folder) {
  std::wstring full;
  if (Error error = SystemPath(path, full)) return error;
  // Listing rights where they are granted; a folder we may only pass
  // through still serves for opening the names in it.
  constexpr DWORD kPass = FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  constexpr DWORD kFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE handle = CreateFileW(full.c_str(), kPass | FILE_LIST_DIRECTORY, kShareAll, nullptr, OPEN_EXISTING, kFlags, nullptr);
  if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    handle = CreateFileW(full.c_str(), kPass, kShareAll, nullptr, OPEN_EXISTING, kFlags, nullptr);
  }
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  Handle opened(handle);
  Info info;
  if (Error error = GetInfo(opened, info)) return error;
  if (info.kind == Kind::Link) return Code(ERROR_STOPPED_ON_SYMLINK);
  if (info.kind != Kind::Folder) return Code(ERROR_DIRECTORY);
  folder = std::move(opened);
  return {};
}

Error Look(HandleView folder, const Bytes& name, Info& info) {
  info = Info();
  if (Error error = CheckName(folder, name)) return error;
  if (IsDeviceName(LastName(name))) {
    info.kind = Kind::Other;
    return {};
  }
  // Attributes only: such an open takes no part in sharing and breaks no oplock.
  Handle file;
  if (Error error = OpenIn(folder, name, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, 0, file)) {
    if (IsMissing(error)) info.kind = Kind::Missing;
    return error;
  }
  return GetInfo(file, info);
}

Error GetInfo(HandleView file, Info& info) {
  info = Info();
  const HANDLE handle = file.native();
  SetLastError(NO_ERROR);
  const DWORD type = GetFileType(handle);
  if (type != FILE_TYPE_DISK) {
    if (GetLastError() != NO_ERROR) return LastError();
    info.kind = type == FILE_TYPE_PIPE ? Kind::Pipe : Kind::Other;
    return {};
  }
  BY_HANDLE_FILE_INFORMATION about;
  if (!GetFileInformationByHandle(handle, &about)) return LastError();
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) return LastError();
  info.kind = KindOf(about.dwFileAttributes);
  info.size = static_cast<ByteCount>((std::uint64_t{about.nFileSizeHigh} << 32) | about.nFileSizeLow);
  info.links = about.nNumberOfLinks;
  // On a folder the attribute only marks it for the shell; files go in all the same.
  info.readOnly = info.kind != Kind::Folder && (about.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  info.volume = about.dwVolumeSerialNumber;
  info.file = (std::uint64_t{about.nFileIndexHigh} << 32) | about.nFileIndexLow;
  // File systems with 128-bit numbers (ReFS) do not promise that the 64-bit
  // index is unique; their full number, folded, serves better.
  FILE_ID_INFO id;
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
    std::uint64_t halves[2];
    static_assert(sizeof halves == sizeof id.FileId);
    std::memcpy(halves, &id.FileId, sizeof halves);
    info.file = halves[0] ^ halves[1];
  }
  info.written = Nanoseconds(basic.LastWriteTime);
  info.changed = Nanoseconds(basic.ChangeTime);
  return {};
}

Error ReadAt(HandleView file, char* data, std::size_t size, ByteCount at, std::size_t& got) {
  got = 0;
  while (got < size) {
    const auto chunk = static_cast<DWORD>(std::min(size - got, kChunk));
    const auto offset = static_cast<std::uint64_t>(at) + got;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD done = 0;
    if (!ReadFile(file.native(), data + got, chunk, &done, &where)) {
      const DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF) break;
      return Code(code);
    }
    if (done == 0) break;
    got += done;
  }
  return {};
}

Error Position(HandleView file, ByteCount& at) {
  LARGE_INTEGER now{};
  if (!SetFilePointerEx(file.native(), LARGE_INTEGER{}, &now, FILE_CURRENT)) return LastError();
  at = static_cast<ByteCount>(now.QuadPart);
  return {};
}

Error MoveTo(HandleView file, ByteCount at) {
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(at);
  if (!SetFilePointerEx(file.native(), to, nullptr, FILE_BEGIN)) return LastError();
  return {};
}

Error WritesAtEnd(HandleView, bool& atEnd) {
  atEnd = true;  // a handle that may only append is not told apart here
  return {};
}

Error Read(HandleView file, char* data, std::size_t size, std::size_t& got) {
  got = 0;
  while (got < size) {
    const auto chunk = static_cast<DWORD>(std::min(size - got, kChunk));
    DWORD done = 0;
    if (!ReadFile(file.native(), data + got, chunk, &done, nullptr)) {
      const DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) break;
      return Code(code);
    }
    if (done == 0) break;
    got += done;
  }
  return {};
}

Error WriteAll(HandleView file, const char* data, std::size_t size) {
  std::size_t written = 0;
  while (written < size) {
    const auto chunk = static_cast<DWORD>(std::min(size - written, kChunk));
    DWORD done = 0;
    if (!WriteFile(file.native(), data + written, chunk, &done, nullptr)) return LastError();
    if (done == 0) return Code(ERROR_WRITE_FAULT);
    written += done;
  }
  return {};
}

Error Truncate(HandleView file, ByteCount size) {
  FILE_END_OF_FILE_INFO end;
  end.EndOfFile.QuadPart = size;
  if (!SetFileInformationByHandle(file.native(), FileEndOfFileInfo, &end, sizeof end)) return LastError();
  return {};
}

Error MayWrite(HandleView folder, const Bytes& name) {
  Info info;
  if (Error error = Look(folder, name, info)) return error;
  if (info.kind == Kind::Other || info.kind == Kind::Link) return Refusal(info.kind);
  if (info.readOnly) return Code(ERROR_ACCESS_DENIED);
  // The file's security has the last word; the open changes nothing in it.
  Handle probe;
  return OpenIn(folder, name, FILE_WRITE_DATA, kShareAll, FILE_OPEN, 0, probe);
}

Error CreateTemp(HandleView folder, const Bytes& name, Handle& file) {
  if (Error error = CheckName(folder, name)) return error;
  if (IsDeviceName(LastName(name))) return Code(ERROR_BAD_FILE_TYPE);
  // Nobody else writes into it while it is ours; it may be renamed away, as
  // any file in a folder others may write to.
  return OpenIn(folder, name, FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                FILE_CREATE, FILE_NON_DIRECTORY_FILE, file);
}

namespace {

Error CopySecurity(HandleView original, HandleView copy) {
  PSID owner = nullptr;
  PSID group = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  constexpr SECURITY_INFORMATION kWhat = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD read = GetSecurityInfo(original.native(), SE_FILE_OBJECT, kWhat, &owner, &group, &dacl, nullptr, &descriptor);
  if (read == ERROR_ACCESS_DENIED) {
    // A handle opened only to look at the file cannot read its security; the
    // same file, opened again from that handle, can.
    const Handle readable(ReOpenFile(original.native(), READ_CONTROL, kShareAll, 0));
    if (!readable.valid()) return LastError();
    read = GetSecurityInfo(readable.native(), SE_FILE_OBJECT, kWhat, &owner, &group, &dacl, nullptr, &descriptor);
  }
  if (read != ERROR_SUCCESS) return Code(read);
  const std::unique_ptr<void, LocalFreer> owned(descriptor);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!GetSecurityDescriptorControl(descriptor, &control, &revision)) return LastError();

  // The copy's own handle need not carry the rights to change its security;
  // setting a DACL reads the one in place first.
  constexpr DWORD kChange = READ_CONTROL | WRITE_DAC;
  Handle writable(ReOpenFile(copy.native(), kChange | WRITE_OWNER, kShareAll, 0));
  const bool mayGiveAway = writable.valid();
  if (!mayGiveAway) writable = Handle(ReOpenFile(copy.native(), kChange, kShareAll, 0));
  if (!writable.valid()) return LastError();
  // Without the original's permissions the copy must not take its place.
  const SECURITY_INFORMATION inherit = (control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                            : UNPROTECTED_DACL_SECURITY_INFORMATION;
  if (const DWORD code = SetSecurityInfo(writable.native(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | inherit,
                                         nullptr, nullptr, dacl, nullptr)) {
    return Code(code);
  }
  // The owner only where allowed: giving a file away takes an administrator.
  if (mayGiveAway) {
    SetSecurityInfo(writable.native(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION, owner,
                    group, nullptr, nullptr);
  }
  return {};
}

// The original's security, where the volume keeps any, and its file
// attributes onto the copy.
Error CopySecurityAndAttributes(HandleView original, HandleView copy) {
  DWORD features = 0;
  if (!GetVolumeInformationByHandleW(copy.native(), nullptr, 0, nullptr, nullptr, &features, nullptr, 0)) {
    return LastError();
  }
  // FAT and exFAT keep no security: nothing there to lose or to copy.
  if ((features & FILE_PERSISTENT_ACLS) != 0) {
    if (Error error = CopySecurity(original, copy)) return error;
  }

  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(original.native(), FileBasicInfo, &basic, sizeof basic)) return LastError();
  // Times zero: left as they are. Read-only stays off: the copy is to be replaced into place.
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  FILE_BASIC_INFO attributes;
  std::memset(&attributes, 0, sizeof attributes);
  attributes.FileAttributes = basic.FileAttributes & kKept;
  if (attributes.FileAttributes == 0) attributes.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(copy.native(), FileBasicInfo, &attributes, sizeof attributes)) return LastError();
  return {};
}

// From the start of from onto the start of to, at given offsets whatever
// the handles' positions (which ReadFile and WriteFile at an offset move):
// the whole file, or with size exactly that many bytes, failing on fewer.
Error CopyFromStart(HandleView from, HandleView to, const ByteCount* size) {
  constexpr DWORD kBuffer = DWORD{1} << 20;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kBuffer]);
  if (!buffer) return Code(ERROR_NOT_ENOUGH_MEMORY);
  const auto total = size != nullptr ? static_cast<std::uint64_t>(*size) : std::numeric_limits<std::uint64_t>::max();
  std::uint64_t offset = 0;
  while (offset < total) {
    OVERLAPPED at;
    std::memset(&at, 0, sizeof at);
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const auto want = static_cast<DWORD>(std::min<std::uint64_t>(kBuffer, total - offset));
    if (!ReadFile(from.native(), buffer.get(), want, &got, &at) && GetLastError() != ERROR_HANDLE_EOF) {
      return LastError();
    }
    if (got == 0) return size != nullptr ? Code(ERROR_GEN_FAILURE) : Error();  // the end, early or not
    for (DWORD put = 0; put < got;) {
      std::memset(&at, 0, sizeof at);
      at.Offset = static_cast<DWORD>(offset + put);
      at.OffsetHigh = static_cast<DWORD>((offset + put) >> 32);
      DWORD done = 0;
      if (!WriteFile(to.native(), buffer.get() + put, got - put, &done, &at)) return LastError();
      if (done == 0) return Code(ERROR_WRITE_FAULT);
      put += done;
    }
    offset += got;
  }
  return {};
}

// Where a handle stands, kept while the copy moves it.
class KeepPosition {
 public:
  explicit KeepPosition(HandleView file) : file_(file) {
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    kept_ = SetFilePointerEx(file_.native(), zero, &position_, FILE_CURRENT) != 0;
  }
  ~KeepPosition() {
    if (kept_) SetFilePointerEx(file_.native(), position_, nullptr, FILE_BEGIN);
  }
  KeepPosition(const KeepPosition&) = delete;
  KeepPosition& operator=(const KeepPosition&) = delete;

 private:
  HandleView file_;
  LARGE_INTEGER position_{};
  bool kept_ = false;
};

// The rename of ReplaceHeld; with posix, only with POSIX semantics (which may be
// unsupported), else only the plain one.
Error Rename(HandleView folder, const Bytes& from, const Bytes& to, bool posix) {
  if (Error error = CheckName(folder, to)) return error;
  if (IsDeviceName(LastName(to))) return Code(ERROR_BAD_FILE_TYPE);
  // Windows refuses to replace a read-only file, but Wine does not: ask first,
  // so that the rule holds wherever we run.
  Info target;
  const Error looked = Look(folder, to, target);
  if (looked && !IsMissing(looked)) return looked;
  if (!looked && target.readOnly) return Code(ERROR_ACCESS_DENIED);

  // Write-through, as MoveFileExW(MOVEFILE_WRITE_THROUGH) opens it.
  Handle source;
  if (Error error = OpenIn(folder, from, DELETE | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, FILE_WRITE_THROUGH, source)) {
    return error;
  }
  std::wstring wide;
  if (Error error = KernelName(folder, to, wide)) return error;
  const std::size_t nameBytes = wide.size() * sizeof(wchar_t);
  const std::size_t size = offsetof(RenameInfo, fileName) + nameBytes + sizeof(wchar_t);
  // The rename names the target relative to the folder's handle, like renameat.
  std::unique_ptr<std::uint64_t[]> storage(new (std::nothrow) std::uint64_t[size / 8 + 1]());
  if (!storage) return Code(ERROR_NOT_ENOUGH_MEMORY);
  auto* rename = reinterpret_cast<RenameInfo*>(storage.get());
  rename->rootDirectory = folder.native();
  rename->fileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(rename->fileName, wide.data(), nameBytes);

  // Through ntdll: kernelbase may take a bare name for a path from the
  // working folder. POSIX semantics switch the name even while the old file
  // is open (by us, or by readers sharing delete), who keep reading the old one.
  IO_STATUS_BLOCK io;
  std::memset(&io, 0, sizeof io);
  if (posix) {
    rename->flags = kRenameReplaceIfExists | kRenamePosixSemantics;
    const NTSTATUS status =
        NtSetInformationFile(source.native(), &io, storage.get(), static_cast<ULONG>(size), kFileRenameInformationEx);
    if (status >= 0) return {};
    const ULONG code = RtlNtStatusToDosError(status);
    return Code(IsUnsupported(code) ? ERROR_NOT_SUPPORTED : code);
  }
  // Before Windows 10 1809, on FAT, under Wine: the rename MoveFileExW does
  // inside, which fails while the old file is open.
  rename->flags = 0;
  rename->replaceIfExists = TRUE;
  const NTSTATUS status =
      NtSetInformationFile(source.native(), &io, storage.get(), static_cast<ULONG>(size), kFileRenameInformation);
  return status >= 0 ? Error() : Code(RtlNtStatusToDosError(status));
}

}  // namespace

Error ReplaceHeld(HandleView folder, const Bytes& from, const Bytes& to, Handle& page, Handle& guard) {
  const Error error = Rename(folder, from, to, true);
  if (error.code != ERROR_NOT_SUPPORTED) return error;
  // Our own handles would stop the plain rename. Closed, anyone who opens the
  // page from now on makes the rename fail, and keeps the page as it is.
  guard = Handle();
  page = Handle();
  return Rename(folder, from, to, false);
}


Error Remove(HandleView folder, const Bytes& name) {
  if (Error error = CheckName(folder, name)) return error;
  if (IsDeviceName(LastName(name))) return Code(ERROR_BAD_FILE_TYPE);
  Handle file;
  if (Error error = OpenIn(folder, name, DELETE | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, FILE_NON_DIRECTORY_FILE, file)) {
    return error;
  }
  // POSIX semantics free the name at once, even while others hold the file.
  DWORD flags = kDispositionDelete | kDispositionPosixSemantics;
  if (SetFileInformationByHandle(file.native(), kFileDispositionInfoEx, &flags, sizeof flags)) return {};
  const DWORD code = GetLastError();
  if (!IsUnsupported(code)) return Code(code);
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = TRUE;
  if (!SetFileInformationByHandle(file.native(), FileDispositionInfo, &disposition, sizeof disposition)) return LastError();
  return {};
}

Error HoldOff(HandleView folder, const Bytes& name, HandleView page, Handle& guard) {
  // The same file again, shared for reading and deleting only: refused while
  // anyone holds it for writing, and no one gets it for writing until the
  // guard closes. Renaming over it stays allowed.
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_DELETE;
  Handle held(ReOpenFile(page.native(), FILE_READ_DATA, kShare, 0));
  if (!held.valid()) {
    const DWORD code = GetLastError();
    if (!IsUnsupported(code)) return Code(code);
    // No ReOpenFile: the name in the folder, then the check that it is still the page.
    if (Error error = OpenIn(folder, name, FILE_READ_DATA | FILE_READ_ATTRIBUTES, kShare, FILE_OPEN, 0, held)) return error;
    Info mine;
    Info theirs;
    if (Error error = GetInfo(page, mine)) return error;
    if (Error error = GetInfo(held, theirs)) return error;
    if (mine.volume != theirs.volume || mine.file != theirs.file) return Code(ERROR_FILE_INVALID);
  }
  guard = std::move(held);
  return {};
}

Error ReadFolder(HandleView folder, std::vector<FolderEntry>& entries) {
  entries.clear();
  // Listed through the handle, so it is the folder we opened; the same
  // query as FindFirstFileExW(FindExInfoBasic), without short names.
  constexpr std::size_t kBufferBytes = std::size_t{64} << 10;
  std::unique_ptr<std::uint64_t[]> buffer(new (std::nothrow) std::uint64_t[kBufferBytes / 8]);
  if (!buffer) return Code(ERROR_NOT_ENOUGH_MEMORY);
  FILE_INFO_BY_HANDLE_CLASS step = FileFullDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(folder.native(), step, buffer.get(), static_cast<DWORD>(kBufferBytes))) {
      const DWORD code = GetLastError();
      if (code == ERROR_NO_MORE_FILES || code == ERROR_FILE_NOT_FOUND) return {};
      return Code(code);
    }
    step = FileFullDirectoryInfo;
    const auto* at = reinterpret_cast<const unsigned char*>(buffer.get());
    for (;;) {
      const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(at);
      Bytes name = Utf8(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (name != "." && name != "..") {
        const Kind kind = IsDeviceName(LastName(name)) ? Kind::Other : KindOf(entry->FileAttributes);
        entries.push_back(FolderEntry{std::move(name), kind});
      }
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
}

Error ListFolder(HandleView parent, const Bytes& name, Handle& folder, std::vector<FolderEntry>& entries) {
  Info info;
  if (const Error error = Open(parent, name, Access::Folder, folder, info)) return error;
  return ReadFolder(folder, entries);
}

void* Allocate(std::size_t size) noexcept {
  return VirtualAlloc(nullptr, std::max<std::size_t>(size, 1), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void Free(void* block, std::size_t) noexcept {
  if (block != nullptr) VirtualFree(block, 0, MEM_RELEASE);
}

int TerminalColumns() {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  CONSOLE_SCREEN_BUFFER_INFO screen;
  if (error == nullptr || error == INVALID_HANDLE_VALUE || !GetConsoleMode(error, &mode) ||
      !GetConsoleScreenBufferInfo(error, &screen)) {
    return 0;
  }
  return screen.srWindow.Right - screen.srWindow.Left + 1;
}

// ---- What the engine and the command line added ----

Cause CauseOf(Error error) {
  switch (static_cast<DWORD>(error.code)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE: return Cause::Missing;
    case ERROR_DIRECTORY: return Cause::NotFolder;
    case ERROR_STOPPED_ON_SYMLINK:
    case ERROR_CANT_RESOLVE_FILENAME: return Cause::Link;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return Cause::Exists;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD: return Cause::Denied;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
    case ERROR_CALL_NOT_IMPLEMENTED:
    case ERROR_INVALID_PARAMETER: return Cause::Unsupported;
    case ERROR_DIRECTORY_NOT_SUPPORTED: return Cause::IsFolder;
    case ERROR_FILENAME_EXCED_RANGE: return Cause::NameTooLong;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return Cause::NoMemory;
    case ERROR_GEN_FAILURE:
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
    case ERROR_CRC: return Cause::InOut;
    case ERROR_FILE_TOO_LARGE:
    case ERROR_DISK_FULL: return Cause::TooLarge;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE: return Cause::Busy;
    default: return Cause::Other;
  }
}

Error ErrorOf(Cause cause) {
  switch (cause) {
    case Cause::Missing: return Code(ERROR_FILE_NOT_FOUND);
    case Cause::NotFolder: return Code(ERROR_DIRECTORY);
    case Cause::Link: return Code(ERROR_STOPPED_ON_SYMLINK);
    case Cause::Exists: return Code(ERROR_FILE_EXISTS);
    case Cause::Denied: return Code(ERROR_ACCESS_DENIED);
    case Cause::Unsupported: return Code(ERROR_NOT_SUPPORTED);
    case Cause::IsFolder: return Code(ERROR_DIRECTORY_NOT_SUPPORTED);
    case Cause::NameTooLong: return Code(ERROR_FILENAME_EXCED_RANGE);
    case Cause::NoMemory: return Code(ERROR_NOT_ENOUGH_MEMORY);
    case Cause::InOut: return Code(ERROR_GEN_FAILURE);
    case Cause::TooLarge: return Code(ERROR_FILE_TOO_LARGE);
    case Cause::Busy: return Code(ERROR_SHARING_VIOLATION);
    case Cause::Other: break;
  }
  return Code(ERROR_GEN_FAILURE);
}

// No handle: names given with it are paths, made full against the working
// folder when they are used.
HandleView WorkingFolder() { return HandleView(nullptr); }

// The system follows every link on the way itself, and there is no owner
// to hold a link to (making one takes a privilege): one step always.
Error OpenFolderNoLinks(const Bytes& path, Handle& folder) {
  std::wstring full;
  if (Error error = SystemPath(path, full)) return error;
  constexpr DWORD kAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  Handle opened(CreateFileW(full.c_str(), kAccess, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                            nullptr));
  if (!opened.valid()) return LastError();
  Info info;
  if (Error error = GetInfo(opened, info)) return error;
  if (info.kind != Kind::Folder) return Code(ERROR_DIRECTORY);
  folder = std::move(opened);
  return {};
}

Error Open(HandleView folder, const Bytes& name, Access access, Handle& file, Info& info) {
  info = Info();
  Handle opened;
  switch (access) {
    case Access::Read:
    case Access::ReadFollowing: {
      if (IsDeviceName(LastName(name))) {
        info.kind = Kind::Other;
        return Code(ERROR_BAD_FILE_TYPE);
      }
      // Shared for writing and deleting: other programs keep working on the page.
      Error error;
      if (access == Access::ReadFollowing && folder.native() == nullptr) {
        std::wstring full;
        if ((error = SystemPath(name, full))) return error;
        // \\.\ names devices and pipes: never opened, as no name in a folder is.
        if (full.rfind(L"\\\\?\\", 0) != 0) return Code(ERROR_BAD_FILE_TYPE);
        opened = Handle(CreateFileW(full.c_str(), FILE_GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!opened.valid()) error = LastError();
      } else {
        error = OpenIn(folder, name, FILE_GENERIC_READ, kShareAll, FILE_OPEN, FILE_SEQUENTIAL_ONLY, opened);
      }
      if (error) {
        if (!IsMissing(error)) Look(folder, name, info);
        return error;
      }
      break;
    }
    case Access::Handle:
      if (Error error = OpenIn(folder, name, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, 0, opened)) return error;
      break;
    case Access::Folder: {
      constexpr DWORD kPass = FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
      Error error = OpenIn(folder, name, kPass | FILE_LIST_DIRECTORY, kShareAll, FILE_OPEN, 0, opened);
      if (error.code == ERROR_ACCESS_DENIED) error = OpenIn(folder, name, kPass, kShareAll, FILE_OPEN, 0, opened);
      if (error) return error;
      break;
    }
  }
  if (Error error = GetInfo(opened, info)) return error;
  file = std::move(opened);
  if (access == Access::Folder && info.kind == Kind::Regular) return Code(ERROR_DIRECTORY);
  if (access != Access::Handle && info.kind == Kind::Link) return Code(ERROR_STOPPED_ON_SYMLINK);
  return {};
}

// Named pages that are links are not followed here: their targets are
// Windows paths, which the engine's name-by-name walk does not take.
Error ReadLink(HandleView, Bytes&) { return Code(ERROR_NOT_SUPPORTED); }

bool OwnerTrusted(std::uint64_t) { return true; }

Error Reopen(HandleView file, Handle& writable) {
  Handle opened(ReOpenFile(file.native(), FILE_GENERIC_READ | FILE_GENERIC_WRITE, kShareAll, 0));
  if (!opened.valid()) return LastError();
  writable = std::move(opened);
  return {};
}

Error ReopenRead(HandleView file, Handle& readable, Info& info) {
  Handle opened(ReOpenFile(file.native(), FILE_GENERIC_READ, kShareAll, FILE_FLAG_SEQUENTIAL_SCAN));
  if (!opened.valid()) return LastError();
  if (Error error = GetInfo(opened, info)) return error;
  readable = std::move(opened);
  return {};
}

Error Close(Handle& file) {
  const HANDLE native = file.release();
  if (native != nullptr && native != INVALID_HANDLE_VALUE && !CloseHandle(native)) return LastError();
  return {};
}

Error Flush(HandleView file) {
  if (!FlushFileBuffers(file.native())) return LastError();
  return {};
}

Error SetWritten(HandleView file, std::int64_t written) {
  // 100 ns steps since 1601.
  const std::int64_t steps = written / 100 + 116444736000000000LL;
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(steps) & 0xffffffffu);
  time.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(steps) >> 32);
  if (!SetFileTime(file.native(), nullptr, nullptr, &time)) return LastError();
  return {};
}

Error CreateNew(HandleView folder, const Bytes& name, Handle& file) {
  if (Error error = CheckName(folder, name)) return error;
  return OpenIn(folder, name, FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                FILE_CREATE, FILE_NON_DIRECTORY_FILE, file);
}

Error CreateUnnamed(HandleView, std::uint32_t, Handle&) { return Code(ERROR_NOT_SUPPORTED); }
Error LinkUnnamed(HandleView, HandleView, const Bytes&) { return Code(ERROR_NOT_SUPPORTED); }

// Kept simple: a new file keeps the ACL its folder passes on (Windows has
// no mode to set but the read-only attribute, and no umask to stand for).
Error SetNewFileMode(HandleView, std::uint32_t, bool, NewFileFacts*) { return {}; }

// Info carries no owner here: every file is taken as ours, so an existing
// one keeps its security descriptor as CopyMetadata copies it.
bool OwnedByUs(std::uint64_t) { return true; }

Error CopyMetadata(HandleView original, const Info&, HandleView copy, NewFileFacts*) {
  return CopySecurityAndAttributes(original, copy);
}

Error CopyContent(HandleView from, HandleView to, ByteCount size) {
  const KeepPosition keepFrom(from), keepTo(to);
  return CopyFromStart(from, to, &size);
}

// Every byte is copied: sparse files are rare here and a copy of one is whole.
Error CopyIntoEmpty(HandleView from, HandleView to, ByteCount size) { return CopyContent(from, to, size); }

Error Exchange(HandleView, const Bytes&, const Bytes&) { return Code(ERROR_NOT_SUPPORTED); }
void StartWriteback(HandleView) {}

// No leases: HoldOff keeps other writers out instead.
Error TakeLease(HandleView) { return Code(ERROR_NOT_SUPPORTED); }
bool LeaseBreaking(HandleView) { return false; }
void DropLease(HandleView) {}

// The folder inherits its parent's permissions; there is no mode to give.

Error MakeFolderIn(HandleView folder, const Bytes& name, std::uint32_t) {
  if (Error error = CheckName(folder, name)) return error;
  Handle made;
  return OpenIn(folder, name, FILE_LIST_DIRECTORY, kShareAll, FILE_CREATE, FILE_DIRECTORY_FILE, made);
}

namespace {

Bytes Environment(const wchar_t* name) {
  std::wstring value(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return {};
    if (length < value.size()) return Utf8(value.data(), length);
    value.resize(length);
  }
}

}  // namespace

Bytes UserCacheFolder() {
  const Bytes local = Environment(L"LOCALAPPDATA");
  return local.empty() ? Bytes() : FullPath(local);
}

Bytes UserStateFolder() { return UserCacheFolder(); }

Error RemoveFolder(HandleView folder, const Bytes& name) {
  if (Error error = CheckName(folder, name)) return error;
  Handle made;
  if (Error error = OpenIn(folder, name, DELETE | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                           FILE_DIRECTORY_FILE, made)) {
    return error;
  }
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = TRUE;
  if (!SetFileInformationByHandle(made.native(), FileDispositionInfo, &disposition, sizeof disposition)) {
    return LastError();
  }
  return {};
}

// No uid or mode bits here: the folder's ACL, inherited from the user's
// profile, keeps others out.
bool OursAlone(const Info&) { return true; }

std::vector<Bytes> TemporaryFolders() {
  std::vector<Bytes> folders;
  wchar_t path[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, path);
  if (length > 0 && length <= MAX_PATH) {
    Bytes folder = Utf8(path, length);
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    folders.push_back(std::move(folder));
  }
  return folders;
}

// Console handlers run on a thread of their own, so a page is never left
// half written by one: there is nothing to hold.
void HoldStopSignals(HeldSignals& held) noexcept { held.active = false; }
void ReleaseStopSignals(HeldSignals& held) noexcept { held.active = false; }
void IgnoreWriteSignals() noexcept {}
void PreferHugePages(void*, std::size_t) noexcept {}

NativeHandle StandardInput() { return GetStdHandle(STD_INPUT_HANDLE); }
NativeHandle StandardOutput() { return GetStdHandle(STD_OUTPUT_HANDLE); }
NativeHandle StandardError() { return GetStdHandle(STD_ERROR_HANDLE); }

bool IsTerminal(NativeHandle handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

bool TakesEscapeCodes(NativeHandle handle) {
  DWORD mode = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0) return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  // Older consoles refuse the mode: they get a plain line.
  return SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

namespace {

// UTF-8 to UTF-16 for reading, not for naming: a byte that starts no
// character stands for itself as U+FFFD.
std::wstring ShownWide(BytesView text) {
  std::wstring wide;
  if (!Wide(text, wide)) return wide;
  wide.clear();
  std::wstring part;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 1;
    while (length <= 4 && at + length <= text.size() && Wide(text.substr(at, length), part)) ++length;
    if (length > 4 || at + length > text.size()) {
      wide.push_back(L'\xFFFD');
      ++at;
    } else {
      wide += part;
      at += length;
    }
  }
  return wide;
}

}  // namespace

bool WriteToConsole(NativeHandle handle, BytesView text) {
  DWORD mode = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0) return false;
  const std::wstring wide = ShownWide(text);
  // A console takes a bounded amount at once.
  for (std::size_t at = 0; at < wide.size();) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - at, 8192));
    DWORD written = 0;
    if (WriteConsoleW(handle, wide.data() + at, chunk, &written, nullptr) == 0 || written == 0) return true;
    at += written;
  }
  return true;
}

bool WaitForData(HandleView) { return true; }

namespace {

void (*gStopHandler)(int) = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (gStopHandler == nullptr) return FALSE;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: gStopHandler(2); return TRUE;     // as SIGINT
    case CTRL_CLOSE_EVENT: gStopHandler(1); return TRUE;     // as SIGHUP
    default: gStopHandler(15); return TRUE;                  // logoff, shutdown: as SIGTERM
  }
}

}  // namespace

void OnStopRequest(void (*handler)(int signal)) noexcept {
  gStopHandler = handler;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void KeepStopSignalsAway() noexcept {}

// The C runtime's own table is larger than any tree's needs, and handles
// have no small per-process bound.
std::size_t DescriptorLimit() noexcept { return std::numeric_limits<std::size_t>::max(); }

void ExitNow(int status) noexcept { ExitProcess(static_cast<UINT>(status)); }

std::uint32_t SetCreationMask(std::uint32_t) noexcept { return 0; }

Bytes FromWide(const wchar_t* text, std::size_t size) { return Utf8(text, size); }

std::vector<Bytes> MatchWildcard(const Bytes& argument) {
  const std::size_t last = argument.find_last_of("/\\:");
  const std::size_t start = last == Bytes::npos ? 0 : last + 1;
  if (argument.find_first_of("*?", start) == Bytes::npos) return {};
  std::wstring pattern;
  if (Wide(argument, pattern) || pattern.find(L'\0') != std::wstring::npos) return {};
  const Bytes folder = argument.substr(0, start);
  std::vector<Bytes> found;
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return {};
  do {
    const Bytes name = Utf8(data.cFileName, std::wcslen(data.cFileName));
    if (name != "." && name != "..") found.push_back(folder + name);
  } while (FindNextFileW(search, &data) != 0);
  FindClose(search);
  std::sort(found.begin(), found.end());
  return found;
}

void BinaryStandardStreams() {
  // The C runtime's streams; our own writes go through the handles untouched.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace quillet::os

#endif  // _WIN32
