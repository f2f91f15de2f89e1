#include "app/steps.h"

namespace app {

void ovrmap(platform::Runtime& rt) {
  show_banner(rt);
  repair_line_ends(rt);
  build_category_table(rt);
  import_lines(rt);
  parse_lines(rt);
  store_counts(rt);
  write_vector(rt);
  remove_work_files(rt);
}

void remove_work_files(platform::Runtime& rt) {
  // Closing first puts "ovmp.dbf" complete on disk and frees the work files.
  rt.tables.close_all();
  // From here on "ovmp.vec" is complete: nothing that follows may reach it.
  rt.out.set_alternate_on(false);
  rt.out.close_alternate();
  // A work file that is gone already, or stays, is no reason to fail the run.
  rt.os.remove("temp.txt");
  rt.os.remove("lines.dbf");
  rt.os.remove("temp.dbf");
  rt.os.remove("sc.dbf");
}

}  // namespace app
