// "-": standard input to standard output, by the same rule as a file.
#include <cstdio>
#include <string>

#include "cli/cli.h"
#include "engine/errors.h"
#include "engine/os.h"
#include "engine/pagetext.h"

namespace quillet::cli {

namespace {

void Say(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

os::Error WriteOut(BytesView data) {
  os::Handle out(os::StandardOutput());
  const os::Error error = os::WriteAll(out, data.data(), data.size());
  out.release();  // borrowed
  return error;
}

}  // namespace

int RunFilter(const Options& options) {
  CompressOptions compress;
  compress.keepPreformatted = options.keepPre;
  compress.lfEnds = options.lfEnds;
  const PageText page = CompressStream(os::StandardInput(), compress);
  if (!page.read) {
    Say("quillet-cli: cannot read standard input (" + page.detail + ")\n");
    return 1;
  }
  // Whatever the outcome, what was read goes out: compressed, or as it came.
  if (const os::Error error = WriteOut(page.text())) {
    Say("quillet-cli: cannot write to standard output (" + SystemReason(error.code) + ")\n");
    return 1;
  }
  const bool skip = IsSkip(page.outcome);
  std::string reason = OutcomeText(page.outcome);
  if (!page.detail.empty()) reason += " (" + page.detail + ")";
  if (options.verbose) {
    Say(std::to_string(page.oldSize) + "\t" + std::to_string(page.text().size()) + "\t" +
        (skip ? "skipped: " : "") + reason + "\t-\n");
  } else if (skip) {
    Say("quillet-cli: -: " + reason + "\n");
  }
  return skip ? 1 : 0;
}

}  // namespace quillet::cli
