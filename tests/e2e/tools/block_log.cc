// A disk with a write cache that a power cut empties, for a loop device to stand on: a FUSE
// file system that serves one file, "disk", of a fixed size, kept in memory. A write lands in
// the cache; a flush (fsync of the file, which is what the loop device does with the file
// system's flushes) puts everything written before it on the "platter". A power cut at a
// flush, armed through the file "ctl", writes an image of what the platter would then hold:
// everything flushed, and of each block written since the last flush any of its versions
// since (or none), chosen at random, as a disk's cache reaches the platter in any order.
//
//   block_log MOUNTPOINT SIZE_MIB   (runs in the foreground until unmounted)
//   echo "cut N SEED IMAGE" > MOUNTPOINT/ctl   the power goes at the N-th flush from now
//   cat MOUNTPOINT/ctl                         "flushes F cut C": since the arming, C 0 or 1
#define FUSE_USE_VERSION 35
#include <fcntl.h>
#include <fuse.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kBlock = 4096;
using Block = std::array<std::uint8_t, kBlock>;

struct Disk {
  std::vector<std::uint8_t> now;      // what a read returns: the cache over the platter
  std::vector<std::uint8_t> platter;  // what was flushed
  std::map<std::size_t, std::vector<Block>> unflushed;  // block -> its versions since the flush
  int flushes = 0;
  int cut_at = 0;  // 0: not armed
  unsigned seed = 0;
  std::string image;
  bool cut = false;
  std::string ctl_text;

  void write(const char* data, std::size_t size, std::size_t at) {
    std::memcpy(now.data() + at, data, size);
    for (std::size_t b = at / kBlock; b * kBlock < at + size; ++b) {
      Block version;
      std::memcpy(version.data(), now.data() + b * kBlock, kBlock);
      unflushed[b].push_back(version);
    }
  }

  void write_image() const {
    std::vector<std::uint8_t> left = platter;
    std::mt19937 random(seed);
    for (const auto& [b, versions] : unflushed) {
      // 0: none of them reached the platter; k: the k-th did (and later ones did not).
      const std::size_t k = std::uniform_int_distribution<std::size_t>(0, versions.size())(random);
      if (k > 0) std::memcpy(left.data() + b * kBlock, versions[k - 1].data(), kBlock);
    }
    const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    static const Block zeros{};
    for (std::size_t at = 0; at < left.size(); at += kBlock)
      if (std::memcmp(left.data() + at, zeros.data(), kBlock) != 0)
        if (::pwrite(fd, left.data() + at, kBlock, static_cast<off_t>(at)) != kBlock) break;
    if (::ftruncate(fd, static_cast<off_t>(left.size())) != 0) std::perror("image");
    ::fsync(fd);
    ::close(fd);
  }

  void flush() {
    ++flushes;
    if (cut_at > 0 && flushes == cut_at && !cut) {
      write_image();
      cut = true;
    }
    for (const auto& [b, versions] : unflushed)
      std::memcpy(platter.data() + b * kBlock, versions.back().data(), kBlock);
    unflushed.clear();
  }

  void command(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "cut" && in >> cut_at >> seed >> image) {
      flushes = 0;
      cut = false;
    }
  }

  std::string status() const {
    return "flushes " + std::to_string(flushes) + " cut " + std::to_string(cut ? 1 : 0) + "\n";
  }
};

Disk& disk() {
  return *static_cast<Disk*>(fuse_get_context()->private_data);
}

int get_attributes(const char* path, struct stat* st, fuse_file_info*) {
  std::memset(st, 0, sizeof *st);
  const std::string p = path;
  if (p == "/") {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
  } else if (p == "/disk") {
    st->st_mode = S_IFREG | 0600;
    st->st_nlink = 1;
    st->st_size = static_cast<off_t>(disk().now.size());
  } else if (p == "/ctl") {
    st->st_mode = S_IFREG | 0600;
    st->st_nlink = 1;
    st->st_size = 0;
  } else {
    return -ENOENT;
  }
  return 0;
}

int read_directory(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*,
                   fuse_readdir_flags) {
  if (std::string(path) != "/") return -ENOENT;
  for (const char* name : {".", "..", "disk", "ctl"}) fill(buf, name, nullptr, 0, {});
  return 0;
}

int open_file(const char* path, fuse_file_info* fi) {
  const std::string p = path;
  if (p != "/disk" && p != "/ctl") return -ENOENT;
  // Every read and write comes here, none is served from a cache of the kernel's.
  fi->direct_io = 1;
  if (p == "/ctl") disk().ctl_text = disk().status();
  return 0;
}

int read_file(const char* path, char* buf, std::size_t size, off_t offset, fuse_file_info*) {
  const std::string p = path;
  const std::vector<std::uint8_t> ctl(disk().ctl_text.begin(), disk().ctl_text.end());
  const std::vector<std::uint8_t>& from = p == "/disk" ? disk().now : ctl;
  const auto at = static_cast<std::size_t>(offset);
  if (at >= from.size()) return 0;
  const std::size_t n = std::min(size, from.size() - at);
  std::memcpy(buf, from.data() + at, n);
  return static_cast<int>(n);
}

int write_file(const char* path, const char* buf, std::size_t size, off_t offset, fuse_file_info*) {
  const std::string p = path;
  if (p == "/ctl") {
    disk().command(std::string(buf, size));
    return static_cast<int>(size);
  }
  const auto at = static_cast<std::size_t>(offset);
  if (at + size > disk().now.size()) return -ENOSPC;
  disk().write(buf, size, at);
  return static_cast<int>(size);
}

int sync_file(const char* path, int, fuse_file_info*) {
  if (std::string(path) == "/disk") disk().flush();
  return 0;
}

int truncate_file(const char* path, off_t, fuse_file_info*) {
  return std::string(path) == "/ctl" ? 0 : -EPERM;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: block_log MOUNTPOINT SIZE_MIB\n");
    return 2;
  }
  Disk d;
  d.now.assign(std::strtoul(argv[2], nullptr, 10) << 20, 0);
  d.platter = d.now;
  fuse_operations ops{};
  ops.getattr = get_attributes;
  ops.readdir = read_directory;
  ops.open = open_file;
  ops.read = read_file;
  ops.write = write_file;
  ops.fsync = sync_file;
  ops.truncate = truncate_file;
  // Single-threaded and in the foreground: the writes and flushes in the order they came.
  char name[] = "block_log";
  char fg[] = "-f";
  char single[] = "-s";
  char* args[] = {name, fg, single, argv[1], nullptr};
  return fuse_main(4, args, &ops, &d);
}
