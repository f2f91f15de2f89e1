// A console that keeps what reaches the screen, a printed line a row.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace testing_support {

// It has no keyboard: a key read finds the input at its end.
class RecordingConsole : public platform::Console {
 public:
  void clear() override {}
  void move_to(int, int) override {}
  void new_line() override { rows.emplace_back(); }
  void write(std::string_view text) override {
    if (rows.empty()) rows.emplace_back();
    rows.back() += text;
  }
  platform::Key read_key(std::chrono::milliseconds) override {
    return platform::key(platform::KeyId::closed);
  }

  std::vector<std::string> rows;
};

}  // namespace testing_support
