/*
 * Converts paths to and from UTF-8 bytes, and writes, reads and deletes files through Win32 calls.
 * Put and Get pass their paths through Long, whose prefix lifts the usual length limit. RemoveTree
 * adds no prefix and uses its string as given, so a caller with long paths hands it one from Long.
 * A failure in Put fails the test, one in Get comes back as a marker text, and RemoveTree carries
 * on without a word.
 */
#pragma once
// Files for the Windows tests, reached by the system's own calls.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/bytes.h"

namespace quillet::test {

namespace fs = std::filesystem;

inline Bytes U8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return Bytes(text.begin(), text.end());
}

inline fs::path FromU8(const Bytes& text) { return fs::path(std::u8string(text.begin(), text.end())); }

// Paths for the system's own calls, long ones included.
inline std::wstring Long(const fs::path& path) { return L"\\\\?\\" + fs::absolute(path).wstring(); }

inline void Put(const fs::path& path, const Bytes& content) {
  const HANDLE file = CreateFileW(Long(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  // A failed assertion leaves Put only; the calling test runs on unless it checks for the failure
  // itself.
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD done = 0;
  EXPECT_TRUE(WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &done, nullptr));
  EXPECT_EQ(done, content.size());
  CloseHandle(file);
}

inline Bytes Get(const fs::path& path) {
  // Sharing everything lets the file be read while another handle holds it open for writing or
  // deletion.
  const HANDLE file = CreateFileW(Long(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<cannot open>";
  Bytes content;
  char buffer[4096];
  DWORD done = 0;
  while (ReadFile(file, buffer, sizeof buffer, &done, nullptr) && done > 0) content.append(buffer, done);
  CloseHandle(file);
  return content;
}

// Read-only files, long paths and device names included, which
// std::filesystem does not reach.
inline void RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW found;
  const HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + name;
      // DeleteFileW refuses a read-only file, so the attributes are reset first.
      SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      // Junctions and directory links are not entered, or their targets would be emptied; the link
      // itself goes through RemoveDirectoryW below.
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
          (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        RemoveTree(child);
      } else if (!DeleteFileW(child.c_str())) {
        RemoveDirectoryW(child.c_str());
      }
    } while (FindNextFileW(find, &found));
    // Closed before the directory is removed, since an open search handle would keep it in use.
    FindClose(find);
  }
  RemoveDirectoryW(path.c_str());
}

}  // namespace quillet::test
