// Compressing a file against a plain read plus write of the same bytes, side
// by side in one run, on four shapes of page, and compressing with the white
// space of preformatted blocks kept against compressing plainly. Each
// measured operation runs in a fresh child process so its peak memory is its
// own. "paths" sets the compressor loop's instruction sets side by side on
// a file or a folder of your own, in memory, in one process.
//
//   quillet-bench-compress run <folder> [--mb N] [--reps N]
//   quillet-bench-compress paths <file or folder> [--reps N]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/compact.h"
#include "engine/compressor.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "quillet-bench-compress: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(2);
}

// Deterministic pseudo-random numbers, the same data on every run.
class Random {
 public:
  std::uint32_t Next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state_ >> 33);
  }
  std::size_t Below(std::size_t n) { return Next() % n; }

 private:
  std::uint64_t state_ = 0x5eed;
};

class Writer {
 public:
  explicit Writer(const std::string& path) {
    fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) Die("create " + path);
  }
  ~Writer() {
    Flush();
    close(fd_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  void Put(const std::string& s) {
    buffer_ += s;
    written_ += s.size();
    if (buffer_.size() >= (1u << 20)) Flush();
  }
  std::size_t written() const { return written_; }

 private:
  void Flush() {
    const char* p = buffer_.data();
    std::size_t left = buffer_.size();
    while (left > 0) {
      const ssize_t put = write(fd_, p, left);
      if (put <= 0) Die("write");
      p += put;
      left -= static_cast<std::size_t>(put);
    }
    buffer_.clear();
  }
  int fd_;
  std::string buffer_;
  std::size_t written_ = 0;
};

const char* const kWords[] = {"the", "page", "quillet", "<a href=\"/x\">", "</a>", "class=\"row\"",
                              "lorem", "ipsum", "&nbsp;", "data", "value", "<span>", "</span>"};

std::string Words(Random& random, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    text += kWords[random.Below(sizeof kWords / sizeof kWords[0])];
  }
  return text;
}

// Indented markup as editors and generators leave it: nested blocks, two
// blanks or a tab per level, a blank line now and then, LF endings.
void GenerateHtml(const std::string& path, std::size_t size) {
  Writer out(path);
  Random random;
  static const char* const kTags[] = {"div", "section", "ul", "li", "p", "table", "tr", "td"};
  out.Put("<!DOCTYPE html>\n<html>\n");
  int depth = 1;
  std::vector<const char*> open;
  while (out.written() < size) {
    const bool tabs = (depth % 3) == 0;
    const std::string indent = tabs ? std::string(static_cast<std::size_t>(depth), '\t')
                                    : std::string(static_cast<std::size_t>(depth) * 2, ' ');
    const std::size_t pick = random.Below(10);
    if (pick < 3 && depth < 14) {
      const char* tag = kTags[random.Below(8)];
      out.Put(indent + "<" + tag + " class=\"c" + std::to_string(random.Below(50)) + "\">\n");
      open.push_back(tag);
      ++depth;
    } else if (pick < 6 && !open.empty()) {
      --depth;
      const std::string close = (depth % 3) == 0 ? std::string(static_cast<std::size_t>(depth), '\t')
                                                 : std::string(static_cast<std::size_t>(depth) * 2, ' ');
      out.Put(close + "</" + open.back() + ">\n");
      open.pop_back();
    } else if (pick == 6) {
      out.Put("\n");
    } else {
      out.Put(indent + Words(random, 2 + random.Below(12)) + "\n");
    }
  }
  out.Put("</html>\n");
}

// Every other line empty (or only white space).
void GenerateHalfEmpty(const std::string& path, std::size_t size) {
  Writer out(path);
  Random random;
  while (out.written() < size) {
    out.Put(std::string(random.Below(8), ' ') + Words(random, 1 + random.Below(6)) + "\r\n");
    out.Put(random.Below(4) == 0 ? "  \r\n" : "\r\n");
  }
}

// One line of the whole size, indented, without a final break.
void GenerateLongLine(const std::string& path, std::size_t size) {
  Writer out(path);
  Random random;
  out.Put("        ");
  while (out.written() < size) out.Put(Words(random, 4096) + " ");
}

// Lines ended by a lone CR, as old Mac editors wrote them.
void GenerateLoneCr(const std::string& path, std::size_t size) {
  Writer out(path);
  Random random;
  while (out.written() < size) {
    out.Put(std::string(2 + random.Below(10), ' ') + Words(random, 1 + random.Below(10)) + "\r");
  }
}

struct Shape {
  const char* name;
  void (*generate)(const std::string&, std::size_t);
};

const Shape kShapes[] = {
    {"indented HTML", GenerateHtml},
    {"half empty lines", GenerateHalfEmpty},
    {"one long line", GenerateLongLine},
    {"lone CR breaks", GenerateLoneCr},
};

std::int64_t ElapsedNs(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

// The whole file in one buffer, with its stat.
std::unique_ptr<char[]> ReadWhole(const std::string& path, struct stat& st) {
  const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) Die("open " + path);
  if (fstat(in, &st) != 0) Die("fstat");
  const auto size = static_cast<std::size_t>(st.st_size);
  std::unique_ptr<char[]> data(new char[size + 1]);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = read(in, data.get() + done, size - done);
    if (got <= 0) Die("read");
    done += static_cast<std::size_t>(got);
  }
  close(in);
  return data;
}

void WriteWhole(int out, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put = write(out, data + done, size - done);
    if (put <= 0) Die("write");
    done += static_cast<std::size_t>(put);
  }
}

enum class Yardstick { FreshCopy, SafeReplace, Rewrite };

// The yardsticks, each a plain read plus write of the same bytes:
// FreshCopy to a new file beside it; SafeReplace to a temporary file renamed
// over it (the floor of any safe rewrite); Rewrite back over the file itself,
// emptied first (not safe against a kill, but what rewriting an existing file
// costs, ext4's flush on truncation included).
int Plain(const std::string& path, Yardstick kind) {
  const auto start = Clock::now();
  struct stat st {};
  const std::unique_ptr<char[]> data = ReadWhole(path, st);
  const auto size = static_cast<std::size_t>(st.st_size);
  const std::string other = path + (kind == Yardstick::FreshCopy ? ".plain-copy" : ".plain-temp");
  const int out = kind == Yardstick::Rewrite
                      ? open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)
                      : open(other.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) Die("create");
  WriteWhole(out, data.get(), size);
  if (kind == Yardstick::SafeReplace && fchmod(out, st.st_mode & 07777) != 0) Die("fchmod");
  if (close(out) != 0) Die("close");
  if (kind == Yardstick::SafeReplace && rename(other.c_str(), path.c_str()) != 0) Die("rename");
  const std::int64_t ns = ElapsedNs(start);
  if (kind == Yardstick::FreshCopy) unlink(other.c_str());
  std::printf("%lld 0\n", static_cast<long long>(ns));
  return 0;
}

// What the desktop program's progress bar costs: a call for every line.
class CountingProgress final : public quillet::ProgressSink {
 public:
  void SetMax(std::int64_t max) override { max_ = max; }
  void SetPosition(std::int64_t position) override { last_ = position; }
  std::int64_t max_ = 0;
  std::int64_t last_ = 0;
};

int Compress(const std::string& path, bool withProgress, bool keepPreformatted = false) {
  quillet::NullProgress none;
  CountingProgress counting;
  quillet::ProgressSink& progress = withProgress ? static_cast<quillet::ProgressSink&>(counting) : none;
  quillet::CompressOptions options;
  options.keepPreformatted = keepPreformatted;
  const auto start = Clock::now();
  const quillet::CompressResult result = quillet::CompressFile(path, progress, false, options);
  const std::int64_t ns = ElapsedNs(start);
  if (result.outcome != quillet::Outcome::Written) {
    std::fprintf(stderr, "not written: %s %s\n", quillet::OutcomeText(result.outcome),
                 result.detail.c_str());
    return 1;
  }
  std::printf("%lld %lld\n", static_cast<long long>(ns), static_cast<long long>(result.newSize));
  return 0;
}

// The engine alone, in memory, without the file or first touches of memory:
// the compressed text built over the input, with room in front for it to
// double (it never moves out).
int Engine(const std::string& path, bool keepPreformatted) {
  struct stat st {};
  const std::unique_ptr<char[]> data = ReadWhole(path, st);
  const auto size = static_cast<std::size_t>(st.st_size);
  const std::size_t headroom = size + quillet::detail::kCompactSlack;
  const std::unique_ptr<char[]> buffer(new char[headroom + size]);
  std::memset(buffer.get(), 0, headroom);  // no page faults inside the timing
  std::memcpy(buffer.get() + headroom, data.get(), size);
  const auto start = Clock::now();
  const quillet::detail::Compacted done = quillet::detail::CompactLines(
      buffer.get() + headroom, size, headroom, size + 1, nullptr, keepPreformatted);
  const std::int64_t ns = ElapsedNs(start);
  if (done.data == nullptr) Die("nothing compressed");
  std::printf("%lld %lld\n", static_cast<long long>(ns), static_cast<long long>(done.length));
  return 0;
}

void CopyFile(const std::string& from, const std::string& to) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || out < 0) Die("copy " + from);
  struct stat st {};
  fstat(in, &st);
  auto left = static_cast<std::size_t>(st.st_size);
  while (left > 0) {
    const ssize_t moved = copy_file_range(in, nullptr, out, nullptr, left, 0);
    if (moved <= 0) Die("copy_file_range");
    left -= static_cast<std::size_t>(moved);
  }
  // Settle the restored file, and what the run before wrote, on disk so
  // that their write-back does not land inside the next measurement.
  fsync(out);
  syncfs(out);
  close(in);
  close(out);
}

struct Sample {
  double seconds = 0;
  double peakBytes = 0;
  long long newSize = 0;
};

// Runs "<self> once <mode> <path>" in a fresh process: its time as it
// reports it and its peak resident memory as the kernel counted it.
Sample RunChild(const std::string& self, const char* mode, const std::string& path) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) Die("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::vector<std::string> args = {self, "once", mode, path};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ) != 0) Die("spawn");
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  std::string text;
  char buffer[256];
  ssize_t got = 0;
  while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  close(pipeFds[0]);
  int status = 0;
  rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "quillet-bench-compress: the %s run failed\n", mode);
    std::exit(1);
  }
  Sample sample;
  long long ns = 0;
  if (std::sscanf(text.c_str(), "%lld %lld", &ns, &sample.newSize) != 2) Die("child output");
  sample.seconds = static_cast<double>(ns) / 1e9;
  sample.peakBytes = static_cast<double>(usage.ru_maxrss) * 1024.0;
  return sample;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Each loop the processor can run, plainly and keeping preformatted text,
// in turn on the same bytes: median times, and each over the SSE2 loop's.
// Beside them, memcpy of the same bytes, in GB/s; each loop's time is
// also given as a multiple of it.
// A folder's files are taken one by one, as the command-line tool takes
// pages (each small enough to stay in the cache). Every loop must give the
// SSE2 loop's bytes.
int Paths(const std::string& path, int reps) {
  using quillet::detail::CompactPath;
  std::vector<std::string> texts;
  std::vector<std::string> names;
  if (std::filesystem::is_directory(path)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
      if (entry.is_regular_file()) names.push_back(entry.path().string());
    }
    std::sort(names.begin(), names.end());
  } else {
    names.push_back(path);
  }
  std::size_t largest = 0;
  std::size_t total = 0;
  for (const std::string& name : names) {
    struct stat st {};
    const std::unique_ptr<char[]> data = ReadWhole(name, st);
    texts.emplace_back(data.get(), static_cast<std::size_t>(st.st_size));
    largest = std::max(largest, texts.back().size());
    total += texts.back().size();
  }
  const std::size_t headroom = largest + quillet::detail::kCompactSlack;
  const std::unique_ptr<char[]> buffer(new char[headroom + largest]);
  std::memset(buffer.get(), 0, headroom + largest);  // no page faults inside the timing
  struct Loop {
    const char* name;
    CompactPath path;
  };
  std::vector<Loop> loops;
  for (const Loop loop : {Loop{"plain", CompactPath::Plain}, Loop{"sse2", CompactPath::Sse2},
                          Loop{"avx512", CompactPath::Avx512}}) {
    if (quillet::detail::CompactPathAvailable(loop.path)) loops.push_back(loop);
  }
  const std::size_t count = loops.size() * 2;  // plain and keeping preformatted text
  std::vector<std::vector<double>> times(count);
  // A plain memory copy of the same bytes over the room the compressed form
  // is built in: the yardstick, taken in turn with the loops.
  std::vector<double> copies;
  std::vector<std::string> expected(2);
  for (int rep = 0; rep < reps; ++rep) {
    for (std::size_t i = 0; i <= count; ++i) {
      const std::size_t which = (i + static_cast<std::size_t>(rep)) % (count + 1);
      if (which == count) {
        std::int64_t ns = 0;
        for (const std::string& text : texts) {
          std::memcpy(buffer.get() + headroom, text.data(), text.size());
          const auto start = Clock::now();
          std::memcpy(buffer.get() + headroom - text.size(), buffer.get() + headroom, text.size());
          ns += ElapsedNs(start);
        }
        copies.push_back(static_cast<double>(ns) / 1e9);
        continue;
      }
      const Loop& loop = loops[which / 2];
      const bool keep = which % 2 == 1;
      const CompactPath before = quillet::detail::UseCompactPath(loop.path);
      std::int64_t ns = 0;
      std::string got;
      for (const std::string& text : texts) {
        std::memcpy(buffer.get() + headroom, text.data(), text.size());
        const auto start = Clock::now();
        const quillet::detail::Compacted done = quillet::detail::CompactLines(
            buffer.get() + headroom, text.size(), headroom, text.size() + 1, nullptr, keep);
        ns += ElapsedNs(start);
        got += done.data != nullptr ? std::string(done.data, done.length) : text;
        got += '\0';
      }
      times[which].push_back(static_cast<double>(ns) / 1e9);
      quillet::detail::UseCompactPath(before);
      std::string& want = expected[keep ? 1 : 0];
      if (want.empty()) want = got;
      if (got != want) {
        std::fprintf(stderr, "quillet-bench-compress: the %s loop%s gives other bytes\n", loop.name,
                     keep ? " keeping preformatted text" : "");
        return 1;
      }
    }
  }
  std::printf("The compressor loop in memory on %s (%zu files, %.1f MB), median of %d runs\n\n",
              path.c_str(), texts.size(), static_cast<double>(total) / 1e6, reps);
  std::printf("%-6s %-13s %9s %8s %7s %8s\n", "loop", "mode", "time", "GB/s", "/sse2", "/memcpy");
  std::vector<double> medians(count);
  for (std::size_t i = 0; i < count; ++i) medians[i] = Median(times[i]);
  const double copy = Median(copies);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t sse2 = loops.size() > 1 ? 2 + i % 2 : i;  // the SSE2 loop's row, when built
    std::printf("%-6s %-13s %7.2fms %8.2f %7.2f %8.2f\n", loops[i / 2].name,
                i % 2 == 1 ? "preformatted" : "plain", medians[i] * 1e3,
                static_cast<double>(total) / medians[i] / 1e9, medians[i] / medians[sse2], medians[i] / copy);
  }
  std::printf("%-6s %-13s %7.2fms %8.2f\n", "memcpy", "same bytes", copy * 1e3, static_cast<double>(total) / copy / 1e9);
  return 0;
}

int Run(const std::string& folder, std::size_t megabytes, int reps) {
  const std::string self = "/proc/self/exe";
  char exe[4096];
  const ssize_t len = readlink(self.c_str(), exe, sizeof exe - 1);
  if (len <= 0) Die("readlink");
  exe[len] = '\0';
  const std::size_t size = megabytes << 20;

  // What a process of ours costs before it touches a file: the constant.
  const std::string tiny = folder + "/tiny.html";
  {
    Writer w(tiny);
    w.Put("  a\n");
  }
  const double baseline = RunChild(exe, "compress", tiny).peakBytes;
  unlink(tiny.c_str());

  std::printf("Compressing a file vs a plain read + write of the same bytes, %zu MB per shape,\n"
              "median of %d runs each (base RSS of a process: %.1f MB)\n\n",
              megabytes, reps, baseline / 1048576.0);
  std::printf("%-17s %7s %8s %8s %8s %8s | %6s %6s %6s %6s | %6s %6s | %5s | %6s %6s\n", "shape",
              "plain", "rewrite", "replace", "compress", "w/ bar", "/plain", "/rewr", "bar/rw", "/repl",
              "peak", "plain", "new", "pre/c", "engine");
  const char* const kModes[] = {"plain",   "replace", "compress", "progress",
                                "rewrite", "keep",    "engine",   "engine-keep"};
  constexpr int kModeCount = 8;
  bool met = true;
  for (const Shape& shape : kShapes) {
    const std::string original = folder + "/original.html";
    const std::string work = folder + "/page.html";
    shape.generate(original, size);
    struct stat st {};
    stat(original.c_str(), &st);
    const auto bytes = static_cast<double>(st.st_size);
    std::vector<double> times[kModeCount];
    double peaks[kModeCount] = {};
    long long newSize = 0;
    for (int rep = 0; rep < reps; ++rep) {
      // A different order each time, so no side always runs on a warmer machine.
      for (int i = 0; i < kModeCount; ++i) {
        const int mode = (i + rep) % kModeCount;
        CopyFile(original, work);
        const Sample s = RunChild(exe, kModes[mode], work);
        times[mode].push_back(s.seconds);
        peaks[mode] = std::max(peaks[mode], s.peakBytes);
        if (mode == 2) newSize = s.newSize;
      }
    }
    unlink(work.c_str());
    unlink(original.c_str());
    double medians[kModeCount];
    for (int mode = 0; mode < kModeCount; ++mode) medians[mode] = Median(times[mode]);
    const double slowest = std::max(medians[2], medians[3]);
    const double peakRatio = (std::max(peaks[2], peaks[3]) - baseline) / bytes;
    // The yardstick is a plain read plus write of the same bytes over the
    // file; a write to a fresh file beside it is shown for comparison.
    const double keepRatio = medians[5] / medians[2];
    const double engineKeep = medians[7] / medians[6];
    const bool ok = slowest / medians[4] <= 1.5 && peakRatio <= 2.5 && keepRatio <= 1.3;
    met = met && ok;
    std::printf("%-17s %6.3fs %7.3fs %7.3fs %7.3fs %7.3fs | %6.2f %6.2f %6.2f %6.2f | %5.2fx %5.2fx | %4.0f%% | %6.2f %6.2f  %s\n",
                shape.name, medians[0], medians[4], medians[1], medians[2], medians[3],
                medians[2] / medians[0], medians[2] / medians[4], medians[3] / medians[4],
                medians[2] / medians[1], peakRatio, (peaks[0] - baseline) / bytes,
                100.0 * static_cast<double>(newSize) / bytes, keepRatio, engineKeep,
                ok ? "ok" : "target missed");
    std::fflush(stdout);
  }
  std::printf(
      "\nplain: read the file, write the same bytes to a new file beside it. rewrite: read it,\n"
      "write the same bytes back over it (emptied first: unsafe, but what rewriting an\n"
      "existing file costs). replace: the same bytes to a temporary file renamed over the\n"
      "original, the floor of any safe rewrite. compress: CompressFile as the command-line\n"
      "tool calls it; w/ bar: with a progress sink taking every line's position, as the\n"
      "desktop program's does. /plain, /rewr, /repl: compress time over that yardstick;\n"
      "bar/rw: w/ bar over rewrite. Target: compress and w/ bar <= 1.5 x rewrite.\n"
      "peak = (max RSS - base RSS) / file size (target <= 2.5), for compress and for plain.\n"
      "new = compressed size / original size. pre/c: compress keeping preformatted text\n"
      "(-p) over compress (target <= 1.3); engine: the same in memory, without the file.\n"
      "On ext4, replacing an existing file (by\n"
      "truncation or by rename) starts writing the new content out at once and frees the\n"
      "old blocks; a write to a fresh file defers both to later, outside the timing.\n");
  const char* strict = std::getenv("QUILLET_BENCH_STRICT");
  return (!met && strict != nullptr && *strict == '1') ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "once") {
    if (args[1] == "plain") return Plain(args[2], Yardstick::FreshCopy);
    if (args[1] == "replace") return Plain(args[2], Yardstick::SafeReplace);
    if (args[1] == "rewrite") return Plain(args[2], Yardstick::Rewrite);
    if (args[1] == "compress") return Compress(args[2], false);
    if (args[1] == "progress") return Compress(args[2], true);
    if (args[1] == "keep") return Compress(args[2], false, true);
    if (args[1] == "engine") return Engine(args[2], false);
    if (args[1] == "engine-keep") return Engine(args[2], true);
  }
  if (!args.empty() && args[0] == "run" && args.size() >= 2) {
    std::size_t megabytes = 100;
    int reps = 7;
    for (std::size_t i = 2; i + 1 < args.size(); i += 2) {
      if (args[i] == "--mb") megabytes = std::strtoul(args[i + 1].c_str(), nullptr, 10);
      if (args[i] == "--reps") reps = std::atoi(args[i + 1].c_str());
    }
    if (megabytes == 0 || reps <= 0) return 2;
    return Run(args[1], megabytes, reps);
  }
  if (!args.empty() && args[0] == "paths" && args.size() >= 2) {
    int reps = 15;
    if (args.size() == 4 && args[2] == "--reps") reps = std::atoi(args[3].c_str());
    if (reps <= 0) return 2;
    return Paths(args[1], reps);
  }
  std::fprintf(stderr,
               "usage: quillet-bench-compress run <folder> [--mb N] [--reps N]\n"
               "       quillet-bench-compress paths <file or folder> [--reps N]\n");
  return 2;
}
