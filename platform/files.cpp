#include "platform/files.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {
// Read ahead, or held back, at most this many bytes a handle.
constexpr std::size_t kBufferSize = 64 * 1024;
}  // namespace

Files::Files(Os& os, RuntimeErrors& errors) : os_(os), errors_(errors) {
  errors_.add_held_writes(*this);
}

Files::~Files() {
  close_all_quietly();
  errors_.remove_held_writes(*this);
}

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
  open_[handle].file = std::move(file);
  return handle;
}

long Files::read(FileHandle handle, std::string& text, long count) {
  OpenFile* open = find(handle);
  if (open == nullptr) return -1;
  const std::size_t wanted =
      count <= 0 ? 0 : std::min(static_cast<std::size_t>(count), text.size());
  // A read sees what was written before it.
  errors_.check(write_held(*open));
  if (open->end - open->begin < wanted) {
    // What is left moves to the front; the read fills the rest.
    std::vector<char>& buffer = open->buffer;
    buffer.resize(std::max(kBufferSize, wanted));
    std::memmove(buffer.data(), buffer.data() + open->begin, open->end - open->begin);
    open->end -= open->begin;
    open->begin = 0;
    const IoResult got =
        open->file->read_at(open->position + open->end,
                            std::span<char>(buffer.data() + open->end, buffer.size() - open->end));
    open->end += got.count;
    // A failure with enough bytes read before it comes back at the next read.
    if (!got.status && open->end < wanted) {
      // The bytes before the failure are no input the caller may take.
      errors_.check(got.status);
      return -1;
    }
  }
  const std::size_t n = std::min(wanted, open->end - open->begin);
  std::copy_n(open->buffer.data() + open->begin, n, text.begin());
  open->begin += n;
  open->position += n;
  return static_cast<long>(n);
}

long Files::write(FileHandle handle, std::string_view text) { return write_bytes(handle, text); }

long Files::write(FileHandle handle, std::string_view text, long count) {
  if (count <= 0) return 0;
  return write_bytes(handle, text.substr(0, static_cast<std::size_t>(count)));
}

long Files::write_bytes(FileHandle handle, std::string_view bytes) {
  OpenFile* open = find(handle);
  if (open == nullptr || bytes.empty()) return 0;
  // Bytes read ahead are let go: the write goes where the reads stand.
  open->begin = open->end = 0;
  open->buffer.resize(kBufferSize);
  std::size_t taken = 0;
  while (taken < bytes.size()) {
    if (open->held == open->buffer.size()) errors_.check(write_held(*open));
    const std::size_t n = std::min(bytes.size() - taken, open->buffer.size() - open->held);
    std::copy_n(bytes.data() + taken, n, open->buffer.data() + open->held);
    open->held += n;
    open->position += n;
    taken += n;
  }
  return static_cast<long>(taken);
}

Status Files::write_held(OpenFile& open) {
  if (open.held == 0) return Status::ok();
  const std::size_t wanted = open.held;
  const std::uint64_t at = open.position - wanted;
  open.held = 0;
  const IoResult written =
      open.file->write_at(at, std::span<const char>(open.buffer.data(), wanted));
  // The file goes on right behind the last byte that arrived.
  open.position = at + written.count;
  return write_status(written, wanted, open.file->name());
}

void Files::close(FileHandle handle) {
  const auto it = open_.find(handle);
  if (it == open_.end()) return;
  const Status written = write_held(it->second);
  open_.erase(it);
  errors_.check(written);
}

void Files::close_all_quietly() {
  for (auto& [handle, open] : open_) write_held(open);
  open_.clear();
}

Status Files::write_out() {
  Status first;
  for (auto& [handle, open] : open_)
    if (Status written = write_held(open); !written && first) first = written;
  return first;
}

Files::OpenFile* Files::find(FileHandle handle) {
  const auto it = open_.find(handle);
  return it == open_.end() ? nullptr : &it->second;
}

}  // namespace platform
