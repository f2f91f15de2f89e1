#include <string>

#include "app/steps.h"
#include "platform/number.h"
#include "platform/text.h"

namespace app {

using platform::numeric_value;
using platform::rtrim;
using platform::upper;

void store_counts(platform::Runtime& rt) {
  auto& db = rt.tables;
  db.select(3);
  db.go_top();
  while (!db.eof()) {
    const std::string vsc = upper(rtrim(db.text("sc")));
    const std::string vnr{rtrim(db.text("number"))};
    db.select(1);
    if (db.seek(vsc)) db.store("number", numeric_value(vnr));
    db.select(3);
    db.skip();
  }
}

}  // namespace app
