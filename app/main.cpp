// The process start: sets up the console, runs the procedure, and ends the
// process with exit code 0 when it returns or 2 when the user aborts, at the
// run-time error display or with Ctrl+C; a SIGTERM or SIGHUP ends the run as
// Ctrl+C does and then the process by that signal. The console, made first
// and so released last, gives the terminal back on each of these ways out.
#include "app/steps.h"
#include "platform/console.h"

namespace {

constexpr int kExitAborted = 2;

int run() {
  const auto console = platform::open_console();
  platform::StderrErrorDisplay display([&console] { return platform::read_key_byte(*console); });
  platform::Runtime rt(platform::system_os(), display, *console);
  try {
    app::ovrmap(rt);
    rt.tables.close_all();
  } catch (const platform::RunAborted&) {
    rt.close_all_quietly();
    return kExitAborted;
  }
  return 0;
}

}  // namespace

int main() {  // arguments change nothing
  const int exit_code = run();
  platform::end_by_requested_signal();
  return exit_code;
}
