// The operating system behind one small interface: files, names, the date.
// One implementation per system (os_posix.cpp, os_windows.cpp); tests put a
// faulty one in its place to see every failure reach the user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace platform {

// Where the extension of a path's last component begins (at its dot), or
// npos: "v1.2/report" has none.
inline std::size_t extension_start(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  const std::size_t component = path.find_last_of("/\\");
  if (dot == std::string_view::npos || (component != std::string_view::npos && dot < component))
    return std::string_view::npos;
  return dot;
}

// What the commit of a replacement does with the file it replaces: keeps
// it until the new one stands in its place, or lets it go first, which
// leaves neither should the process end in between, but spares the flush
// of the new file's bytes that a rename over a file costs some systems
// (ext4 does it, to spare a crash an empty file).
enum class OldFile { kept, dropped_first };

// What a write to a replacement that fails, or stops short, leaves under
// its name: the old file (and a commit may still put the new one in
// place), or what of the new one reached the disk, in place at once, as a
// file written in place would hold it.
enum class FailedWrite { keeps_old, takes_what_arrived };

// What a file that Os::replace writes beside the old one is called until
// it is committed. A process that ended before then leaves it, and the
// next replacement of that file takes it over.
inline constexpr std::string_view kPartSuffix = ".part";

struct LocalDate {
  int year = 1900;
  int month = 1;  // 1-12
  int day = 1;    // 1-31
};

enum class Disposition {
  open_existing,       // fails when the file is missing
  create_or_truncate,  // an existing file is cut to 0 bytes
};

enum class Access { read_only, read_write };

// Who else may have the file open meanwhile. Tables take the file for
// themselves; text files let others read and write alongside.
enum class Share { exclusive, shared, everyone };

// What one read or write did: `count` bytes moved; `status` fails when the
// call itself failed (a short count with an ok status is the end of the file).
struct IoResult {
  std::size_t count = 0;
  Status status;
  // The call gave up because the run is being aborted (`status` fails too).
  bool interrupted = false;
};

// A write that moved fewer bytes than `wanted` failed even when the system
// said nothing (a full disk does so): "Write error '<file>';Disk full".
inline Status write_status(const IoResult& written, std::size_t wanted, const std::string& file) {
  if (written.status && written.count < wanted) return Status::io("Write error", file, "Disk full");
  return written.status;
}

// An open file; closes itself when destroyed. Reads and writes move the whole
// span unless the file ends or the system refuses.
class OsFile {
 public:
  virtual ~OsFile() = default;
  OsFile(const OsFile&) = delete;
  OsFile& operator=(const OsFile&) = delete;

  // At the file position, which moves past what was read or written.
  virtual IoResult read(std::span<char> into) = 0;
  virtual IoResult write(std::span<const char> bytes) = 0;
  // At an absolute offset; the file position is left alone.
  virtual IoResult read_at(std::uint64_t offset, std::span<char> into) = 0;
  virtual IoResult write_at(std::uint64_t offset, std::span<const char> bytes) = 0;
  virtual Status size(std::uint64_t& bytes) = 0;
  // Cuts the file (or lengthens it with zero bytes) to `bytes`.
  virtual Status truncate(std::uint64_t bytes) = 0;
  // Of a file from Os::replace: puts it in place of the file it replaces,
  // where it stays open. Any other file is where it belongs already.
  virtual Status commit(OldFile = OldFile::kept) { return Status::ok(); }

  const std::string& name() const { return name_; }

 protected:
  explicit OsFile(std::string name) : name_(std::move(name)) {}

 private:
  std::string name_;
};

// Where the bytes of a replacement go until it is committed: a file of its
// own beside the old one, or the old file itself. Each system's Os makes
// it; Os::replace alone decides what becomes of it.
class Staging {
 public:
  // Dropped uncommitted, a file beside the old one is removed.
  virtual ~Staging() = default;
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  // Beside the old file: puts `file` in its place, where `file` stays open.
  virtual Status put_in_place(OldFile) { return Status::ok(); }

  std::unique_ptr<OsFile> file;
  // `file` is the old file itself, written where it stands.
  bool in_place = false;
  // In place: the old bytes, cut only as the first new ones are written.
  bool cut_first = false;
  // In place, a file on disk (no pipe or device): a write that an abort
  // interrupts is finished, since the old bytes are gone already.
  bool finish_writes = false;

 protected:
  Staging() = default;
};

class Os {
 public:
  virtual ~Os() = default;

  // No open waits: a FIFO or a device that would keep it waiting opens at
  // once; reads and writes of it then wait as usual.
  virtual Status open(const std::string& path, Disposition, Access, Share,
                      std::unique_ptr<OsFile>& file) = 0;
  // A new, empty file for reading and writing that takes the place of the
  // file `path` names, so that whenever the run ends, that name holds the
  // old file or the whole new one. Where it can, the system writes it
  // beside the old file (as `path` with kPartSuffix added) and renames it
  // over the old one on commit, carrying over what the user set on the old
  // file; where that would part the name from what it is, or cannot be
  // done, it writes the old file in place, cut only as the first new bytes
  // are written (with no old file and no room beside, the new file is made
  // under its own name). Dropped uncommitted (an abort), it leaves the old
  // file as it was, unless new bytes were written in place already, and no
  // new file. An old file must be one that `open` would let the caller
  // write. A symbolic link at `path` is followed, and stays.
  Status replace(const std::string& path, Share, FailedWrite, std::unique_ptr<OsFile>& file);
  // The system's part of replace: where the new bytes go.
  virtual Status stage(const std::string& path, Share, std::unique_ptr<Staging>& staging) = 0;
  virtual Status remove(const std::string& path) = 0;
  virtual bool exists(const std::string& path) = 0;
  virtual LocalDate today() = 0;
};

// The machine's own files.
Os& system_os();

}  // namespace platform
