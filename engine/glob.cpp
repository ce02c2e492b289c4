#include "engine/glob.h"

#include <cstring>
#include <optional>

#ifndef _WIN32
#include <fnmatch.h>
#endif

namespace quillet::walk {

namespace {

using Byte = unsigned char;

Byte Fold(Byte c) { return c >= 'A' && c <= 'Z' ? static_cast<Byte>(c - 'A' + 'a') : c; }

// The C locale's classes; the class is asked of the byte as it stands.
std::optional<bool> InClass(BytesView name, Byte c) {
  const bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
  const bool digit = c >= '0' && c <= '9', alpha = upper || lower;
  const bool print = c >= 0x20 && c < 0x7F;
  if (name == "alpha") return alpha;
  if (name == "digit") return digit;
  if (name == "alnum") return alpha || digit;
  if (name == "upper") return upper;
  if (name == "lower") return lower;
  if (name == "xdigit") return digit || (Fold(c) >= 'a' && Fold(c) <= 'f');
  if (name == "space") return c == ' ' || (c >= '\t' && c <= '\r');
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return c < 0x20 || c == 0x7F;
  if (name == "print") return print;
  if (name == "graph") return print && c != ' ';
  if (name == "punct") return print && c != ' ' && !alpha && !digit;
  return std::nullopt;
}

enum class Step { Match, NoMatch };

// One bracket expression starting at pattern[at] == '['. Sets next past
// its ']'; an unclosed one is no bracket, and next is left alone.
Step Bracket(BytesView pattern, std::size_t at, Byte c, std::size_t& next) {
  std::size_t i = at + 1;
  const bool negate = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
  if (negate) ++i;
  bool found = false, first = true;
  while (i < pattern.size()) {
    Byte low = static_cast<Byte>(pattern[i]);
    if (low == ']' && !first) {
      next = i + 1;
      return found != negate ? Step::Match : Step::NoMatch;
    }
    first = false;
    const char kind = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
    const char closing[] = {kind, ']', '\0'};
    // "[:" without its closing pair is an ordinary '['; "[." and "[=" are malformed.
    const std::size_t end = low == '[' && (kind == ':' || kind == '.' || kind == '=')
                                ? pattern.find(closing, i + 2)
                                : BytesView::npos;
    if (end == BytesView::npos && low == '[' && (kind == '.' || kind == '=')) return Step::NoMatch;
    if (end != BytesView::npos) {
      const BytesView inner = pattern.substr(i + 2, end - i - 2);
      i = end + 2;
      if (found) continue;  // once matched, the rest is only skipped, as fnmatch does
      if (kind == ':') {
        const std::optional<bool> in = InClass(inner, c);
        if (!in) return Step::NoMatch;  // no such class: nothing matches it
        found = *in;
        continue;
      }
      if (inner.size() != 1) return Step::NoMatch;  // only one-letter collating elements
      // [.a.] and [=a=] are the letter itself, in its own case; never the end of a range.
      found = static_cast<Byte>(inner[0]) == c;
      continue;
    }
    if (low == '\\' && ++i == pattern.size()) break;
    low = static_cast<Byte>(pattern[i++]);
    Byte high = low;
    if (i + 1 == pattern.size() && pattern[i] == '-') return Step::NoMatch;  // a range without its end
    if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
      std::size_t h = i + 1;
      if (pattern[h] == '\\' && ++h == pattern.size()) break;
      high = static_cast<Byte>(pattern[h]);
      i = h + 1;
    }
    const Byte f = Fold(c);
    if (Fold(low) <= f && f <= Fold(high)) found = true;
  }
  next = at;  // unclosed: the '[' stands for itself
  return Fold(c) == '[' ? Step::Match : Step::NoMatch;
}

// The element at pattern[p] against c; next is where the following one starts.
Step Element(BytesView pattern, std::size_t p, Byte c, std::size_t& next) {
  const Byte head = static_cast<Byte>(pattern[p]);
  next = p + 1;
  if (head == '?') return Step::Match;
  if (head == '[') {
    std::size_t after = p;
    const Step step = Bracket(pattern, p, c, after);
    next = after == p ? p + 1 : after;
    return step;
  }
  Byte want = head;
  if (head == '\\') {
    if (p + 1 == pattern.size()) return Step::NoMatch;  // a trailing backslash
    want = static_cast<Byte>(pattern[p + 1]);
    next = p + 2;
  }
  return Fold(want) == Fold(c) ? Step::Match : Step::NoMatch;
}

}  // namespace

bool PortableGlobMatches(BytesView pattern, BytesView text) {
  std::size_t p = 0, t = 0;
  std::size_t starP = BytesView::npos, starT = 0;  // where to try again after a '*'
  while (true) {
    if (p < pattern.size() && pattern[p] == '*') {
      while (p < pattern.size() && pattern[p] == '*') ++p;
      starP = p;
      starT = t;
      continue;
    }
    if (t == text.size()) {
      if (p == pattern.size()) return true;
    } else if (p < pattern.size()) {
      std::size_t next = p;
      const Step step = Element(pattern, p, static_cast<Byte>(text[t]), next);
      if (step == Step::Match) {
        p = next;
        ++t;
        continue;
      }
    }
    if (starP == BytesView::npos || starT == text.size()) return false;
    p = starP;
    t = ++starT;
  }
}

bool GlobMatches(BytesView pattern, BytesView text) {
#ifdef _WIN32
  return PortableGlobMatches(pattern, text);
#else
  const Bytes patternText(pattern), textText(text);
  return fnmatch(patternText.c_str(), textText.c_str(), FNM_CASEFOLD) == 0;
#endif
}

}  // namespace quillet::walk
