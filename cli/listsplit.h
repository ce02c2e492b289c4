#pragma once
// The entries of a filename list, taken as its bytes come, so that a list
// never has to be held whole.
#include <functional>

#include "engine/bytes.h"

namespace quillet::cli {

// By default the line rules of a line list (CR LF, CR and LF end an entry,
// LF CR ends two, a NUL ends the list); with nulSeparated only a NUL ends an
// entry, and every other byte, CR and LF among them, belongs to a name.
class ListSplitter {
 public:
  // Gets each entry as it ends; false stops the splitting.
  using Sink = std::function<bool(BytesView entry)>;

  explicit ListSplitter(bool nulSeparated) : nulSeparated_(nulSeparated) {}

  // The next bytes of the list. False once the list has ended (a NUL under
  // the line rules) or sink said stop: nothing more is taken.
  bool Feed(BytesView bytes, const Sink& sink);
  // After the last bytes: the entry under way, unless it is empty.
  bool Finish(const Sink& sink);

  bool cut() const { return cut_; }  // a NUL ended a list of lines
  std::size_t pending() const { return current_.size(); }  // the entry under way

 private:
  bool End(const Sink& sink);

  const bool nulSeparated_;
  Bytes current_;
  bool afterCr_ = false;  // an LF right here belongs to the CR before
  bool ended_ = false;
  bool cut_ = false;
};

}  // namespace quillet::cli
