#include <string>
#include <string_view>

#include "app/steps.h"
#include "platform/text.h"

namespace app {

using platform::at;
using platform::chr;
using platform::substr;

void parse_lines(platform::Runtime& rt) {
  auto& db = rt.tables;
  db.select(3);
  db.use("temp");
  db.delete_all();
  db.pack();
  db.append_blank();
  db.store("field_name", "sc");
  db.store("field_len", 80);
  db.store("field_type", "c");
  db.append_blank();
  db.store("field_name", "number");
  db.store("field_len", 9);
  db.store("field_type", "c");
  db.create_from("sc", "temp");

  const std::string tab = chr(9);
  // The name and the count text are views into the line record: they are
  // stored before the line table moves on.
  std::string_view vsc;
  std::string_view vnr;
  // The walk starts where the import left the line table: on its first line.
  db.select(2);
  while (!db.eof()) {
    const std::string_view line = db.text("line");
    const long p = static_cast<long>(at(tab, line));
    if (p == 0) {  // no TAB: no category line
      db.skip();
      continue;
    }
    vsc = substr(line, 1, p - 1);
    vnr = substr(line, p + 1);
    // Without a second TAB q is 0 and the count text is empty, whatever follows.
    const long q = static_cast<long>(at(tab, vnr));
    vnr = substr(vnr, 1, q - 1);

    db.select(3);
    db.append_blank();
    db.store("sc", substr(vsc, 1, 80));
    db.store("number", vnr);  // a count text longer than the field is reported here
    db.select(2);
    db.skip();
  }
}

}  // namespace app
