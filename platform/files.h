// Low-level files by handle, for steps that copy bytes themselves.
//
// A handle is a small number, -1 when there is no file. Files are binary and
// shared with everyone. Opening, creating, reading and writing show their
// failures on the run-time error display; going on gives -1 (no file, no
// read) or the count written, so a step carries on as if nothing was
// checked. Calls on -1 do nothing and report nothing: the display has
// already spoken for the failure that produced it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/os.h"
#include "platform/runtime_error.h"
#include "platform/status.h"

namespace platform {

using FileHandle = int;
inline constexpr FileHandle kNoFile = -1;

class Files {
 public:
  Files(Os& os, RuntimeErrors& errors) : os_(os), errors_(errors) {}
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
  // The number stored; a short write is a "Write error".
  long write(FileHandle handle, std::string_view text);
  long write(FileHandle handle, std::string_view text, long count);
  // An unknown handle, -1 included, is left alone.
  void close(FileHandle handle);
  // The failure is returned and never shown.
  Status remove(const std::string& name) { return os_.remove(name); }

 private:
  FileHandle open_as(const std::string& name, Disposition disposition, Access access);
  long write_bytes(FileHandle handle, std::string_view bytes);
  OsFile* find(FileHandle handle);

  Os& os_;
  RuntimeErrors& errors_;
  std::map<FileHandle, std::unique_ptr<OsFile>> open_;
};

}  // namespace platform
