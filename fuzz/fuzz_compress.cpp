// Compressing in memory: the result agrees with the slow model, has no line
// that starts with a byte <= 32, no empty line, CR LF after every line and
// nothing else, and compressing it again changes nothing. Keeping the white
// space of preformatted elements, it agrees with that model and is as stable.
// Every compressor loop this processor runs gives the SSE2 loop's results,
// and the text worked in small pieces gives the whole text's bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/compact.h"
#include "engine/compressor.h"
#include "engine/piecewise.h"
#include "model.h"

using fuzzmodel::Expect;
using quillet::detail::CompactPath;

namespace {

class Positions final : public quillet::ProgressSink {
 public:
  void SetMax(std::int64_t) override {}
  void SetPosition(std::int64_t position) override { seen.push_back(position); }
  std::vector<std::int64_t> seen;
};

struct Loop {
  std::string text;
  std::size_t length = 0;
  std::int64_t lines = 0;
  std::size_t size = 0;
  bool hasNul = false;
  std::vector<std::int64_t> positions;
  bool operator==(const Loop&) const = default;
};

// One loop's whole result, built in a buffer that ends where the text does
// (a read past it shows under the address sanitizer), with the given room
// in front (too little: the rest moves out).
Loop Run(CompactPath path, const std::string& input, std::size_t headroom, bool keep) {
  const CompactPath before = quillet::detail::UseCompactPath(path);
  const std::unique_ptr<char[]> buffer(new char[headroom + input.size()]);
  std::memset(buffer.get(), 'X', headroom);
  std::memcpy(buffer.get() + headroom, input.data(), input.size());
  Positions progress;
  const quillet::detail::Compacted done = quillet::detail::CompactLines(
      buffer.get() + headroom, input.size(), headroom, 2 * input.size() + 3, &progress, keep);
  quillet::detail::UseCompactPath(before);
  Expect(done.data != nullptr, "a loop built nothing");
  return Loop{std::string(done.data, done.length), done.length, done.lines, done.size,
              done.hasNul, progress.seen};
}

class Source final : public quillet::detail::TextSource {
 public:
  explicit Source(const std::string& text) : text_(text) {}
  quillet::os::Error Read(char* into, std::size_t want, std::size_t& got) override {
    got = std::min(want, text_.size() - done_);
    std::memcpy(into, text_.data() + done_, got);
    done_ += got;
    return {};
  }

 private:
  const std::string& text_;
  std::size_t done_ = 0;
};

class Sink final : public quillet::detail::TextSink {
 public:
  quillet::os::Error Write(const char* data, std::size_t size) override {
    text.append(data, size);
    return {};
  }
  std::string text;
};

// The text in pieces of a size the input picks, whole blocks of 64 bytes.
std::string InPieces(const std::string& input, const quillet::CompressOptions& options) {
  const std::size_t piece = 64 * (1 + (input.empty() ? 0 : static_cast<unsigned char>(input[0]) % 8));
  const std::size_t before = quillet::detail::UsePieceSize(piece);
  Source source(input);
  Sink sink;
  quillet::detail::CompactStream(source, &sink, 2 * input.size() + 3, nullptr, options);
  quillet::detail::UsePieceSize(before);
  return sink.text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string out = quillet::CompressText(input);

  Expect(out == fuzzmodel::Compressed(input), "CompressText differs from the model");
  Expect(out.find('\0') == std::string::npos, "NUL in the output");
  std::size_t start = 0;
  while (start < out.size()) {
    const auto cr = out.find('\r', start);
    Expect(cr != std::string::npos && cr + 1 < out.size() && out[cr + 1] == '\n', "a line without CR LF");
    Expect(cr > start, "an empty line");
    Expect(static_cast<unsigned char>(out[start]) > 32, "a line starting with white space");
    Expect(out.find('\n', start) == cr + 1, "a lone LF inside a line");
    start = cr + 2;
  }
  Expect(quillet::CompressText(out) == out, "compressing twice changes the text");

  const quillet::CompressOptions keep{true};
  const std::string kept = quillet::CompressText(input, keep);
  Expect(kept == fuzzmodel::CompressedKeepingPreformatted(input),
         "CompressText keeping preformatted text differs from the model");
  Expect(quillet::CompressText(kept, keep) == kept, "keeping preformatted text twice changes it");
  Expect(InPieces(input, {}) == out, "the text in pieces differs from the whole text");
  Expect(InPieces(input, keep) == kept, "the text in pieces, preformatted kept, differs from the whole");

  if (quillet::detail::CompactPathAvailable(CompactPath::Sse2)) {
    for (const bool keeping : {false, true}) {
      for (const std::size_t headroom : {std::size_t{0}, 2 * size + 256}) {
        const Loop sse2 = Run(CompactPath::Sse2, input, headroom, keeping);
        for (const CompactPath other : {CompactPath::Plain, CompactPath::Avx512}) {
          if (!quillet::detail::CompactPathAvailable(other)) continue;
          Expect(Run(other, input, headroom, keeping) == sse2,
                 "a loop differs from the SSE2 loop");
        }
      }
    }
  }
  return 0;
}
