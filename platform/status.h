// The result of a fallible platform call: ok, or the report text of what failed.
// Low layers return these and never print; the operation a step calls hands a
// failed one to the run-time error display (runtime_error.h).
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace platform {

class Status {
 public:
  Status() = default;  // ok
  Status(const Status& other)
      : failure_(other.failure_ ? std::make_unique<Failure>(*other.failure_) : nullptr) {}
  Status& operator=(const Status& other) {
    if (this != &other) failure_ = other.failure_ ? std::make_unique<Failure>(*other.failure_) : nullptr;
    return *this;
  }
  Status(Status&&) noexcept = default;
  Status& operator=(Status&&) noexcept = default;

  static Status ok() { return Status(); }
  // A report in the system's own words, shown as it stands.
  static Status error(std::string report) { return Status(std::move(report), {}); }
  // "<operation> '<file>';<reason>", the form of every file failure report.
  static Status io(const std::string& operation, const std::string& file,
                   const std::string& reason) {
    std::string text = operation + " '" + file + "'";
    if (!reason.empty()) text += ";" + reason;
    return Status(std::move(text), reason);
  }

  bool is_ok() const { return !failure_; }
  explicit operator bool() const { return !failure_; }
  const std::string& report() const { return failure_ ? failure_->report : nothing(); }
  // Of a file failure: why the system refused, as the report ends.
  const std::string& reason() const { return failure_ ? failure_->reason : nothing(); }

 private:
  // Only a failure carries texts: an ok status is one null pointer, cheap
  // to make, move and drop on every record.
  struct Failure {
    std::string report;
    std::string reason;
  };

  Status(std::string report, std::string reason)
      : failure_(std::make_unique<Failure>(Failure{std::move(report), std::move(reason)})) {}
  static const std::string& nothing() {
    static const std::string empty;
    return empty;
  }

  std::unique_ptr<Failure> failure_;
};

}  // namespace platform
