// The parts of the console that are the same on every system.
#include "platform/console.h"

#include "platform/output.h"
#include "platform/runtime_error.h"

namespace platform {

namespace {

// One read of the pause: a key already waiting is taken at once; otherwise
// the keyboard is polled until a key comes or the bound has passed.
Key read_bounded(Console& console) {
  const auto start = console.now();
  Key key = console.read_key(std::chrono::milliseconds::zero());
  while (key.id == KeyId::none) {
    if (console.now() - start >= kPauseBound) break;
    key = console.read_key(kPausePoll);
  }
  return key;
}

}  // namespace

Key wait_key(Output& out, Console& console, std::string_view prompt) {
  out.print_line(prompt);
  for (;;) {
    Key key = read_bounded(console);
    if (key.id == KeyId::abort) throw RunAborted{};
    if (key.id == KeyId::none || key.id == KeyId::closed) return Key{};
    const std::string echo = key_echo(key);
    if (out.screen() && !echo.empty()) {
      console.write(echo);
      console.flush();  // the run that follows may be long, or stop at an error
    }
    if (!is_function_key(key)) return key;
  }
}

int read_key_byte(Console& console) {
  const Key key = console.read_key(kWaitForever);
  switch (key.id) {
    case KeyId::closed: case KeyId::none: return -1;
    case KeyId::abort: return 3;
    case KeyId::return_key: return '\r';
    case KeyId::escape: return 27;
    case KeyId::space: return ' ';
    case KeyId::tab: return '\t';
    case KeyId::backspace: return '\b';
    case KeyId::character:
      return key.modifiers == 0 && key.code >= 0 && key.code <= 255 ? key.code : 0;
    default: return 0;
  }
}

}  // namespace platform
