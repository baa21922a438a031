// Standard output for an export: entries are written straight into a slice of memory at a
// cursor with room for them, and full slices go out in large writes. Writing to a file
// costs the kernel about as much time as the export takes to make the text, so from the
// second slice on a thread of the sink writes them while the next one fills (the output in
// the same order, at most a few slices of it in memory). A failed write throws
// OutputFailure with its errno value, so a full disk or a closed pipe never passes for a
// finished export.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace ev {

struct OutputFailure {
  int err;
};

class OutputSink {
 public:
  // The room there always is at the cursor.
  static constexpr std::size_t kMostRoom = 64 * 1024;

  explicit OutputSink(int fd);
  // Stops the writer; what was not flushed yet may be lost.
  ~OutputSink();
  OutputSink(const OutputSink&) = delete;
  OutputSink& operator=(const OutputSink&) = delete;

  // The cursor, with room for kMostRoom bytes; a full slice is handed to the writer first.
  char* room() {
    if (cursor_ >= flush_at_) hand_off();
    return cursor_;
  }
  // What was written at the cursor ends at `end`.
  void commit(char* end) { cursor_ = end; }
  // Text of any length.
  void append(std::string_view text);
  // Writes out everything, and waits until it is written.
  void flush();

 private:
  static constexpr std::size_t kSlice = 256 * 1024;
  static constexpr std::size_t kSlices = 4;

  struct Slice {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
  };

  // Queues the current slice for the writer and takes a free one.
  void hand_off();
  void use_slice(std::size_t k);
  // The writer thread: writes the queued slices in order.
  void write_queued();

  int fd_;
  std::vector<Slice> slices_;
  std::size_t current_ = 0;
  char* cursor_ = nullptr;
  char* flush_at_ = nullptr;

  // Shared with the writer.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::size_t> queued_;  // the first one is being written
  std::vector<std::size_t> free_;
  int error_ = 0;  // the errno of a write that failed; nothing is written after it
  bool stopping_ = false;
  std::thread writer_;
  bool without_writer_ = false;
};

}  // namespace ev
