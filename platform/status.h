// The result of a fallible platform call: ok, or the report text of what failed.
// Low layers return these and never print; the operation a step calls hands a
// failed one to the run-time error display (runtime_error.h).
#pragma once

#include <string>
#include <utility>

namespace platform {

class Status {
 public:
  Status() = default;  // ok

  static Status ok() { return Status(); }
  // A report in the system's own words, shown as it stands.
  static Status error(std::string report) { return Status(std::move(report)); }
  // "<operation> '<file>';<reason>", the form of every file failure report.
  static Status io(const std::string& operation, const std::string& file,
                   const std::string& reason) {
    std::string text = operation + " '" + file + "'";
    if (!reason.empty()) text += ";" + reason;
    Status status(std::move(text));
    status.reason_ = reason;
    return status;
  }

  bool is_ok() const { return !failed_; }
  explicit operator bool() const { return !failed_; }
  const std::string& report() const { return report_; }
  // Of a file failure: why the system refused, as the report ends.
  const std::string& reason() const { return reason_; }

 private:
  explicit Status(std::string report) : failed_(true), report_(std::move(report)) {}

  bool failed_ = false;
  std::string report_;
  std::string reason_;
};

}  // namespace platform
