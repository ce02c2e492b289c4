#pragma once
// Who made the program and where to reach them: the About window, the wide
// title and the links.
#ifndef QUILLET_ABOUT_VERSION
#error "QUILLET_ABOUT_VERSION comes from the build (ui/CMakeLists.txt)"
#endif

namespace quillet {

inline constexpr char kAppTitle[] = "Quillet";
inline constexpr char kMakerName[] = "Brackwater Software";
// The About window's form of the project's version: 1.0.0 shows as 1.00.
inline constexpr char kProductVersion[] = "Quillet " QUILLET_ABOUT_VERSION;
inline constexpr char kCopyright[] = "\u00a9 2026 Brackwater Software";
inline constexpr char kWebHost[] = "www.brackwater.example";
inline constexpr char kWebUrl[] = "http://www.brackwater.example/";
inline constexpr char kEmail[] = "quillet@brackwater.example";

}  // namespace quillet
