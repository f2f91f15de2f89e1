// Printed lines and the devices they reach: the screen, while screen output
// is on, and the alternate output file, while it is named, open and switched
// on, whatever the screen switch says. Every device gets its line separator
// first and then the text, so output starts with an empty line and has no
// separator after its last line. The file's bytes are held back until 32 KiB
// of them are, the file is closed, or the error display is about to show.
// The file replaces the one of its name when it is closed (Os::replace):
// until then that one stays as it was, so that a run that ends early,
// however it ends, leaves the old file or the whole new one. (One written
// in place is cut as the first held bytes go out, so that holds for as
// many bytes as are held back: a vector's worth.)
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/os.h"
#include "platform/runtime_error.h"

namespace platform {

class Output final : private HeldWrites {
 public:
  Output(Os& os, RuntimeErrors& errors, Console& screen);
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // A write to the alternate file that fails or stops short, when the
  // bytes go out, is reported as "Write error" naming the file; the file
  // then receives nothing more, so going on costs one report, not one per
  // line, and no line lands behind a hole.
  void print_line(std::string_view text);

  void set_screen(bool on) { screen_on_ = on; }
  bool screen() const { return screen_on_; }

  // Names the alternate output file: an open one is closed first, and so
  // put in place; blanks are trimmed; ".txt" is added to a name without an
  // extension; the file starts empty. An empty name only closes. A file
  // that cannot be written is reported as "file '<name>'" and left as it was.
  void set_alternate(std::string_view name);
  // The switch takes effect only while an alternate file is open.
  void set_alternate_on(bool on) { alternate_on_ = on; }
  void close_alternate() { set_alternate(""); }
  // For the way out after an abort: the file is dropped, unreported, and
  // the one it was to replace stays as it was (as above).
  void close_alternate_quietly();

 private:
  // Holds bytes for the alternate file, if it is active.
  void write_alternate(std::string_view bytes);
  // Puts the held bytes into the file; when they do not all arrive, the
  // file is dropped.
  Status write_out() override;

  Os& os_;
  RuntimeErrors& errors_;
  Console& screen_;
  bool screen_on_ = true;
  std::unique_ptr<OsFile> alternate_;
  bool alternate_on_ = false;
  std::string held_;
};

}  // namespace platform
