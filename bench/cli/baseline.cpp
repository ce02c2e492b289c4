// Baseline for bench/bench-cli.sh.
//   quillet-bench-cli engine LISTFILE   measure, compress, measure every path
//                                       of LISTFILE (one a line), in-process
//   quillet-bench-cli measure OUT CMD [ARG]...
//                                       run CMD with its output into OUT; print
//                                       wall ns, CPU ns and peak resident KiB
//   quillet-bench-cli gen DIR PAGES MB... write PAGES small pages in folders of
//                                       100 below DIR, and one file of each MB
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/compressor.h"
#include "engine/linelist.h"

namespace {

int Engine(const char* listPath) {
  std::ifstream in(listPath, std::ios::binary);
  std::vector<std::string> paths;
  for (std::string line; std::getline(in, line);) paths.push_back(line);
  quillet::NullProgress progress;
  quillet::ByteCount oldTotal = 0, newTotal = 0;
  for (const auto& path : paths) {
    oldTotal += quillet::MeasureFileSize(path);
    quillet::CompressFile(path, progress);
    newTotal += quillet::MeasureFileSize(path);
  }
  std::printf("%lld %lld\n", static_cast<long long>(oldTotal), static_cast<long long>(newTotal));
  return 0;
}

// A page of markup lines, indented as editors leave them, with blank lines.
std::string Page(unsigned seed, std::size_t size) {
  std::string text;
  unsigned depth = 0;
  while (text.size() < size) {
    seed = seed * 1103515245u + 12345u;
    const unsigned r = (seed >> 16) & 0x7fff;
    if (r % 11 == 0) {
      text += "\r\n";
      continue;
    }
    depth = (r % 3 == 0 && depth > 0) ? depth - 1 : (r % 3 == 1 && depth < 12 ? depth + 1 : depth);
    text.append(depth * 2, r % 5 == 0 ? '\t' : ' ');
    text += "<div class=\"item-" + std::to_string(r % 97) + "\">Some text of the page</div>";
    text += (r % 4 == 0) ? "\n" : "\r\n";
  }
  return text;
}

int Gen(const std::filesystem::path& dir, int pages, char** sizesMb, int count) {
  for (int i = 0; i < pages; ++i) {
    const auto folder = dir / ("section" + std::to_string(i / 100));
    std::filesystem::create_directories(folder);
    const unsigned seed = static_cast<unsigned>(i);
    const std::size_t size = 1024 + (seed * 2654435761u) % 7168;
    std::ofstream(folder / ("page" + std::to_string(i) + ".html"), std::ios::binary)
        << Page(seed, size);
  }
  for (int i = 0; i < count; ++i) {
    const auto mb = std::strtoull(sizesMb[i], nullptr, 10);
    std::ofstream(dir / ("large" + std::to_string(i) + ".php"), std::ios::binary)
        << Page(static_cast<unsigned>(1000 + i), mb << 20);
  }
  return 0;
}

// Runs argv with its standard output into outPath; prints the wall time and
// the CPU time (user + system) in nanoseconds and the peak resident KiB.
int Measure(const char* outPath, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = open("/dev/null", O_WRONLY);
    if (out < 0 || null < 0) _exit(127);
    dup2(out, 1);
    dup2(null, 2);
    execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return 1;
  const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now() - start).count();
  auto ns = [](const timeval& tv) {
    return static_cast<long long>(tv.tv_sec) * 1000000000LL + tv.tv_usec * 1000LL;
  };
  std::printf("%lld %lld %ld\n", static_cast<long long>(wall),
              ns(usage.ru_utime) + ns(usage.ru_stime), usage.ru_maxrss);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "engine" && argc == 3) return Engine(argv[2]);
  if (mode == "measure" && argc > 3) return Measure(argv[2], argv + 3);
  if (mode == "gen" && argc >= 4) return Gen(argv[2], std::atoi(argv[3]), argv + 4, argc - 4);
  std::fprintf(stderr, "usage: quillet-bench-cli engine LISTFILE | measure OUT CMD [ARG]... | gen DIR PAGES MB...\n");
  return 2;
}
