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
  return os::WriteAll(os::HandleView(os::StandardOutput()), data.data(), data.size());
}

// How it went, on standard error; the exit status.
int Report(const Options& options, Outcome outcome, const std::string& detail, ByteCount oldSize,
           ByteCount newSize) {
  const bool skip = IsSkip(outcome);
  std::string reason = OutcomeText(outcome);
  if (!detail.empty()) reason += " (" + detail + ")";
  if (options.verbose) {
    Say(std::to_string(oldSize) + "\t" + std::to_string(newSize) + "\t" + (skip ? "skipped: " : "") + reason +
        "\t-\n");
  } else if (skip) {
    Say("quillet-cli: -: " + reason + "\n");
  }
  return skip ? 1 : 0;
}

}  // namespace

int RunFilter(const Options& options) {
  CompressOptions compress;
  compress.keepPreformatted = options.keepPre;
  compress.lfEnds = options.lfEnds;
  // A big file behind the redirection is worked in pieces, never held whole.
  StreamedText streamed;
  if (CompressFileToStream(os::StandardInput(), os::StandardOutput(), compress, streamed)) {
    if (streamed.readFailed) {
      Say("quillet-cli: cannot read standard input (" + streamed.detail + ")\n");
      return 1;
    }
    if (streamed.writeFailed) {
      Say("quillet-cli: cannot write to standard output (" + streamed.detail + ")\n");
      return 1;
    }
    return Report(options, streamed.outcome, streamed.detail, streamed.oldSize, streamed.newSize);
  }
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
  return Report(options, page.outcome, page.detail, page.oldSize, static_cast<ByteCount>(page.text().size()));
}

}  // namespace quillet::cli
