// POSIX files: plain descriptors, binary always, advisory locks for sharing.
// A call that a signal interrupts is made again, unless the signal asked
// for the abort: then it gives up, and the run ends as an abort.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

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

// A new file of our own under `name`, never through a link someone put there.
int create_exclusive(const std::string& name) {
  return ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

// The same, in the place of whatever an interrupted run left there.
int create_new(const std::string& name) {
  int fd = create_exclusive(name);
  if (fd < 0 && errno == EEXIST && ::unlink(name.c_str()) == 0) fd = create_exclusive(name);
  return fd;
}

// Room for an extended attribute's value or a list of names: a little at
// hand, the most the system allows when that is not enough.
class AttributeBuffer {
 public:
  // What `call(data, size)` gives, as listxattr and getxattr give it; false
  // when it fails. A file system without extended attributes has none.
  template <typename Call>
  bool fill(Call call, std::string_view& got) {
    char* data = small_.data();
    ssize_t n = call(data, small_.size());
    if (n < 0 && errno == ERANGE) {
      large_.resize(kLargest);
      data = large_.data();
      n = call(data, large_.size());
    }
    if (n < 0 && errno == ENOTSUP) n = 0;
    if (n < 0) return false;
    got = std::string_view(data, static_cast<std::size_t>(n));
    return true;
  }

 private:
  static constexpr std::size_t kLargest = 64 * 1024;  // the kernel's limit for both
  std::array<char, 1024> small_;
  std::vector<char> large_;
};

// Calls `use(name)` for each name of a list from listxattr, each ended by
// a NUL, while it gives true; false when one gave false, or the list has
// a name without its end.
template <typename Use>
bool each_name(std::string_view names, Use use) {
  for (std::size_t at = 0; at < names.size();) {
    const std::size_t end = names.find('\0', at);
    if (end == std::string_view::npos || !use(names.data() + at)) return false;
    at = end + 1;
  }
  return true;
}

bool listed(std::string_view names, const char* name) {
  return !each_name(names, [&](const char* other) { return std::strcmp(other, name) != 0; });
}

// Gives the new file `to` the extended attributes of the old file `from`
// (its ACL is one of them) and no others; false where one cannot be given
// or taken away.
bool same_attributes(int from, int to) {
  AttributeBuffer old_list, new_list, value, present;
  std::string_view old_names, new_names;
  auto list = [](int fd) {
    return [fd](char* data, std::size_t size) { return ::flistxattr(fd, data, size); };
  };
  auto get = [](int fd, const char* name) {
    return [fd, name](char* data, std::size_t size) { return ::fgetxattr(fd, name, data, size); };
  };
  if (!old_list.fill(list(from), old_names) || !new_list.fill(list(to), new_names)) return false;
  const bool given = each_name(old_names, [&](const char* name) {
    std::string_view wanted, has;
    if (!value.fill(get(from, name), wanted)) return false;
    if (::fsetxattr(to, name, wanted.data(), wanted.size(), 0) == 0) return true;
    // One the system gave the new file already (a security label) need not be set.
    return present.fill(get(to, name), has) && has == wanted;
  });
  return given && each_name(new_names, [&](const char* name) {
           return listed(old_names, name) || ::fremovexattr(to, name) == 0;
         });
}

// What the user set on the old file, `from`, given to the new one, `to`:
// group, extended attributes and ACL, and mode (last, since a change of
// group may clear its set-id bits). False where any cannot be.
bool take_over(int from, const struct stat& old, int to) {
  return ::fchown(to, static_cast<uid_t>(-1), old.st_gid) == 0 && same_attributes(from, to) &&
         ::fchmod(to, old.st_mode & 07777) == 0;
}

class PosixFile final : public OsFile {
 public:
  PosixFile(int fd, std::string name) : OsFile(std::move(name)), fd_(fd) {}
  ~PosixFile() override { ::close(fd_); }

  int descriptor() const { return fd_; }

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

 private:
  // Repeats the call until all is moved, the file ends (0) or it fails.
  template <typename Call>
  IoResult transfer(std::size_t wanted, Call call, const char* operation) {
    IoResult result;
    while (result.count < wanted) {
      ssize_t n = call(result.count);
      if (n < 0 && again(errno)) continue;
      if (n < 0) {
        result.interrupted = errno == EINTR;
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

// A new file written as `part` beside `target`, renamed over it on commit;
// or, where nothing stands yet and no part can be made, as `target` itself,
// kept on commit.
class Beside final : public Staging {
 public:
  Beside(std::string part, std::string target) : part_(std::move(part)), target_(std::move(target)) {}
  ~Beside() override {
    // Removed while still ours and locked, so nobody opens it half made.
    if (!part_.empty()) ::unlink(part_.c_str());
  }

  Status put_in_place(OldFile old) override {
    if (part_ != target_) {
      if (old == OldFile::dropped_first) ::unlink(target_.c_str());
      if (::rename(part_.c_str(), target_.c_str()) != 0)
        return Status::io("Write error", file->name(), reason(errno));
    }
    part_.clear();
    return Status::ok();
  }

 private:
  std::string part_;  // empty once in place
  std::string target_;
};

class InPlace final : public Staging {
 public:
  InPlace(std::unique_ptr<OsFile> old, const struct stat& st) {
    file = std::move(old);
    in_place = true;
    cut_first = S_ISREG(st.st_mode) && st.st_size > 0;
    finish_writes = S_ISREG(st.st_mode);
  }
};

class PosixOs final : public Os {
 public:
  Status open(const std::string& path, Disposition disposition, Access access, Share share,
              std::unique_ptr<OsFile>& file) override {
    std::unique_ptr<PosixFile> opened;
    if (Status status = open_file(path, disposition, access, share, opened); !status)
      return status;
    file = std::move(opened);
    return Status::ok();
  }

  Status stage(const std::string& path, Share share, std::unique_ptr<Staging>& staging) override {
    std::string target;
    struct stat old {};
    bool exists = false;
    if (Status followed = follow_links(path, target, old, exists); !followed) return followed;
    std::unique_ptr<PosixFile> old_file;
    if (exists) {
      // The old file must be one that open would take: writable, and not in use.
      if (Status opened = open_file(target, Disposition::open_existing, Access::read_write, share,
                                    old_file);
          !opened)
        return Status::io("Create error", path, opened.reason());
      // A rename would part the name from what it is, and from its owner.
      if (!S_ISREG(old.st_mode) || old.st_nlink > 1 || old.st_uid != ::geteuid()) {
        staging = std::make_unique<InPlace>(std::move(old_file), old);
        return Status::ok();
      }
    }
    std::string part = target + std::string(kPartSuffix);
    int fd = create_new(part);
    // No room beside it (a directory we may not write, a name too long, a
    // directory under the part's name): where it stands, then.
    if (fd < 0 && exists) {
      staging = std::make_unique<InPlace>(std::move(old_file), old);
      return Status::ok();
    }
    if (fd < 0) {
      part = target;
      fd = create_exclusive(part);
      if (fd < 0) return Status::io("Create error", path, reason(errno));
    }
    auto beside = std::make_unique<Beside>(part, target);
    beside->file = std::make_unique<PosixFile>(fd, path);
    if (exists && !take_over(old_file->descriptor(), old, fd)) {
      beside.reset();
      staging = std::make_unique<InPlace>(std::move(old_file), old);
      return Status::ok();
    }
    if (const int refused = lock(fd, share); refused != 0)
      return Status::io("Create error", path, reason(refused));
    staging = std::move(beside);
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

 private:
  Status open_file(const std::string& path, Disposition disposition, Access access, Share share,
                   std::unique_ptr<PosixFile>& file) {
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
    auto opened = std::make_unique<PosixFile>(fd, path);
    if (const int refused = lock(fd, share); refused != 0)
      return Status::io(operation, path, reason(refused));
    // Only the open was not to wait: reads and writes of a pipe or a
    // device wait for the other side as usual.
    if (::fcntl(fd, F_SETFL, 0) != 0) return Status::io(operation, path, reason(errno));
    // Truncate only once the lock is ours, so a file in use stays whole;
    // a device or pipe, or a file just made, has nothing to cut.
    if (disposition == Disposition::create_or_truncate) {
      struct stat st {};
      const bool has_bytes = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
      if (has_bytes && ::ftruncate(fd, 0) != 0) return Status::io(operation, path, reason(errno));
    }
    file = std::move(opened);
    return Status::ok();
  }
};

}  // namespace

Os& system_os() {
  static PosixOs os;
  return os;
}

}  // namespace platform
