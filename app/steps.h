// The run procedure and its steps, in the order they run.
#pragma once

#include "platform/runtime.h"

namespace app {

// The whole run: the steps below in order, then the clean-up.
void ovrmap(platform::Runtime& rt);

void show_banner(platform::Runtime& rt);
void repair_line_ends(platform::Runtime& rt);
void build_category_table(platform::Runtime& rt);
void import_lines(platform::Runtime& rt);
void parse_lines(platform::Runtime& rt);
void store_counts(platform::Runtime& rt);
void write_vector(platform::Runtime& rt);
void remove_work_files(platform::Runtime& rt);

}  // namespace app
