// A console of fixed size that keeps every cell, with a keyboard that the
// test fills and a clock that moves only while the console waits for a key.
#pragma once

#include <algorithm>
#include <chrono>
#include <deque>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace testing_support {

class ScreenConsole : public platform::Console {
 public:
  using milliseconds = std::chrono::milliseconds;

  explicit ScreenConsole(int rows = 24, int columns = 80)
      : columns_(columns),
        // What an earlier program left on the screen.
        cells_(static_cast<std::size_t>(rows), std::string(static_cast<std::size_t>(columns), '#')) {}

  void clear() override {
    unsent = true;
    for (std::string& row : cells_) row.assign(row.size(), ' ');
  }
  void move_to(int row, int column) override {
    unsent = true;
    row_ = row;
    column_ = column;
  }
  void new_line() override {
    unsent = true;
    column_ = 0;
    if (row_ + 1 < static_cast<int>(cells_.size())) {
      ++row_;
      return;
    }
    cells_.erase(cells_.begin());
    cells_.emplace_back(static_cast<std::size_t>(columns_), ' ');
  }
  // A row keeps what fits; the rest of a long text is lost.
  void write(std::string_view text) override {
    unsent = true;
    for (char c : text) {
      if (column_ < columns_) cells_[static_cast<std::size_t>(row_)][static_cast<std::size_t>(column_)] = c;
      ++column_;
    }
  }

  void flush() override { unsent = false; }

  platform::Key read_key(milliseconds wait) override {
    unsent = false;  // a real console puts out what it holds before it waits
    ++reads;
    waits.insert(wait);
    if (!keys_.empty() && (wait.count() < 0 || keys_.front().at <= now_ + wait)) {
      now_ = std::max(now_, keys_.front().at);
      platform::Key key = keys_.front().key;
      keys_.pop_front();
      return key;
    }
    if (keys_.empty() && input_ends_) return platform::key(platform::KeyId::closed);
    if (wait.count() > 0) now_ += wait;
    return platform::key(platform::KeyId::none);
  }
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::time_point{} + now_;
  }

  // A key that arrives `after` the clock's start.
  void type(const platform::Key& key, milliseconds after = milliseconds::zero()) {
    keys_.push_back({key, after});
  }
  // No key comes after those typed.
  void end_input() { input_ends_ = true; }
  std::size_t keys_left() const { return keys_.size(); }
  milliseconds elapsed() const { return now_; }

  // A row without its trailing blanks.
  std::string row(int r) const {
    std::string text = cells_.at(static_cast<std::size_t>(r));
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  int rows() const { return static_cast<int>(cells_.size()); }
  int cursor_row() const { return row_; }
  int cursor_column() const { return column_; }

  long reads = 0;
  std::set<milliseconds> waits;
  // Screen changes since the last read or flush: what a console that holds
  // its bytes back would not have shown yet.
  bool unsent = false;

 private:
  struct Typed {
    platform::Key key;
    milliseconds at;
  };
  int columns_;
  std::vector<std::string> cells_;
  int row_ = 5;  // where an earlier program left the cursor
  int column_ = 7;
  std::deque<Typed> keys_;
  bool input_ends_ = false;
  milliseconds now_{0};
};

}  // namespace testing_support
