/*
 * Runs a change in a forked child that dies at a chosen system call, and reads back what is left.
 * The child's exit status carries the result to the parent. reader_view and after_recovery open
 * the file through NamedFile, as a reader and as an editor; the second may alter the file, so a
 * test that wants both views takes the reader's first.
 */
#include "tests/support/crash_points.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "store/event_file.h"
#include "tests/support/failing_calls.h"
#include "tests/support/harness.h"

namespace ev::test {

namespace {

// An event file of that exact name.
class NamedFile {
 public:
  NamedFile(const std::filesystem::path& file, EventFile::Access access)
      : file_(buffer_, file.parent_path(), access) {
    file_.bind_name(file.filename());
  }
  EventFile& operator*() { return file_; }
  EventFile* operator->() { return &file_; }

 private:
  // Declared before file_, whose constructor is given this buffer.
  EventRecord buffer_;
  EventFile file_;
};

}  // namespace

bool ends_at_call(int k, const ChangeRun& change, const PowerCut* cut) {
  const pid_t child = fork();
  if (child == 0) {
    FailingCalls calls;
    if (cut)
      calls.power_cut_at(k, cut->directory, cut->image);
    else
      calls.crash_at(k);
    try {
      change(calls);
    } catch (...) {
      // The child is a copy of the test program: _exit keeps it from going on with the tests or
      // flushing output it inherited.
      _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 1) << "the change failed without a crash";
  return WEXITSTATUS(status) == kCrashExit;
}

int calls_made(const ChangeRun& change) {
  FailingCalls counting;
  change(counting);
  return counting.total();
}

std::vector<std::uint8_t> reader_view(const std::filesystem::path& file) {
  NamedFile reader(file, EventFile::Access::kRead);
  reader->reopen();
  std::vector<std::uint8_t> seen;
  reader->read_until([&](const std::uint8_t* bytes, std::uint32_t) {
    seen.insert(seen.end(), bytes, bytes + kRecordSize);
    // False lets the reading go on to the last whole record.
    return false;
  });
  return seen;
}

std::vector<std::uint8_t> after_recovery(const std::filesystem::path& file) {
  {
    // The inner block closes the editor's handle before the bytes are read.
    NamedFile editor(file, EventFile::Access::kEdit);
    editor->reopen();
  }
  return read_file(file);
}

}  // namespace ev::test
