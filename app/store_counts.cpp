#include <string>

#include "app/steps.h"
#include "platform/number.h"
#include "platform/text.h"

namespace app {

using platform::numeric_value;
using platform::rtrim;
using platform::to_upper;

void store_counts(platform::Runtime& rt) {
  auto& db = rt.tables;
  // Refilled for every entry, in the room they already have.
  std::string vsc;
  std::string vnr;
  db.select(3);
  db.go_top();
  while (!db.eof()) {
    vsc = rtrim(db.text("sc"));
    to_upper(vsc);
    vnr = rtrim(db.text("number"));
    db.select(1);
    if (db.seek(vsc)) db.store("number", numeric_value(vnr));
    db.select(3);
    db.skip();
  }
}

}  // namespace app
