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

// Does each line of the text begin inside <pre>, <textarea>, <listing> or
// <xmp>? Walked byte by byte: such an element runs from "<name" followed by
// white space, > or / (letters in any case) to its own "</name" followed by
// the same, or to the end; inside <!-- --> and inside <script> or <style>
// text no start tag counts.
inline std::vector<bool> BeginsPreformatted(std::string_view text) {
  const auto nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  auto tagAt = [&](std::size_t i, const std::string& word) {
    if (i + word.size() >= text.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
      char c = text[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != word[k]) return false;
    }
    return std::string_view(" \t\n\r\f>/").find(text[i + word.size()]) != std::string_view::npos;
  };
  const std::vector<std::string> names = {"pre", "textarea", "listing", "xmp", "script", "style"};
  enum class State { Text, Comment, Element } state = State::Text;
  std::string open;
  std::vector<bool> inside(text.size() + 1, false);
  for (std::size_t i = 0; i < text.size(); ++i) {
    inside[i] = state == State::Element && open != "script" && open != "style";
    if (state == State::Text) {
      if (text.substr(i, 4) == "<!--") {
        state = State::Comment;
        continue;
      }
      for (const std::string& name : names) {
        if (tagAt(i, "<" + name)) {
          state = State::Element;
          open = name;
          break;
        }
      }
    } else if (state == State::Comment) {
      if (text.substr(i, 3) == "-->") state = State::Text;
    } else if (tagAt(i, "</" + open)) {
      state = State::Text;
    }
  }
  std::vector<bool> begins;
  std::size_t i = 0;
  while (i < text.size()) {
    begins.push_back(inside[i]);
    while (i < text.size() && text[i] != '\r' && text[i] != '\n') ++i;
    if (i < text.size() && text[i] == '\r') ++i;
    if (i < text.size() && text[i] == '\n') ++i;
  }
  return begins;
}

// Compressed, except that a line beginning inside a preformatted element is
// kept as it is, even when empty.
inline std::string CompressedKeepingPreformatted(std::string_view text) {
  const std::vector<std::string> lines = Lines(text);
  const std::vector<bool> whole = BeginsPreformatted(text);
  std::vector<std::string> kept;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string& l = lines[n];
    std::size_t k = 0;
    while (!whole[n] && k < l.size() && static_cast<unsigned char>(l[k]) <= 32) ++k;
    if (whole[n] || k < l.size()) kept.push_back(l.substr(k));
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
