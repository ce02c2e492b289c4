// The line reader: a buffer read by SetBuffer gives the lines of the slow
// model; its joined text read again gives the same lines; edits through the
// list's operations match the same edits on a plain vector.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/linelist.h"
#include "model.h"

using fuzzmodel::Expect;

static void SameLines(const quillet::LineList& list, const std::vector<std::string>& want, const char* what) {
  Expect(static_cast<std::size_t>(list.Count()) == want.size(), what);
  for (std::size_t i = 0; i < want.size(); ++i) {
    Expect(list.Strings(static_cast<std::int32_t>(i)) == want[i], what);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  // The first bytes, when there are enough, drive a few edits after the load.
  const std::size_t nOps = size > 8 ? data[0] % 4 : 0;
  const std::string buffer = input.substr(nOps > 0 ? 1 + 2 * nOps : 0);

  auto model = fuzzmodel::Lines(buffer);
  quillet::LineList list;
  list.Add("left over from before");
  list.SetBuffer(buffer);
  SameLines(list, model, "SetBuffer differs from the model");

  for (std::size_t k = 0; k < nOps; ++k) {
    const std::uint8_t op = data[1 + 2 * k];
    const std::uint8_t arg = data[2 + 2 * k];
    const std::string line(arg % 5, static_cast<char>('a' + arg % 7));
    if (op % 3 == 0) {
      list.Add(line);
      model.push_back(line);
    } else if (!model.empty()) {
      const auto at = static_cast<std::size_t>(arg) % model.size();
      if (op % 3 == 1) {
        list.Delete(static_cast<std::int32_t>(at));
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
      } else {
        list.Put(static_cast<std::int32_t>(at), line);
        model[at] = line;
      }
    }
    SameLines(list, model, "an edit differs from the model");
  }

  const std::string text = list.Text();
  Expect(text == fuzzmodel::Joined(model), "Text is not every line followed by CR LF");
  Expect(static_cast<std::size_t>(list.TextLength()) == text.size(), "TextLength differs from Text");

  // Lines written without CR, LF or NUL load back as themselves.
  bool plain = true;
  for (const auto& l : model) plain = plain && l.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
  if (plain) {
    quillet::LineList again;
    again.SetBuffer(text);
    SameLines(again, model, "the joined text does not load back to the same lines");
    Expect(again.Text() == text, "saving the reloaded list changes its text");
  }
  return 0;
}
