// Everything a run procedure stands on, in one object handed to its steps.
#pragma once

#include "platform/console.h"
#include "platform/files.h"
#include "platform/os.h"
#include "platform/output.h"
#include "platform/runtime_error.h"
#include "platform/work_areas.h"

namespace platform {

struct Runtime {
  Runtime(Os& os_in, ErrorDisplay& display, Console& console_in)
      : os(os_in),
        errors(display),
        console(console_in),
        tables(os_in, errors),
        files(os_in, errors),
        out(os_in, errors, console_in) {}
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The way out when the procedure returns: every table closed and the
  // alternate file put in place, a failure shown as any other.
  void close_all() {
    tables.close_all();
    out.close_alternate();
  }

  // The way out after an abort: no display, nothing thrown, and every byte
  // held back on disk, so that the tables left are whole and count their
  // records; the alternate file is dropped, and the one it was to replace
  // stays as it was.
  void close_all_quietly() {
    tables.close_all_quietly();
    files.close_all_quietly();
    out.close_alternate_quietly();
  }

  Os& os;
  RuntimeErrors errors;
  Console& console;
  WorkAreas tables;  // the numbered work areas and their tables
  Files files;       // low-level files by handle
  Output out;        // printed lines: the screen and the alternate file
};

}  // namespace platform
