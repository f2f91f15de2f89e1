// What becomes of a replacement and of the file it replaces, the same on
// every system: each system only says where the new bytes go (Os::stage).
#include "platform/os.h"

namespace platform {

namespace {

class Replacement final : public OsFile {
 public:
  Replacement(std::string name, std::unique_ptr<Staging> staging, FailedWrite failed)
      : OsFile(std::move(name)), staging_(std::move(staging)), failed_(failed) {}

  IoResult read(std::span<char> into) override {
    if (staging_->cut_first) return {};
    return file().read(into);
  }
  IoResult read_at(std::uint64_t offset, std::span<char> into) override {
    if (staging_->cut_first) return {};
    return file().read_at(offset, into);
  }
  IoResult write(std::span<const char> bytes) override {
    return written(bytes, [&](std::span<const char> rest) { return file().write(rest); });
  }
  IoResult write_at(std::uint64_t offset, std::span<const char> bytes) override {
    return written(bytes, [&](std::span<const char> rest) {
      return file().write_at(offset + (bytes.size() - rest.size()), rest);
    });
  }
  Status size(std::uint64_t& bytes) override {
    if (staging_->cut_first) {
      bytes = 0;
      return Status::ok();
    }
    return file().size(bytes);
  }
  Status truncate(std::uint64_t bytes) override {
    if (Status cut = cut_old_bytes(); !cut) return cut;
    return file().truncate(bytes);
  }
  Status commit(OldFile old) override {
    if (committed_) return Status::ok();
    if (Status cut = cut_old_bytes(); !cut) return cut;
    if (!staging_->in_place) {
      if (Status placed = staging_->put_in_place(old); !placed) return placed;
    }
    committed_ = true;
    return Status::ok();
  }

 private:
  OsFile& file() { return *staging_->file; }

  // Written in place, the old bytes go only once new ones are at hand.
  Status cut_old_bytes() {
    if (!staging_->cut_first) return Status::ok();
    if (Status cut = file().truncate(0); !cut) return cut;
    staging_->cut_first = false;
    return Status::ok();
  }

  template <typename Write>
  IoResult written(std::span<const char> bytes, Write write) {
    if (bytes.empty()) return {};
    if (Status cut = cut_old_bytes(); !cut) return {0, cut};
    IoResult result = write(bytes);
    // With the old bytes gone, only the whole new ones make a file worth
    // keeping: the abort waits for them.
    while (result.interrupted && staging_->finish_writes) {
      IoResult rest = write(bytes.subspan(result.count));
      rest.count += result.count;
      result = std::move(rest);
    }
    const bool failed = !result.status || result.count < bytes.size();
    if (failed && !result.interrupted && failed_ == FailedWrite::takes_what_arrived) {
      // Should that fail too, the old file simply stays.
      commit(OldFile::kept);
    }
    return result;
  }

  std::unique_ptr<Staging> staging_;
  FailedWrite failed_;
  bool committed_ = false;
};

}  // namespace

Status Os::replace(const std::string& path, Share share, FailedWrite failed,
                   std::unique_ptr<OsFile>& file) {
  std::unique_ptr<Staging> staging;
  if (Status staged = stage(path, share, staging); !staged) return staged;
  file = std::make_unique<Replacement>(path, std::move(staging), failed);
  return Status::ok();
}

}  // namespace platform
