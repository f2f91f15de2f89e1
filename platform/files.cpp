#include "platform/files.h"

#include <algorithm>

namespace platform {

FileHandle Files::open(const std::string& name) {
  return open_as(name, Disposition::open_existing, Access::read_only);
}

FileHandle Files::create(const std::string& name) {
  return open_as(name, Disposition::create_or_truncate, Access::read_write);
}

FileHandle Files::open_as(const std::string& name, Disposition disposition, Access access) {
  std::unique_ptr<OsFile> file;
  if (!errors_.check(os_.open(name, disposition, access, Share::everyone, file))) return kNoFile;
  // The lowest free number, so handles stay small however often files come and go.
  FileHandle handle = 0;
  while (open_.count(handle)) ++handle;
  open_[handle] = std::move(file);
  return handle;
}

long Files::read(FileHandle handle, std::string& text, long count) {
  OsFile* file = find(handle);
  if (file == nullptr) return -1;
  const std::size_t wanted =
      count <= 0 ? 0 : std::min(static_cast<std::size_t>(count), text.size());
  // Read aside first: a read that fails halfway must not leave its bytes in
  // the text, where a caller would take them for input.
  std::string got(wanted, '\0');
  const IoResult result = file->read(got);
  if (!errors_.check(result.status)) return -1;
  const std::size_t n = std::min(result.count, wanted);
  text.replace(0, n, got, 0, n);
  return static_cast<long>(n);
}

long Files::write(FileHandle handle, std::string_view text) { return write_bytes(handle, text); }

long Files::write(FileHandle handle, std::string_view text, long count) {
  if (count <= 0) return 0;
  return write_bytes(handle, text.substr(0, static_cast<std::size_t>(count)));
}

long Files::write_bytes(FileHandle handle, std::string_view bytes) {
  OsFile* file = find(handle);
  if (file == nullptr || bytes.empty()) return 0;
  const IoResult result = file->write(bytes);
  errors_.check(write_status(result, bytes.size(), file->name()));
  return static_cast<long>(result.count);
}

void Files::close(FileHandle handle) { open_.erase(handle); }

OsFile* Files::find(FileHandle handle) {
  const auto it = open_.find(handle);
  return it == open_.end() ? nullptr : it->second.get();
}

}  // namespace platform
