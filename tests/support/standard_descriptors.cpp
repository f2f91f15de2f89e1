// Tests that start the binary with pipes of their own need standard input,
// output and error open: with one closed, pipe() hands out its number and the
// child's set-up closes what it meant to keep. CI runs without standard input.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

const bool kStandardDescriptorsOpen = [] {
  for (int fd = 0; fd <= 2; ++fd)
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  return true;
}();

}  // namespace
