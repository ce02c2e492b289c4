// quillet-cli: compresses web page source files in place, with the same run
// and the same report as the desktop program's "Compress All".
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli.h"
#include "cli/host.h"
#include "cli/listsplit.h"
#include "cli/outputtree.h"
#include "engine/batch.h"
#include "engine/compressor.h"
#include "engine/errors.h"
#include "engine/fileio.h"
#include "engine/pagetext.h"
#include "engine/runstore.h"

#ifndef QUILLET_VERSION
#define QUILLET_VERSION "unknown"
#endif

namespace quillet::cli {
namespace {

// The help speaks the system's language: its quotes around a pattern, its
// keys and signals that stop a run, the account that may do anything.
#ifdef _WIN32
#define QUILLET_Q "\""
#define QUILLET_SUPERUSER "an administrator"
#define QUILLET_STOPS                                                                      \
  "3 when --check could not check some entry; 2 for a usage error or a list\n"            \
  "that cannot be read; 130 when Ctrl+C or Ctrl+Break, 129 when closing the\n"     \
  "window stopped the run after the file being worked.\n"
#define QUILLET_HELP_USAGE "  or:  quillet-cli /?\n"
#define QUILLET_PATHS                                                             \
  "A PATH's last name may hold * and ?, expanded here as Windows programs do\n" \
  "(a pattern that matches nothing is reported missing); a PATH ending in \\ or\n" \
  "/ names a folder. Paths are printed with \\ between names.\n"              \
  "\n"
#else
#define QUILLET_Q "'"
#define QUILLET_SUPERUSER "root"
#define QUILLET_STOPS                                                             \
  "3 when --check could not check some entry; 2 for a usage error or a list\n"   \
  "that cannot be read; 129, 130 or 143 when SIGHUP, SIGINT or SIGTERM stopped\n" \
  "the run after the files being worked (with -j N, up to N of them).\n"
#define QUILLET_HELP_USAGE ""
#define QUILLET_PATHS ""
#endif

constexpr const char* kUsage =
    "Usage: quillet-cli [OPTION]... [-l|--list FILE]... [--] [PATH]...\n"
    "  or:  quillet-cli [-v|--verbose] -\n"
    "  or:  quillet-cli --undo [RUN] | --runs\n"
    "  or:  quillet-cli -h|--help | --version\n" QUILLET_HELP_USAGE;

constexpr const char* kHelp =
    "Shrinks web page source files in place: every line loses its leading white\n"
    "space, empty lines are dropped, and a file is rewritten with CR LF (or LF)\n"
    "after every line only when that makes it shorter. The report gives the total\n"
    "sizes before and after and the percentage saved. With -o the results go\n"
    "elsewhere instead, and \"-\" works as a filter.\n"
    "\n"
    "  -n, --dry-run        write nothing; report the totals that the run would\n"
    "                       give\n"
    "                         quillet-cli -n -r site\n"
    "  -v, --verbose        one line per file on standard error: old size, new\n"
    "                       size, what happened, path\n"
    "                         quillet-cli -v index.html\n"
    "  -q, --quiet          no report on standard output; errors still go to\n"
    "                       standard error\n"
    "                         quillet-cli -q -r site\n"
    "  -r, --recursive      a folder stands for the web pages below it (names\n"
    "                       matching *.*htm*, *.*asp*, *.*php*, *.cfm), in byte\n"
    "                       order of their paths; links are not followed, and\n"
    "                       names beginning with '.' are left out\n"
    "                         quillet-cli -r site\n"
    "      --hidden         under -r, also take files and folders whose names\n"
    "                       begin with '.'\n"
    "                         quillet-cli -r --hidden site\n"
    "  -p, --keep-pre       keep the lines inside <pre>, <textarea>, <listing> and\n"
    "                       <xmp> as they are: leading white space and empty\n"
    "                       lines stay\n"
    "                         quillet-cli -p -r docs\n"
    "      --eol=crlf|lf    what ends every line written: CR LF (the default, as\n"
    "                       the desktop program writes) or LF alone\n"
    "                         quillet-cli --eol=lf -r site\n"
    "  -k, --keep-date      a rewritten page keeps its modification time\n"
    "                         quillet-cli -k -r site\n"
    "      --keep-originals  keep what the run replaces, so that --undo can\n"
    "                       put it back (see \"Undo\" below); a page whose\n"
    "                       original cannot be kept is skipped, never rewritten\n"
    "                         quillet-cli --keep-originals -r site\n"
    "      --keep-runs N    with --keep-originals: keep the last N runs (default\n"
    "                       10)\n"
    "                         quillet-cli --keep-originals --keep-runs 3 -r site\n"
    "      --keep-size SIZE  with --keep-originals: keep no more than SIZE of\n"
    "                       old content (bytes, or K, M, G, T; default 1G); the\n"
    "                       oldest runs go first, the newest always stays\n"
    "                         quillet-cli --keep-originals --keep-size 200M -r site\n"
    "      --undo [RUN]     put back every page the last run with\n"
    "                       --keep-originals rewrote (or RUN, as --runs names\n"
    "                       it), when the page is still what the run wrote; exit\n"
    "                       1 when some page was left as it is\n"
    "                         quillet-cli --undo\n"
    "                         quillet-cli --undo 20261216-022532-622637433\n"
    "      --runs           list the runs kept, oldest first\n"
    "                         quillet-cli --runs\n"
    "  -l, --list FILE      take the entries of a filename list: one path a line\n"
    "                       (a .list saved by Quillet), or with -0 one path per\n"
    "                       NUL; \"-\" is standard input\n"
    "                         find site -name '*.html' -print0 | quillet-cli -0 -l -\n"
    "  -0, --null           the entries of every list end at a NUL byte, not at a\n"
    "                       line end, as find -print0 and git ls-files -z write\n"
    "                       them: a name holding a line break stays one name\n"
    "                         quillet-cli -0 -l <(git ls-files -z '*.html')\n"
    "  -o, --output DIR|FILE  leave the sources alone and write each result\n"
    "                       elsewhere: into DIR (DIR/NAME for a file,\n"
    "                       DIR/PATH-BELOW-FOLDER under -r) when the name ends in\n"
    "                       '/' or is a folder, or with several entries or -r;\n"
    "                       else the one result goes to FILE. A page that does\n"
    "                       not shrink is copied as it is\n"
    "                         quillet-cli -r -o dist site\n"
    "                         quillet-cli -o page.min.html page.html\n"
    "  -j, --jobs N         work N pages at once (1 to 64; default 4 in place, 1\n"
    "                       with -o, -n or --check, fewer under a low descriptor\n"
    "                       limit; always 1 on Windows); the lines, the report\n"
    "                       and the exit status are those of -j 1, and the names\n"
    "                       of one file are worked in turn\n"
    "                         quillet-cli -j 8 -r site\n"
    "      --check          write nothing; name on standard error each file a run\n"
    "                       would rewrite, and each entry it could not check with\n"
    "                       the reason; exit 0 when all are compact or empty, 1\n"
    "                       when some file would be rewritten, 3 when some entry\n"
    "                       could not be checked (missing, unreadable, not a page)\n"
    "                         quillet-cli --check -r site\n"
    "      --include GLOB   under -r, take the files matching GLOB instead of the\n"
    "                       built-in names (repeatable); GLOB is matched, letters\n"
    "                       in any case, against the path below the folder and\n"
    "                       against the file name; '*' also matches '/'\n"
    "                         quillet-cli -r --include " QUILLET_Q "*.tpl" QUILLET_Q " site\n"
    "      --exclude GLOB   under -r, leave out the files matching GLOB\n"
    "                       (repeatable); a GLOB without '/' that matches a\n"
    "                       folder's name leaves out that folder at any depth.\n"
    "                       A pattern that matches nothing is said on standard\n"
    "                       error\n"
    "                         quillet-cli -r --exclude vendor --exclude " QUILLET_Q "*.min.*" QUILLET_Q " .\n"
    "      --report FORMAT  text (the default: three lines) or json: one object\n"
    "                       {\"old\", \"new\", \"percentage\", \"files\": [{\"path\", \"old\",\n"
    "                       \"new\", \"status\", \"reason\", \"same_as\"}]}\n"
    "                         quillet-cli --report=json -r site\n"
    "  -h, --help           show this help and exit\n"
    "      --version        show the version and exit\n"
    "  -                    as the only PATH: read standard input, write the\n"
    "                       compressed bytes to standard output when shorter, else\n"
    "                       the input unchanged (also when it holds a NUL byte)\n"
    "                         quillet-cli - < page.html > page.min.html\n"
    "\n"
    "A link named as a PATH or in a list is followed only when it belongs to you,\n"
    "to " QUILLET_SUPERUSER ", or to the owner of what it leads to. A list of names written one a\n"
    "line (find without -print0) is unsafe over a tree that others can write: a\n"
    "name holding a line break reads as two entries, the second any path its\n"
    "maker chose. The lists of a run hold at most 1048576 entries and 128 MiB of\n"
    "names; more stops the run before any file is changed.\n"
    "\n"
    QUILLET_PATHS
    "Undo: the runs are kept in $XDG_STATE_HOME/quillet/runs (else\n"
    "~/.local/state/quillet/runs; %LOCALAPPDATA%\\Quillet\\runs on Windows),\n"
    "which must be yours alone and no link. On the pages' filesystem the old\n"
    "file itself is kept, without a copy; elsewhere its content is copied first.\n"
    "\n"
    "Entries are worked in command-line order. Exit status: 0 when every file was\n"
    "compressed, already compact or empty; 1 when some file was skipped (missing,\n"
    "not a regular file, a link not followed, read-only, unreadable, holding a NUL\n"
    "byte, in use or changed meanwhile, write failed), and with --check when some\n"
    "file would be rewritten;\n" QUILLET_STOPS;

extern "C" void OnStopSignal(int signal) {
  const int first = gSignal.load();
  if (first != 0) os::ExitNow(128 + first);
  gSignal.store(signal);
}

void CatchSignals() {
  os::OnStopRequest(OnStopSignal);
  // Past a file size limit a write fails with EFBIG instead of killing us.
  os::IgnoreWriteSignals();
}

// What the lists of one run may hold together. Past it the run stops before
// any file is changed, rather than take memory without bound (an endless
// list, or one endless line).
constexpr std::size_t kMaxListEntries = std::size_t{1} << 20;
constexpr std::size_t kMaxListBytes = std::size_t{1} << 27;  // of names

struct ListTaken {
  std::size_t entries = 0;
  std::size_t bytes = 0;
};

// A list that holds more than the lists of a run may.
struct ListTooLarge : QuilletError {
  using QuilletError::QuilletError;
};

enum class ListEnd { Read, Cut, Stopped };

// The entries of a filename list from a file, a pipe or, for "-", standard
// input, appended to entries as they come. Under the line rules a
// placeholder first line ends the list with no entries (a saved empty list
// holds nothing else worth reading), and a NUL byte ends it after the
// entries before it (Cut). Throws FileOpenError or ListTooLarge.
ListEnd ReadList(const Bytes& path, bool nulSeparated, std::vector<Entry>& entries, ListTaken& taken) {
  const bool standardInput = path == "-";
  os::Handle opened;
  os::Info info;
  if (!standardInput) {
    if (const os::Error error = os::Open(os::WorkingFolder(), path, os::Access::ReadFollowing, opened, info)) {
      throw FileOpenError(path, error.code);
    }
  }
  // Standard input is borrowed: it stays open whatever happens here.
  const os::HandleView input = standardInput ? os::HandleView(os::StandardInput()) : os::HandleView(opened);
  if (const os::Error error = os::GetInfo(input, info)) throw FileOpenError(path, error.code);
  // A device could be read for ever; a pipe ends when its writer does.
  if (info.kind != os::Kind::Regular && info.kind != os::Kind::Pipe) {
    throw FileOpenError(path, detail::NotRegularReason(info.kind));
  }
  if (info.kind == os::Kind::Pipe && !standardInput) {
    while (!os::WaitForData(input)) {
      if (gSignal != 0) return ListEnd::Stopped;
    }
  }
  const std::size_t first = entries.size();
  ListSplitter splitter(nulSeparated);
  const ListSplitter::Sink take = [&](BytesView entry) {
    if (!nulSeparated && entries.size() == first && entry == kPlaceholder) return false;
    if (++taken.entries > kMaxListEntries) {
      throw ListTooLarge(path + ": the lists hold more than " + std::to_string(kMaxListEntries) +
                         " entries");
    }
    taken.bytes += entry.size();
    entries.push_back({Bytes(entry), nullptr});
    return true;
  };
  char buffer[1 << 16];
  for (;;) {
    if (gSignal != 0) return ListEnd::Stopped;
    std::size_t got = 0;
    if (const os::Error error = os::Read(input, buffer, sizeof buffer, got)) {
      throw FileOpenError(path, error.code);
    }
    if (got == 0) {
      splitter.Finish(take);
      break;
    }
    if (!splitter.Feed(BytesView(buffer, got), take)) break;
    if (taken.bytes + splitter.pending() > kMaxListBytes) {
      throw ListTooLarge(path + ": the names in the lists take more than " +
                         std::to_string(kMaxListBytes) + " bytes");
    }
  }
  return splitter.cut() ? ListEnd::Cut : ListEnd::Read;
}

// A folder by the rule for named paths (a link only when it may be followed).
bool IsFolder(const Bytes& path) {
  const detail::OpenedFile file = detail::OpenPath(path, /*handleOnly=*/true);
  return file.status == detail::Status::Ok && file.info.kind == os::Kind::Folder;
}

// Pages worked at once: most of an in-place run's time is spent waiting on
// the filesystem (the replaced page's blocks freed at its last close, the
// rename's journal), so more workers than cores still shorten it. Each
// worker holds a few folders and a page open: within a low descriptor limit
// there are fewer.
int Jobs(const Options& options) {
#ifdef _WIN32
  (void)options;
  return 1;
#else
  constexpr int kDefaultJobs = 4;
  constexpr std::size_t kPerWorker = FolderChain::kHeld + 8;
  constexpr std::size_t kShared = 2 * FolderChain::kHeld + 8;
  // Workers pay where they wait side by side on replaced pages. A dry run
  // and a check replace none, and into an output tree the pages are written
  // one at a time (its folders are made once): there workers only add their
  // switching.
  const bool replaces = options.outputDir.empty() && !options.dryRun && !options.check;
  const int byDefault = replaces ? kDefaultJobs : 1;
  const int wanted = options.jobs > 0 ? options.jobs : byDefault;
  const std::size_t limit = os::DescriptorLimit();
  const std::size_t room = limit > kShared ? (limit - kShared) / kPerWorker : 0;
  return static_cast<int>(std::max<std::size_t>(1, std::min<std::size_t>(static_cast<std::size_t>(wanted), room)));
#endif
}

// -o names the one result's file, not a folder, when it is neither marked
// nor known as a folder and one PATH is all there is to write.
bool OutputIsFile(const Options& options) {
  const Bytes& out = options.outputDir;
  if (options.recursive || options.sources.size() != 1 || options.sources[0].kind != Source::Kind::Path) {
    return false;
  }
  if (out.back() == '/') return false;
#ifdef _WIN32
  if (out.back() == '\\') return false;
#endif
  return !IsFolder(out);
}

// The message may quote the user's words: made printable like any name.
int UsageFailure(const std::string& message) {
  WriteErr("quillet-cli: " + Printable(message) + "\n" + kUsage);
  return 2;
}

int Main(int argc, char** argv) {
  Options options;
  try {
    options = ParseArguments(argc, argv);
  } catch (const UsageError& error) {
    return UsageFailure(error.message);
  }
  if (options.help) return WriteOut(std::string(kUsage) + "\n" + kHelp) ? 0 : 1;
  if (options.version) return WriteOut("quillet-cli " QUILLET_VERSION "\n") ? 0 : 1;
  if (options.listRuns) return ListKeptRuns();
  if (options.undo) return UndoKeptRun(options);
  if (options.sources.empty()) return UsageFailure("no files given");
  for (const Source& source : options.sources) {
    // "" is no name at all, not the working folder.
    if (source.value.empty()) return UsageFailure("empty file name");
  }
#ifdef _WIN32
  // The shells of Windows leave wildcards to the program.
  std::vector<Source> expanded;
  for (Source& source : options.sources) {
    std::vector<Bytes> matches;
    if (source.kind == Source::Kind::Path) matches = os::MatchWildcard(source.value);
    if (matches.empty()) expanded.push_back(std::move(source));
    for (Bytes& match : matches) expanded.push_back({Source::Kind::Path, std::move(match)});
  }
  options.sources = std::move(expanded);
#endif
  // Nothing to finish or undo in a filter: the signals keep their defaults.
  if (options.filter()) return RunFilter(options);
  CatchSignals();

  // Every list is read before anything is compressed: a list that cannot be
  // read stops the run before it changes a file.
  std::vector<Entry> entries;
  std::vector<WalkError> walkErrors;
  WalkedFolders walked;
  PageFilter filter(PageChoiceOf(options));
  ListTaken taken;
  for (const Source& source : options.sources) {
    if (source.kind == Source::Kind::List) {
      const std::size_t before = entries.size();
      ListEnd end = ListEnd::Read;
      try {
        end = ReadList(source.value, options.nulSeparated, entries, taken);
      } catch (const QuilletError& error) {
        const bool tooLarge = dynamic_cast<const ListTooLarge*>(&error) != nullptr;
        if (tooLarge) {
          WriteErrLine(std::string("quillet-cli: ") + error.what() + "; nothing was compressed");
        } else {
          WriteErrLine("quillet-cli: " + ShownPath(source.value) + ": cannot read the list (" +
                       ShortDetail(error.what(), source.value) + ")");
        }
        return 2;
      } catch (const std::bad_alloc&) {
        WriteErrLine("quillet-cli: " + ShownPath(source.value) + ": " +
                     SystemReason(os::ErrorOf(os::Cause::NoMemory).code) + "; nothing was compressed");
        return 2;
      }
      if (end == ListEnd::Stopped) break;
      if (end == ListEnd::Cut) {
        WriteErrLine("quillet-cli: " + ShownPath(source.value) +
                     ": warning: a NUL byte ends the list; the entries after it are not read");
      }
      if (entries.size() == before) WriteErrLine("quillet-cli: " + ShownPath(source.value) + ": the list is empty");
      continue;
    }
    if (options.recursive && IsFolder(source.value)) {
      // Only an output tree needs to know the folders read.
      CollectPages(source.value, filter, entries, walkErrors, options.outputDir.empty() ? nullptr : &walked);
    } else {
      entries.push_back({source.value, nullptr});
    }
  }
  for (const WalkError& error : walkErrors) {
    WriteErrLine("quillet-cli: " + ShownPath(error.path) + ": cannot read folder (" + SystemReason(error.errnum) +
                 ")");
  }
  // Also a pattern that the shell expanded, or one quoted the wrong way.
  if (gSignal == 0) {
    for (const std::string& pattern : filter.Unmatched()) WriteErrLine("quillet-cli: " + pattern + " matched no page");
  }

  // The output tree is planned whole before anything is written.
  std::unique_ptr<OutputTree> tree;
  if (!options.outputDir.empty()) {
    try {
      if (OutputIsFile(options)) {
        tree = std::make_unique<OutputTree>(OutputTree::AsFile{}, options.outputDir);
      } else {
        tree = std::make_unique<OutputTree>(options.outputDir, entries, walked);
      }
      if (!options.dryRun) tree->Create();
    } catch (const UsageError& error) {
      return UsageFailure(error.message);
    } catch (const QuilletError& error) {
      WriteErrLine(std::string("quillet-cli: ") + error.what());
      return 2;
    }
  }

  // A run that promised a way back changes nothing without one.
  std::unique_ptr<RunStore> store;
  if (options.keepOriginals && !options.dryRun && !options.check) {
    store = std::make_unique<RunStore>();
    if (const std::string problem = store->Problem(); !problem.empty()) {
      WriteErrLine("quillet-cli: " + problem + "; nothing was compressed");
      return 2;
    }
  }

  // Stopped before any file: the report of nothing done.
  if (gSignal != 0) entries.clear();
  CliHost host(entries, options, tree.get(), Jobs(options), store.get());
  const BatchTotals totals = RunBatch(host);
  if (store) {
    const Bytes run = store->Finish(KeepLimits{options.keepRuns, options.keepBytes});
    if (!run.empty() && !options.quiet) {
      WriteErrLine("quillet-cli: originals kept as run " + run + " (quillet-cli --undo puts them back)");
    }
  }
  bool reportWritten = host.reportWritten() || options.quiet;
  if (options.report == ReportFormat::Json && !options.quiet) {
    reportWritten = WriteOut(JsonReport(totals.oldTotal, totals.newTotal, host.records()));
  }
  if (!reportWritten) {
    WriteErr("quillet-cli: cannot write the report to standard output\n");
    return 1;
  }
  if (gSignal != 0) return 128 + gSignal;
  const bool failed = host.skipped() > 0 || !walkErrors.empty();
  // --check tells drift (1) from what it could not check (3).
  if (options.check && failed) return 3;
  return (failed || host.wouldWrite() > 0) ? 1 : 0;
}

}  // namespace
}  // namespace quillet::cli

#ifdef _WIN32
// The arguments as the system holds them, UTF-16, turned into the bytes the
// rest of the program works with.
int wmain(int argc, wchar_t** wargv) {
  quillet::os::BinaryStandardStreams();
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(quillet::os::FromWide(wargv[i], std::wcslen(wargv[i])));
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return quillet::cli::Main(argc, argv.data());
}
#else
int main(int argc, char** argv) { return quillet::cli::Main(argc, argv); }
#endif
