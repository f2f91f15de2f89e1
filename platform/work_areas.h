// The numbered work areas: each holds at most one open table, with its
// controlling index and its found flag. Every operation acts on the selected
// area, and this is where a failing table or index operation meets the
// run-time error display: going on gives the operation's neutral result.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/index.h"
#include "platform/number.h"
#include "platform/os.h"
#include "platform/runtime_error.h"
#include "platform/table.h"

namespace platform {

class WorkAreas final : private HeldWrites {
 public:
  static constexpr int kAreas = 10;

  WorkAreas(Os& os, RuntimeErrors& errors) : os_(os), errors_(errors) {
    errors_.add_held_writes(*this);
  }
  ~WorkAreas() {
    close_all_quietly();
    errors_.remove_held_writes(*this);
  }
  WorkAreas(const WorkAreas&) = delete;
  WorkAreas& operator=(const WorkAreas&) = delete;

  void select(int area);
  int selected() const { return selected_; }

  // Creates the structure table (FIELD_NAME C 10, FIELD_TYPE C 1,
  // FIELD_LEN N 3, FIELD_DEC N 4), empty, and opens it here.
  void create_structure(std::string_view name);
  // Creates `name` from the field descriptions in `structure`, one record
  // each (deleted ones too), and opens the new table here for exclusive use.
  void create_from(std::string_view name, std::string_view structure);
  // Opens a table here for exclusive use.
  void use(std::string_view name);

  void append_blank();
  void store(std::string_view field, std::string_view text);
  void store(std::string_view field, double value);
  // The field of the current record, as stored; good until the table moves.
  std::string_view text(std::string_view field);
  Numeric number(std::string_view field);

  // In the controlling index's order while there is one, else record order.
  void go_top();
  void skip();
  bool eof() const;

  void mark_deleted();
  void delete_all();
  // Goes to the first record itself and visits every one to the end.
  void delete_for(const std::function<bool()>& condition);
  void pack();

  // Appends one record per line of the text file (see text_import.h).
  void import_text(std::string_view file);

  // Builds `file` on a character field of every record and makes it the
  // area's controlling order, at its first key. The index follows no later
  // change of the key field: this system builds it once its keys are final.
  void index_on(std::string_view field, std::string_view file);
  void drop_indexes();
  // The lookup rule: the first key in index order that begins with `text`;
  // an empty text finds nothing. Not found, the table goes to its end.
  bool seek(std::string_view text);
  bool found() const { return area().found; }

  void close_all();
  // For the way out after an abort: no display, nothing thrown.
  void close_all_quietly();

  // The table of the selected area, or null.
  Table* table() { return area().table.get(); }

 private:
  struct Area {
    std::unique_ptr<Table> table;
    std::unique_ptr<Index> index;
    bool found = false;
  };

  Area& area() { return areas_[static_cast<std::size_t>(selected_ - 1)]; }
  const Area& area() const { return areas_[static_cast<std::size_t>(selected_ - 1)]; }
  // The selected table, or null after reporting that there is none.
  Table* current();
  std::optional<std::size_t> field(Table& table, std::string_view name);
  template <typename Value>
  void store_value(std::string_view name, Value value);
  void close_area(Area& area);
  void open_here(std::string_view name, Use use);
  // Creates a table and keeps it open here for exclusive use.
  void create_here(std::string_view name, std::span<const FieldSpec> fields);
  void follow(const IndexHit& hit);
  // Every table's held records to disk.
  Status write_out() override;

  Os& os_;
  RuntimeErrors& errors_;
  std::array<Area, kAreas> areas_;
  int selected_ = 1;
};

}  // namespace platform
