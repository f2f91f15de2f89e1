// Printed lines and the devices they reach: the screen, while screen output
// is on, and the alternate output file, while it is named, open and switched
// on, whatever the screen switch says. Every device gets its line separator
// first and then the text, so output starts with an empty line and has no
// separator after its last line.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/os.h"
#include "platform/runtime_error.h"

namespace platform {

class Output {
 public:
  Output(Os& os, RuntimeErrors& errors, Console& screen);

  // A write to the alternate file that fails or stops short is reported as
  // "Write error" naming the file; the file then receives nothing more, so
  // going on costs one report, not one per line.
  void print_line(std::string_view text);

  void set_screen(bool on) { screen_on_ = on; }
  bool screen() const { return screen_on_; }

  // Names the alternate output file: an open one is closed first; blanks are
  // trimmed; ".txt" is added to a name without an extension; the file is
  // created or cut to 0 bytes. An empty name only closes. A file that cannot
  // be opened is reported as "file '<name>'" and left as it was.
  void set_alternate(std::string_view name);
  // The switch takes effect only while an alternate file is open.
  void set_alternate_on(bool on) { alternate_on_ = on; }
  void close_alternate() { set_alternate(""); }

 private:
  // Sends bytes to the alternate file, if it is active; drops the file and
  // reports when they do not all arrive.
  void write_alternate(std::string_view bytes);

  Os& os_;
  RuntimeErrors& errors_;
  Console& screen_;
  bool screen_on_ = true;
  std::unique_ptr<OsFile> alternate_;
  bool alternate_on_ = false;
};

}  // namespace platform
