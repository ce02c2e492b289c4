// --runs and --undo: what the store of runs holds, and putting a run back.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "engine/runstore.h"

namespace quillet::cli {

namespace {

bool Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

}  // namespace

int ListKeptRuns() {
  std::string problem;
  const std::vector<RunSummary> runs = ListRuns(problem);
  if (!problem.empty()) {
    std::fprintf(stderr, "quillet-cli: %s\n", problem.c_str());
    return 2;
  }
  // Oldest first, the one --undo takes last.
  std::string text;
  for (const RunSummary& run : runs) {
    text += run.name + "  " + std::to_string(run.pages) + (run.pages == 1 ? " page, " : " pages, ") +
            std::to_string(run.bytes) + " bytes kept";
    if (!run.whole) text += ", cut short";
    if (run.undone) text += ", undone";
    text += '\n';
  }
  return Print(text) ? 0 : 1;
}

int UndoKeptRun(const Options& options) {
  const UndoResult result = UndoRun(options.undoRun);
  if (!result.problem.empty()) {
    std::fprintf(stderr, "quillet-cli: %s\n", result.problem.c_str());
    return 2;
  }
  if (!options.quiet && !Print(UndoReportText(result) + "\n")) return 1;
  return result.left > 0 ? 1 : 0;
}

}  // namespace quillet::cli
