// The standard descriptors that a program finds closed: /dev/null in their place, so that no
// file opened later takes their numbers, and yet reading or writing them fails as on a closed
// descriptor.
#include "store/standard_descriptors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace ev {
namespace {

// Runs `body` in a child with standard input and output closed and standard error a pipe
// that stays open; the child's exit code.
template <typename Body>
int in_child(Body body) {
  const pid_t child = fork();
  if (child == 0) {
    close(0);
    close(1);
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StandardDescriptors, ClosedOnesGetDevNullAndStillActClosed) {
  const int code = in_child([] {
    struct stat null {
    }, before{}, after{};
    stat("/dev/null", &null);
    if (fstat(2, &before) != 0) return 10;
    reopen_closed_standard_fds();
    for (int fd : {0, 1}) {
      struct stat st {};
      if (fstat(fd, &st) != 0 || st.st_rdev != null.st_rdev) return 20 + fd;
    }
    // An open descriptor is left as it is.
    if (fstat(2, &after) != 0 || after.st_ino != before.st_ino) return 30;
    char byte = 'x';
    if (read(0, &byte, 1) != -1 || errno != EBADF) return 40;
    if (write(1, &byte, 1) != -1 || errno != EBADF) return 41;
    const int file = open("/dev/zero", O_RDONLY);
    return file > 2 ? 0 : 50;  // nothing else lands on 0-2
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace ev
