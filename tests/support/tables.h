// Makes the table a step expects to find, the way the steps themselves do:
// the structure table "temp" emptied and reused in the selected area.
#pragma once

#include <initializer_list>
#include <string>

#include "platform/work_areas.h"

namespace testing_support {

struct FieldDescription {
  const char* name;
  const char* type;  // "c" or "n"
  int length;
};

inline void create_from_temp(platform::WorkAreas& db, const std::string& name,
                             std::initializer_list<FieldDescription> fields) {
  db.use("temp");
  db.delete_all();
  db.pack();
  for (const FieldDescription& field : fields) {
    db.append_blank();
    db.store("field_name", field.name);
    db.store("field_len", field.length);
    db.store("field_type", field.type);
  }
  db.create_from(name, "temp");
}

}  // namespace testing_support
