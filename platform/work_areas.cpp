/*
 * Carries out each work-area command on the selected one of ten areas. Each area owns at most one
 * table and its controlling index. Every Status goes to the run-time errors: check shows a failure
 * and lets the caller go on with a neutral result, and raise reports a missing table, field or
 * index. Moves go through the index while one is set and by record number otherwise, with follow
 * turning an index hit into a table move. Registered as held writes, the object flushes every open
 * table through write_out.
 */
#include "platform/work_areas.h"

#include <vector>

#include "platform/text_import.h"

namespace platform {

namespace {

// The layout every structure table has.
const FieldSpec kStructureFields[] = {
    {"FIELD_NAME", "C", 10, 0},
    {"FIELD_TYPE", "C", 1, 0},
    {"FIELD_LEN", "N", 3, 0},
    {"FIELD_DEC", "N", 4, 0},
};

}  // namespace

// area() indexes the array with selected_ - 1, so only 1 to kAreas may be stored; an out-of-range
// number is reported and the selection stays as it was.
void WorkAreas::select(int area) {
  if (area < 1 || area > kAreas) {
    errors_.raise("Work area " + std::to_string(area) + " out of range");
    return;
  }
  selected_ = area;
}

// After a report that the user goes on from, null comes back, so each caller below returns at once
// instead of touching a table.
Table* WorkAreas::current() {
  Table* table = area().table.get();
  if (table == nullptr)
    errors_.raise("No table open in work area " + std::to_string(selected_));
  return table;
}

std::optional<std::size_t> WorkAreas::field(Table& table, std::string_view name) {
  std::optional<std::size_t> index = table.field_index(name);
  if (!index)
    errors_.raise("Field '" + std::string(name) + "' not found in '" + table.path() + "'");
  return index;
}

void WorkAreas::close_area(Area& area) {
  area.index.reset();
  area.found = false;
  if (!area.table) return;
  // The area is free whatever the close says.
  std::unique_ptr<Table> table = std::move(area.table);
  errors_.check(table->close());
}

void WorkAreas::open_here(std::string_view name, Use use) {
  close_area(area());
  std::unique_ptr<Table> table;
  // The area was closed above, so a failed open leaves it empty rather than holding the old table.
  if (errors_.check(Table::open(os_, name, use, table))) area().table = std::move(table);
}

void WorkAreas::create_structure(std::string_view name) {
  close_area(area());
  create_here(name, kStructureFields);
}

void WorkAreas::create_here(std::string_view name, std::span<const FieldSpec> fields) {
  std::unique_ptr<Table> table;
  if (errors_.check(Table::create(os_, name, fields, table))) area().table = std::move(table);
}

void WorkAreas::create_from(std::string_view name, std::string_view structure) {
  open_here(structure, Use::shared);
  Table* source = current();
  if (source == nullptr) return;
  // All four lookups run before the test, so each missing description field gets its own report;
  // with any one missing, no description is read.
  auto name_field = field(*source, "field_name");
  auto type_field = field(*source, "field_type");
  auto len_field = field(*source, "field_len");
  auto dec_field = field(*source, "field_dec");
  std::vector<FieldSpec> specs;
  if (name_field && type_field && len_field && dec_field) {
    for (std::uint32_t recno = 1; recno <= source->record_count(); ++recno) {
      if (!errors_.check(source->go_to(recno))) break;
      // The texts are copied because their views die once the structure table moves or closes;
      // they keep the padding they are stored with, so a name of sc comes with eight blanks.
      specs.push_back(FieldSpec{std::string(source->text(*name_field)),
                                std::string(source->text(*type_field)),
                                static_cast<int>(source->number(*len_field).value),
                                static_cast<int>(source->number(*dec_field).value)});
    }
  }
  // Freeing the area first lets the new table take the structure table's place.
  close_area(area());
  create_here(name, specs);
}

void WorkAreas::use(std::string_view name) { open_here(name, Use::exclusive); }

void WorkAreas::append_blank() {
  if (Table* table = current()) errors_.check(table->append_blank());
}

template <typename Value>
void WorkAreas::store_value(std::string_view name, Value value) {
  // A store that is refused and gone on from is repeated with Overflow::cut, so '1234567890' into
  // a C9 field becomes '123456789'; at the end of file no second store is tried.
  Table* table = current();
  if (table == nullptr) return;
  const auto index = field(*table, name);
  if (!index) return;
  // The report comes before the record changes, so that an abort leaves the
  // field as it was; only going on stores the cut value.
  if (!errors_.check(table->store(*index, value)) && !table->eof())
    table->store(*index, value, Table::Overflow::cut);
}

void WorkAreas::store(std::string_view name, std::string_view text) { store_value(name, text); }

void WorkAreas::store(std::string_view name, double value) { store_value(name, value); }

std::string_view WorkAreas::text(std::string_view name) {
  Table* table = current();
  if (table == nullptr) return {};
  auto index = field(*table, name);
  return index ? table->text(*index) : std::string_view();
}

Numeric WorkAreas::number(std::string_view name) {
  Table* table = current();
  if (table == nullptr) return {};
  auto index = field(*table, name);
  return index ? table->number(*index) : Numeric{};
}

// Record 0 stands for the end of the table. There is no null test here, so callers make sure the
// area holds a table.
void WorkAreas::follow(const IndexHit& hit) {
  errors_.check(area().table->go_to(hit.at_end ? 0 : hit.recno));
}

void WorkAreas::go_top() {
  Table* table = current();
  if (table == nullptr) return;
  if (Index* index = area().index.get()) {
    IndexHit hit;
    errors_.check(index->first(hit));
    follow(hit);
  } else {
    // An empty table goes straight to 0, its end, so eof() is true at once.
    errors_.check(table->go_to(table->record_count() > 0 ? 1 : 0));
  }
}

void WorkAreas::skip() {
  Table* table = current();
  if (table == nullptr || table->eof()) return;
  if (Index* index = area().index.get()) {
    IndexHit hit;
    errors_.check(index->next(hit));
    follow(hit);
  } else {
    // Past the last record this leaves the table at its end, which the eof() loops such as
    // delete_for need in order to stop.
    errors_.check(table->go_to(table->recno() + 1));
  }
}

// Uses area() rather than current(), so asking with no table open gives no report and counts as
// the end.
bool WorkAreas::eof() const {
  const Table* table = area().table.get();
  return table == nullptr || table->eof();
}

void WorkAreas::mark_deleted() {
  if (Table* table = current()) errors_.check(table->mark_deleted());
}

void WorkAreas::delete_all() {
  delete_for([] { return true; });
}

void WorkAreas::delete_for(const std::function<bool()>& condition) {
  go_top();
  while (!eof()) {
    if (condition()) mark_deleted();
    skip();
  }
}

void WorkAreas::pack() {
  Table* table = current();
  if (table == nullptr) return;
  errors_.check(table->pack());
}

void WorkAreas::import_text(std::string_view file) {
  if (Table* table = current()) errors_.check(platform::import_text(os_, file, *table));
}

void WorkAreas::index_on(std::string_view field_name, std::string_view file) {
  Table* table = current();
  if (table == nullptr) return;
  // The earlier index goes first, so it is gone even when the field lookup or the build below
  // fails.
  drop_indexes();
  auto key = field(*table, field_name);
  if (!key) return;
  const std::size_t key_length = table->fields()[*key].length;
  std::vector<IndexEntry> entries;
  entries.reserve(table->record_count());
  for (std::uint32_t recno = 1; recno <= table->record_count(); ++recno) {
    // A failing move ends the build with no index set and the table where it stopped.
    if (!errors_.check(table->go_to(recno))) return;
    entries.push_back(IndexEntry{std::string(table->text(*key)), recno});
  }
  std::unique_ptr<Index> index;
  if (!errors_.check(Index::build(os_, std::string(file), field_name, key_length,
                                  std::move(entries), index))) {
    go_top();
    return;
  }
  area().index = std::move(index);
  go_top();
}

void WorkAreas::drop_indexes() {
  Table* table = current();
  if (table == nullptr) return;
  area().index.reset();
  errors_.check(table->release_indexes());
}

bool WorkAreas::seek(std::string_view text) {
  Table* table = current();
  if (table == nullptr) return false;
  Index* index = area().index.get();
  if (index == nullptr) {
    errors_.raise("No index open in work area " + std::to_string(selected_));
    return false;
  }
  IndexHit hit;
  // A failing seek that the user goes on from is taken as the default hit.
  if (!errors_.check(index->seek(text, hit))) hit = IndexHit{};
  // Landing on the record it stands on, the table does not leave it, so
  // nothing is written back.
  if (hit.at_end || hit.recno != table->recno()) follow(hit);
  area().found = !hit.at_end;
  return area().found;
}

void WorkAreas::close_all() {
  for (Area& area : areas_) close_area(area);
}

Status WorkAreas::write_out() {
  // Every open table is flushed even after a failure; the first failure is returned, or a default
  // Status when all succeed.
  Status first;
  for (Area& area : areas_)
    if (area.table)
      if (Status flushed = area.table->flush(); !flushed && first) first = flushed;
  return first;
}

void WorkAreas::close_all_quietly() {
  for (Area& area : areas_) {
    area.index.reset();
    if (area.table) area.table->close();
    area.table.reset();
  }
}

}  // namespace platform
