// Low-level files by handle, for steps that copy bytes themselves.
//
// A handle is a small number, -1 when there is no file. Files are binary and
// shared with everyone. Opening, creating, reading and writing show their
// failures on the run-time error display; going on gives -1 (no file, no
// read) or the count written, so a step carries on as if nothing was
// checked. Calls on -1 do nothing and report nothing: the display has
// already spoken for the failure that produced it.
//
// Small reads and writes cost no system call each: a handle reads 64 KiB
// ahead, and holds written bytes back until it has 64 KiB of them, is read
// or closed, or the error display is about to show. A write that then does
// not arrive whole is the "Write error", and the file goes on from the last
// byte that did arrive.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os.h"
#include "platform/runtime_error.h"
#include "platform/status.h"

namespace platform {

using FileHandle = int;
inline constexpr FileHandle kNoFile = -1;

class Files final : private HeldWrites {
 public:
  Files(Os& os, RuntimeErrors& errors);
  ~Files();
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  // An existing file for reading.
  FileHandle open(const std::string& name);
  // An empty file for reading and writing; an existing one is cut to 0 bytes.
  FileHandle create(const std::string& name);
  // Up to `count` bytes into the front of `text`, which keeps its length and
  // the bytes behind those read; never more than `text` holds. The number
  // read, 0 at the end of the file, -1 for a failed read or an unknown
  // handle. A failed read leaves `text` as it was.
  long read(FileHandle handle, std::string& text, long count);
  // The whole text, or its first `count` bytes (nothing for count <= 0).
  // The number taken; a short write, when the bytes go out, is a "Write error".
  long write(FileHandle handle, std::string_view text);
  long write(FileHandle handle, std::string_view text, long count);
  // Writes out what the handle holds back; an unknown handle, -1 included,
  // is left alone.
  void close(FileHandle handle);
  // For the way out after an abort: what is held back goes out, unreported.
  void close_all_quietly();
  // The failure is returned and never shown.
  Status remove(const std::string& name) { return os_.remove(name); }

 private:
  struct OpenFile {
    std::unique_ptr<OsFile> file;
    std::uint64_t position = 0;  // of the next byte read or written
    // Read ahead: buffer[begin, end) are the bytes from `position` on.
    // Written behind: buffer[0, held) are the bytes just before `position`.
    std::vector<char> buffer;
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t held = 0;
  };

  FileHandle open_as(const std::string& name, Disposition disposition, Access access);
  long write_bytes(FileHandle handle, std::string_view bytes);
  OpenFile* find(FileHandle handle);
  static Status write_held(OpenFile& open);
  Status write_out() override;

  Os& os_;
  RuntimeErrors& errors_;
  std::map<FileHandle, OpenFile> open_;
};

}  // namespace platform
