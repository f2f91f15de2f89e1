// A run-time error display with a fixed answer that keeps what it was shown.
#pragma once

#include <string>
#include <vector>

#include "platform/runtime_error.h"
#include "support/temp_dir.h"

namespace testing_support {

class RecordingDisplay final : public platform::ErrorDisplay {
 public:
  explicit RecordingDisplay(platform::Answer answer = platform::Answer::go_on) : answer_(answer) {}
  platform::Answer ask(const std::string& report) override {
    reports.push_back(report);
    return answer_;
  }

  std::vector<std::string> reports;

 private:
  platform::Answer answer_;
};

// Goes on, and keeps what a file held on disk each time it was asked: what
// the user could see while deciding.
class PeekingDisplay final : public platform::ErrorDisplay {
 public:
  explicit PeekingDisplay(std::string file) : file_(std::move(file)) {}
  platform::Answer ask(const std::string& report) override {
    reports.push_back(report);
    seen.push_back(read_file(file_));
    return platform::Answer::go_on;
  }

  std::vector<std::string> reports;
  std::vector<std::string> seen;

 private:
  std::string file_;
};

}  // namespace testing_support
