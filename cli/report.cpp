/*
 * Turns a run's totals and file records into one line of JSON, the files in the order given. The
 * JSON library refuses text that is not UTF-8, so paths and reasons are tested first and respelled
 * byte by byte where they fail.
 */
#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/cli.h"
#include "engine/batch.h"

namespace quillet::cli {

namespace {

using Json = nlohmann::ordered_json;

// dump() throws type_error on invalid UTF-8, so a trial dump is the test; untested text would make
// the final dump in JsonReport throw.
bool IsUtf8(const Bytes& text) {
  try {
    (void)Json(text).dump();
    return true;
  } catch (const Json::type_error&) {
    return false;
  }
}

// Each byte as the character of that number (U+0000 to U+00FF), which the
// ASCII-only output then shows as \u00XX: nothing of the name is lost.
Bytes BytesAsCharacters(const Bytes& text) {
  Bytes out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      // Two-byte UTF-8: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9, which is U+00E9.
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}

std::string Hex(const Bytes& text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : text) {
    // Where char is signed, a byte from 0x80 up would be negative and index before kDigits.
    const auto byte = static_cast<unsigned char>(c);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
  }
  return out;
}

const char* Status(Outcome outcome) {
  switch (outcome) {
    case Outcome::Written: return "compressed";
    case Outcome::AlreadyCompact: return "compact";
    case Outcome::Empty: return "empty";
    case Outcome::ListedTwice: return "duplicate";
    default: return "skipped";
  }
}

// The percentage exactly as the text report gives it.
Json Percentage(ByteCount oldTotal, ByteCount newTotal) {
  const std::string text = ReportText(oldTotal, newTotal);
  const std::string digits = text.substr(text.rfind(": ") + 2);
  // strtoll leaves errno alone on success, so an old ERANGE would pass for an overflow. It stops
  // at the '%' after the digits.
  errno = 0;
  const long long value = std::strtoll(digits.c_str(), nullptr, 10);
  // An old total of 1 against a new one of 2^62 passes the long long range; a double then holds
  // the value approximately.
  if (errno == ERANGE) return std::strtod(digits.c_str(), nullptr);
  return value;
}

}  // namespace

// Must name the same outcomes as Status, so that "skipped" and a reason go together.
bool IsSkip(Outcome outcome) {
  return outcome != Outcome::Written && outcome != Outcome::AlreadyCompact &&
         outcome != Outcome::Empty && outcome != Outcome::ListedTwice;
}

std::string JsonReport(ByteCount oldTotal, ByteCount newTotal, const std::vector<FileRecord>& files) {
  Json report;
  report["old"] = oldTotal;
  report["new"] = newTotal;
  report["percentage"] = Percentage(oldTotal, newTotal);
  Json list = Json::array();
  for (const FileRecord& file : files) {
    Json entry;
    const bool utf8 = IsUtf8(file.path);
    entry["path"] = utf8 ? file.path : BytesAsCharacters(file.path);
    // Marks a respelled path, which could otherwise equal that of a file truly named so in UTF-8.
    if (!utf8) entry["path_bytes_hex"] = Hex(file.path);
    entry["old"] = file.oldSize;
    entry["new"] = file.newSize;
    entry["status"] = Status(file.outcome);
    if (IsSkip(file.outcome)) {
      entry["reason"] = IsUtf8(file.reason) ? file.reason : BytesAsCharacters(file.reason);
    }
    if (file.outcome == Outcome::ListedTwice) {
      entry["same_as"] = IsUtf8(file.sameAs) ? file.sameAs : BytesAsCharacters(file.sameAs);
    }
    list.push_back(std::move(entry));
  }
  report["files"] = std::move(list);
  return report.dump(-1, ' ', /*ensure_ascii=*/true) + "\n";
}

}  // namespace quillet::cli
