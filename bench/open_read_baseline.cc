// The floor of a start-up run: a process that opens "events.dat" and reads it to the end.
#include <fcntl.h>
#include <unistd.h>

int main() {
  const int fd = open("events.dat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 2;
  static char buffer[64 * 1024];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) {
  }
  return n < 0 ? 1 : 0;
}
