// The machine's files with faults put in on purpose: writes to chosen files
// stop short, or are refused, after a byte budget, reads of chosen files (at
// the file position or at an offset) fail after one, or opens of chosen
// files fail.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/os.h"

namespace testing_support {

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
  void set_today(platform::LocalDate date) { today_ = date; }

  platform::Status open(const std::string& path, platform::Disposition disposition,
                        platform::Access access, platform::Share share,
                        std::unique_ptr<platform::OsFile>& file) override;
  platform::Status remove(const std::string& path) override;
  bool exists(const std::string& path) override;
  platform::LocalDate today() override { return today_; }

 private:
  std::map<std::string, std::shared_ptr<std::size_t>> budgets_;
  std::map<std::string, std::shared_ptr<std::size_t>> read_budgets_;
  std::set<std::string> refusing_;
  std::set<std::string> failing_opens_;
  platform::LocalDate today_{2011, 3, 14};
};

}  // namespace testing_support
