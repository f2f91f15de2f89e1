/*
 * Tests platform::Table against the exact bytes it leaves on disk: the header and field
 * descriptors a create writes, how stores pad, round or refuse values, how appends, write-backs,
 * deletions and packs change the file, and how the header's record count and change counter move.
 * Most tests build a table through the TableTest fixture, act on it, then read the file back with
 * read_file or parse_dbf and compare offsets. FaultyOs injects refused writes, short writes,
 * failed opens and failed cuts, so the tests can check that each error is reported and that the
 * file left behind still opens and counts only the records it holds. A seeded random run at the
 * end mixes all operations with faults.
 */
#include "platform/table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/text.h"
#include "support/dbf_reader.h"
#include "support/faulty_os.h"
#include "support/temp_dir.h"

namespace {

using platform::FieldSpec;
using platform::Status;
using platform::Table;
using platform::Use;
using testing_support::FileCall;
using testing_support::FileFault;
using testing_support::parse_dbf;
using testing_support::read_file;
using testing_support::write_file;

// Record length is one flag byte plus the field widths: 1 + 80 + 6 = 87. With two 32-byte
// descriptors the header is 32 + 64 + 1 = 97 bytes.
const std::vector<FieldSpec> kCategoryFields = {{"sc", "c", 80, 0}, {"number", "n", 6, 0}};
// One 120-wide field gives records of 121 bytes and a 65-byte header (32 + 32 + 1), the numbers
// most tests below compute offsets from.
const std::vector<FieldSpec> kLineFields = {{"line", "c", 120, 0}};

// Reads one byte as 0 to 255; at() throws on an offset past the end, so a file that is too short
// fails the test instead of being read past its end.
unsigned byte_at(const std::string& bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes.at(at));
}

// Assembles a little-endian 32-bit value, used for the record count at offset 4; the top byte is
// widened first so the shift by 24 happens in std::uint32_t.
std::uint32_t le32_at(const std::string& bytes, std::size_t at) {
  return byte_at(bytes, at) | byte_at(bytes, at + 1) << 8 | byte_at(bytes, at + 2) << 16 |
         static_cast<std::uint32_t>(byte_at(bytes, at + 3)) << 24;
}

class TableTest : public ::testing::Test {
 protected:
  // Creates the table, then opens it with Use::exclusive; failures are only EXPECTs, so when
  // either step fails the returned pointer is null.
  std::unique_ptr<Table> make(const std::string& name, const std::vector<FieldSpec>& fields) {
    EXPECT_TRUE(Table::create(os_, name, fields).is_ok());
    std::unique_ptr<Table> table;
    Status opened = Table::open(os_, name, Use::exclusive, table);
    EXPECT_TRUE(opened.is_ok()) << opened.report();
    return table;
  }

  testing_support::TempDir dir_;
  testing_support::FaultyOs os_;  // fixed date: 2011-03-14
};

// Checks every byte of a fresh two-field file: 97 bytes in all, the version byte, the three date
// bytes, a zero record count, header length 97 and record length 87 in little-endian at 8 and 10,
// nineteen zero bytes, and byte 31 at 1 for a new file.
TEST_F(TableTest, CategoryTableHeaderAndDescriptorsAreExact) {
  ASSERT_TRUE(Table::create(os_, "ovmp", kCategoryFields).is_ok());
  const std::string bytes = read_file("ovmp.dbf");
  ASSERT_EQ(bytes.size(), 97u);
  EXPECT_EQ(byte_at(bytes, 0), 0x03u);
  EXPECT_EQ(byte_at(bytes, 1), 111u);  // 2011
  EXPECT_EQ(byte_at(bytes, 2), 3u);
  EXPECT_EQ(byte_at(bytes, 3), 14u);
  EXPECT_EQ(le32_at(bytes, 4), 0u);
  EXPECT_EQ(byte_at(bytes, 8) | byte_at(bytes, 9) << 8, 97u);
  EXPECT_EQ(byte_at(bytes, 10) | byte_at(bytes, 11) << 8, 87u);
  EXPECT_EQ(bytes.substr(12, 19), std::string(19, '\0'));
  EXPECT_EQ(byte_at(bytes, 31), 1u);
  // S C, nine NULs, C, four NULs, 0x50, 0x00, fourteen NULs.
  const std::string sc = std::string("SC") + std::string(9, '\0') + "C" + std::string(4, '\0') +
                         '\x50' + '\0' + std::string(14, '\0');
  // Each 32-byte descriptor holds the upper-cased name padded with NULs to eleven bytes, the type
  // letter, four NULs, then the width and decimal count, the rest zeros.
  EXPECT_EQ(bytes.substr(32, 32), sc);
  const std::string number = std::string("NUMBER") + std::string(5, '\0') + "N" +
                             std::string(4, '\0') + '\x06' + '\0' + std::string(14, '\0');
  EXPECT_EQ(bytes.substr(64, 32), number);
  // The byte after the last descriptor closes the header; nothing follows because no record was
  // appended.
  EXPECT_EQ(byte_at(bytes, 96), 0x0Du);
}

// With no records the file is only the 65-byte header, and byte 10 holds the record length 121.
TEST_F(TableTest, EmptyLineTableIs65BytesEndingInHeaderEnd) {
  ASSERT_TRUE(Table::create(os_, "lines", kLineFields).is_ok());
  const std::string bytes = read_file("lines.dbf");
  ASSERT_EQ(bytes.size(), 65u);
  EXPECT_EQ(byte_at(bytes, 64), 0x0Du);
  EXPECT_EQ(le32_at(bytes, 4), 0u);
  EXPECT_EQ(byte_at(bytes, 10), 121u);
}

TEST_F(TableTest, NamesAreCutTrimmedAndUpperCased) {
  // Cut to ten before the blanks go: " field_name" keeps "FIELD_NAM".
  const std::vector<FieldSpec> fields = {{" field_name", "c", 10, 0}, {"abcdefghijKL", "n", 3, 0}};
  auto table = make("t", fields);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->fields()[0].name, "FIELD_NAM");
  // The second name is cut to ten characters, dropping "KL"; the type letter is upper-cased too.
  EXPECT_EQ(table->fields()[1].name, "ABCDEFGHIJ");
  EXPECT_EQ(table->fields()[1].type, 'N');
  // field_index ignores case but matches only the whole stored name: "field" is a prefix of
  // "FIELD_NAM" and finds nothing.
  EXPECT_TRUE(table->field_index("field_nam").has_value());
  EXPECT_FALSE(table->field_index("field").has_value());
}

// file_name adds ".dbf" only when the part after the last '/' or '\\' has no dot, so dots in
// directory names do not count.
TEST(TableFileNameTest, OnlyTheLastPathComponentCanHaveAnExtension) {
  EXPECT_EQ(Table::file_name("ovmp"), "ovmp.dbf");
  EXPECT_EQ(Table::file_name("lines.dat"), "lines.dat");
  EXPECT_EQ(Table::file_name("v1.2/ovmp"), "v1.2/ovmp.dbf");
  EXPECT_EQ(Table::file_name("v1.2\\ovmp"), "v1.2\\ovmp.dbf");
}

// In a directory with a dot in its name, the memo files are found beside the
// table, not cut at the directory's dot.
TEST_F(TableTest, ReplacingInADottedDirectoryDeletesTheMemoFileBesideIt) {
  std::filesystem::create_directory("v1.2");
  ASSERT_TRUE(make("v1.2/ovmp", kCategoryFields)->close().is_ok());
  write_file("v1.2/ovmp.dbt", "memo");
  ASSERT_TRUE(Table::create(os_, "v1.2/ovmp", kCategoryFields).is_ok());
  // The create must remove ovmp.dbt inside v1.2 while the new ovmp.dbf stays.
  EXPECT_FALSE(std::filesystem::exists("v1.2/ovmp.dbt"));
  EXPECT_TRUE(std::filesystem::exists("v1.2/ovmp.dbf"));
}

TEST_F(TableTest, ReplacingDeletesSiblingMemoFiles) {
  // A record is appended so the old file is larger than a fresh one; the size check then shows the
  // replacement is a new 97-byte file.
  auto table = make("ovmp", kCategoryFields);
  ASSERT_TRUE(table->append_blank().is_ok());
  ASSERT_TRUE(table->close().is_ok());
  write_file("ovmp.dbt", "memo");
  write_file("ovmp.dbv", "memo");
  ASSERT_TRUE(Table::create(os_, "ovmp", kCategoryFields).is_ok());
  EXPECT_EQ(std::filesystem::file_size("ovmp.dbf"), 97u);
  EXPECT_FALSE(std::filesystem::exists("ovmp.dbt"));
  EXPECT_FALSE(std::filesystem::exists("ovmp.dbv"));
}

TEST_F(TableTest, ReplacingSomethingThatIsNoTableIsRefusedAndKept) {
  write_file("ovmp.dbf", "not a table at all, just text that is long enough to read");
  Status status = Table::create(os_, "ovmp", kCategoryFields);
  EXPECT_EQ(status.report(),
            "Cannot create 'ovmp.dbf';database is already in use by others;or is an invalid "
            "database");
  // The refused create leaves the existing file's bytes as they were.
  EXPECT_EQ(read_file("ovmp.dbf").substr(0, 10), "not a tabl");
}

// An empty file holds no table and no data: a machine that went down before
// a new table's header reached the disk can leave one.
TEST_F(TableTest, AnEmptyFileUnderTheNameIsReplaced) {
  write_file("lines.dbf", "");
  ASSERT_TRUE(Table::create(os_, "lines", kLineFields).is_ok());
  EXPECT_EQ(read_file("lines.dbf").size(), 65u);
  // No ".part" file stays behind after the replacement.
  EXPECT_FALSE(std::filesystem::exists("lines.dbf.part"));
}

TEST_F(TableTest, ReplacingATableInUseIsRefused) {
  // in_use keeps the table open exclusively through the create, so the create must refuse.
  auto in_use = make("ovmp", kCategoryFields);
  Status status = Table::create(os_, "ovmp", kCategoryFields);
  EXPECT_FALSE(status.is_ok());
  EXPECT_NE(status.report().find("already in use by others"), std::string::npos);
}

TEST_F(TableTest, CreateErrorNamesFileRequestAndReason) {
  // fail_opens makes opening lines.dbf fail; the report joins file name, requested name and reason
  // with ';'.
  os_.fail_opens("lines.dbf");
  Status status = Table::create(os_, "lines", kLineFields);
  EXPECT_EQ(status.report(), "Create error for 'lines.dbf';(requested 'lines');Permission denied");
}

// Appends stay out of the header's record count until close: after the flush the records are on
// disk but offset 4 still says 0, while record_count already says 222.
TEST_F(TableTest, RecordCountInHeaderLagsBehindAppendsUntilClose) {
  auto table = make("ovmp", kCategoryFields);
  for (int i = 0; i < 222; ++i) ASSERT_TRUE(table->append_blank().is_ok());
  ASSERT_TRUE(table->flush().is_ok());  // as before the error display shows
  std::string bytes = read_file("ovmp.dbf");
  ASSERT_EQ(bytes.size(), 97u + 222u * 87u);
  EXPECT_EQ(le32_at(bytes, 4), 0u);
  // A blank append fills all 87 bytes of each record, flag included, with spaces.
  EXPECT_EQ(bytes.substr(97), std::string(222u * 87u, ' '));
  EXPECT_EQ(table->record_count(), 222u);
  ASSERT_TRUE(table->close().is_ok());
  bytes = read_file("ovmp.dbf");
  // 97 + 222 * 87 = 19411: the close rewrites the count without growing the file, and the last
  // byte is not 0x1A.
  EXPECT_EQ(bytes.size(), 19411u);
  EXPECT_EQ(le32_at(bytes, 4), 222u);
  EXPECT_NE(bytes.back(), '\x1A');
}

// One case: value is stored into an N field of width length with no decimals.
struct NumericCase {
  double value;
  int length;
  const char* stored;  // nullptr: overflow, field left blank
};

class NumericStoreTest : public TableTest, public ::testing::WithParamInterface<NumericCase> {};

TEST_P(NumericStoreTest, StoresRoundedRightAlignedOrReportsOverflow) {
  const NumericCase& c = GetParam();
  auto table = make("t", {{"n", "n", c.length, 0}});
  ASSERT_TRUE(table->append_blank().is_ok());
  // Storing 7 first gives the overflow cases a known prior value to check stays unchanged.
  ASSERT_TRUE(table->store(0, 7.0).is_ok());
  Status status = table->store(0, c.value);
  if (c.stored) {
    EXPECT_TRUE(status.is_ok()) << status.report();
    EXPECT_EQ(table->text(0), c.stored);
  } else {
    EXPECT_FALSE(status.is_ok());
    // Reported before anything changed; going on leaves the field blank.
    EXPECT_EQ(table->number(0).value, 7);
    // Overflow::cut accepts the same value; for numbers that means a blank field, which reads back
    // as 0.
    ASSERT_TRUE(table->store(0, c.value, Table::Overflow::cut).is_ok());
    EXPECT_EQ(table->text(0), std::string(static_cast<std::size_t>(c.length), ' '));
    EXPECT_EQ(table->number(0).value, 0);
  }
}

// Rounding goes half away from zero: 12.5 stores as 13 and -12.5 as -13, while -0.4 rounds to 0
// with no sign. 999999.5 rounds to 1000000, seven digits for six places, so it overflows like
// 1234567; -100000 needs seven characters with its sign.
INSTANTIATE_TEST_SUITE_P(StoreRules, NumericStoreTest,
                         ::testing::Values(NumericCase{13, 6, "    13"},
                                           NumericCase{12.5, 6, "    13"},
                                           NumericCase{-12.5, 6, "   -13"},
                                           NumericCase{-0.4, 6, "     0"},
                                           NumericCase{999999, 6, "999999"},
                                           NumericCase{-99999, 6, "-99999"},
                                           NumericCase{1234567, 6, nullptr},
                                           NumericCase{-100000, 6, nullptr},
                                           NumericCase{999999.5, 6, nullptr},
                                           NumericCase{80, 3, " 80"},
                                           NumericCase{6, 3, "  6"},
                                           NumericCase{120, 3, "120"}));

// Field 1 of the category table is "number", N6.0; the report shows the value with two decimals,
// the rounded value, and the field's type, width and decimals.
TEST_F(TableTest, NumericOverflowReportShowsValueRoundedValueAndShape) {
  auto table = make("ovmp", kCategoryFields);
  ASSERT_TRUE(table->append_blank().is_ok());
  EXPECT_EQ(table->store(1, 1234567.0).report(),
            "numeric field overflow in assign;1234567.00 = 1234567 > N6.0 field");
}

// With two decimals in width 7, 3.14159 becomes "3.14" right-aligned, and -0.005 rounds away from
// zero to -0.01.
TEST_F(TableTest, NumericStoreWithDecimals) {
  auto table = make("t", {{"n", "n", 7, 2}});
  ASSERT_TRUE(table->append_blank().is_ok());
  ASSERT_TRUE(table->store(0, 3.14159).is_ok());
  EXPECT_EQ(table->text(0), "   3.14");
  ASSERT_TRUE(table->store(0, -0.005).is_ok());
  EXPECT_EQ(table->text(0), "  -0.01");
}

struct TextCase {
  const char* text;
  const char* stored;
  bool overflow;
};

class CharacterStoreTest : public TableTest, public ::testing::WithParamInterface<TextCase> {};

// Character stores pad with blanks to the width; trailing blanks are dropped before the length is
// checked.
TEST_P(CharacterStoreTest, StoresPaddedOrCut) {
  const TextCase& c = GetParam();
  auto table = make("t", {{"c", "c", 9, 0}});
  ASSERT_TRUE(table->append_blank().is_ok());
  Status status = table->store(0, std::string_view(c.text));
  EXPECT_EQ(status.is_ok(), !c.overflow) << status.report();
  if (c.overflow) {
    // Reported before anything changed; going on stores the cut text.
    EXPECT_EQ(table->text(0), "         ");
    ASSERT_TRUE(table->store(0, std::string_view(c.text), Table::Overflow::cut).is_ok());
  }
  EXPECT_EQ(table->text(0), c.stored);
}

// "123456789   " fits because its trailing blanks go first; "1234567890  " still has ten
// characters after trimming, one more than nine, so it overflows and cut keeps the first nine.
INSTANTIATE_TEST_SUITE_P(StoreRules, CharacterStoreTest,
                         ::testing::Values(TextCase{"abc", "abc      ", false},
                                           TextCase{"", "         ", false},
                                           TextCase{"123456789", "123456789", false},
                                           TextCase{"123456789   ", "123456789", false},
                                           TextCase{"123456789012", "123456789", true},
                                           TextCase{"1234567890  ", "123456789", true}));

// The report quotes only the first twenty characters followed by "...", gives the trimmed length,
// 25 here, and the field's shape.
TEST_F(TableTest, CharacterOverflowReportNamesTextLengthAndField) {
  auto table = make("t", {{"number", "c", 9, 0}});
  ASSERT_TRUE(table->append_blank().is_ok());
  EXPECT_EQ(table->store(0, std::string_view("1234567890123456789012345  ")).report(),
            "Character field overflow, loosing data;'12345678901234567890...' trimmed "
            "lenght=25 > C9.0 field");
}

// append_blank with text puts that text into the first field, here the six stored characters as
// they stand.
TEST_F(TableTest, NumericFieldsReadTheirLeadingNumber) {
  auto table = make("t", {{"n", "n", 6, 0}});
  for (const char* stored : {"    -5", "      ", "  12ab"}) {
    ASSERT_TRUE(table->append_blank(stored).is_ok());
  }
  ASSERT_TRUE(table->go_to(1).is_ok());
  EXPECT_EQ(table->number(0).value, -5);
  EXPECT_EQ(table->number(0).width, 6);
  ASSERT_TRUE(table->go_to(2).is_ok());
  EXPECT_EQ(table->number(0).value, 0);
  ASSERT_TRUE(table->go_to(3).is_ok());
  EXPECT_EQ(table->number(0).value, 12);
  ASSERT_TRUE(table->go_to(4).is_ok());
  // Past the last record the table is at eof and a numeric field reads 0.
  EXPECT_TRUE(table->eof());
  EXPECT_EQ(table->number(0).value, 0);
}

TEST_F(TableTest, AStoredRecordReadsBackAfterTheTableMovedAway) {
  auto table = make("t", kLineFields);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(table->append_blank("old").is_ok());
  ASSERT_TRUE(table->go_to(1).is_ok());  // reads the records around it at once
  ASSERT_TRUE(table->go_to(3).is_ok());
  ASSERT_TRUE(table->store(0, std::string_view("new")).is_ok());
  // Moving to record 1 and back to 3 must not bring back the "old" text that the first go_to(1)
  // read before the store.
  ASSERT_TRUE(table->go_to(1).is_ok());
  ASSERT_TRUE(table->go_to(3).is_ok());
  EXPECT_EQ(platform::rtrim(table->text(0)), "new");
  // A record appended after those moves must be reachable and read back too.
  ASSERT_TRUE(table->append_blank("six").is_ok());
  ASSERT_TRUE(table->go_to(6).is_ok());
  EXPECT_EQ(platform::rtrim(table->text(0)), "six");
}

// mark_deleted only sets the flag; the record keeps its place and its count until pack removes it.
TEST_F(TableTest, DeletedRecordsStayVisitedAndCountedUntilPacked) {
  auto table = make("t", kLineFields);
  for (const char* line : {"one", "two", "three"}) ASSERT_TRUE(table->append_blank(line).is_ok());
  ASSERT_TRUE(table->go_to(2).is_ok());
  ASSERT_TRUE(table->mark_deleted().is_ok());
  ASSERT_TRUE(table->flush().is_ok());
  // Offset 65 + 121 is the first byte of record 2, its deletion flag.
  EXPECT_EQ(read_file("t.dbf").at(65 + 121), '*');
  ASSERT_TRUE(table->go_to(2).is_ok());
  EXPECT_TRUE(table->deleted());
  EXPECT_EQ(table->record_count(), 3u);

  ASSERT_TRUE(table->pack().is_ok());
  EXPECT_EQ(table->record_count(), 2u);
  // After pack the table sits on its first record.
  EXPECT_EQ(table->recno(), 1u);
  ASSERT_TRUE(table->go_to(2).is_ok());
  EXPECT_EQ(table->text(0).substr(0, 5), "three");
  const std::string bytes = read_file("t.dbf");
  EXPECT_EQ(bytes.size(), 65u + 2u * 121u);
  EXPECT_EQ(le32_at(bytes, 4), 2u);
  // The packed records go into a new file, so the change counter starts again at 1, and no t.pk$
  // file remains.
  EXPECT_EQ(byte_at(bytes, 31), 1u);  // a new file
  EXPECT_FALSE(std::filesystem::exists("t.pk$"));
}

// name becomes the test's suffix; deleted picks which record numbers get marked.
struct PackCase {
  const char* name;
  bool (*deleted)(std::uint32_t recno);  // of 1,500 records, more than one window
};

class PackInPlaceTest : public TableTest, public ::testing::WithParamInterface<PackCase> {};

TEST_P(PackInPlaceTest, KeepsTheLiveRecordsInOrderAndCutsTheFile) {
  constexpr std::uint32_t kRecords = 1500;
  auto table = make("t", kLineFields);
  std::vector<std::string> live;
  // Each record is marked right after its append, while it is the current one.
  for (std::uint32_t recno = 1; recno <= kRecords; ++recno) {
    const std::string line = "line " + std::to_string(recno);
    ASSERT_TRUE(table->append_blank(line).is_ok());
    if (GetParam().deleted(recno)) {
      ASSERT_TRUE(table->mark_deleted().is_ok());
    } else {
      // The expected raw record: a blank deletion flag, then the line padded to 120.
      live.push_back(" " + line + std::string(120 - line.size(), ' '));
    }
  }
  ASSERT_TRUE(table->pack().is_ok());
  EXPECT_EQ(table->record_count(), live.size());
  // An empty result leaves recno 0; otherwise pack lands on record 1.
  EXPECT_EQ(table->recno(), live.empty() ? 0u : 1u);
  ASSERT_TRUE(table->close().is_ok());
  const std::string bytes = read_file("t.dbf");
  EXPECT_EQ(bytes.size(), 65u + 121u * live.size());
  EXPECT_EQ(le32_at(bytes, 4), live.size());
  EXPECT_EQ(byte_at(bytes, 31), 1u);
  EXPECT_EQ(parse_dbf(bytes).records, live);
}

// Cases cover no deletions, the first record, the last two, a pair of neighbours named for a
// window edge, a regular spread, and all but record 1000.
INSTANTIATE_TEST_SUITE_P(
    Deletions, PackInPlaceTest,
    ::testing::Values(PackCase{"None", [](std::uint32_t) { return false; }},
                      PackCase{"First", [](std::uint32_t r) { return r == 1; }},
                      PackCase{"LastTwo", [](std::uint32_t r) { return r > 1498; }},
                      PackCase{"AtAWindowsEdge", [](std::uint32_t r) { return r == 541 || r == 542; }},
                      PackCase{"EverySeventh", [](std::uint32_t r) { return r % 7 == 0; }},
                      PackCase{"AllButOne", [](std::uint32_t r) { return r != 1000; }}),
    [](const auto& info) { return std::string(info.param.name); });

// With every record deleted the packed file is the bare 65-byte header.
TEST_F(TableTest, PackingAllDeletedLeavesTheHeaderAlone) {
  auto table = make("t", kLineFields);
  ASSERT_TRUE(table->append_blank("a").is_ok());
  ASSERT_TRUE(table->mark_deleted().is_ok());
  ASSERT_TRUE(table->append_blank("b").is_ok());
  ASSERT_TRUE(table->mark_deleted().is_ok());
  ASSERT_TRUE(table->pack().is_ok());
  EXPECT_TRUE(table->eof());
  EXPECT_EQ(table->record_count(), 0u);
  ASSERT_TRUE(table->close().is_ok());
  EXPECT_EQ(read_file("t.dbf").size(), 65u);
}

// The table is reopened so the pack runs on records read from disk; the changed date shows the
// header is rewritten even when every record survives.
TEST_F(TableTest, PackingWithNothingDeletedKeepsEveryRecordInANewFile) {
  auto table = make("t", kLineFields);
  for (const char* line : {"a", "b", "c"}) ASSERT_TRUE(table->append_blank(line).is_ok());
  ASSERT_TRUE(table->close().is_ok());
  const std::string records = read_file("t.dbf").substr(65);
  ASSERT_TRUE(Table::open(os_, "t", Use::exclusive, table).is_ok());
  os_.set_today({2012, 6, 1});
  ASSERT_TRUE(table->pack().is_ok());
  ASSERT_TRUE(table->close().is_ok());
  const std::string bytes = read_file("t.dbf");
  EXPECT_EQ(bytes.substr(65), records);
  EXPECT_EQ(le32_at(bytes, 4), 3u);
  EXPECT_EQ(byte_at(bytes, 1), 112u);  // the date of the packing
  EXPECT_EQ(byte_at(bytes, 31), 1u);   // a new file's counter
}

// An empty table's pack writes nothing, so the file keeps even its old date.
TEST_F(TableTest, PackingAnEmptyTableChangesNothing) {
  auto table = make("t", kLineFields);
  const std::string before = read_file("t.dbf");
  os_.set_today({2020, 1, 2});
  ASSERT_TRUE(table->pack().is_ok());
  ASSERT_TRUE(table->close().is_ok());
  EXPECT_EQ(read_file("t.dbf"), before);
}

// 666 of the 2000 numbers are multiples of 3, leaving 1334; the loop checks each survivor at its
// new record number in the original order.
TEST_F(TableTest, PackingManyRecordsKeepsTheLiveOnesInOrder) {
  auto table = make("t", kLineFields);
  for (int i = 1; i <= 2000; ++i) {
    ASSERT_TRUE(table->append_blank(std::to_string(i)).is_ok());
    if (i % 3 == 0) {
      ASSERT_TRUE(table->mark_deleted().is_ok());
    }
  }
  ASSERT_TRUE(table->pack().is_ok());
  ASSERT_EQ(table->record_count(), 2000u - 666u);
  std::uint32_t recno = 1;
  for (int i = 1; i <= 2000; ++i) {
    if (i % 3 == 0) continue;
    ASSERT_TRUE(table->go_to(recno++).is_ok());
    ASSERT_EQ(platform::rtrim(table->text(0)), std::to_string(i));
  }
}

// Only reads and a move past the end happen, so the close must not rewrite the header or its date.
TEST_F(TableTest, ClosingATableThatWasOnlyReadLeavesItsFileUntouched) {
  auto table = make("t", kLineFields);
  ASSERT_TRUE(table->append_blank("kept").is_ok());
  ASSERT_TRUE(table->close().is_ok());
  const std::string before = read_file("t.dbf");
  os_.set_today({2030, 12, 31});
  std::unique_ptr<Table> reader;
  ASSERT_TRUE(Table::open(os_, "t", Use::exclusive, reader).is_ok());
  ASSERT_TRUE(reader->go_to(1).is_ok());
  EXPECT_EQ(reader->text(0).substr(0, 4), "kept");
  ASSERT_TRUE(reader->go_to(2).is_ok());
  ASSERT_TRUE(reader->close().is_ok());
  EXPECT_EQ(read_file("t.dbf"), before);
}

// pending_changes counts appends plus each record written back once, however many stores it took;
// release_indexes adds them to byte 31 and writes the header, here with count 3.
TEST_F(TableTest, ChangeCounterFoldsAppendsAndWriteBacks) {
  auto table = make("t", kLineFields);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(table->append_blank().is_ok());  // 3 pending
  ASSERT_TRUE(table->go_to(1).is_ok());
  ASSERT_TRUE(table->store(0, std::string_view("x")).is_ok());
  ASSERT_TRUE(table->store(0, std::string_view("y")).is_ok());  // still one write-back
  ASSERT_TRUE(table->go_to(2).is_ok());                          // 4
  ASSERT_TRUE(table->mark_deleted().is_ok());                    // 5
  EXPECT_EQ(table->pending_changes(), 5);
  EXPECT_EQ(byte_at(read_file("t.dbf"), 31), 1u);
  ASSERT_TRUE(table->release_indexes().is_ok());  // fold: 1 + 5
  EXPECT_EQ(byte_at(read_file("t.dbf"), 31), 6u);
  EXPECT_EQ(le32_at(read_file("t.dbf"), 4), 3u);
  ASSERT_TRUE(table->go_to(3).is_ok());
  ASSERT_TRUE(table->store(0, std::string_view("z")).is_ok());
  ASSERT_TRUE(table->close().is_ok());  // one write-back: 6 + 1
  EXPECT_EQ(byte_at(read_file("t.dbf"), 31), 7u);
}

// Each case is the number of appends and the counter byte expected after close.
class CounterWrapTest : public TableTest,
                        public ::testing::WithParamInterface<std::pair<int, unsigned>> {};

TEST_P(CounterWrapTest, FirstFoldOfAFreshTable) {
  const auto [appends, counter] = GetParam();
  auto table = make("t", kLineFields);
  for (int i = 0; i < appends; ++i) ASSERT_TRUE(table->append_blank().is_ok());
  ASSERT_TRUE(table->close().is_ok());
  EXPECT_EQ(byte_at(read_file("t.dbf"), 31), counter);
}

// c + 1 up to 254 changes, 2 for 255; a pending count past 255 goes on at 2.
INSTANTIATE_TEST_SUITE_P(Counter, CounterWrapTest,
                         ::testing::Values(std::pair{1, 2u}, std::pair{254, 255u},
                                           std::pair{255, 2u}, std::pair{256, 3u}));

// limit_writes with 0 lets no byte of t.dbf be written after it.
TEST_F(TableTest, ShortWritesAreReportedNotLost) {
  ASSERT_TRUE(make("t", kLineFields)->close().is_ok());
  os_.limit_writes("t.dbf", 0);
  std::unique_ptr<Table> faulty;
  ASSERT_TRUE(Table::open(os_, "t", Use::exclusive, faulty).is_ok());
  ASSERT_TRUE(faulty->append_blank("line").is_ok());  // held back, not yet written
  EXPECT_EQ(faulty->flush().report(), "Write error 't.dbf';Disk full");
  EXPECT_EQ(faulty->record_count(), 0u);  // what never reached the file is not counted
  // With nothing counted, the table is at eof.
  EXPECT_TRUE(faulty->eof());
}

TEST_F(TableTest, AChangeThatDidNotReachTheFileIsNotReadBack) {
  auto table = make("t", kLineFields);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(table->append_blank("old").is_ok());
  ASSERT_TRUE(table->close().is_ok());
  // Every write is refused from here, so the change to record 3 can only live in memory.
  os_.limit_writes("t.dbf", 0);
  ASSERT_TRUE(Table::open(os_, "t", Use::exclusive, table).is_ok());
  ASSERT_TRUE(table->go_to(3).is_ok());
  ASSERT_TRUE(table->store(0, std::string_view("new")).is_ok());
  ASSERT_TRUE(table->go_to(1).is_ok());  // written back into the window
  EXPECT_EQ(table->flush().report(), "Write error 't.dbf';Disk full");
  ASSERT_TRUE(table->go_to(3).is_ok());
  // After the failed flush the table drops the unwritten change and reads record 3 from the file
  // again.
  EXPECT_EQ(platform::rtrim(table->text(0)), "old");
  EXPECT_EQ(table->record_count(), 5u);
}

// More records than one window holds: the first window goes out while the
// appends go on, into a disk that fills up partway through a record.
TEST_F(TableTest, AFullDiskWhenTheWindowGoesOutCountsOnlyTheWholeRecords) {
  ASSERT_TRUE(Table::create(os_, "t", kLineFields).is_ok());
  // Room for 100 whole records of 121 bytes plus 50 bytes of the 101st.
  os_.limit_writes("t.dbf", 100 * 121 + 50);
  std::unique_ptr<Table> table;
  ASSERT_TRUE(Table::open(os_, "t", Use::exclusive, table).is_ok());
  Status failed;
  // The loop runs while each append returns ok and stops at the first error, which stays in
  // failed.
  for (int i = 0; i < 1000 && failed; ++i) failed = table->append_blank("line " + std::to_string(i));
  EXPECT_EQ(failed.report(), "Write error 't.dbf';Disk full");
  // The half-written 101st record is not counted and the table stays at eof.
  EXPECT_EQ(table->record_count(), 100u);
  EXPECT_TRUE(table->eof());

  // With room again the table goes on behind its last whole record.
  os_.limit_writes("t.dbf", 1 << 20);
  ASSERT_TRUE(table->append_blank("after").is_ok());
  ASSERT_TRUE(table->close().is_ok());
  const auto dbf = parse_dbf(read_file("t.dbf"));
  EXPECT_EQ(dbf.header_count, 101u);
  ASSERT_EQ(dbf.records.size(), 101u);
  EXPECT_EQ(dbf.records[99].substr(0, 8), " line 99");
  EXPECT_EQ(dbf.records[100].substr(0, 6), " after");
}

TEST_F(TableTest, FailedHeaderWriteOnCloseIsReported) {
  // The limit is set before create, so create's 65 bytes and the one record use all of it.
  os_.limit_writes("t.dbf", 65 + 121);  // the new file and one record, no header
  ASSERT_TRUE(Table::create(os_, "t", kLineFields).is_ok());
  std::unique_ptr<Table> table;
  ASSERT_TRUE(Table::open(os_, "t", Use::exclusive, table).is_ok());
  ASSERT_TRUE(table->append_blank("line").is_ok());
  EXPECT_EQ(table->close().report(), "Write error 't.dbf';Disk full");
}

// A file without its whole header would be no table, and every later
// create of the name would refuse to replace it.
TEST_F(TableTest, ACreateWhoseHeaderFailsLeavesNoFile) {
  // 40 bytes cannot hold the 65-byte header; this create has the out-parameter form, which must
  // stay null.
  os_.limit_writes("t.dbf", 40);
  std::unique_ptr<Table> table;
  EXPECT_EQ(Table::create(os_, "t", kLineFields, table).report(), "Write error 't.dbf';Disk full");
  EXPECT_FALSE(table);
  EXPECT_FALSE(std::filesystem::exists("t.dbf"));
  EXPECT_FALSE(std::filesystem::exists("t.dbf.part"));
  os_.limit_writes("t.dbf", 1 << 20);
  // With room again the name can be created, so the failed attempt left nothing a create would
  // refuse.
  EXPECT_TRUE(Table::create(os_, "t", kLineFields).is_ok());
}

// The header of the packed table goes first: when it fails, the file keeps
// every record the old header counts, and the header and the cut are still
// due, for the close to bring.
TEST_F(TableTest, APackWhoseHeaderFailsCountsOnlyRecordsTheFileHolds) {
  auto table = make("t", kLineFields);
  for (const char* line : {"one", "two", "three"}) ASSERT_TRUE(table->append_blank(line).is_ok());
  // Marks "three", the current record after the appends; "one" is marked next, leaving only "two".
  ASSERT_TRUE(table->mark_deleted().is_ok());
  ASSERT_TRUE(table->go_to(1).is_ok());
  ASSERT_TRUE(table->mark_deleted().is_ok());
  // release_indexes writes the header now, so the disk says 3 records before the pack.
  ASSERT_TRUE(table->release_indexes().is_ok());  // header on disk: 3 records
  bool refused = false;
  // Refuses only the first write at offset 0, the header write, and lets every other call through.
  os_.plan_faults([&refused](const FileCall& call) {
    if (refused || call.kind != FileCall::Kind::write || call.offset != 0) return FileFault{};
    refused = true;
    return FileFault{FileFault::Kind::refuse};
  });
  EXPECT_EQ(table->pack().report(), "Write error 't.dbf';Input/output error");
  EXPECT_TRUE(refused);
  std::string bytes = read_file("t.dbf");
  // table_fault returns "" when the bytes form a table a reader accepts.
  EXPECT_EQ(testing_support::table_fault(bytes), "");
  EXPECT_EQ(le32_at(bytes, 4), 3u);
  EXPECT_EQ(bytes.size(), 65u + 3u * 121u);
  // In memory the table already holds the one live record.
  EXPECT_EQ(table->record_count(), 1u);

  os_.plan_faults(nullptr);
  ASSERT_TRUE(table->close().is_ok());
  bytes = read_file("t.dbf");
  EXPECT_EQ(le32_at(bytes, 4), 1u);
  // The close writes the header and the cut the pack left due; the counter shows the packed file
  // as new.
  EXPECT_EQ(byte_at(bytes, 31), 1u);
  ASSERT_EQ(bytes.size(), 65u + 121u);
  EXPECT_EQ(bytes.substr(65, 4), " two");
}

// A cut that fails leaves records behind the count, which no reader reads;
// the close cuts them.
TEST_F(TableTest, APackWhoseCutFailsIsCutAtTheClose) {
  auto table = make("t", kLineFields);
  for (const char* line : {"one", "two"}) ASSERT_TRUE(table->append_blank(line).is_ok());
  // Marks "two", the current record.
  ASSERT_TRUE(table->mark_deleted().is_ok());
  // Every cut is refused; writes pass.
  os_.plan_faults([](const FileCall& call) {
    return FileFault{call.kind == FileCall::Kind::cut ? FileFault::Kind::refuse
                                                      : FileFault::Kind::none};
  });
  EXPECT_EQ(table->pack().report(), "Write error 't.dbf';Input/output error");
  std::string bytes = read_file("t.dbf");
  EXPECT_EQ(testing_support::table_fault(bytes), "");
  // The header already counts one record while the file still holds both.
  EXPECT_EQ(le32_at(bytes, 4), 1u);
  EXPECT_EQ(bytes.size(), 65u + 2u * 121u);

  os_.plan_faults(nullptr);
  ASSERT_TRUE(table->close().is_ok());
  EXPECT_EQ(read_file("t.dbf").size(), 65u + 121u);
}

// offset npos means the file loses its last byte; any other offset has bytes written over the file
// there.
struct Damage {
  const char* what;
  std::size_t offset;
  std::string bytes;
};

class DamagedTableTest : public TableTest, public ::testing::WithParamInterface<Damage> {};

// A valid one-record category table is written first, so each case changes one thing in a file
// that opened before.
TEST_P(DamagedTableTest, ImpossibleHeadersAreRefusedOnOpen) {
  const Damage& d = GetParam();
  {
    auto table = make("t", kCategoryFields);
    ASSERT_TRUE(table->append_blank().is_ok());
    ASSERT_TRUE(table->close().is_ok());
  }
  std::string bytes = read_file("t.dbf");
  if (d.offset == std::string::npos) {
    bytes.resize(bytes.size() - 1);
  } else {
    bytes.replace(d.offset, d.bytes.size(), d.bytes);
  }
  write_file("t.dbf", bytes);
  std::unique_ptr<Table> table;
  Status status = Table::open(os_, "t", Use::exclusive, table);
  EXPECT_FALSE(status.is_ok()) << d.what;
  // A refused open leaves the out-parameter null.
  EXPECT_FALSE(table);
}

// Offset 48 is byte 16 of the first descriptor, the width byte seen in the header test; offset 96
// is the header's end byte.
INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedTableTest,
    ::testing::Values(Damage{"version", 0, std::string(1, '\x05')},
                      Damage{"header length beyond file", 8, std::string("\xFF\x7F", 2)},
                      Damage{"header length too small", 8, std::string("\x10\x00", 2)},
                      Damage{"record length", 10, std::string("\x58\x00", 2)},
                      Damage{"record count", 4, std::string("\x02\x00\x00\x00", 4)},
                      Damage{"no header end", 96, std::string(1, 'X')},
                      Damage{"zero field length", 48, std::string("\x00\x00", 2)},
                      Damage{"cut short", std::string::npos, ""}));

// Random runs of the table's operations while writes, short writes and cuts
// fail at random. After every operation the file on disk opens and its
// header counts no record it lacks; a failed create leaves a whole empty
// table or no file. Between faults, what the table wrote is what a reopen
// reads back.
class TableFaultModelTest : public ::testing::TestWithParam<unsigned> {
 protected:
  static constexpr const char* kFile = "t.dbf";
  static inline const std::vector<FieldSpec> kFields = {{"line", "c", 100, 0}, {"n", "n", 5, 0}};
  // 1 + 100 + 5: the flag byte plus both field widths.
  static constexpr std::size_t kRecordLength = 106;

  enum class Op { append, go, store, remove, pack, flush, release, reopen, recreate };

  void SetUp() override {
    os_.plan_faults([this](const FileCall& call) { return fault_for(call); });
  }

  // While armed, every write and cut fails with some chance, each its own way.
  FileFault fault_for(const FileCall& call) {
    // Unarmed calls pass; armed ones fault with chance 0.4, and fired_ records that one did.
    if (!armed_ || !std::bernoulli_distribution(0.4)(rng_)) return {};
    fired_ = true;
    // Cuts can only be refused; a write is refused half the time, otherwise it stops short after 0
    // to 212 bytes, up to two records.
    if (call.kind == FileCall::Kind::cut || std::bernoulli_distribution(0.5)(rng_))
      return {FileFault::Kind::refuse};
    return {FileFault::Kind::stop_short,
            std::uniform_int_distribution<std::size_t>(0, 2 * kRecordLength)(rng_)};
  }

  // One operation in three meets faults.
  void arm() {
    armed_ = std::uniform_int_distribution<>(0, 2)(rng_) == 0;
    // fired_ is reset so each operation's faults are seen on their own.
    fired_ = false;
  }

  // Why the file on disk is no table a reader accepts, or "" when it is one.
  std::string disk_fault() {
    // A missing file is accepted only when no table is open, as after a create that failed.
    if (!std::filesystem::exists(kFile)) return table_ ? "the open table's file is gone" : "";
    const std::string bytes = read_file(kFile);
    if (std::string why = testing_support::table_fault(bytes); !why.empty()) return why;
    // The check opens a copy through the real system OS, so the planned faults cannot reach it and
    // the file under test stays untouched.
    write_file("copy.dbf", bytes);
    std::unique_ptr<Table> copy;
    const Status opened = Table::open(platform::system_os(), "copy.dbf", Use::exclusive, copy);
    if (!opened) return opened.report();
    // With no table open the last create failed, and then the file must be an empty table.
    if (!table_ && copy->record_count() != 0) return "a failed create left records";
    return "";
  }

  static std::string record(const std::string& line) {
    // The raw bytes of a freshly appended record: blank flag, line padded to 100, and the five
    // blanks of the unset numeric field.
    return " " + line + std::string(100 - line.size(), ' ') + "     ";
  }

  Status run(Op op) {
    // With no table only a create can go on, whatever op was drawn.
    if (!table_) op = Op::recreate;
    switch (op) {
      case Op::append: {
        // One append in ten adds 700 records at once; the rest add 3.
        const int n = std::bernoulli_distribution(0.1)(rng_) ? 700 : 3;
        for (int i = 0; i < n; ++i) {
          const std::string line = "line " + std::to_string(++lines_);
          if (Status appended = table_->append_blank(line); !appended) return appended;
          // The model follows only while known; after a fault the records are unknown until a
          // reopen reads them.
          if (model_known_) model_.push_back(record(line));
        }
        return Status::ok();
      }
      case Op::go: {
        // The range includes 0 and one past the last record, so moves to the edges and past the
        // end are exercised.
        const auto recno = std::uniform_int_distribution<std::uint32_t>(
            0, table_->record_count() + 1)(rng_);
        return table_->go_to(recno);
      }
      case Op::store: {
        // At eof there is no current record to store into.
        if (table_->eof()) return Status::ok();
        const std::string line = "stored " + std::to_string(++lines_);
        if (Status stored = table_->store(0, std::string_view(line)); !stored) return stored;
        if (Status stored = table_->store(1, static_cast<double>(lines_ % 1000)); !stored)
          return stored;
        // The fields' texts are copied back from the table, so the model holds the exact padded
        // and right-aligned bytes after the flag.
        if (model_known_)
          model_.at(table_->recno() - 1).replace(1, std::string::npos,
                                                 std::string(table_->text(0)) +
                                                     std::string(table_->text(1)));
        return Status::ok();
      }
      case Op::remove:
        // Up to four deletions at random record numbers; the same record can be picked twice.
        for (int i = 0; i < 4 && table_->record_count() > 0; ++i) {
          const auto recno =
              std::uniform_int_distribution<std::uint32_t>(1, table_->record_count())(rng_);
          if (Status moved = table_->go_to(recno); !moved) return moved;
          if (Status marked = table_->mark_deleted(); !marked) return marked;
          if (model_known_) model_.at(recno - 1)[0] = '*';
        }
        return Status::ok();
      case Op::pack:
        // The model drops deleted records before pack; if the pack faults the model becomes
        // unknown anyway.
        std::erase_if(model_, [](const std::string& r) { return r[0] == '*'; });
        return table_->pack();
      case Op::flush: return table_->flush();
      case Op::release: return table_->release_indexes();
      case Op::reopen: {
        // The close's error is kept while the reopen still runs; an open error is returned first.
        Status closed = table_->close();
        table_.reset();
        if (Status opened = Table::open(os_, kFile, Use::exclusive, table_); !opened) return opened;
        return closed;
      }
      case Op::recreate: {
        Status closed = table_ ? table_->close() : Status::ok();
        table_.reset();
        // A create starts from no records, so the model is known again.
        model_.clear();
        model_known_ = true;
        if (Status created = Table::create(os_, kFile, kFields, table_); !created) return created;
        return closed;
      }
    }
    return Status::ok();
  }

  testing_support::TempDir dir_;
  testing_support::FaultyOs os_;
  // Each seed gives a repeatable run.
  std::mt19937 rng_{GetParam()};
  bool armed_ = false;
  bool fired_ = false;
  std::unique_ptr<Table> table_;
  // The records the table holds, as far as known: a fault makes them
  // unknown until a reopen reads them.
  std::vector<std::string> model_;
  bool model_known_ = true;
  int lines_ = 0;
};

TEST_P(TableFaultModelTest, EveryFileLeftOpensAndCountsOnlyItsRecords) {
  // Repeats weight the draw: appends three times, moves, stores and removes twice, the rest once.
  constexpr Op kOps[] = {Op::append, Op::append, Op::append, Op::go,   Op::go,
                         Op::store,  Op::store,  Op::remove, Op::remove, Op::pack,
                         Op::flush,  Op::release, Op::reopen, Op::recreate};
  int faults = 0;
  for (int step = 0; step < 250; ++step) {
    const Op op = kOps[std::uniform_int_distribution<std::size_t>(0, std::size(kOps) - 1)(rng_)];
    arm();
    const Status status = run(op);
    // Disarmed before the checks, so the inspection and the final close meet no faults.
    armed_ = false;
    const std::string where = "step " + std::to_string(step) + ", operation " +
                              std::to_string(static_cast<int>(op)) +
                              (fired_ ? ", after a fault" : "");
    if (fired_) {
      ++faults;
      model_known_ = false;
    } else {
      // Without a fault every operation must succeed.
      ASSERT_TRUE(status.is_ok()) << where << ": " << status.report();
    }
    const std::string fault = disk_fault();
    ASSERT_EQ(fault, "") << where << ": " << status.report();
    // After a clean reopen or recreate the file is compared to the model over the counted records
    // only, since a failed cut can leave more bytes behind the count.
    if (table_ && (op == Op::reopen || op == Op::recreate) && !fired_) {
      auto on_disk = parse_dbf(read_file(kFile)).records;
      on_disk.resize(table_->record_count());
      if (model_known_) {
        ASSERT_EQ(on_disk, model_) << where;
      }
      // The file's records become the model, which makes it known again after earlier faults.
      model_ = on_disk;
      model_known_ = true;
    }
  }
  EXPECT_GE(faults, 5);  // the faults did come
  if (table_) {
    ASSERT_TRUE(table_->close().is_ok());
  }
  // After the final close the file must still be a table a reader accepts.
  EXPECT_EQ(disk_fault(), "");
}

// Forty seeds, 1 to 40.
INSTANTIATE_TEST_SUITE_P(Seeds, TableFaultModelTest, ::testing::Range(1u, 41u));

}  // namespace
