#include "evconvert/output_sink.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace ev {

namespace {

// Writes all of it; 0, or the errno value of the write that failed.
int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

OutputSink::OutputSink(int fd) : fd_(fd) {
  slices_.resize(1);
  slices_[0].data = std::make_unique_for_overwrite<char[]>(kSlice + kMostRoom);
  use_slice(0);
}

OutputSink::~OutputSink() {
  if (!writer_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  writer_.join();
}

void OutputSink::use_slice(std::size_t k) {
  current_ = k;
  cursor_ = slices_[k].data.get();
  flush_at_ = cursor_ + kSlice;
}

void OutputSink::append(std::string_view text) {
  while (!text.empty()) {
    char* const at = room();
    const std::size_t n = std::min(text.size(), kMostRoom);
    std::memcpy(at, text.data(), n);
    commit(at + n);
    text.remove_prefix(n);
  }
}

void OutputSink::hand_off() {
  slices_[current_].size = static_cast<std::size_t>(cursor_ - slices_[current_].data.get());
  std::unique_lock lock(mutex_);
  if (!writer_.joinable() && !without_writer_) {
    // The export is large: the other slices are made, and the writer starts.
    for (std::size_t k = 1; k < kSlices; ++k) {
      slices_.push_back({std::make_unique_for_overwrite<char[]>(kSlice + kMostRoom), 0});
      free_.push_back(k);
    }
    try {
      writer_ = std::thread([this] { write_queued(); });
    } catch (const std::system_error&) {
      // No thread to be had (a limit on processes or memory): each slice is written here.
      without_writer_ = true;
    }
  }
  if (without_writer_) {
    lock.unlock();
    const Slice& slice = slices_[current_];
    const int err = write_all(fd_, slice.data.get(), slice.size);
    use_slice(current_);
    if (err != 0) throw OutputFailure{err};
    return;
  }
  queued_.push_back(current_);
  changed_.notify_all();
  changed_.wait(lock, [&] { return !free_.empty() || error_ != 0; });
  if (error_ != 0) throw OutputFailure{error_};
  const std::size_t next = free_.back();
  free_.pop_back();
  lock.unlock();
  use_slice(next);
}

void OutputSink::flush() {
  if (!writer_.joinable()) {
    const Slice& slice = slices_[current_];
    const int err =
        write_all(fd_, slice.data.get(), static_cast<std::size_t>(cursor_ - slice.data.get()));
    use_slice(current_);
    if (err != 0) throw OutputFailure{err};
    return;
  }
  hand_off();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return queued_.empty() || error_ != 0; });
  if (error_ != 0) throw OutputFailure{error_};
}

void OutputSink::write_queued() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !queued_.empty(); });
    if (stopping_) return;
    const Slice& slice = slices_[queued_.front()];
    const bool failed = error_ != 0;
    lock.unlock();
    const int err = failed ? 0 : write_all(fd_, slice.data.get(), slice.size);
    lock.lock();
    if (err != 0) error_ = err;
    free_.push_back(queued_.front());
    queued_.pop_front();
    changed_.notify_all();
  }
}

}  // namespace ev
