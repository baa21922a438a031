// The search screen's text search with no hit in a large file, in-process, against a plain
// open-and-read of the same file, side by side (rounds interleaved, medians compared).
//
// The screen runs whole on a device that shows nothing and skips its pauses: the prompt with
// its field sweep, the query typed, "TRAZIM...", the scan of the file, "NOT FOUND!", the
// next prompt and the empty query that leaves. The same run on a file of one record gives the
// screen's cost apart from the scan, which shows where the time goes.
//
//   search_screen_bench [records] [rounds]      (default 1000000 records, 31 rounds)

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "console/console.h"
#include "console/device.h"
#include "editor/editor.h"

namespace {

using ev::bench::median;
using ev::bench::open_and_read;
using ev::bench::Scratch;
using ev::bench::seconds;

constexpr const char* kQuery = "Nobody's birthday";

// Keys from a queue; nothing shown, no time passes.
class SilentDevice : public ev::Device {
 public:
  void type(const std::string& text) {
    for (char c : text) keys_.push_back(ev::Key{static_cast<std::uint8_t>(c), 0});
  }
  void stream_char(std::uint8_t) override {}
  void begin_screen() override {}
  void present(const ev::ScreenCells&, int, int) override {}
  std::optional<ev::Key> next_key(int) override {
    if (keys_.empty()) std::abort();  // the bench scripts every key
    const ev::Key k = keys_.front();
    keys_.pop_front();
    return k;
  }
  void flush_keys() override { keys_.clear(); }
  void set_break_as_signal(bool) override {}
  bool break_pending() override { return false; }
  void clear_break() override {}
  void sleep_ms(int) override {}
  void tone(int) override {}
  void tone_off() override {}
  ev::Date today() override { return {2026, 3, 15, 0}; }

 private:
  std::deque<ev::Key> keys_;
};

// Texts of every length up to 40, none of them the query.
void write_file(const std::filesystem::path& dir, std::uint32_t records) {
  std::ofstream out(dir / "events.dat", std::ios::binary | std::ios::trunc);
  std::vector<char> chunk;
  for (std::uint32_t i = 0; i < records; ++i) {
    ev::EventRecord r;
    r.day = static_cast<std::uint16_t>(1 + i % 28);
    r.month = static_cast<std::uint16_t>(1 + i % 12);
    std::string text = "Event " + std::to_string(i) + std::string(i % 30, '.');
    // Some share the query's length and its first characters.
    if (i % 7 == 0) text = std::string(kQuery).substr(0, 16) + static_cast<char>('A' + i % 26);
    r.set_text(text);
    const auto bytes = r.to_bytes();
    chunk.insert(chunk.end(), bytes.begin(), bytes.end());
    if (chunk.size() >= (1 << 20)) {
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      chunk.clear();
    }
  }
  out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
}

// One visit of the search screen: a query with no hit, then the empty query that leaves.
void search_once(const std::filesystem::path& dir) {
  SilentDevice device;
  ev::Console con(device);
  ev::Editor ed(con, dir);
  device.type(std::string(kQuery) + "\r\r");
  ev::SearchScreen(ed);
}

}  // namespace

int main(int argc, char** argv) {
  const auto records = static_cast<std::uint32_t>(argc > 1 ? std::atol(argv[1]) : 1000000);
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 31;
  Scratch big("evsearch"), small("evsearch1");
  write_file(big.dir, records);
  write_file(small.dir, 1);
  // Warm the page cache and the code.
  open_and_read(big.dir);
  search_once(big.dir);
  search_once(small.dir);

  std::vector<double> t_read, t_search, t_screen;
  for (int i = 0; i < rounds; ++i) {
    t_read.push_back(seconds([&] { open_and_read(big.dir); }));
    t_search.push_back(seconds([&] { search_once(big.dir); }));
    t_screen.push_back(seconds([&] { search_once(small.dir); }));
  }
  const double read = median(t_read), search = median(t_search), screen = median(t_screen);
  std::printf("text search, no hit, %u records (%u bytes); %d rounds, medians:\n", records,
              records * 45, rounds);
  std::printf("  open-and-read           %9.3f ms\n", read * 1e3);
  std::printf("  search screen           %9.3f ms\n", search * 1e3);
  std::printf("  the screen on 1 record  %9.3f ms   (all but the scan)\n", screen * 1e3);
  std::printf("  search / open-and-read  %9.2f\n", search / read);
  return 0;
}
