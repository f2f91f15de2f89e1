// The process start: catches the signals that would end it, sets up the
// console, runs the procedure, and ends the process with exit code 0 when
// it returns or 2 when the user aborts, at the run-time error display or
// with Ctrl+C; a SIGTERM or SIGHUP ends the run as Ctrl+C does and then the
// process by that signal. The console, made before the run and released
// after it, gives the terminal back on each of these ways out.
#include "app/steps.h"
#include "platform/console.h"
#include "platform/signals.h"

namespace {

int run() {
  const auto console = platform::open_console();
  platform::StderrErrorDisplay display([&console] { return platform::read_key_byte(*console); });
  platform::Runtime rt(platform::system_os(), display, *console);
  try {
    app::ovrmap(rt);
    rt.close_all();
  } catch (const platform::RunAborted&) {
    rt.close_all_quietly();
    return platform::kExitAborted;
  }
  return 0;
}

}  // namespace

int main() {  // arguments change nothing
  // First of all, so that no signal finds the process unprepared.
  platform::ProcessSignals signals;
  return signals.end(run());
}
