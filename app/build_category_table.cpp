/*
 * Builds the category table in work area 1: a structure table names its name and count fields,
 * "ovmp" is created from it, filled with the category names in order, and indexed by name for
 * later seeks.
 */
#include "app/categories.h"
#include "app/steps.h"

namespace app {

void build_category_table(platform::Runtime& rt) {
  auto& db = rt.tables;
  db.select(1);
  rt.os.remove("temp.dbf");  // no structure record of an earlier run survives
  db.create_structure("temp");
  db.append_blank();
  db.store("field_name", "sc");
  db.store("field_len", 80);
  db.store("field_type", "c");
  db.append_blank();
  db.store("field_name", "number");
  db.store("field_len", 6);
  db.store("field_type", "n");
  rt.os.remove("ovmp.dbf");
  db.create_from("ovmp", "temp");

  for (std::size_t n = 1; n <= kCategoryCount; ++n) db.append_blank();
  db.go_top();
  for (std::size_t i = 0; i < kCategoryCount; ++i) {
    db.store("sc", category_names[i]);
    // No skip after the last name, so the pointer stays on the last record instead of moving past
    // the end.
    if (i + 1 < kCategoryCount) db.skip();
  }

  db.index_on("sc", "sc.idx");
  db.go_top();
}

}  // namespace app
