// A run-time error display with a fixed answer that keeps what it was shown.
#pragma once

#include <string>
#include <vector>

#include "platform/runtime_error.h"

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

}  // namespace testing_support
