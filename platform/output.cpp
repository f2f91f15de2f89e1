#include "platform/output.h"

#include <string>

#include "platform/text.h"

namespace platform {

namespace {

constexpr std::string_view kAlternateSeparator = "\n";  // LF alone, never CR LF
constexpr std::string_view kDefaultExtension = ".txt";
constexpr std::size_t kHeldBytes = 32 * 1024;

}  // namespace

Output::Output(Os& os, RuntimeErrors& errors, Console& screen)
    : os_(os), errors_(errors), screen_(screen) {
  errors_.add_held_writes(*this);
}

Output::~Output() {
  close_alternate_quietly();
  errors_.remove_held_writes(*this);
}

void Output::print_line(std::string_view text) {
  if (screen_on_) screen_.new_line();
  write_alternate(kAlternateSeparator);
  if (screen_on_) screen_.write(text);
  write_alternate(text);
}

void Output::set_alternate(std::string_view name) {
  Status closed = write_out();
  if (alternate_ != nullptr && closed) closed = alternate_->commit();
  alternate_.reset();
  errors_.check(closed);
  std::string path(trim(name));
  if (path.empty()) return;
  if (extension_start(path) == std::string::npos) path += kDefaultExtension;
  // The file takes the place of the old one when it is closed: until then
  // the old one stays as it is, and one that cannot be written is kept.
  // A write that fails puts what arrived in place: the file ends where the
  // disk stopped it.
  std::unique_ptr<OsFile> file;
  if (!os_.replace(path, Share::shared, FailedWrite::takes_what_arrived, file)) {
    errors_.check(Status::io("file", path, ""));
    return;
  }
  alternate_ = std::move(file);
}

void Output::close_alternate_quietly() {
  held_.clear();
  alternate_.reset();
}

void Output::write_alternate(std::string_view bytes) {
  if (!alternate_on_ || alternate_ == nullptr) return;
  if (held_.size() + bytes.size() > kHeldBytes) errors_.check(write_out());
  if (alternate_ != nullptr) held_ += bytes;
}

Status Output::write_out() {
  if (held_.empty() || alternate_ == nullptr) {
    held_.clear();
    return Status::ok();
  }
  Status status = write_status(alternate_->write(held_), held_.size(), alternate_->name());
  held_.clear();
  // A file with a hole where the failed bytes belong is worse than one that
  // ends short, so nothing more goes to it. What it leaves, the replacement
  // says: an abort leaves the old file, a failure what reached the disk.
  if (!status) alternate_.reset();
  return status;
}

}  // namespace platform
