// quillet-cli.exe's version information, as a file's Properties show it:
// the resource is compiled from a template, and a wrong field or a missing
// block shows nowhere else.
#include "tests/windows/winutil.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quillet::test {
namespace {

// The test programs are built beside the ones they test.
std::wstring Beside(const wchar_t* name) {
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return self.substr(0, self.find_last_of(L"\\/") + 1) + name;
}

std::wstring Wide(const char* text) { return std::wstring(text, text + std::char_traits<char>::length(text)); }

TEST(VersionInfo, QuilletCliNamesItsProductVersionAndMaker) {
  const std::wstring program = Beside(L"quillet-cli.exe");
  DWORD unused = 0;
  const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &unused);
  ASSERT_NE(size, 0u) << "no version information, error " << GetLastError();
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, size, info.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(QUILLET_VERSION_MINOR, QUILLET_VERSION_MAJOR));
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, QUILLET_VERSION_PATCH));
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);

  const std::pair<const wchar_t*, std::wstring> fields[] = {
      {L"ProductName", L"Quillet"},
      {L"ProductVersion", Wide(QUILLET_VERSION)},
      {L"FileVersion", Wide(QUILLET_VERSION)},
      {L"OriginalFilename", L"quillet-cli.exe"},
      {L"CompanyName", Wide(QUILLET_MAKER)},
  };
  for (const auto& [field, wanted] : fields) {
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + field;
    wchar_t* value = nullptr;
    UINT characters = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &characters))
        << "no " << std::string(key.begin(), key.end());
    EXPECT_EQ(std::wstring(value), wanted);
  }
}

}  // namespace
}  // namespace quillet::test
