#include <getopt.h>

#include <algorithm>
#include <string>

#include "cli/cli.h"

namespace quillet::cli {

namespace {

[[noreturn]] void Fail(const std::string& message) { throw UsageError{message}; }

// Codes of the options that have no short form.
enum : int {
  kCheck = 256,
  kInclude,
  kExclude,
  kReport,
  kVersion,
  kHidden,
  kEol,
};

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
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// A leading '-' hands over PATHs in place, so that they keep their order
// among the lists; ':' reports a missing argument apart from an unknown option.
constexpr const char* kShortOptions = "-:nvrp0qkhl:o:j:";

const option* LongOption(int code) {
  for (const option* o = kLongOptions; o->name != nullptr; ++o) {
    if (o->val == code) return o;
  }
  return nullptr;
}

std::string ArgumentName(int code) {
  switch (code) {
    case 'l': return "FILE";
    case 'o': return "DIR or FILE";
    case 'j': return "N";
    case kReport: return "FORMAT";
    case kEol: return "LINE END";
    default: return "GLOB";
  }
}

// How the option at code was written: "--list" or "-l".
std::string Spelling(int code, const char* word) {
  const option* o = LongOption(code);
  if (word != nullptr && word[0] == '-' && word[1] == '-' && o != nullptr) {
    return std::string("--") + o->name;
  }
  return std::string("-") + static_cast<char>(code);
}

void CheckCombination(const Options& options) {
  if (options.nulSeparated &&
      std::none_of(options.sources.begin(), options.sources.end(),
                   [](const Source& source) { return source.kind == Source::Kind::List; })) {
    Fail("-0 tells how lists are read: it needs -l");
  }
  if (options.filter()) {
    if (options.dryRun || options.check || !options.outputDir.empty() ||
        options.report != ReportFormat::Text) {
      Fail("'-' (standard input to standard output) takes none of -n, --check, -o, --report");
    }
    return;
  }
  for (const Source& source : options.sources) {
    if (source.kind == Source::Kind::Path && source.value == "-") {
      Fail("'-' (standard input) stands alone: no other PATH or list");
    }
  }
  if (options.check && !options.outputDir.empty()) Fail("--check writes nothing: no -o with it");
  if ((!options.includes.empty() || !options.excludes.empty()) && !options.recursive) {
    Fail("--include and --exclude choose the files below folders: they need -r");
  }
  if (options.hidden && !options.recursive) Fail("--hidden tells what a walk takes: it needs -r");
}

}  // namespace

// Options may stand anywhere before "--"; PATHs and lists keep their order.
Options ParseArguments(int argc, char** argv) {
  Options options;
  opterr = 0;
  optind = 0;  // start afresh: the parser keeps its place between calls
  for (;;) {
    const int code = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
    if (code == -1) break;
    switch (code) {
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
        if (optarg[0] == '\0') Fail("option '-o' needs a DIR or FILE");
        if (!options.outputDir.empty()) Fail("option '-o' given twice");
        options.outputDir = optarg;
        break;
      case 'j': {
        const Bytes count = optarg;
        int jobs = 0;
        for (const char c : count) {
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
  CheckCombination(options);
  return options;
}

walk::PageChoice PageChoiceOf(const Options& options) {
  return {options.includes, options.excludes, options.hidden};
}

}  // namespace quillet::cli
