#include "platform/text_import.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform {

namespace {

constexpr char kNul = '\0';
constexpr char kLf = '\n';
constexpr char kCr = '\r';
constexpr char kCtrlZ = '\x1A';
constexpr std::size_t kBufferExtra = 1024;
constexpr std::size_t kBufferPerField = 2;
// Bytes fetched from the file by one system call; lines are cut from them
// exactly as if every read took one line.
constexpr std::size_t kChunkSize = 64 * 1024;

// Hands out the file's bytes line by line, through a fixed chunk.
class LineReader {
 public:
  explicit LineReader(OsFile& file) : file_(file), chunk_(kChunkSize) {}

  // Fills `line` up to and including the next LF, at most its whole size;
  // `length` 0 means the file is at its end.
  Status next(std::span<char> line, std::size_t& length) {
    length = 0;
    while (length < line.size()) {
      if (at_ == filled_) {
        IoResult got = file_.read(chunk_);
        if (!got.status) return got.status;
        at_ = 0;
        filled_ = got.count;
        if (filled_ == 0) break;
      }
      std::size_t take = std::min(filled_ - at_, line.size() - length);
      const char* from = chunk_.data() + at_;
      if (const void* lf = std::memchr(from, kLf, take))
        take = static_cast<std::size_t>(static_cast<const char*>(lf) - from) + 1;
      std::memcpy(line.data() + length, from, take);
      length += take;
      at_ += take;
      if (line[length - 1] == kLf) break;
    }
    return Status::ok();
  }

 private:
  OsFile& file_;
  std::vector<char> chunk_;
  std::size_t at_ = 0;
  std::size_t filled_ = 0;
};

// The text a line stands for: up to a NUL, without its line-end bytes.
std::string_view line_text(std::string_view line) {
  line = line.substr(0, line.find(kNul));
  while (!line.empty() && (line.back() == kCr || line.back() == kLf || line.back() == kCtrlZ))
    line.remove_suffix(1);
  return line;
}

}  // namespace

std::size_t import_buffer_size(const std::vector<Field>& fields) {
  std::size_t record_length = 1;
  for (const Field& field : fields) record_length += field.length;
  return record_length + kBufferPerField * fields.size() + kBufferExtra;
}

Status import_text(Os& os, std::string_view path, Table& table) {
  std::unique_ptr<OsFile> file;
  if (Status opened = os.open(std::string(path), Disposition::open_existing, Access::read_only,
                              Share::everyone, file);
      !opened)
    return opened;

  // Only the first field takes the text; the others stay blank.
  const std::size_t width = table.fields().empty() ? 0 : table.fields().front().length;
  std::vector<char> buffer(import_buffer_size(table.fields()));
  const std::span<char> line(buffer.data(), buffer.size() - 1);
  LineReader reader(*file);
  bool appended = false;
  for (;;) {
    std::size_t length = 0;
    if (Status read = reader.next(line, length); !read) return read;
    if (length == 0) break;
    std::string_view text = line_text(std::string_view(line.data(), length));
    if (Status added = table.append_blank(text.substr(0, width)); !added) return added;
    appended = true;
  }
  if (!appended) return table.go_to(0);
  // The import's own records are on disk when it returns: a disk that
  // fills up is reported by the import that filled it.
  return table.flush();
}

}  // namespace platform
