#pragma once
// The choices a run makes for every page, known to the compressor's loops
// below the page work.

namespace quillet {

class OriginalKeeper;

// What a run may ask beyond the plain rule.
struct CompressOptions {
  // Lines that begin inside <pre>, <textarea>, <listing> or <xmp> keep their
  // leading white space and are kept when empty: browsers show it there.
  bool keepPreformatted = false;
  // A rewritten file keeps its last-write time.
  bool keepWritten = false;
  // Every line ends in LF alone instead of CR LF.
  bool lfEnds = false;
  // When set, a page is rewritten only once its old content is kept here
  // (borrowed; shared by the run's workers).
  OriginalKeeper* keep = nullptr;
};

}  // namespace quillet
