#include "app/steps.h"
#include "platform/text.h"

namespace app {

void import_lines(platform::Runtime& rt) {
  auto& db = rt.tables;
  db.select(2);
  db.use("temp");
  db.delete_all();  // reused: no field of the category table may linger
  db.pack();
  db.append_blank();
  db.store("field_name", "line");
  db.store("field_type", "c");
  db.store("field_len", 120);
  db.create_from("lines", "temp");

  db.import_text("temp.txt");

  // Two separate passes, each from the first record to the end.
  db.go_top();
  db.delete_for([&db] { return platform::occurs_in("Record Count", db.text("line")); });
  db.delete_for([&db] { return platform::occurs_in("(", db.text("line")); });
  db.pack();
  db.go_top();
}

}  // namespace app
