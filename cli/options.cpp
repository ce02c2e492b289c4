#include <cstring>
#include <string>

#include "cli/cli.h"

namespace quillet::cli {

namespace {

[[noreturn]] void Fail(const std::string& message) { throw UsageError{message}; }

}  // namespace

// Options may stand anywhere before "--"; PATHs and lists keep their order.
Options ParseArguments(int argc, char** argv) {
  Options options;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const Bytes arg = argv[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      options.sources.push_back({Source::Kind::Path, arg});
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg[1] == '-') {
      const std::size_t eq = arg.find('=');
      const Bytes name = arg.substr(0, eq);
      if (name == "--list") {
        if (eq != Bytes::npos) {
          options.sources.push_back({Source::Kind::List, arg.substr(eq + 1)});
        } else if (i + 1 < argc) {
          options.sources.push_back({Source::Kind::List, argv[++i]});
        } else {
          Fail("option '--list' needs a FILE");
        }
        continue;
      }
      bool* flag = name == "--dry-run"     ? &options.dryRun
                   : name == "--verbose"   ? &options.verbose
                   : name == "--recursive" ? &options.recursive
                   : name == "--keep-pre"  ? &options.keepPre
                   : name == "--help"      ? &options.help
                   : name == "--version"   ? &options.version
                                           : nullptr;
      if (flag == nullptr) Fail("unknown option '" + name + "'");
      if (eq != Bytes::npos) Fail("option '" + name + "' takes no value");
      *flag = true;
      continue;
    }
    // A cluster of short options: -nv, -rlFILE, -l FILE.
    for (std::size_t k = 1; k < arg.size(); ++k) {
      switch (arg[k]) {
        case 'n': options.dryRun = true; break;
        case 'v': options.verbose = true; break;
        case 'r': options.recursive = true; break;
        case 'p': options.keepPre = true; break;
        case 'l':
          if (k + 1 < arg.size()) {
            options.sources.push_back({Source::Kind::List, arg.substr(k + 1)});
          } else if (i + 1 < argc) {
            options.sources.push_back({Source::Kind::List, argv[++i]});
          } else {
            Fail("option '-l' needs a FILE");
          }
          k = arg.size();
          break;
        default: Fail(std::string("unknown option '-") + arg[k] + "'");
      }
    }
  }
  return options;
}

}  // namespace quillet::cli
