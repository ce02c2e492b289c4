// Linked into a bench-only copy of quillet-cli: QUILLET_BENCH_LOOP (plain,
// sse2, avx512) puts the compressor on that loop before main runs, so
// whole runs can be timed loop against loop. The shipped program reads no
// such variable.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/compact.h"

namespace {

using quillet::detail::CompactPath;

bool ForceLoop() {
  const char* name = std::getenv("QUILLET_BENCH_LOOP");
  if (name == nullptr) return false;
  const struct {
    const char* name;
    CompactPath path;
  } loops[] = {{"plain", CompactPath::Plain},
               {"sse2", CompactPath::Sse2},
               {"avx512", CompactPath::Avx512}};
  for (const auto& loop : loops) {
    if (std::strcmp(name, loop.name) != 0) continue;
    if (!quillet::detail::CompactPathAvailable(loop.path)) break;
    quillet::detail::UseCompactPath(loop.path);
    return true;
  }
  std::fprintf(stderr, "QUILLET_BENCH_LOOP=%s: no such loop here\n", name);
  std::exit(2);
}

const bool forced = ForceLoop();

}  // namespace
