// Compressing in memory: the result agrees with the slow model, has no line
// that starts with a byte <= 32, no empty line, CR LF after every line and
// nothing else, and compressing it again changes nothing. Keeping the white
// space of preformatted elements, it agrees with that model and is as stable.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/compressor.h"
#include "model.h"

using fuzzmodel::Expect;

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
  return 0;
}
