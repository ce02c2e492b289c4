/*
 * Keeps a text in memory as separate lines without their endings, and moves it to and from files.
 * SetBuffer and LoadFromFile split into a fresh vector that replaces the old one only after
 * success, so a failure leaves the list as it was. Saving goes the other way, through one joined
 * text.
 */
#include "engine/linelist.h"

#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "engine/errors.h"
#include "engine/fileio.h"
#include "engine/lines.h"
#include "engine/os.h"
#include "engine/progress.h"
#include "engine/safewrite.h"

namespace quillet {

struct LineList::Impl {
  std::vector<Bytes> lines;
};

namespace {

// Splits text by the reading rules into lines, empty before; false when
// the lines would not fit the 32-bit count.
bool Split(BytesView text, std::vector<Bytes>& lines) {
  // The scan runs before any line is copied, so the limit is checked cheaply and the vector is
  // reserved once.
  const detail::TextScan scan = detail::ScanText(text);
  text = text.substr(0, scan.size);
  const std::int64_t count = scan.lines;
  if (count > detail::kMaxLines) return false;
  lines.reserve(static_cast<std::size_t>(count));
  detail::ForEachLine(text, [&lines](BytesView line) { lines.emplace_back(line); });
  return true;
}

std::size_t CheckedIndex(std::int32_t index, std::size_t size) {
  // With 3 lines, 0 to 2 pass; an empty list refuses every index.
  if (index < 0 || static_cast<std::size_t>(index) >= size) {
    throw QuilletError("List index out of bounds (" + std::to_string(index) + ")");
  }
  return static_cast<std::size_t>(index);
}

}  // namespace

LineList::LineList() : impl_(std::make_unique<Impl>()) {}
// Defaulted here because deleting impl_ needs the complete Impl. A list moved from has none, so it
// may only be assigned to or destroyed.
LineList::~LineList() = default;
LineList::LineList(LineList&&) noexcept = default;
LineList& LineList::operator=(LineList&&) noexcept = default;

std::int32_t LineList::Count() const {
  return static_cast<std::int32_t>(impl_->lines.size());
}

BytesView LineList::Strings(std::int32_t index) const {
  // The view points into the stored line and ends with the next change to it.
  return impl_->lines[CheckedIndex(index, impl_->lines.size())];
}

void LineList::Put(std::int32_t index, BytesView line) {
  impl_->lines[CheckedIndex(index, impl_->lines.size())].assign(line);
}

void LineList::Add(BytesView line) {
  // Tested before growing, hence >= where Split, holding a final count, uses >.
  if (static_cast<std::int64_t>(impl_->lines.size()) >= detail::kMaxLines) {
    throw QuilletError("Too many lines");
  }
  impl_->lines.emplace_back(line);
}

void LineList::Delete(std::int32_t index) {
  const std::size_t i = CheckedIndex(index, impl_->lines.size());
  impl_->lines.erase(impl_->lines.begin() + static_cast<std::ptrdiff_t>(i));
}

void LineList::Clear() { impl_->lines.clear(); }

ByteCount LineList::TextLength() const {
  ByteCount length = 0;
  // The 2 is the CR LF that Text adds after every line, the last included: "ab" and "" give 4 + 2
  // = 6.
  for (const Bytes& line : impl_->lines) length += static_cast<ByteCount>(line.size()) + 2;
  return length;
}

Bytes LineList::Text() const {
  Bytes text;
  text.reserve(static_cast<std::size_t>(TextLength()));
  for (const Bytes& line : impl_->lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

void LineList::SetBuffer(Bytes buffer) {
  std::vector<Bytes> lines;
  if (!Split(buffer, lines)) throw QuilletError("Too many lines");
  impl_->lines = std::move(lines);
}

void LineList::LoadFromFile(const Bytes& path) {
  detail::ReadResult file = detail::ReadWholeFile(path);
  if (file.status != detail::Status::Ok) detail::ThrowReadError(path, file);
  std::vector<Bytes> lines;
  bool fits = false;
  try {
    fits = Split(BytesView(file.data, file.size), lines);
  } catch (const std::bad_alloc&) {
    // Running out of memory while splitting is reported as a failure to open this path.
    throw FileOpenError(path, SystemReason(os::ErrorOf(os::Cause::NoMemory).code));
  }
  if (!fits) throw FileOpenError(path, "Too many lines");
  impl_->lines = std::move(lines);
}

void LineList::SaveToFile(const Bytes& path) const {
  // Joined in full before the file is touched.
  const Bytes text = Text();
  ReplaceFileContents(path, text);
}

}  // namespace quillet
