// The one run-time error display: where every failed platform operation is
// shown and the user chooses to abort the run or go on.
//
// Abort throws RunAborted, caught only by the process start, which closes the
// open tables (so every file left is a valid table) and exits with code 2.
// Go on returns to the failing operation, which gives its neutral result.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/status.h"

namespace platform {

enum class Answer { abort, go_on };

// Thrown on abort; not an error of its own, so not derived from std::exception.
struct RunAborted {};

class ErrorDisplay {
 public:
  virtual ~ErrorDisplay() = default;
  virtual Answer ask(const std::string& report) = 0;
};

// Shows the report on standard error, whatever the screen-output switch says,
// and reads the answer as one key: a/A or Esc aborts, c/C goes on, any other
// key asks again; no key to be had (input at its end or closed) aborts.
class StderrErrorDisplay final : public ErrorDisplay {
 public:
  // `read_key` gives the next key byte, or -1 when none can be read.
  explicit StderrErrorDisplay(std::function<int()> read_key, std::FILE* out = stderr);
  Answer ask(const std::string& report) override;

 private:
  std::function<int()> read_key_;
  std::FILE* out_;
};

// Bytes written but held back in memory for a while: a table's window of
// records, the alternate output file, a low-level file.
class HeldWrites {
 public:
  // Puts them on disk; a failure is returned, not shown.
  virtual Status write_out() = 0;

 protected:
  ~HeldWrites() = default;
};

class RuntimeErrors {
 public:
  explicit RuntimeErrors(ErrorDisplay& display) : display_(&display) {}

  // True when `status` is ok. Otherwise writes out everything held back,
  // so that the files on disk are complete while the user decides, and
  // shows the report, then any failure of those writes: throws RunAborted
  // on abort, returns false on go on.
  bool check(const Status& status);
  // Shows a report that is not a status; false on go on.
  bool raise(const std::string& report) { return check(Status::error(report)); }

  void set_display(ErrorDisplay& display) { display_ = &display; }

  // What holds writes back tells so for as long as it lives.
  void add_held_writes(HeldWrites& held) { held_.push_back(&held); }
  void remove_held_writes(HeldWrites& held) { std::erase(held_, &held); }

 private:
  void ask(const Status& status);

  ErrorDisplay* display_;
  std::vector<HeldWrites*> held_;
};

}  // namespace platform
