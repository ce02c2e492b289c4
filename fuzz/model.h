#pragma once
// Slow, obvious versions of the reading and compressing rules, written apart
// from the engine so that the fuzz targets can hold the two against each other.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzmodel {

// CR LF, a lone CR and a lone LF each end one line; LF CR ends two; the text is
// cut at its first NUL; a break at the very end starts no further line.
inline std::vector<std::string> Lines(std::string_view text) {
  const auto nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  std::vector<std::string> lines;
  std::size_t i = 0;
  while (i < text.size()) {
    std::string line;
    while (i < text.size() && text[i] != '\r' && text[i] != '\n') line += text[i++];
    lines.push_back(line);
    if (i < text.size() && text[i] == '\r') ++i;
    if (i < text.size() && text[i] == '\n') ++i;
  }
  return lines;
}

inline std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

// Every line less its leading bytes <= 32, empty lines dropped, CR LF after each.
inline std::string Compressed(std::string_view text) {
  std::vector<std::string> kept;
  for (auto& l : Lines(text)) {
    std::size_t k = 0;
    while (k < l.size() && static_cast<unsigned char>(l[k]) <= 32) ++k;
    if (k < l.size()) kept.push_back(l.substr(k));
  }
  return Joined(kept);
}

[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

inline void Expect(bool ok, const char* what) {
  if (!ok) Fail(what);
}

}  // namespace fuzzmodel
