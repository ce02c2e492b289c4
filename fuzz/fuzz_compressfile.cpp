// Compressing a file on disk, the whole road through the safe write: the file
// ends as the slow model says (compressed when strictly shorter, untouched
// when it holds a NUL, is read-only or the run is dry), the outcome says so,
// and no temporary file is left beside it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/compressor.h"
#include "model.h"

using fuzzmodel::Expect;

namespace {

// The folder is made on the first call and shared by later inputs in the same process, so each
// input must leave it empty again.
std::string Folder() {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/quillet-fuzz.XXXXXX";
    // mkdtemp fills in the X characters in place, so templ then holds the real name.
    Expect(mkdtemp(templ.data()) != nullptr, "mkdtemp");
    return templ;
  }();
  return dir;
}

void WriteAll(const std::string& path, const std::string& bytes, mode_t mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Expect(fd >= 0, "cannot create the fixture");
  Expect(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "fixture write");
  // fchmod ignores the umask, so the mode check after the run can compare exact bits. Read-only
  // can be set here because the descriptor is already open for writing.
  Expect(fchmod(fd, mode) == 0, "fixture chmod");
  close(fd);
}

std::string ReadAll(const std::string& path) {
  std::string out;
  const int fd = open(path.c_str(), O_RDONLY);
  Expect(fd >= 0, "the file is gone");
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return out;
}

int EntriesIn(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  int n = 0;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // Byte 0 picks the run and the rest is the page: 14 gives a read-only file (14 & 6 is 6) with
  // preformatted text kept (14 & 8 is 8), not dry.
  const std::uint8_t flags = data[0];
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool dry = (flags & 1) != 0;
  const bool readOnly = (flags & 6) == 6;
  const std::string path = Folder() + "/page.html";
  WriteAll(path, input, readOnly ? 0444 : 0640);

  quillet::NullProgress progress;
  quillet::CompressOptions options;
  options.keepPreformatted = (flags & 8) != 0;
  const auto result = quillet::CompressFile(path, progress, dry, options);

  const std::string model = options.keepPreformatted ? fuzzmodel::CompressedKeepingPreformatted(input)
                                                     : fuzzmodel::Compressed(input);
  // The added CR LF can outweigh what is stripped: a space and one letter are 2 bytes, their
  // compressed form 3, so that file must stay as it is.
  const bool shorter = model.size() < input.size();
  // The model cuts the text at its first NUL and may be shorter for that reason alone, so NUL
  // needs its own test.
  const bool hasNul = input.find('\0') != std::string::npos;
  const bool write = shorter && !hasNul && !readOnly && !dry;
  const std::string now = ReadAll(path);
  Expect(now == (write ? model : input), "the file is neither untouched nor its compressed form as due");
  // For a dry run the outcome is not compared; the other checks still apply.
  if (!dry) Expect((result.outcome == quillet::Outcome::Written) == write, "the outcome does not match what happened");
  // A read-only file is expected to report 0, any other its size before the run.
  Expect(result.oldSize == (readOnly ? 0 : static_cast<quillet::ByteCount>(input.size())), "old size");
  struct stat st {};
  Expect(stat(path.c_str(), &st) == 0 && (st.st_mode & 07777) == (readOnly ? 0444u : 0640u), "mode changed");
  // The one entry is page.html itself.
  Expect(EntriesIn(Folder()) == 1, "a temporary file was left behind");
  // A read-only page left here could make the next WriteAll fail to open it.
  unlink(path.c_str());
  return 0;
}
