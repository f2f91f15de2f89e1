// The machine's files with faults put in on purpose: writes to chosen files
// stop short, or are refused, after a byte budget, reads of chosen files (at
// the file position or at an offset) fail after one, or opens of chosen
// files fail; or a plan picks the writes and cuts that go wrong, call by call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/os.h"

namespace testing_support {

// One write at an offset, one cut, or the commit of a replacement (its
// rename into place), as a fault plan sees it.
struct FileCall {
  enum class Kind { write, cut, commit } kind = Kind::write;
  std::string file;
  std::uint64_t offset = 0;  // of a write; the new size of a cut
  std::size_t bytes = 0;     // of a write
  std::uint64_t file_size = 0;
};

// What goes wrong with it. As on a real disk, a full one (stop_short) takes
// what a write overwrites and `kept` bytes of what it adds, then stops; an
// I/O error (refuse) takes nothing; a cut or a commit fails whole.
struct FileFault {
  enum class Kind { none, refuse, stop_short } kind = Kind::none;
  std::size_t kept = 0;
};

using FaultPlan = std::function<FileFault(const FileCall&)>;

class FaultyOs final : public platform::Os {
 public:
  // Writes to `name` store at most `budget` more bytes, then stop short;
  // the files open already included.
  void limit_writes(const std::string& name, std::size_t budget) {
    auto& shared = budgets_[name];
    if (shared) *shared = budget;
    else shared = std::make_shared<std::size_t>(budget);
  }
  // Writes to `name` store at most `budget` more bytes; one that would pass
  // it fails whole, as a write the system refuses.
  void refuse_writes_after(const std::string& name, std::size_t budget) {
    limit_writes(name, budget);
    refusing_.insert(name);
  }
  // Reads of `name` deliver at most `budget` more bytes, then fail.
  void fail_reads_after(const std::string& name, std::size_t budget) {
    read_budgets_[name] = std::make_shared<std::size_t>(budget);
  }
  void fail_opens(const std::string& name) { failing_opens_.insert(name); }
  // Asked for every write at an offset, every cut and every commit, of any
  // file; an empty plan lets them all pass.
  void plan_faults(FaultPlan plan) { *plan_ = std::move(plan); }
  void set_today(platform::LocalDate date) { today_ = date; }

  platform::Status open(const std::string& path, platform::Disposition disposition,
                        platform::Access access, platform::Share share,
                        std::unique_ptr<platform::OsFile>& file) override;
  platform::Status stage(const std::string& path, platform::Share share,
                         std::unique_ptr<platform::Staging>& staging) override;
  platform::Status remove(const std::string& path) override;
  bool exists(const std::string& path) override;
  platform::LocalDate today() override { return today_; }

 private:
  // The machine's file, with the faults planned for `path` put in.
  std::unique_ptr<platform::OsFile> faulty(const std::string& path,
                                           std::unique_ptr<platform::OsFile> inner);

  std::map<std::string, std::shared_ptr<std::size_t>> budgets_;
  std::map<std::string, std::shared_ptr<std::size_t>> read_budgets_;
  std::set<std::string> refusing_;
  std::set<std::string> failing_opens_;
  std::shared_ptr<FaultPlan> plan_ = std::make_shared<FaultPlan>();
  platform::LocalDate today_{2011, 3, 14};
};

}  // namespace testing_support
