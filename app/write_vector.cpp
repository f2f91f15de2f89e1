#include "app/steps.h"
#include "platform/number.h"
#include "platform/text.h"

namespace app {

using platform::number_as_text;
using platform::trim;

void write_vector(platform::Runtime& rt) {
  auto& db = rt.tables;
  db.select(1);
  // Record order is the base map's vertex order; the index would give name order.
  db.drop_indexes();
  db.go_top();
  rt.out.set_alternate("ovmp.vec");
  rt.out.set_alternate_on(true);
  rt.out.print_line("*Vertices 222");
  while (!db.eof()) {
    rt.out.print_line(trim(number_as_text(db.number("number"))));
    db.skip();
  }
}

}  // namespace app
