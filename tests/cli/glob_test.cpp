// The matcher for systems without fnmatch, held against fnmatch itself.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <random>

#include "engine/glob.h"

namespace quillet::walk {
namespace {

// The reference side of the comparison. FNM_CASEFOLD is the only flag, so * and ? also match a
// slash or a leading dot, and a backslash escapes. A result other than 0, errors included, counts
// as no match.
bool Fnmatch(const Bytes& pattern, const Bytes& text) {
  return fnmatch(pattern.c_str(), text.c_str(), FNM_CASEFOLD) == 0;
}

TEST(PortableGlob, AgreesWithFnmatch) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  // Letters fold, but bytes above 127 do not: \xC9 fails against \xE9. [Z-a] misses the
  // underscore, though its byte lies between the two, because folding both ends gives z to a,
  // which runs backwards.
  const Case cases[] = {
      {"*.*htm*", "INDEX.HTML", true},        {"*.*htm*", "html", false},
      {"vendor/*", "vendor/a/b.php", true},   {"*.php", ".php", true},
      {"a?c", "a/c", true},                   {"[a-c]x", "Bx", true},
      {"[!a-c]x", "bx", false},               {"[]a]", "]", true},
      {"[!]]", "]", false},                   {"[\\]]", "]", true},
      {"[a-]", "-", true},                    {"\\*", "*", true},
      {"\\*", "a", false},                    {"a\\", "a\\", false},
      {"[a", "[a", true},                     {"[\\x", "[x", true},
      {"[[:upper:]]", "A", true},             {"[[:upper:]]", "a", false},
      {"[[:UPPER:]]", "A", false},            {"[b[:bad:]]", "B", true},
      {"[[.a.]]", "a", true},                 {"[[=a=]]", "A", false},
      {"[Z-a]", "_", false},                  {"caf\xC9*", "caf\xC9.html", true},
      {"caf\xC9*", "caf\xE9.html", false},    {"*a*b*c*", "xaxbxcx", true},
      {"*a*b*c*", "xaxcxbx", false},          {"**", "", true},
  };
  for (const Case& c : cases) {
    // fnmatch is asked first and ends the test on a mismatch, so a wrong row is not blamed on the
    // matcher.
    ASSERT_EQ(Fnmatch(c.pattern, c.text), c.matches) << c.pattern << " | " << c.text;
    EXPECT_EQ(PortableGlobMatches(c.pattern, c.text), c.matches) << c.pattern << " | " << c.text;
  }

  // Random patterns over the characters that mean something; classes only whole
  // and never the end of a range, where fnmatch's own parsing has quirks.
  std::mt19937 random(20261215);
  const char patternBytes[] = "ab*?[]!^-\\AB/Z_\xC9";
  const char textBytes[] = "abAB[]-\\/Z_.!^z\xC9";
  const char* const classes[] = {"[:alpha:]", "[:upper:]", "[:punct:]", "[:bad:]", "[.a.]", "[=b=]"};
  for (int round = 0; round < 200000; ++round) {
    Bytes pattern, text;
    for (auto k = random() % 8; k > 0; --k) {
      // Right after a dash a class could become the end of a range, so a plain byte is added
      // instead.
      if (random() % 12 == 0 && (pattern.empty() || pattern.back() != '-')) {
        pattern += classes[random() % std::size(classes)];
      } else {
        // The minus 1 leaves out the literal's closing NUL, which would end the pattern early for
        // fnmatch.
        pattern += patternBytes[random() % (sizeof patternBytes - 1)];
      }
    }
    for (auto k = random() % 6; k > 0; --k) text += textBytes[random() % (sizeof textBytes - 1)];
    ASSERT_EQ(PortableGlobMatches(pattern, text), Fnmatch(pattern, text)) << pattern << " | " << text;
  }
}

}  // namespace
}  // namespace quillet::walk
