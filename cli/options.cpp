/*
 * Turns the command line into an Options value, or throws UsageError with a message for the user.
 * ParseArguments lets getopt_long read the words one by one against the option tables and checks
 * single values as they arrive. CheckCombination then looks at the whole result for options that
 * clash or need one another, and may turn a lone PATH into the run to undo. The parser's position
 * and details live in getopt's globals (optind, optarg, optopt), so two parses must not run at the
 * same time.
 */
#include <getopt.h>

#include <algorithm>
#include <limits>
#include <string>

#include "cli/cli.h"

namespace quillet::cli {

namespace {

// Never returning matters to ParseArguments: its case ':' ends with this call and no break, and
// would otherwise run on into default.
[[noreturn]] void Fail(const std::string& message) { throw UsageError{message}; }

// Codes of the options that have no short form.
enum : int {
  // Starts above the char values, so a long-only code cannot equal a short option's letter or the
  // 1 that marks a plain word.
  kCheck = 256,
  kInclude,
  kExclude,
  kReport,
  kVersion,
  kHidden,
  kEol,
  kKeepOriginals,
  kUndo,
  kRuns,
  kKeepRuns,
  kKeepSize,
};

// Both spellings of an option share one code, so a single case in ParseArguments serves "-l" and
// "--list". A new option needs an entry here, a case there and, if it has a letter, a place in
// kShortOptions. The null entry ends the table for getopt_long and LongOption alike.
constexpr option kLongOptions[] = {
    {"dry-run", no_argument, nullptr, 'n'},
    {"verbose", no_argument, nullptr, 'v'},
    {"recursive", no_argument, nullptr, 'r'},
    {"keep-pre", no_argument, nullptr, 'p'},
    {"null", no_argument, nullptr, '0'},
    {"list", required_argument, nullptr, 'l'},
    {"output", required_argument, nullptr, 'o'},
    {"jobs", required_argument, nullptr, 'j'},
    {"check", no_argument, nullptr, kCheck},
    {"include", required_argument, nullptr, kInclude},
    {"exclude", required_argument, nullptr, kExclude},
    {"report", required_argument, nullptr, kReport},
    {"hidden", no_argument, nullptr, kHidden},
    {"quiet", no_argument, nullptr, 'q'},
    {"keep-date", no_argument, nullptr, 'k'},
    {"eol", required_argument, nullptr, kEol},
    {"keep-originals", no_argument, nullptr, kKeepOriginals},
    {"undo", optional_argument, nullptr, kUndo},
    {"runs", no_argument, nullptr, kRuns},
    {"keep-runs", required_argument, nullptr, kKeepRuns},
    {"keep-size", required_argument, nullptr, kKeepSize},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// A leading '-' hands over PATHs in place, so that they keep their order
// among the lists; ':' reports a missing argument apart from an unknown option.
constexpr const char* kShortOptions = "-:nvrp0qkhl:o:j:";

// Gives nullptr for a code without an entry, which is how ParseArguments tells an unknown letter
// from a known option that was misused.
const option* LongOption(int code) {
  for (const option* o = kLongOptions; o->name != nullptr; ++o) {
    if (o->val == code) return o;
  }
  return nullptr;
}

// The default serves --include and --exclude; another option with a required argument needs its
// own case unless it takes a GLOB too.
std::string ArgumentName(int code) {
  switch (code) {
    case 'l': return "FILE";
    case 'o': return "DIR or FILE";
    case 'j': return "N";
    case kReport: return "FORMAT";
    case kEol: return "LINE END";
    case kKeepRuns: return "N";
    case kKeepSize: return "SIZE";
    default: return "GLOB";
  }
}

// How the option at code was written: "--list" or "-l".
std::string Spelling(int code, const char* word) {
  const option* o = LongOption(code);
  if (word != nullptr && word[0] == '-' && word[1] == '-' && o != nullptr) {
    // getopt_long accepts unambiguous abbreviations, so the name comes from the table: a final
    // "--out" without its value is reported as "--output".
    return std::string("--") + o->name;
  }
  return std::string("-") + static_cast<char>(code);
}

void CheckCombination(Options& options) {
  // These two modes are settled first and return early, so the checks further down do not apply to
  // them.
  if (options.undo || options.listRuns) {
    const char* const word = options.undo ? "--undo" : "--runs";
    if (options.undo && options.listRuns) Fail("--undo and --runs go alone: one of them");
    if (options.dryRun || options.check || options.recursive || !options.outputDir.empty() ||
        options.keepOriginals || options.report != ReportFormat::Text) {
      Fail(std::string(word) + " works on the store of runs: no -n, --check, -r, -o, --report or --keep-originals");
    }
    // An optional argument is taken only when joined by '=', so in "--undo RUN" the RUN arrives as
    // a PATH. It is moved to undoRun and sources is emptied, or the test below would refuse it.
    // With "--undo=RUN other", undoRun is already set, so "other" stays a PATH and is refused.
    const bool oneName = options.sources.size() == 1 && options.sources[0].kind == Source::Kind::Path;
    if (options.undo && oneName && options.undoRun.empty()) {
      // "--undo RUN": the word after it names the run.
      options.undoRun = options.sources[0].value;
      options.sources.clear();
    }
    if (!options.sources.empty()) {
      Fail(std::string(word) + " takes no PATH or list" + (options.undo ? " (only the RUN to undo)" : ""));
    }
    return;
  }
  if (options.nulSeparated &&
      std::none_of(options.sources.begin(), options.sources.end(),
                   [](const Source& source) { return source.kind == Source::Kind::List; })) {
    Fail("-0 tells how lists are read: it needs -l");
  }
  if (options.filter()) {
    if (options.dryRun || options.check || !options.outputDir.empty() ||
        options.report != ReportFormat::Text || options.keepOriginals) {
      Fail("'-' (standard input to standard output) takes none of -n, --check, -o, --report, --keep-originals");
    }
    return;
  }
  for (const Source& source : options.sources) {
    // Must come after the filter branch has returned, as that is where '-' is accepted.
    if (source.kind == Source::Kind::Path && source.value == "-") {
      Fail("'-' (standard input) stands alone: no other PATH or list");
    }
  }
  if (options.check && !options.outputDir.empty()) Fail("--check writes nothing: no -o with it");
  if (options.keepLimitsGiven && !options.keepOriginals) {
    Fail("--keep-runs and --keep-size tell what --keep-originals keeps: they need it");
  }
  if (options.keepOriginals && !options.outputDir.empty()) {
    Fail("--keep-originals keeps what a run replaces in place: not with -o, which leaves the sources alone");
  }
  if ((!options.includes.empty() || !options.excludes.empty()) && !options.recursive) {
    Fail("--include and --exclude choose the files below folders: they need -r");
  }
  if (options.hidden && !options.recursive) Fail("--hidden tells what a walk takes: it needs -r");
}

}  // namespace

// Reads digits with at most one unit letter after them, in either case. Gives -1 for empty text,
// no leading digit, an unknown unit, anything after the unit or too large a number; "0" gives 0,
// so callers test for less than 1.
ByteCount ParseSize(const Bytes& text) {
  if (text.empty()) return -1;
  ByteCount value = 0;
  std::size_t at = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    // Tested before multiplying: 2^52 times ten plus nine is about 4.5e16, which still fits 64
    // bits.
    if (value > (ByteCount{1} << 52)) return -1;
    value = value * 10 + (text[at] - '0');
  }
  if (at == 0) return -1;
  if (at == text.size()) return value;
  if (at + 1 != text.size()) return -1;
  static const char kUnits[] = "KMGT";
  for (int i = 0; kUnits[i] != '\0'; ++i) {
    if ((text[at] | 0x20) != (kUnits[i] | 0x20)) continue;
    // Each unit is 1024 times the one before: for "500M", i is 1 and shift is 20, giving 500 << 20
    // = 524288000. The next line compares with the maximum shifted down, so the overflow is found
    // without causing it.
    const int shift = 10 * (i + 1);
    return value > (std::numeric_limits<ByteCount>::max() >> shift) ? -1 : value << shift;
  }
  return -1;
}

// Options may stand anywhere before "--"; PATHs and lists keep their order.
Options ParseArguments(int argc, char** argv) {
  Options options;
  // Stops getopt_long from printing messages of its own; errors leave as UsageError instead.
  opterr = 0;
  optind = 0;  // start afresh: the parser keeps its place between calls
  for (;;) {
    const int code = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
    if (code == -1) break;
    switch (code) {
      // The code for a word that is no option. A lone "-" comes this way too.
      case 1:
#ifdef _WIN32
        // What Windows programs take for help.
        if (Bytes(optarg) == "/?") {
          options.help = true;
          break;
        }
#endif
        options.sources.push_back({Source::Kind::Path, optarg});
        break;
      case 'n': options.dryRun = true; break;
      case 'v': options.verbose = true; break;
      case 'r': options.recursive = true; break;
      case 'l': options.sources.push_back({Source::Kind::List, optarg}); break;
      case 'o':
        // An empty outputDir means "not given" to the other checks, so an empty value would pass
        // as no -o at all.
        if (optarg[0] == '\0') Fail("option '-o' needs a DIR or FILE");
        if (!options.outputDir.empty()) Fail("option '-o' given twice");
        options.outputDir = optarg;
        break;
      case 'j': {
        const Bytes count = optarg;
        int jobs = 0;
        for (const char c : count) {
          // The limit is tested before each further digit, so a long number stops before jobs can
          // overflow. The 0 set here, like the 0 left by an empty value, is refused below.
          if (c < '0' || c > '9' || jobs > kMaxJobs) {
            jobs = 0;
            break;
          }
          jobs = jobs * 10 + (c - '0');
        }
        if (jobs < 1 || jobs > kMaxJobs) {
          Fail("option '-j' needs a number of jobs from 1 to " + std::to_string(kMaxJobs) + ", not '" + count + "'");
        }
        options.jobs = jobs;
        break;
      }
      case kCheck: options.check = true; break;
      // Repeated globs add up, whereas a repeated --report or --eol replaces the earlier value.
      case kInclude: options.includes.emplace_back(optarg); break;
      case kExclude: options.excludes.emplace_back(optarg); break;
      case kReport: {
        const Bytes format = optarg;
        if (format == "json") {
          options.report = ReportFormat::Json;
        } else if (format == "text") {
          options.report = ReportFormat::Text;
        } else {
          Fail("unknown report format '" + format + "' (text or json)");
        }
        break;
      }
      case kEol: {
        const Bytes eol = optarg;
        if (eol == "lf") {
          options.lfEnds = true;
        } else if (eol == "crlf") {
          options.lfEnds = false;
        } else {
          Fail("unknown line end '" + eol + "' (crlf or lf)");
        }
        break;
      }
      case kHidden: options.hidden = true; break;
      case kKeepOriginals: options.keepOriginals = true; break;
      case kUndo:
        options.undo = true;
        if (optarg != nullptr) {
          // An empty undoRun means that no run was named, so "--undo=" would otherwise count as
          // plain "--undo".
          if (optarg[0] == '\0') Fail("option '--undo' needs a RUN after '='");
          options.undoRun = optarg;
        }
        break;
      case kRuns: options.listRuns = true; break;
      case kKeepRuns: {
        const ByteCount runs = ParseSize(optarg);
        if (runs < 1 || runs > 1000 || Bytes(optarg).find_first_not_of("0123456789") != Bytes::npos) {
          Fail("option '--keep-runs' needs a number of runs from 1 to 1000, not '" + Bytes(optarg) + "'");
        }
        options.keepRuns = static_cast<int>(runs);
        // Noted apart from the number, so that CheckCombination can refuse the option without
        // --keep-originals whatever its value.
        options.keepLimitsGiven = true;
        break;
      }
      case kKeepSize: {
        const ByteCount bytes = ParseSize(optarg);
        if (bytes < 1) Fail("option '--keep-size' needs a size such as 500M or 2G, not '" + Bytes(optarg) + "'");
        options.keepBytes = bytes;
        options.keepLimitsGiven = true;
        break;
      }
      case 'q': options.quiet = true; break;
      case 'k': options.keepDate = true; break;
      case 'p': options.keepPre = true; break;
      case '0': options.nulSeparated = true; break;
      case 'h': options.help = true; break;
      case kVersion: options.version = true; break;
      case ':':
        Fail("option '" + Spelling(optopt, argv[optind - 1]) + "' needs a " + ArgumentName(optopt));
      default: {
        // '?': an unknown option, or a value given to one that takes none.
        const char* word = argv[optind - 1];
        // For "--check=yes" optopt holds kCheck, which the table knows. An unknown letter, as in
        // "-x", has no entry and falls to the next test; an unknown long option leaves optopt at 0
        // and is named from the word itself, "--foo=1" as "--foo".
        if (optopt != 0 && LongOption(optopt) != nullptr && word[0] == '-' && word[1] == '-') {
          Fail("option '--" + std::string(LongOption(optopt)->name) + "' takes no value");
        }
        if (optopt != 0) Fail(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
        const Bytes spelled = word;
        Fail("unknown option '" + spelled.substr(0, spelled.find('=')) + "'");
      }
    }
  }
  // After "--" every word is a PATH.
  for (int i = optind; i < argc; ++i) options.sources.push_back({Source::Kind::Path, argv[i]});
  // Has to wait until every word is read, since options come in any order: "-0" may stand before
  // the "-l" it needs.
  CheckCombination(options);
  return options;
}

walk::PageChoice PageChoiceOf(const Options& options) {
  // Filled by position: includes and excludes must keep this order, or the two would trade
  // meanings.
  return {options.includes, options.excludes, options.hidden};
}

}  // namespace quillet::cli
