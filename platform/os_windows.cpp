// Win32 files: handles opened binary, share modes for sharing, and every
// read and write at an offset of the file's own, so no text translation and
// no shared file pointer stand between the bytes and the disk.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/os.h"
#include "platform/signals.h"

namespace platform {
namespace {

// The most one ReadFile or WriteFile call is asked to move (its count is 32 bits).
constexpr std::size_t kMaxChunk = 1u << 30;

// The system's own words for what has no name among ours.
std::string system_message(DWORD err) {
  char text[256] = {};
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, err, 0, text, sizeof text, nullptr);
  std::string message(text, std::min<std::size_t>(n, sizeof text));
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  return message.empty() ? "Error " + std::to_string(err) : message;
}

// The reasons a report gives, in the words users of this tool know; the
// same words as on POSIX.
std::string reason(DWORD err) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
      return "Path name not found";
    case ERROR_TOO_MANY_OPEN_FILES:
      return "Too many open files";
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return "Permission denied";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "Disk full";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return "File is in use by others";
    default:
      return system_message(err);
  }
}

DWORD share_mode(Share share) {
  switch (share) {
    case Share::exclusive:
      return 0;
    case Share::shared:
      return FILE_SHARE_READ;
    case Share::everyone:
      break;
  }
  return FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
}

OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

HANDLE open_handle(const std::string& path, DWORD rights, Share share, DWORD how) {
  return ::CreateFileA(path.c_str(), rights, share_mode(share), nullptr, how,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;

class WindowsFile final : public OsFile {
 public:
  WindowsFile(HANDLE handle, std::string name) : OsFile(std::move(name)), handle_(handle) {}
  ~WindowsFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }

  IoResult read(std::span<char> into) override {
    IoResult result = read_at(position_, into);
    position_ += result.count;
    return result;
  }
  IoResult write(std::span<const char> bytes) override {
    IoResult result = write_at(position_, bytes);
    position_ += result.count;
    return result;
  }

  IoResult read_at(std::uint64_t offset, std::span<char> into) override {
    return transfer(offset, into.size(), "Read error", [&](std::size_t done, DWORD wanted,
                                                           DWORD& moved, OVERLAPPED& where) {
      return ::ReadFile(handle_, into.data() + done, wanted, &moved, &where);
    });
  }

  IoResult write_at(std::uint64_t offset, std::span<const char> bytes) override {
    return transfer(offset, bytes.size(), "Write error", [&](std::size_t done, DWORD wanted,
                                                             DWORD& moved, OVERLAPPED& where) {
      return ::WriteFile(handle_, bytes.data() + done, wanted, &moved, &where);
    });
  }

  Status truncate(std::uint64_t bytes) override {
    LARGE_INTEGER length{};
    length.QuadPart = static_cast<LONGLONG>(bytes);
    if (!::SetFilePointerEx(handle_, length, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle_))
      return Status::io("Write error", name(), reason(::GetLastError()));
    return Status::ok();
  }

  HANDLE handle() const { return handle_; }

  Status size(std::uint64_t& bytes) override {
    LARGE_INTEGER length{};
    if (!::GetFileSizeEx(handle_, &length))
      return Status::io("Read error", name(), reason(::GetLastError()));
    bytes = static_cast<std::uint64_t>(length.QuadPart);
    return Status::ok();
  }

 private:
  // Repeats the call, in chunks a DWORD can count, until all is moved, the
  // file ends or the call fails.
  template <typename Call>
  IoResult transfer(std::uint64_t offset, std::size_t size, const char* operation, Call call) {
    IoResult result;
    while (result.count < size) {
      const DWORD wanted = static_cast<DWORD>(std::min(size - result.count, kMaxChunk));
      OVERLAPPED where = at_offset(offset + result.count);
      DWORD moved = 0;
      if (!call(result.count, wanted, moved, where)) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_HANDLE_EOF) break;  // a read at or past the end
        result.status = Status::io(operation, name(), reason(err));
        break;
      }
      if (moved == 0) break;
      result.count += moved;
    }
    return result;
  }

  HANDLE handle_;
  // Kept here, not in the handle, because every transfer names its offset
  // (and a positioned ReadFile moves the handle's pointer as a side effect).
  std::uint64_t position_ = 0;
};

// The file `path` names, opened as `share` says; null with the system's
// error where it cannot be.
std::unique_ptr<WindowsFile> open_file(const std::string& path, DWORD rights, Share share,
                                       DWORD how, DWORD& err) {
  HANDLE handle = open_handle(path, rights, share, how);
  if (handle == INVALID_HANDLE_VALUE) {
    err = ::GetLastError();
    return nullptr;
  }
  return std::make_unique<WindowsFile>(handle, path);
}

// `path` from the root of its drive; as it stands where the system cannot say.
std::string full_path(const std::string& path) {
  std::string full(MAX_PATH, '\0');
  DWORD n = ::GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n >= full.size()) {
    full.resize(n);
    n = ::GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  if (n == 0 || n >= full.size()) return path;
  full.resize(n);
  return full;
}

// Another program holds the file open without leave to delete it. Asked
// first, since ReplaceFile then fails only after making a file of its own
// beside it, which wine leaves behind.
bool held(const std::string& path) {
  HANDLE handle = ::CreateFileA(path.c_str(), DELETE, share_mode(Share::everyone), nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_SHARING_VIOLATION;
  ::CloseHandle(handle);
  return false;
}

// Another program has the file open, or is about to let it go.
bool in_use(DWORD err) {
  return err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION ||
         err == ERROR_ACCESS_DENIED || err == ERROR_UNABLE_TO_REMOVE_REPLACED;
}

// How long a commit waits for a program that holds the old file, as
// scanners and indexers do for moments, before it writes it in place.
constexpr int kMoveTries = 20;
constexpr DWORD kMovePause = 50;  // milliseconds

// A new file written as `part` beside the old one, which it replaces on
// commit with the old one's attributes and security; or, where nothing
// stands yet and no part can be made, as the file itself, kept on commit.
class Beside final : public Staging {
 public:
  Beside(std::string part, std::string target, Share share, bool replaces)
      : part_(std::move(part)), target_(std::move(target)), share_(share), replaces_(replaces) {}
  ~Beside() override {
    if (part_.empty()) return;
    file.reset();  // a file still open cannot be deleted
    ::DeleteFileA(part_.c_str());
  }

  // A file open without leave to share its deletion cannot be moved, so
  // the handle is closed for the move and the file opened again where it
  // lands.
  Status put_in_place(OldFile) override {
    if (part_ == target_) {
      part_.clear();
      return Status::ok();
    }
    const std::string name = file->name();
    file.reset();
    DWORD err = move_over();
    for (int tries = 1; in_use(err) && tries < kMoveTries && !waited_for_abort(); ++tries)
      err = move_over();
    if (err == ERROR_SUCCESS) {
      part_.clear();
      return open_as(name, target_);
    }
    if (in_use(err) && !abort_requested()) return write_over_old(name);
    const Status failed = Status::io("Write error", name, reason(err));
    open_as(name, part_);
    return failed;
  }

 private:
  // The system's error, or ERROR_SUCCESS once the part stands in the old
  // one's place.
  DWORD move_over() {
    DWORD err = ERROR_FILE_NOT_FOUND;
    if (replaces_) {
      if (held(target_)) return ERROR_SHARING_VIOLATION;
      // Whole paths: wine takes no other here.
      if (::ReplaceFileA(full_path(target_).c_str(), full_path(part_).c_str(), nullptr,
                         REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
        return ERROR_SUCCESS;
      err = ::GetLastError();
    }
    // No old file (any more; the last error means ReplaceFile took it away
    // but left the part where it was): a plain move.
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
      if (::MoveFileExA(part_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING))
        return ERROR_SUCCESS;
      err = ::GetLastError();
    }
    return err;
  }

  // A pause before the next try; true when an abort ended it.
  static bool waited_for_abort() {
    HANDLE abort = abort_event();
    if (abort == nullptr) {
      ::Sleep(kMovePause);
      return false;
    }
    return ::WaitForSingleObject(abort, kMovePause) == WAIT_OBJECT_0;
  }

  // For an old file held open without leave to delete it: the new bytes
  // go into it where it stands, as they would have before.
  Status write_over_old(const std::string& name) {
    DWORD err = ERROR_SUCCESS;
    std::unique_ptr<WindowsFile> from = open_file(part_, GENERIC_READ, Share::everyone,
                                                  OPEN_EXISTING, err);
    std::unique_ptr<WindowsFile> to =
        from ? open_file(target_, kReadWrite, share_, OPEN_EXISTING, err) : nullptr;
    if (!to) {
      const Status failed = Status::io("Write error", name, reason(err));
      open_as(name, part_);
      return failed;
    }
    const Status copied = copy(*from, *to, name);
    // The old file, written in place, is the file from here on; the part goes.
    from.reset();
    ::DeleteFileA(part_.c_str());
    part_.clear();
    file = std::move(to);
    return copied;
  }

  static Status copy(WindowsFile& from, WindowsFile& to, const std::string& name) {
    std::vector<char> chunk(64 * 1024);
    std::uint64_t done = 0;
    for (;;) {
      const IoResult got = from.read_at(done, chunk);
      if (!got.status) return got.status;
      if (got.count == 0) break;
      const IoResult put = to.write_at(done, std::span<const char>(chunk.data(), got.count));
      if (Status written = write_status(put, got.count, name); !written) return written;
      done += got.count;
    }
    return to.truncate(done);
  }

  // `file`, open as `path` under the caller's `name`.
  Status open_as(const std::string& name, const std::string& path) {
    HANDLE handle = open_handle(path, kReadWrite, share_, OPEN_EXISTING);
    const DWORD err = ::GetLastError();
    file = std::make_unique<WindowsFile>(handle, name);
    if (handle == INVALID_HANDLE_VALUE) return Status::io("Open error", name, reason(err));
    return Status::ok();
  }

  std::string part_;  // empty once in place
  std::string target_;
  Share share_;
  bool replaces_;  // an old file stood there when the part was made
};

class InPlace final : public Staging {
 public:
  InPlace(std::unique_ptr<OsFile> old, bool has_bytes) {
    file = std::move(old);
    in_place = true;
    cut_first = has_bytes;
    finish_writes = true;
  }
};

std::unique_ptr<Staging> in_place(std::unique_ptr<WindowsFile> old,
                                  const BY_HANDLE_FILE_INFORMATION& info) {
  return std::make_unique<InPlace>(std::move(old),
                                   info.nFileSizeHigh != 0 || info.nFileSizeLow != 0);
}

class WindowsOs final : public Os {
 public:
  Status open(const std::string& path, Disposition disposition, Access access, Share share,
              std::unique_ptr<OsFile>& file) override {
    const DWORD rights = access == Access::read_only ? GENERIC_READ : kReadWrite;
    // The share check comes before the truncation, so a file in use stays whole.
    const DWORD how =
        disposition == Disposition::create_or_truncate ? CREATE_ALWAYS : OPEN_EXISTING;
    const char* operation =
        disposition == Disposition::open_existing ? "Open error" : "Create error";
    DWORD err = ERROR_SUCCESS;
    std::unique_ptr<WindowsFile> opened = open_file(path, rights, share, how, err);
    if (!opened) return Status::io(operation, path, reason(err));
    file = std::move(opened);
    return Status::ok();
  }

  Status stage(const std::string& path, Share share, std::unique_ptr<Staging>& staging) override {
    std::unique_ptr<WindowsFile> old;
    BY_HANDLE_FILE_INFORMATION info{};
    if (exists(path)) {
      // The old file must be one that open would take: writable, and not in use.
      DWORD err = ERROR_SUCCESS;
      old = open_file(path, kReadWrite, share, OPEN_EXISTING, err);
      if (!old) return Status::io("Create error", path, reason(err));
      // A move would part the name from what it is: a link, a file with further names.
      const bool known = ::GetFileInformationByHandle(old->handle(), &info) != 0;
      if ((::GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) ||
          (known && info.nNumberOfLinks > 1)) {
        staging = in_place(std::move(old), info);
        return Status::ok();
      }
    }
    // Whatever an interrupted run left under the part's name goes first.
    std::string part = path + std::string(kPartSuffix);
    ::DeleteFileA(part.c_str());
    HANDLE handle = open_handle(part, kReadWrite, share, CREATE_NEW);
    // No room beside it: where it stands, then.
    if (handle == INVALID_HANDLE_VALUE && old) {
      staging = in_place(std::move(old), info);
      return Status::ok();
    }
    if (handle == INVALID_HANDLE_VALUE) {
      part = path;
      handle = open_handle(part, kReadWrite, share, CREATE_NEW);
      if (handle == INVALID_HANDLE_VALUE)
        return Status::io("Create error", path, reason(::GetLastError()));
    }
    auto beside = std::make_unique<Beside>(part, path, share, old != nullptr);
    beside->file = std::make_unique<WindowsFile>(handle, path);
    staging = std::move(beside);
    return Status::ok();
  }

  Status remove(const std::string& path) override {
    if (!::DeleteFileA(path.c_str())) return Status::io("Delete error", path, reason(::GetLastError()));
    return Status::ok();
  }

  bool exists(const std::string& path) override {
    return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  LocalDate today() override {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    return LocalDate{now.wYear, now.wMonth, now.wDay};
  }
};

}  // namespace

Os& system_os() {
  static WindowsOs os;
  return os;
}

}  // namespace platform
