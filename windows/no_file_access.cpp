// The engine's file calls that the batch run names but the tests built here
// never reach (their hosts bring their own). Until the file layer builds for
// Win32 these take its place, and a call that gets here ends the program.
#include <cstdio>
#include <cstdlib>

#include "engine/compressor.h"
#include "engine/linelist.h"

namespace quillet {

namespace {

[[noreturn]] void NoFileAccess(const char* call) {
  std::fprintf(stderr, "%s: no file access in this Windows build yet\n", call);
  std::abort();
}

}  // namespace

ByteCount MeasureFileSize(const Bytes&) noexcept { NoFileAccess("MeasureFileSize"); }

void CompressAndSave(const Bytes&, ProgressSink&, const CompressOptions&) noexcept {
  NoFileAccess("CompressAndSave");
}

}  // namespace quillet
