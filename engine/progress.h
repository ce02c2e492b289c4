#pragma once
// What a page's work tells a progress bar: below the compressor, so that the
// reading and writing layers can tell it too.
#include <cstddef>
#include <cstdint>

namespace quillet {

// What the progress bar is told: the maximum once, then each line's position.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void SetMax(std::int64_t max) = 0;
  virtual void SetPosition(std::int64_t position) = 0;
  // A big file's bytes read so far (before its lines) and written so far
  // (after them), told every kProgressBytes: a bar can move meanwhile.
  // A file of kProgressBytes or less tells neither.
  virtual void Read(std::int64_t /*done*/, std::int64_t /*total*/) {}
  virtual void Written(std::int64_t /*done*/, std::int64_t /*total*/) {}
  static constexpr std::size_t kProgressBytes = std::size_t{2} << 20;
};

class NullProgress final : public ProgressSink {
 public:
  void SetMax(std::int64_t) override {}
  void SetPosition(std::int64_t) override {}
};

}  // namespace quillet
