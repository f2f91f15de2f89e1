// POSIX files: plain descriptors, binary always, advisory locks for sharing.
// A call that a signal interrupts is made again, unless the signal asked
// for the abort: then it gives up, and the run ends as an abort.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/os.h"
#include "platform/signals.h"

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

// A call to make again: one that a signal interrupted, unless it asked for the abort.
bool again(int err) { return err == EINTR && !abort_requested(); }

// Locks `fd` as `share` says, without waiting for anyone; the errno of a
// refusal, or 0.
int lock(int fd, Share share) {
  if (share == Share::everyone) return 0;
  if (::flock(fd, (share == Share::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return 0;
  return errno;
}

// The file a path names once its symbolic links are followed (a link's
// relative target counts from the link's directory); `found` tells whether
// it exists, and then `st` describes it.
Status follow_links(const std::string& path, std::string& target, struct stat& st, bool& found) {
  constexpr int kMaxLinks = 40;  // as the system itself allows
  target = path;
  for (int links = 0; links < kMaxLinks; ++links) {
    found = ::lstat(target.c_str(), &st) == 0;
    if (!found || !S_ISLNK(st.st_mode)) return Status::ok();
    char link[PATH_MAX];
    const ssize_t n = ::readlink(target.c_str(), link, sizeof link);
    if (n < 0 || static_cast<std::size_t>(n) == sizeof link)
      return Status::io("Create error", path, reason(n < 0 ? errno : ENAMETOOLONG));
    const std::string_view to(link, static_cast<std::size_t>(n));
    const std::size_t directory_end = target.rfind('/');
    if ((!to.empty() && to.front() == '/') || directory_end == std::string::npos) {
      target = to;
    } else {
      target = target.substr(0, directory_end + 1) + std::string(to);
    }
  }
  return Status::io("Create error", path, reason(ELOOP));
}

// A new file of our own under `name`, in the place of whatever an
// interrupted run left there (never through a link someone put there).
int create_new(const std::string& name) {
  const int flags = O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC;
  int fd = ::open(name.c_str(), flags, 0666);
  if (fd < 0 && errno == EEXIST && ::unlink(name.c_str()) == 0)
    fd = ::open(name.c_str(), flags, 0666);
  return fd;
}

class PosixFile final : public OsFile {
 public:
  PosixFile(int fd, std::string name) : OsFile(std::move(name)), fd_(fd) {}
  // A replacement, written as `part` until it is renamed over `target`.
  PosixFile(int fd, std::string name, std::string part, std::string target)
      : OsFile(std::move(name)), fd_(fd), part_(std::move(part)), target_(std::move(target)) {}
  ~PosixFile() override {
    // Removed while still ours and locked, so nobody opens it half made.
    if (!part_.empty()) ::unlink(part_.c_str());
    ::close(fd_);
  }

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
    } while (result != 0 && again(errno));
    if (result != 0) return Status::io("Write error", name(), reason(errno));
    return Status::ok();
  }
  Status commit(OldFile old) override {
    if (part_.empty()) return Status::ok();
    if (old == OldFile::dropped_first) ::unlink(target_.c_str());
    if (::rename(part_.c_str(), target_.c_str()) != 0)
      return Status::io("Write error", name(), reason(errno));
    part_.clear();
    return Status::ok();
  }

 private:
  // Repeats the call until all is moved, the file ends (0) or it fails.
  template <typename Call>
  IoResult transfer(std::size_t wanted, Call call, const char* operation) {
    IoResult result;
    while (result.count < wanted) {
      ssize_t n = call(result.count);
      if (n < 0 && again(errno)) continue;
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
  std::string part_;  // empty once committed, and for any other file
  std::string target_;
};

class PosixOs final : public Os {
 public:
  Status open(const std::string& path, Disposition disposition, Access access, Share share,
              std::unique_ptr<OsFile>& file) override {
    int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    flags |= access == Access::read_only ? O_RDONLY : O_RDWR;
    if (disposition != Disposition::open_existing) flags |= O_CREAT;
    const char* operation =
        disposition == Disposition::open_existing ? "Open error" : "Create error";
    int fd;
    do {
      fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && again(errno));
    if (fd < 0) return Status::io(operation, path, reason(errno));
    if (const int refused = lock(fd, share); refused != 0) {
      ::close(fd);
      return Status::io(operation, path, reason(refused));
    }
    // Truncate only once the lock is ours, so a file in use stays whole;
    // a device or pipe, or a file just made, has nothing to cut.
    if (disposition == Disposition::create_or_truncate) {
      struct stat st {};
      const bool has_bytes = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
      if (has_bytes && ::ftruncate(fd, 0) != 0) {
        int err = errno;
        ::close(fd);
        return Status::io(operation, path, reason(err));
      }
    }
    file = std::make_unique<PosixFile>(fd, path);
    return Status::ok();
  }

  Status replace(const std::string& path, Share share, std::unique_ptr<OsFile>& file) override {
    std::string target;
    struct stat old {};
    bool exists = false;
    if (Status followed = follow_links(path, target, old, exists); !followed) return followed;
    if (exists) {
      // The old file must be one that open would take: writable, and not in
      // use. One that a rename would part from what it is, is cut right here.
      const bool in_place = !S_ISREG(old.st_mode) || old.st_nlink > 1 || old.st_uid != ::geteuid();
      std::unique_ptr<OsFile> old_file;
      if (Status opened = open(target,
                               in_place ? Disposition::create_or_truncate
                                        : Disposition::open_existing,
                               Access::read_write, share, old_file);
          !opened)
        return Status::io("Create error", path, opened.reason());
      if (in_place) {
        file = std::move(old_file);
        return Status::ok();
      }
    }
    const std::string part = target + std::string(kPartSuffix);
    const int fd = create_new(part);
    if (fd < 0) return Status::io("Create error", path, reason(errno));
    auto replacement = std::make_unique<PosixFile>(fd, path, part, target);
    if (exists && ::fchmod(fd, old.st_mode & 07777) != 0)
      return Status::io("Create error", path, reason(errno));
    if (const int refused = lock(fd, share); refused != 0)
      return Status::io("Create error", path, reason(refused));
    file = std::move(replacement);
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
