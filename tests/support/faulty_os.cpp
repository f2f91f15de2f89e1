/*
 * Wraps the machine's files and staged replacements so that a test can make chosen opens, reads,
 * writes, cuts and commits fail. FaultyOs::open and FaultyOs::stage get the real file from
 * platform::system_os() and pass it to faulty(), which wraps it in a FaultyFile carrying that
 * path's byte budgets, its refuse flag and the one fault plan that every wrapped file shares.
 * Budgets are held through shared pointers, so all files open on one path draw on one count. The
 * plan is asked about each write at an offset, each cut and each staged commit; size and remove
 * pass straight through to the system.
 */
#include "support/faulty_os.h"

#include <algorithm>

namespace testing_support {

namespace {

using platform::IoResult;
using platform::OsFile;
using platform::Status;

// Passes every call through, except writes beyond the budget, reads beyond
// the read budget, and the writes and cuts the plan makes go wrong.
class FaultyFile final : public OsFile {
 public:
  FaultyFile(std::unique_ptr<OsFile> inner, std::shared_ptr<std::size_t> budget, bool refuse,
             std::shared_ptr<std::size_t> read_budget, std::shared_ptr<FaultPlan> plan)
      : OsFile(inner->name()),
        inner_(std::move(inner)),
        budget_(std::move(budget)),
        refuse_(refuse),
        read_budget_(std::move(read_budget)),
        plan_(std::move(plan)) {}

  IoResult read(std::span<char> into) override {
    return budgeted(into, [&](std::span<char> allowed) { return inner_->read(allowed); });
  }
  IoResult read_at(std::uint64_t offset, std::span<char> into) override {
    return budgeted(into,
                    [&](std::span<char> allowed) { return inner_->read_at(offset, allowed); });
  }
  IoResult write(std::span<const char> bytes) override {
    return budgeted_write(bytes, [&](std::span<const char> allowed) { return inner_->write(allowed); });
  }
  IoResult write_at(std::uint64_t offset, std::span<const char> bytes) override {
    // A refused write stores nothing; a stop_short write is first trimmed here, and the write
    // budget can still trim it further.
    const FileFault fault = planned(FileCall::Kind::write, offset, bytes.size());
    if (fault.kind == FileFault::Kind::refuse)
      return {0, Status::io("Write error", name(), "Input/output error")};
    if (fault.kind == FileFault::Kind::stop_short) {
      std::uint64_t size = 0;
      inner_->size(size);
      // A write that starts at or past the end overwrites nothing, so only `kept` bytes of it
      // survive.
      const std::uint64_t before_end = offset < size ? size - offset : 0;
      const auto overwritten =
          static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), before_end));
      // For example, with a 100-byte file, a 30-byte write at offset 90 and kept 5: before_end is
      // 10, overwritten is 10, and 10 + min(5, 20) = 15 bytes are written.
      bytes = bytes.first(overwritten + std::min(fault.kept, bytes.size() - overwritten));
    }
    return budgeted_write(
        bytes, [&](std::span<const char> allowed) { return inner_->write_at(offset, allowed); });
  }
  Status size(std::uint64_t& bytes) override { return inner_->size(bytes); }
  Status truncate(std::uint64_t bytes) override {
    if (planned(FileCall::Kind::cut, bytes, 0).kind != FileFault::Kind::none)
      return Status::io("Write error", name(), "Input/output error");
    return inner_->truncate(bytes);
  }
  // With no plan set this returns no fault without asking for the size; otherwise the plan sees
  // the file's size as it was before the call.
  FileFault planned(FileCall::Kind kind, std::uint64_t offset, std::size_t bytes) {
    if (!*plan_) return {};
    FileCall call{kind, name(), offset, bytes, 0};
    inner_->size(call.file_size);
    return (*plan_)(call);
  }

 private:
  template <typename Read>
  IoResult budgeted(std::span<char> into, Read read) {
    if (!read_budget_) return read(into);
    // The request is cut to what the budget still allows: with 10 bytes left, a 4096-byte read
    // asks the inner file for at most 10.
    IoResult result = read(into.first(std::min(into.size(), *read_budget_)));
    *read_budget_ -= result.count;
    // Only a read that came back short after using up the budget fails, and it still reports the
    // bytes it delivered.
    if (result.status && result.count < into.size() && *read_budget_ == 0)
      result.status = Status::io("Read error", name(), "Input/output error");
    return result;
  }

  template <typename Write>
  IoResult budgeted_write(std::span<const char> bytes, Write write) {
    if (!budget_) return write(bytes);
    // For example, with 3 bytes of budget and a 10-byte write, a stopping file stores 3 and
    // reports 3, while a refusing file stores nothing and fails.
    const std::size_t allowed = std::min(bytes.size(), *budget_);
    if (allowed < bytes.size() && refuse_)
      return {0, Status::io("Write error", name(), "Permission denied")};
    IoResult result = write(bytes.first(allowed));
    *budget_ -= result.count;
    return result;
  }

  std::unique_ptr<OsFile> inner_;
  std::shared_ptr<std::size_t> budget_;
  bool refuse_;
  std::shared_ptr<std::size_t> read_budget_;
  std::shared_ptr<FaultPlan> plan_;
};

// The machine's staging with the faults put into its file, and commits that
// the plan makes fail.
class FaultyStaging final : public platform::Staging {
 public:
  // `faulty` is what FaultyOs::faulty made.
  FaultyStaging(std::unique_ptr<platform::Staging> inner, std::unique_ptr<OsFile> faulty)
      : inner_(std::move(inner)), faulty_(static_cast<FaultyFile*>(faulty.get())) {
    // The wrapped file replaces the one taken from the inner staging, and the flags are copied so
    // that callers see the inner staging's behaviour.
    file = std::move(faulty);
    in_place = inner_->in_place;
    cut_first = inner_->cut_first;
    finish_writes = inner_->finish_writes;
  }

  Status put_in_place(platform::OldFile old) override {
    // The commit fault is checked before the inner commit, so a failed commit leaves the old file
    // in place.
    if (faulty_->planned(FileCall::Kind::commit, 0, 0).kind != FileFault::Kind::none)
      return Status::io("Write error", file->name(), "Input/output error");
    return inner_->put_in_place(old);
  }

 private:
  // Goes before the file: a part is removed while it is still open.
  std::unique_ptr<platform::Staging> inner_;
  // Not owned: it points at the object held by `file`, which outlives every use here.
  FaultyFile* faulty_;
};

}  // namespace

Status FaultyOs::open(const std::string& path, platform::Disposition disposition,
                      platform::Access access, platform::Share share,
                      std::unique_ptr<OsFile>& file) {
  // A path marked to fail never reaches the disk; the message says Open for open_existing and
  // Create for every other disposition.
  if (failing_opens_.count(path))
    return Status::io(disposition == platform::Disposition::open_existing ? "Open error"
                                                                          : "Create error",
                      path, "Permission denied");
  std::unique_ptr<OsFile> inner;
  Status status = platform::system_os().open(path, disposition, access, share, inner);
  if (!status) return status;
  file = faulty(path, std::move(inner));
  return Status::ok();
}

Status FaultyOs::stage(const std::string& path, platform::Share share,
                       std::unique_ptr<platform::Staging>& staging) {
  if (failing_opens_.count(path)) return Status::io("Create error", path, "Permission denied");
  std::unique_ptr<platform::Staging> inner;
  Status status = platform::system_os().stage(path, share, inner);
  if (!status) return status;
  // The file is taken out of the inner staging, wrapped, and handed back through the FaultyStaging
  // constructor.
  std::unique_ptr<OsFile> file = std::move(inner->file);
  staging = std::make_unique<FaultyStaging>(std::move(inner), faulty(path, std::move(file)));
  return Status::ok();
}

std::unique_ptr<OsFile> FaultyOs::faulty(const std::string& path, std::unique_ptr<OsFile> inner) {
  auto budget = budgets_.find(path);
  auto read_budget = read_budgets_.find(path);
  // A path with no budget gets a null pointer, which lets its reads or writes through unlimited.
  return std::make_unique<FaultyFile>(
      std::move(inner), budget == budgets_.end() ? nullptr : budget->second,
      refusing_.count(path) > 0, read_budget == read_budgets_.end() ? nullptr : read_budget->second,
      plan_);
}

// Removal and existence checks are never faulted.
Status FaultyOs::remove(const std::string& path) { return platform::system_os().remove(path); }

bool FaultyOs::exists(const std::string& path) { return platform::system_os().exists(path); }

}  // namespace testing_support
