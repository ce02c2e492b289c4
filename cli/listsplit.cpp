/*
 * Cuts a list arriving in chunks into entries: Feed carries an unfinished one in current_ until a
 * later chunk or Finish ends it.
 */
#include "cli/listsplit.h"

namespace quillet::cli {

bool ListSplitter::End(const Sink& sink) {
  const bool more = sink(current_);
  current_.clear();
  if (!more) ended_ = true;
  return more;
}

bool ListSplitter::Feed(BytesView bytes, const Sink& sink) {
  // The length is given because the NUL would otherwise end the set early.
  static constexpr BytesView kLineEnds("\r\n\0", 3);
  std::size_t at = 0;
  while (!ended_ && at < bytes.size()) {
    // The CR may have closed the previous chunk: "a\r" then "\nb" gives a, then starts b, with no
    // empty entry between.
    if (afterCr_ && !nulSeparated_) {
      afterCr_ = false;
      if (bytes[at] == '\n') {
        ++at;
        continue;
      }
    }
    const std::size_t end = nulSeparated_ ? bytes.find('\0', at) : bytes.find_first_of(kLineEnds, at);
    if (end == BytesView::npos) {
      current_.append(bytes.substr(at));
      break;
    }
    current_.append(bytes.substr(at, end - at));
    at = end + 1;
    if (bytes[end] == '\0' && !nulSeparated_) {
      // What comes before the NUL is read; the rest of the list is not.
      cut_ = true;
      ended_ = true;
      if (!current_.empty()) sink(current_);
      current_.clear();
      break;
    }
    afterCr_ = bytes[end] == '\r';
    End(sink);
  }
  return !ended_;
}

bool ListSplitter::Finish(const Sink& sink) {
  // After a final line end nothing is pending, so no extra empty entry reaches sink.
  if (ended_ || current_.empty()) return !ended_;
  return End(sink);
}

}  // namespace quillet::cli
