// A power cut under the real evedit: events.dat lies on an ext4 file system in an image on a
// loop device; at a moment of the change the program is killed and the image copied at once,
// so the copy holds what had reached the disk and nothing of what waited in the page cache.
// Mounted again (ext4 replays its own journal), the copy shows the file exactly before or
// after the change, to a reader and after the next editor's open, whichever moment it was.
// Needs root, losetup and mkfs.ext4 (a container without loop devices skips it).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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
      : image_(image), mount_(std::move(mount)) {
    fs::create_directories(mount_);
    if (!run_quietly({"cp", "--sparse=always", from.image_.string(), image.string()})) return;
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
  int counts[3] = {0, 0, 0};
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
      const auto [seen, kept] = views_after(cut.path());
      EXPECT_FALSE(fs::exists(cut.path() / "events.dat-journal.unmatched"));
      if (seen == before && kept == before) {
        ++counts[0];
      } else if (seen == after && kept == after) {
        ++counts[1];
      } else {
        ++counts[2];
        ADD_FAILURE() << "neither before nor after: " << seen.size() << " bytes seen, "
                      << kept.size() << " kept";
      }
    }
  }
  std::printf("power cuts under evedit: before %d, after %d, other %d (%d lost unsynced work)\n",
              counts[0], counts[1], counts[2], lost);
}

}  // namespace
}  // namespace ev::e2e
