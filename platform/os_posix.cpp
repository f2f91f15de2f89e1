// POSIX files: plain descriptors, binary always, advisory locks for sharing.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/os.h"

namespace platform {
namespace {

// The reasons a report gives, in the words users of this tool know.
std::string reason(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return "Path name not found";
    case EMFILE:
    case ENFILE:
      return "Too many open files";
    case EACCES:
    case EPERM:
    case EROFS:
      return "Permission denied";
    case ENOSPC:
      return "Disk full";
    case EWOULDBLOCK:
      return "File is in use by others";
    default:
      return std::strerror(err);
  }
}

class PosixFile final : public OsFile {
 public:
  PosixFile(int fd, std::string name) : OsFile(std::move(name)), fd_(fd) {}
  ~PosixFile() override { ::close(fd_); }

  IoResult read(std::span<char> into) override {
    return transfer(into.size(), [&](std::size_t done) {
      return ::read(fd_, into.data() + done, into.size() - done);
    }, "Read error");
  }
  IoResult write(std::span<const char> bytes) override {
    return transfer(bytes.size(), [&](std::size_t done) {
      return ::write(fd_, bytes.data() + done, bytes.size() - done);
    }, "Write error");
  }
  IoResult read_at(std::uint64_t offset, std::span<char> into) override {
    return transfer(into.size(), [&](std::size_t done) {
      return ::pread(fd_, into.data() + done, into.size() - done,
                     static_cast<off_t>(offset + done));
    }, "Read error");
  }
  IoResult write_at(std::uint64_t offset, std::span<const char> bytes) override {
    return transfer(bytes.size(), [&](std::size_t done) {
      return ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                      static_cast<off_t>(offset + done));
    }, "Write error");
  }
  Status size(std::uint64_t& bytes) override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return Status::io("Read error", name(), reason(errno));
    bytes = static_cast<std::uint64_t>(st.st_size);
    return Status::ok();
  }
  Status truncate(std::uint64_t bytes) override {
    int result;
    do {
      result = ::ftruncate(fd_, static_cast<off_t>(bytes));
    } while (result != 0 && errno == EINTR);
    if (result != 0) return Status::io("Write error", name(), reason(errno));
    return Status::ok();
  }

 private:
  // Repeats the call until all is moved, the file ends (0) or it fails.
  template <typename Call>
  IoResult transfer(std::size_t wanted, Call call, const char* operation) {
    IoResult result;
    while (result.count < wanted) {
      ssize_t n = call(result.count);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        result.status = Status::io(operation, name(), reason(errno));
        break;
      }
      if (n == 0) break;
      result.count += static_cast<std::size_t>(n);
    }
    return result;
  }

  int fd_;
};

class PosixOs final : public Os {
 public:
  Status open(const std::string& path, Disposition disposition, Access access, Share share,
              std::unique_ptr<OsFile>& file) override {
    int flags = O_CLOEXEC | (access == Access::read_only ? O_RDONLY : O_RDWR);
    if (disposition != Disposition::open_existing) flags |= O_CREAT;
    const char* operation =
        disposition == Disposition::open_existing ? "Open error" : "Create error";
    int fd;
    do {
      fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Status::io(operation, path, reason(errno));
    if (share != Share::everyone) {
      int lock = (share == Share::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
      if (::flock(fd, lock) != 0) {
        int err = errno;
        ::close(fd);
        return Status::io(operation, path, reason(err));
      }
    }
    // Truncate only once the lock is ours, so a file in use stays whole;
    // a device or pipe, or a file just made, has nothing to cut.
    struct stat st {};
    const bool has_bytes = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    if (disposition == Disposition::create_or_truncate && has_bytes && ::ftruncate(fd, 0) != 0) {
      int err = errno;
      ::close(fd);
      return Status::io(operation, path, reason(err));
    }
    file = std::make_unique<PosixFile>(fd, path);
    return Status::ok();
  }

  Status remove(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return Status::io("Delete error", path, reason(errno));
    return Status::ok();
  }

  bool exists(const std::string& path) override {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
  }

  LocalDate today() override {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return LocalDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
  }
};

}  // namespace

Os& system_os() {
  static PosixOs os;
  return os;
}

}  // namespace platform
