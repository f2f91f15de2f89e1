/*
 * Drives WorkAreas, numbered areas that each hold at most one open table, through structure
 * tables, table creation, deletion and packing, indexing, lookups and error handling. Errors go
 * through RuntimeErrors to a display that records each report and answers go on or abort. Abort
 * throws RunAborted, after which close_all_quietly must leave readable files. Most tests describe
 * fields in a structure table named temp, build a table from it with create_from, and then inspect
 * the result through the object or by reading its file.
 */
#include "platform/work_areas.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"
#include "support/dbf_reader.h"
#include "support/faulty_os.h"
#include "support/recording_display.h"
#include "support/temp_dir.h"

namespace {

using platform::Answer;
using platform::RunAborted;
using platform::RuntimeErrors;
using platform::WorkAreas;
using testing_support::read_file;

class WorkAreasTest : public ::testing::Test {
 protected:
  // Describes fields in a fresh structure table in the selected area.
  void describe(const std::vector<std::tuple<const char*, const char*, int>>& fields) {
    // Opens the new structure table in the selected area. Each field then becomes one appended
    // record, so callers describe fields before calling create_from.
    db_.create_structure("temp");
    for (auto [name, type, length] : fields) {
      db_.append_blank();
      db_.store("field_name", name);
      db_.store("field_type", type);
      db_.store("field_len", length);
    }
  }

  testing_support::TempDir dir_;
  testing_support::FaultyOs os_;
  testing_support::RecordingDisplay display_{Answer::go_on};
  // Each of these members is passed the one declared before it, so the declaration order is also
  // the construction order they need.
  RuntimeErrors errors_{display_};
  WorkAreas db_{os_, errors_};
};

TEST_F(WorkAreasTest, StructureTableLayout) {
  db_.create_structure("temp");
  const std::string bytes = read_file("temp.dbf");
  // A 32-byte header, four 32-byte field descriptors at 32, 64, 96 and 128, and a terminator byte
  // make 161, with no records. Byte 10 is the record length, 19: the flag plus the four fields.
  ASSERT_EQ(bytes.size(), 161u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[10]), 19u);
  EXPECT_EQ(bytes.substr(32, 10), std::string("FIELD_NAME"));
  EXPECT_EQ(bytes.substr(128, 9), std::string("FIELD_DEC"));
  EXPECT_EQ(bytes[128 + 11], 'N');
  // Descriptor offset 16 holds the field length, so FIELD_DEC is a numeric field 4 wide.
  EXPECT_EQ(bytes[128 + 16], 4);
  EXPECT_TRUE(db_.eof());
  EXPECT_TRUE(display_.reports.empty());
}

TEST_F(WorkAreasTest, CreatesATableFromStructureRecordsDeletedOnesIncluded) {
  describe({{"sc", "c", 80}, {"gone", "c", 5}, {"number", "n", 6}});
  db_.go_top();
  db_.skip();
  // Deletes the second structure record, GONE, which still becomes a field.
  db_.mark_deleted();
  db_.create_from("ovmp", "temp");
  ASSERT_NE(db_.table(), nullptr);
  const auto& fields = db_.table()->fields();
  ASSERT_EQ(fields.size(), 3u);
  // Names and types given in lower case come out upper-cased.
  EXPECT_EQ(fields[1].name, "GONE");
  EXPECT_EQ(fields[2].type, 'N');
  EXPECT_EQ(fields[2].length, 6u);
  // decimals is 0 although no value was ever stored for FIELD_DEC.
  EXPECT_EQ(fields[2].decimals, 0);
  EXPECT_TRUE(display_.reports.empty());
  // The structure table was closed with its records on disk.
  EXPECT_EQ(read_file("temp.dbf").size(), 161u + 3u * 19u);
}

TEST_F(WorkAreasTest, ReusingTheStructureTableEmptiesItByDeletingAndPacking) {
  describe({{"sc", "c", 80}, {"number", "n", 6}});
  db_.create_from("ovmp", "temp");
  // Area 1 keeps ovmp open while the structure table is reopened in area 2, emptied and refilled
  // with one field.
  db_.select(2);
  db_.use("temp");
  db_.delete_all();
  db_.pack();
  EXPECT_EQ(db_.table()->record_count(), 0u);
  db_.append_blank();
  db_.store("field_name", "line");
  db_.store("field_type", "c");
  db_.store("field_len", 120);
  db_.create_from("lines", "temp");
  // A one-field header of 65 bytes and no records.
  EXPECT_EQ(read_file("lines.dbf").size(), 65u);
  db_.select(1);
  EXPECT_EQ(db_.table()->fields().size(), 2u);  // area 1 untouched
}

TEST_F(WorkAreasTest, DeleteForVisitsEveryRecordFromTheFirst) {
  describe({{"line", "c", 20}});
  db_.create_from("lines", "temp");
  for (const char* line : {"Record Count", "ACOUSTICS\t1", "(footer)", "x (Record Count)"}) {
    db_.append_blank();
    db_.store("line", line);
  }
  std::vector<std::string> seen;
  // The current record after the appends is the last one, yet the predicate runs for all four
  // records, starting at the first.
  db_.delete_for([&] {
    seen.push_back(std::string(platform::rtrim(db_.text("line"))));
    return platform::occurs_in("Record Count", db_.text("line"));
  });
  // The second pass catches "(footer)". The other line with a parenthesis was already deleted by
  // the first pass, so only the ACOUSTICS line survives pack.
  db_.delete_for([&] { return platform::occurs_in("(", db_.text("line")); });
  EXPECT_EQ(seen.size(), 4u);
  db_.pack();
  EXPECT_EQ(db_.table()->record_count(), 1u);
  EXPECT_EQ(platform::rtrim(db_.text("line")), "ACOUSTICS\t1");
}

TEST_F(WorkAreasTest, IndexOrdersTheWalkAndAnswersLookups) {
  describe({{"sc", "c", 20}});
  db_.create_from("t", "temp");
  for (const char* name : {"CELL TISSUE", "CELL BIOLOGY", "BUSINESS FINANCE", "BUSINESS"}) {
    db_.append_blank();
    db_.store("sc", name);
  }
  db_.index_on("sc", "t.idx");
  std::vector<std::uint32_t> order;
  for (db_.go_top(); !db_.eof(); db_.skip()) order.push_back(db_.table()->recno());
  // Ascending key order: BUSINESS (4), BUSINESS FINANCE (3), CELL BIOLOGY (2), CELL TISSUE (1).
  EXPECT_EQ(order, (std::vector<std::uint32_t>{4, 3, 2, 1}));

  // A shorter key matches the first entry it is a prefix of, so "CELL" lands on CELL BIOLOGY.
  // "CELLS" matches nothing and leaves the table at end of file with found false.
  EXPECT_TRUE(db_.seek("CELL"));
  EXPECT_EQ(db_.table()->recno(), 2u);
  EXPECT_TRUE(db_.found());
  EXPECT_FALSE(db_.seek("CELLS"));
  EXPECT_FALSE(db_.found());
  EXPECT_TRUE(db_.eof());

  db_.drop_indexes();
  // With the indexes dropped, go_top returns to record order.
  db_.go_top();
  EXPECT_EQ(db_.table()->recno(), 1u);
  EXPECT_TRUE(display_.reports.empty());
}

TEST_F(WorkAreasTest, ALookupWritesBackOnlyWhenItLeavesTheRecord) {
  describe({{"sc", "c", 20}, {"n", "n", 6}});
  db_.create_from("t", "temp");
  for (const char* name : {"CELL BIOLOGY", "BUSINESS"}) {
    db_.append_blank();
    db_.store("sc", name);
  }
  db_.index_on("sc", "t.idx");
  // pending_changes counts the table's writes so far, which shows when a changed record is written
  // back.
  const auto pending = [&] { return db_.table()->pending_changes(); };
  ASSERT_TRUE(db_.seek("CELL"));
  db_.store("n", 5);
  const int before = pending();
  ASSERT_TRUE(db_.seek("CELL BIOLOGY"));  // the same record: nothing written
  EXPECT_EQ(pending(), before);
  db_.store("n", 7);
  EXPECT_FALSE(db_.seek(""));  // finds nothing, goes to the end, writes back
  EXPECT_TRUE(db_.eof());
  EXPECT_EQ(pending(), before + 1);
  ASSERT_TRUE(db_.seek("CELL"));
  // The value 7 reached the file when the failed seek left the record, and reading it back shows
  // it.
  EXPECT_EQ(db_.number("n").value, 7);
  EXPECT_TRUE(display_.reports.empty());
}

TEST_F(WorkAreasTest, FailuresReachTheDisplayAndGoingOnIsHarmless) {
  // Area 2 has no table, so each of the four calls adds a report and returns harmlessly: text
  // gives "" and go_top leaves end of file.
  db_.select(2);
  db_.append_blank();
  db_.store("line", "x");
  EXPECT_EQ(db_.text("line"), "");
  db_.go_top();
  EXPECT_TRUE(db_.eof());
  ASSERT_EQ(display_.reports.size(), 4u);
  EXPECT_EQ(display_.reports[0], "No table open in work area 2");

  // Describing and creating now fill area 2, so the unknown field is reported against t.dbf.
  describe({{"sc", "c", 20}});
  db_.create_from("t", "temp");
  db_.append_blank();
  db_.store("nosuch", "x");
  EXPECT_EQ(display_.reports.back(), "Field 'nosuch' not found in 't.dbf'");
}

TEST_F(WorkAreasTest, AbortThrowsAndTheQuietCloseLeavesValidTables) {
  testing_support::RecordingDisplay abort(Answer::abort);
  errors_.set_display(abort);
  describe({{"number", "n", 6}});
  db_.create_from("t", "temp");
  db_.append_blank();
  // 1234567 needs 7 digits in a field 6 wide; the display answers abort, so the store throws.
  EXPECT_THROW(db_.store("number", 1234567.0), RunAborted);
  db_.close_all_quietly();
  const std::string bytes = read_file("t.dbf");
  EXPECT_EQ(bytes.size(), 65u + 7u);  // one field of 6: header 65, record 7
  // Byte 4 is the low byte of the header's record count.
  EXPECT_EQ(static_cast<unsigned char>(bytes[4]), 1u);  // the header counts the record
}

struct OverflowCase {
  const char* name;
  const char* type;
  int length;
  const char* before;  // stored first, fits; nullptr: nothing stored
  const char* value;   // does not fit
  Answer answer;
  std::string after;  // the field in the file once the tables are closed
};

class StoreOverflowTest : public WorkAreasTest,
                          public ::testing::WithParamInterface<OverflowCase> {};

// The report comes first: abort leaves the field as it was before the
// store, going on stores blanks (numeric) or the cut text (character).
TEST_P(StoreOverflowTest, TheFieldChangesOnlyWhenTheRunGoesOn) {
  const OverflowCase& c = GetParam();
  describe({{"f", c.type, c.length}});
  db_.create_from("t", "temp");
  db_.append_blank();
  if (c.before != nullptr) db_.store("f", c.before);
  // The field must take the first value without a report, so the single report checked below comes
  // from the overflowing store.
  ASSERT_TRUE(display_.reports.empty()) << display_.reports.front();

  testing_support::RecordingDisplay answering(c.answer);
  // Swapping the display just before the overflowing store gives a recorder that sees only that
  // report and answers as the case asks.
  errors_.set_display(answering);
  if (c.answer == Answer::abort) {
    EXPECT_THROW(db_.store("f", c.value), RunAborted);
    db_.close_all_quietly();  // what the process does on abort
  } else {
    db_.store("f", c.value);
    db_.close_all();
  }
  EXPECT_EQ(answering.reports.size(), 1u);
  const auto dbf = testing_support::parse_dbf(read_file("t.dbf"));
  ASSERT_EQ(dbf.records.size(), 1u);
  EXPECT_EQ(dbf.header_count, 1u);
  EXPECT_EQ(dbf.records[0].substr(1), c.after);
}

// The numeric cases store 9 digits in a field 6 wide. The character cases store 14 characters in
// 9: going on keeps the first 9, and abort keeps what was there, which is blanks if nothing was
// stored.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreOverflowTest,
    ::testing::Values(
        OverflowCase{"NumericAbort", "n", 6, "681259", "123456789", Answer::abort, "681259"},
        OverflowCase{"NumericGoOn", "n", 6, "681259", "123456789", Answer::go_on, "      "},
        OverflowCase{"CharacterAbort", "c", 9, nullptr, "12345678901234", Answer::abort,
                     "         "},
        OverflowCase{"CharacterAbortKeepsEarlierText", "c", 9, "42", "12345678901234",
                     Answer::abort, "42       "},
        OverflowCase{"CharacterGoOn", "c", 9, "42", "12345678901234", Answer::go_on,
                     "123456789"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkAreasTest, HeldRecordsAreOnDiskBeforeTheDisplayAsks) {
  describe({{"line", "c", 4}});
  db_.create_from("t", "temp");
  for (const char* line : {"one", "two"}) {
    db_.append_blank();
    db_.store("line", line);
  }
  // Records the bytes of t.dbf each time it shows a report, here once for the unknown field.
  testing_support::PeekingDisplay peek("t.dbf");
  errors_.set_display(peek);
  db_.store("nosuch", "x");
  ASSERT_EQ(peek.seen.size(), 1u);
  // Both records as the window held them: the first written back, the
  // second as appended (its store waits for the table to leave it). The
  // header still lags behind.
  const auto dbf = testing_support::parse_dbf(peek.seen[0]);
  EXPECT_EQ(dbf.header_count, 0u);
  // With a field 4 wide, each record is 5 bytes: the flag plus the padded text.
  EXPECT_EQ(dbf.records, (std::vector<std::string>{" one ", "     "}));
}

TEST_F(WorkAreasTest, AnIndexThatCannotBeCreatedLeavesTheTableInRecordOrder) {
  describe({{"sc", "c", 20}});
  db_.create_from("t", "temp");
  db_.append_blank();
  db_.store("sc", "B");
  db_.append_blank();
  db_.store("sc", "A");
  // The index file's open is refused, so index_on reports a create error and no order takes
  // effect. go_top then finds record 1, B, rather than A.
  os_.fail_opens("t.idx");
  db_.index_on("sc", "t.idx");
  ASSERT_EQ(display_.reports.size(), 1u);
  EXPECT_EQ(display_.reports[0], "Create error 't.idx';Permission denied");
  db_.go_top();
  EXPECT_EQ(db_.table()->recno(), 1u);
}

}  // namespace
