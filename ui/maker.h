#pragma once
// Who made the program and where to reach them: the About window, the wide
// title and the links.
namespace quillet {

inline constexpr char kAppTitle[] = "Quillet";
inline constexpr char kMakerName[] = "Brackwater Software";
inline constexpr char kProductVersion[] = "Quillet 1.00";
inline constexpr char kCopyright[] = "\u00a9 2026 Brackwater Software";
inline constexpr char kWebHost[] = "www.brackwater.example";
inline constexpr char kWebUrl[] = "http://www.brackwater.example/";
inline constexpr char kEmail[] = "quillet@brackwater.example";

}  // namespace quillet
