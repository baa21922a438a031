// Power cuts under the real evedit. events.dat lies on an ext4 file system on a loop device.
// First, at a moment of the change the program is killed and the image copied at once, so
// the copy holds what had reached the disk and nothing of what waited in the page cache.
// Then on a disk with a write cache (block_log, a FUSE file under the loop device): at each
// flush of a deletion in turn the power goes, and of what was written since the last flush
// each block is kept or lost at random. Mounted again (ext4 replays its own journal), the
// disk shows the file exactly before or after the change, to a reader and after the next
// editor's open, whichever moment it was. Needs root, losetup and mkfs.ext4, and for the
// second /dev/fuse (a container without loop devices or FUSE skips them, saying why).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <thread>

#include "store/event_file.h"
#include "store/journal.h"
#include "tests/e2e/process.h"
#include "tests/e2e/pty_program.h"
#include "tests/support/crash_points.h"
#include "tests/support/harness.h"

namespace ev::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using test::TempDir;

bool run_quietly(const std::vector<std::string>& argv, std::string* out = nullptr) {
  const RunResult r = run_command(argv);
  if (out) *out = r.output;
  return r.exit_code == 0;
}

// An ext4 file system in an image file, on a loop device, mounted at `mount`.
class LoopDisk {
 public:
  LoopDisk(const fs::path& image, fs::path mount) : image_(image), mount_(std::move(mount)) {
    fs::create_directories(mount_);
    if (!run_quietly({"truncate", "-s", "64M", image.string()})) return;
    std::string device;
    if (!run_quietly({"losetup", "-f", "--show", image.string()}, &device)) return;
    device_ = device.substr(0, device.find('\n'));
    if (!run_quietly({"mkfs.ext4", "-q", "-F", device_})) return;
    // Metadata committed only when synced (or after a minute): unsynced work stays in memory.
    mounted_ = run_quietly({"mount", "-o", "commit=60", device_, mount_.string()});
  }
  // The disk as a power cut would leave it: the image as the loop device has written it.
  explicit LoopDisk(const LoopDisk& from, const fs::path& image, fs::path mount)
      : LoopDisk(copied(from.image_, image), std::move(mount)) {}
  // An image that is there, mounted.
  struct Existing {};
  LoopDisk(Existing, const fs::path& image, fs::path mount)
      : image_(image), mount_(std::move(mount)) {
    fs::create_directories(mount_);
    std::string device;
    if (!run_quietly({"losetup", "-f", "--show", image.string()}, &device)) return;
    device_ = device.substr(0, device.find('\n'));
    mounted_ = run_quietly({"mount", device_, mount_.string()});
  }
  ~LoopDisk() {
    if (mounted_) run_quietly({"umount", mount_.string()});
    if (!device_.empty()) run_quietly({"losetup", "-d", device_});
    std::error_code ec;
    fs::remove(image_, ec);
  }
  LoopDisk(const LoopDisk&) = delete;
  LoopDisk& operator=(const LoopDisk&) = delete;

  bool mounted() const { return mounted_; }
  const fs::path& path() const { return mount_; }

 private:
  struct Copied {
    fs::path image;
  };
  static Copied copied(const fs::path& from, const fs::path& image) {
    run_quietly({"cp", "--sparse=always", from.string(), image.string()});
    return {image};
  }
  LoopDisk(Copied copy, fs::path mount) : LoopDisk(Existing{}, copy.image, std::move(mount)) {}

  fs::path image_;
  fs::path mount_;
  std::string device_;
  bool mounted_ = false;
};

using test::numbered_records;

struct Edit {
  const char* name;
  std::size_t records;
  std::string keys;     // from the menu to just before the confirming key
  std::string shown;    // a word on the screen then
  std::string confirm;  // the confirming key
  Bytes (*after)(const Bytes&);
};

Bytes removed_first(const Bytes& b) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(kRecordSize), b.end());
}

Bytes appended(const Bytes& b) {
  EventRecord r;
  r.day = 14;
  r.month = 3;
  r.set_text("Power cut");
  Bytes out = b;
  const auto rb = r.to_bytes();
  out.insert(out.end(), rb.begin(), rb.end());
  return out;
}

Bytes text_changed(const Bytes& b) {
  EventRecord r = EventRecord::from_bytes(b.data());
  r.set_text("Novi tekst");
  Bytes out = b;
  const auto rb = r.to_bytes();
  std::copy(rb.begin(), rb.end(), out.begin());
  return out;
}

std::vector<Edit> edits() {
  const std::string to_edit = std::string(kUp) + std::string(kUp) + "\r";
  return {
      {"append", 30000, std::string(kDown) + "\rPower cut\r3\r14\r", "confirm", "\r", appended},
      {"change text", 30000, to_edit + "oNovi tekst", "Gotovo", "\r", text_changed},
      {"delete first", 30000, to_edit + "b", "confirm", "x", removed_first},
      {"delete only", 1, to_edit + "b", "confirm", "x", [](const Bytes&) { return Bytes{}; }},
  };
}

// The file as a reader sees it, then as the next editor's open leaves it.
std::pair<Bytes, Bytes> views_after(const fs::path& dir) {
  return {test::reader_view(dir / "events.dat"), test::after_recovery(dir / "events.dat")};
}

// Counts what a cut left in `dir`: [0] before, [1] after, [2] anything else (a failure), and
// that no journal was set aside.
void count_views_after(const fs::path& dir, const Bytes& before, const Bytes& after,
                       std::array<int, 3>& counts) {
  const auto [seen, kept] = views_after(dir);
  EXPECT_FALSE(fs::exists(dir / "events.dat-journal.unmatched")) << "a journal set aside";
  if (seen == before && kept == before) {
    ++counts[0];
  } else if (seen == after && kept == after) {
    ++counts[1];
  } else {
    ++counts[2];
    ADD_FAILURE() << "neither before nor after: " << seen.size() << " bytes seen, " << kept.size()
                  << " kept";
  }
}

TEST(PowerCutTest, TheRealProgramsUnsyncedWritesAreLostAndTheFileIsBeforeOrAfter) {
  if (geteuid() != 0 || !on_path("losetup") || !on_path("mkfs.ext4"))
    GTEST_SKIP() << "needs root, losetup and mkfs.ext4";
  TempDir work;
  LoopDisk disk(work.path() / "disk.img", work.path() / "disk");
  if (!disk.mounted()) GTEST_SKIP() << "no loop device can be had here";
  std::vector<std::string> env;
  if (!faketime_library().empty())
    env = {"LD_PRELOAD=" + faketime_library(), "FAKETIME=+0 x10"};  // the pauses go faster
  const fs::path events = disk.path() / "events.dat";
  std::array<int, 3> counts = {0, 0, 0};
  int lost = 0;
  for (const Edit& edit : edits()) {
    SCOPED_TRACE(edit.name);
    const Bytes before = numbered_records(edit.records);
    const Bytes after = edit.after(before);
    for (const int delay_us : {0, 200, 500, 1000, 2000, 5000, 20000, 100000}) {
      SCOPED_TRACE("cut " + std::to_string(delay_us) + " us after the key");
      test::write_file(events, before);
      fs::remove(journal_path_for(events));
      sync();  // the file as it was is on the disk
      PtyProgram p({EVEDIT_BIN}, disk.path(), env);
      ASSERT_TRUE(p.wait_for("choose...", 10s)) << p.output();
      const std::size_t from = p.output().size();
      p.send(edit.keys);
      ASSERT_TRUE(p.wait_quiet(300ms, 20s));
      ASSERT_NE(p.output().find(edit.shown, from), std::string::npos) << p.output();
      p.send(edit.confirm);
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
      p.signal(SIGKILL);
      ASSERT_TRUE(p.wait_exit(10s));
      // The power goes: what the loop device has written is all there is.
      const LoopDisk cut(disk, work.path() / "cut.img", work.path() / "cut");
      ASSERT_TRUE(cut.mounted());
      // What the cut lost of what the program had written.
      lost += test::read_file(events) != test::read_file(cut.path() / "events.dat") ||
              fs::exists(journal_path_for(events)) !=
                  fs::exists(journal_path_for(cut.path() / "events.dat"));
      count_views_after(cut.path(), before, after, counts);
    }
  }
  std::printf("power cuts under evedit: before %d, after %d, other %d (%d lost unsynced work)\n",
              counts[0], counts[1], counts[2], lost);
}

// A disk with a write cache that a power cut empties: block_log serves it as a FUSE file, a
// loop device stands on that file, and ext4 on the loop device. Every flush of the file
// system reaches block_log as an fsync of its file.
class CachedDisk {
 public:
  explicit CachedDisk(const fs::path& work) : fuse_(work / "fuse"), mount_(work / "disk") {
    if (std::string(BLOCK_LOG_BIN).empty()) {
      why_not_ = "built without libfuse3 (libfuse3-dev), which the disk with a cache needs";
      return;
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
      why_not_ = "no /dev/fuse here";
      return;
    }
    fs::create_directories(fuse_);
    fs::create_directories(mount_);
    daemon_ = fork();
    if (daemon_ == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 1);
      execl(BLOCK_LOG_BIN, BLOCK_LOG_BIN, fuse_.c_str(), "64", static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 100 && !fs::exists(fuse_ / "ctl"); ++i) std::this_thread::sleep_for(50ms);
    if (!fs::exists(fuse_ / "ctl")) {
      why_not_ = "block_log's FUSE file system cannot be mounted here";
      return;
    }
    std::string device;
    if (!run_quietly({"losetup", "-f", "--show", (fuse_ / "disk").string()}, &device)) {
      why_not_ = "no loop device can be had here";
      return;
    }
    device_ = device.substr(0, device.find('\n'));
    // Blocks of a page, the inode tables written now (no writer of them later), no discards.
    if (!run_quietly({"mkfs.ext4", "-q", "-F", "-b", "4096", "-E",
                      "lazy_itable_init=0,lazy_journal_init=0,nodiscard", device_})) {
      why_not_ = "mkfs.ext4 failed on the loop device";
      return;
    }
    mounted_ = run_quietly({"mount", "-o", "commit=60,noinit_itable", device_, mount_.string()});
    if (!mounted_) why_not_ = "ext4 cannot be mounted on the loop device";
  }
  ~CachedDisk() {
    if (mounted_) run_quietly({"umount", mount_.string()});
    if (!device_.empty()) run_quietly({"losetup", "-d", device_});
    if (daemon_ > 0) {
      run_quietly({"umount", fuse_.string()});
      kill(daemon_, SIGTERM);
      waitpid(daemon_, nullptr, 0);
    }
  }
  CachedDisk(const CachedDisk&) = delete;
  CachedDisk& operator=(const CachedDisk&) = delete;

  // Empty when the disk is ready; otherwise why not.
  const std::string& why_not() const { return why_not_; }
  const fs::path& path() const { return mount_; }
  // The power goes at the n-th flush from now, the cache's blocks chosen by `seed`; what the
  // disk then holds goes into `image`.
  void cut_at_flush(int n, unsigned seed, const fs::path& image) {
    std::ofstream(fuse_ / "ctl") << "cut " << n << ' ' << seed << ' ' << image.string() << '\n';
  }
  // Whether the power went since: the flushes since cut_at_flush were that many.
  bool cut_made() {
    std::ifstream in(fuse_ / "ctl");
    std::string word;
    int flushes = 0;
    int cut = 0;
    in >> word >> flushes >> word >> cut;
    return cut == 1;
  }

 private:
  fs::path fuse_;
  fs::path mount_;
  pid_t daemon_ = -1;
  std::string device_;
  bool mounted_ = false;
  std::string why_not_;
};

Bytes removed_last(const Bytes& b) {
  return Bytes(b.begin(), b.end() - static_cast<std::ptrdiff_t>(kRecordSize));
}

TEST(PowerCutTest, APowerCutAtEachFlushOfADeletionLeavesTheFileBeforeOrAfter) {
  if (geteuid() != 0 || !on_path("losetup") || !on_path("mkfs.ext4"))
    GTEST_SKIP() << "needs root, losetup and mkfs.ext4";
  TempDir work;
  CachedDisk disk(work.path());
  if (!disk.why_not().empty()) GTEST_SKIP() << disk.why_not();
  std::vector<std::string> env;
  if (!faketime_library().empty())
    env = {"LD_PRELOAD=" + faketime_library(), "FAKETIME=+0 x10"};  // the pauses go faster
  const std::string to_edit = std::string(kUp) + std::string(kUp) + "\r";
  const std::vector<Edit> deletions = {
      {"delete first of 30000", 30000, to_edit + "b", "confirm", "x", removed_first},
      // The new end inside the second page: the page at the new end is cut past it.
      {"delete first of 100", 100, to_edit + "b", "confirm", "x", removed_first},
      {"delete last of 2", 2, to_edit + std::string(kDown) + "b", "confirm", "x", removed_last},
      {"delete only", 1, to_edit + "b", "confirm", "x", [](const Bytes&) { return Bytes{}; }},
  };
  const fs::path events = disk.path() / "events.dat";
  const fs::path image = work.path() / "cut.img";
  std::map<std::string, std::array<int, 3>> table;
  for (const Edit& edit : deletions) {
    SCOPED_TRACE(edit.name);
    const Bytes before = numbered_records(edit.records);
    const Bytes after = edit.after(before);
    auto& counts = table[edit.name];
    for (const unsigned seed : {1u, 2u, 3u}) {
      // At the first flush of the deletion, the second, ... until the deletion has no more.
      for (int flush = 1; flush <= 30; ++flush) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", cut at flush " + std::to_string(flush));
        test::write_file(events, before);
        fs::remove(journal_path_for(events));
        sync();
        PtyProgram p({EVEDIT_BIN}, disk.path(), env);
        ASSERT_TRUE(p.wait_for("choose...", 10s)) << p.output();
        const std::size_t from = p.output().size();
        p.send(edit.keys);
        ASSERT_TRUE(p.wait_quiet(300ms, 20s));
        ASSERT_NE(p.output().find(edit.shown, from), std::string::npos) << p.output();
        fs::remove(image);
        disk.cut_at_flush(flush, seed, image);
        p.send(edit.confirm);
        ASSERT_TRUE(p.wait_quiet(300ms, 20s));
        p.signal(SIGKILL);
        ASSERT_TRUE(p.wait_exit(10s));
        ASSERT_EQ(test::read_file(events), after) << "the deletion went through";
        if (!disk.cut_made()) {
          EXPECT_GT(flush, 1) << "a deletion flushes";
          break;
        }
        // The power came back: the disk as the cut left it.
        const LoopDisk cut(LoopDisk::Existing{}, image, work.path() / "cut");
        ASSERT_TRUE(cut.mounted());
        count_views_after(cut.path(), before, after, counts);
      }
    }
  }
  int cuts = 0;
  std::printf("power cuts at the flushes of a deletion (cuts: before / after / other):\n");
  for (const auto& [kind, counts] : table) {
    std::printf("  %-22s %3d: %3d / %3d / %d\n", kind.c_str(), counts[0] + counts[1] + counts[2],
                counts[0], counts[1], counts[2]);
    cuts += counts[0] + counts[1] + counts[2];
  }
  EXPECT_GE(cuts, 50);
}

}  // namespace
}  // namespace ev::e2e
