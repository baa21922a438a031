// What the in-process benchmarks share: a scratch directory, a timer, the median, and the
// comparator they are measured against, an open and read(2) of events.dat to its end.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ev::bench {

// A fresh directory under the system's temporary one, removed with its contents at the end.
struct Scratch {
  std::filesystem::path dir;
  explicit Scratch(const char* name = "evbench") {
    std::string tmpl = (std::filesystem::temp_directory_path() / name).string() + ".XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
  }
  ~Scratch() { std::filesystem::remove_all(dir); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

inline double seconds(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

inline void open_and_read(const std::filesystem::path& dir) {
  const int fd = ::open((dir / "events.dat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  static char chunk[64 * 1024];
  while (::read(fd, chunk, sizeof chunk) > 0) {
  }
  ::close(fd);
}

}  // namespace ev::bench
