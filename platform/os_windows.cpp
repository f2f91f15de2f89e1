// Win32 files: handles opened binary, share modes for sharing, and every
// read and write at an offset of the file's own, so no text translation and
// no shared file pointer stand between the bytes and the disk.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/os.h"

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
  // A replacement, written as `part` until it is moved over `name`.
  WindowsFile(HANDLE handle, std::string name, std::string part, Share share)
      : OsFile(std::move(name)), handle_(handle), part_(std::move(part)), share_(share) {}
  ~WindowsFile() override {
    if (is_open()) ::CloseHandle(handle_);
    if (!part_.empty()) ::DeleteFileA(part_.c_str());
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

  Status size(std::uint64_t& bytes) override {
    LARGE_INTEGER length{};
    if (!::GetFileSizeEx(handle_, &length))
      return Status::io("Read error", name(), reason(::GetLastError()));
    bytes = static_cast<std::uint64_t>(length.QuadPart);
    return Status::ok();
  }

  // A file open without leave to share its deletion cannot be moved, so the
  // handle is closed for the move and the file opened again where it lands.
  // The old file is kept until the move, whatever the caller allows: here
  // replacing it costs nothing more.
  Status commit(OldFile) override {
    if (part_.empty()) return Status::ok();
    ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    if (!::MoveFileExA(part_.c_str(), name().c_str(), MOVEFILE_REPLACE_EXISTING))
      return Status::io("Write error", name(), reason(::GetLastError()));
    part_.clear();
    handle_ = open_handle(name(), kReadWrite, share_, OPEN_EXISTING);
    if (!is_open()) return Status::io("Open error", name(), reason(::GetLastError()));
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

  bool is_open() const { return handle_ != INVALID_HANDLE_VALUE; }

  HANDLE handle_;
  std::string part_;  // empty once committed, and for any other file
  Share share_ = Share::everyone;
  // Kept here, not in the handle, because every transfer names its offset
  // (and a positioned ReadFile moves the handle's pointer as a side effect).
  std::uint64_t position_ = 0;
};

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
    HANDLE handle = open_handle(path, rights, share, how);
    if (handle == INVALID_HANDLE_VALUE) return Status::io(operation, path, reason(::GetLastError()));
    file = std::make_unique<WindowsFile>(handle, path);
    return Status::ok();
  }

  Status replace(const std::string& path, Share share, std::unique_ptr<OsFile>& file) override {
    if (exists(path)) {
      // The old file must be one that open would take: writable, and not in
      // use. One that a move would part from what it is (a link, a file with
      // further names) is cut and written in place.
      HANDLE old = open_handle(path, kReadWrite, share, OPEN_EXISTING);
      if (old == INVALID_HANDLE_VALUE)
        return Status::io("Create error", path, reason(::GetLastError()));
      BY_HANDLE_FILE_INFORMATION info{};
      const bool linked = (::GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) ||
                          (::GetFileInformationByHandle(old, &info) && info.nNumberOfLinks > 1);
      if (linked) {
        auto in_place = std::make_unique<WindowsFile>(old, path);
        if (Status cut = in_place->truncate(0); !cut) return cut;
        file = std::move(in_place);
        return Status::ok();
      }
      ::CloseHandle(old);
    }
    // Whatever an interrupted run left under the part's name goes first.
    const std::string part = path + std::string(kPartSuffix);
    ::DeleteFileA(part.c_str());
    HANDLE handle = open_handle(part, kReadWrite, share, CREATE_NEW);
    if (handle == INVALID_HANDLE_VALUE)
      return Status::io("Create error", path, reason(::GetLastError()));
    file = std::make_unique<WindowsFile>(handle, path, part, share);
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
