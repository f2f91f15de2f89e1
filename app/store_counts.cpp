#include <string>
#include <string_view>

#include "app/steps.h"
#include "platform/number.h"
#include "platform/text.h"

namespace app {

using platform::numeric_value;
using platform::rtrim;
using platform::upper;

void store_counts(platform::Runtime& rt) {
  auto& db = rt.tables;
  // Refilled for every entry, in the room it already has.
  std::string vsc;
  db.select(3);
  db.go_top();
  while (!db.eof()) {
    upper(rtrim(db.text("sc")), vsc);
    // A view into the entry, which stays where it is until the skip.
    const std::string_view vnr = rtrim(db.text("number"));
    db.select(1);
    if (db.seek(vsc)) db.store("number", numeric_value(vnr));
    db.select(3);
    db.skip();
  }
}

}  // namespace app
