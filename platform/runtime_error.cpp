#include "platform/runtime_error.h"

#include "platform/signals.h"

namespace platform {

namespace {
constexpr int kEscape = 27;
constexpr int kCtrlC = 3;  // raw terminals deliver it as a byte
}  // namespace

StderrErrorDisplay::StderrErrorDisplay(std::function<int()> read_key, std::FILE* out)
    : read_key_(std::move(read_key)), out_(out) {}

Answer StderrErrorDisplay::ask(const std::string& report) {
  std::fprintf(out_, "\nRun-time error: %s\n", report.c_str());
  for (;;) {
    std::fputs("Abort the run or continue? (A/C) ", out_);
    std::fflush(out_);
    int key = read_key_();
    if (key < 0 || key == 'a' || key == 'A' || key == kEscape || key == kCtrlC) {
      std::fputs(key < 0 ? "Abort\n" : "A\n", out_);
      return Answer::abort;
    }
    if (key == 'c' || key == 'C') {
      std::fputs("C\n", out_);
      return Answer::go_on;
    }
    std::fputc('\n', out_);
  }
}

bool RuntimeErrors::check(const Status& status) {
  // Between two operations is where Ctrl+C, caught as a signal, can end the
  // run as safely as an abort here does.
  if (abort_requested()) throw RunAborted{};
  if (status.is_ok()) return true;
  std::vector<Status> not_written;
  for (HeldWrites* held : held_)
    if (Status written = held->write_out(); !written) not_written.push_back(std::move(written));
  ask(status);
  for (const Status& failure : not_written) ask(failure);
  return false;
}

void RuntimeErrors::ask(const Status& status) {
  if (display_->ask(status.report()) == Answer::abort) throw RunAborted{};
}

}  // namespace platform
