/*
 * Checks that importing a text file appends one fixed-width record per line to an opened table.
 * Each test writes the text, runs platform::import_text through an OS object that can be told to
 * refuse opens or limit writes, and reads the resulting table file back with the standalone
 * parser. Tables come from the fixture's make(), which creates one and opens it exclusively; tests
 * close the table before reading its file so the header count is on disk. The cases pin down line
 * ends, Ctrl-Z, NUL and over-long lines, how the read buffer size follows the table's fields,
 * error reports, and memory use on a large file.
 */
#include "platform/text_import.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/dbf_reader.h"
#include "support/faulty_os.h"
#include "support/temp_dir.h"

namespace {

using platform::FieldSpec;
using platform::Status;
using platform::Table;
using testing_support::parse_dbf;
using testing_support::read_file;
using testing_support::write_file;

// Width of the single character field. A record is one deletion-flag byte plus this, 121 bytes,
// and a one-field header is 65 bytes: 32, one 32-byte descriptor and a terminator.
constexpr std::size_t kWidth = 120;
const FieldSpec kLineFields[] = {{"line", "C", 120, 0}};

// Letters in which no run of 120 repeats, so a record shows where in the
// line it was cut from; a shorter call gives a prefix of a longer one.
std::string letters(std::size_t n) {
  std::string text;
  // Fixed seed, so every run and every call produce the same text.
  std::uint32_t state = 20110314;
  for (std::size_t i = 0; i < n; ++i) {
    // Unsigned arithmetic wraps modulo 2^32. The letter comes from bits 16 and up, because the low
    // bits of such a generator repeat with short periods.
    state = state * 1103515245u + 12345u;
    text += static_cast<char>('a' + (state >> 16) % 26);
  }
  return text;
}

// The record a line's text gives: deletion flag, then the field.
std::string record(std::string_view text) {
  // substr cuts text longer than the field and resize pads shorter text with blanks; the leading
  // blank is the not-deleted flag. For "b" the result is one blank, "b", then 119 blanks, 121
  // bytes in all.
  std::string bytes = " " + std::string(text.substr(0, kWidth));
  bytes.resize(1 + kWidth, ' ');
  return bytes;
}

class TextImportTest : public ::testing::Test {
 protected:
  // Uses EXPECT rather than ASSERT because gtest's fatal assertions only work in functions
  // returning void. If creation or opening fails, a failure is recorded and the returned pointer
  // may be left empty.
  std::unique_ptr<Table> make(const char* name, std::span<const FieldSpec> fields) {
    EXPECT_TRUE(Table::create(os_, name, fields).is_ok());
    std::unique_ptr<Table> table;
    EXPECT_TRUE(Table::open(os_, name, platform::Use::exclusive, table).is_ok());
    return table;
  }

  // Members are destroyed in reverse order, so the temporary directory outlives the OS object that
  // works in it.
  testing_support::TempDir dir_;
  testing_support::FaultyOs os_;
};

struct LinesCase {
  const char* name;
  std::string file;
  std::vector<std::string> texts;  // one per record, before padding
};

class ImportLinesCaseTest : public TextImportTest,
                            public ::testing::WithParamInterface<LinesCase> {};

// Imports the case's file into a fresh one-field table and closes it. It then checks the file
// size, the header's record count and every record byte for byte.
TEST_P(ImportLinesCaseTest, OneRecordPerLineExactlyAsRead) {
  const LinesCase& c = GetParam();
  write_file("temp.txt", c.file);
  auto table = make("lines", kLineFields);
  Status status = platform::import_text(os_, "temp.txt", *table);
  ASSERT_TRUE(status.is_ok()) << status.report();
  ASSERT_TRUE(table->close().is_ok());

  const std::string bytes = read_file("lines.dbf");
  // The size is a 65-byte header plus 121 bytes per record, so nothing may follow the last record.
  // For two lines that is 65 + 242 = 307.
  EXPECT_EQ(bytes.size(), 65 + c.texts.size() * 121);
  const auto dbf = parse_dbf(bytes);
  EXPECT_EQ(dbf.header_count, c.texts.size());
  ASSERT_EQ(dbf.records.size(), c.texts.size());
  for (std::size_t i = 0; i < c.texts.size(); ++i)
    EXPECT_EQ(dbf.records[i], record(c.texts[i])) << "record " << i + 1;
}

// 2000 letters, more than any case needs. chars(n) gives its first n, so a case's cut of a long
// line is again a prefix.
const std::string kLong = letters(2000);

std::string chars(std::size_t n) { return kLong.substr(0, n); }

// For this table a read takes at most 1146 bytes. A line of 1144 letters plus CR LF fits one read;
// at 1145 letters the LF spills into the next read and adds a blank record. A longer line gives
// one record per read piece: 2000 letters yield their first 120 and the 120 starting at offset
// 1146. A NUL ends the text of its own piece, dropping the rest up to LF. Trailing CR and Ctrl-Z
// before LF are removed, and only LF ends a line.
INSTANTIATE_TEST_SUITE_P(
    Lines, ImportLinesCaseTest,
    ::testing::Values(
        LinesCase{"EmptyFile", "", {}},
        LinesCase{"LineOf200KeepsItsFirst120", chars(200) + "\r\n", {chars(120)}},
        LinesCase{"LineOfExactly120", chars(120) + "\r\n", {chars(120)}},
        LinesCase{"LineOf121LosesItsLast", chars(121) + "\r\n", {chars(120)}},
        LinesCase{"1144AndCrLfFillOneRead", chars(1144) + "\r\nnext\r\n", {chars(120), "next"}},
        LinesCase{"1145AndCrLfLeaveTheLfToASecondRead", chars(1145) + "\r\nnext\r\n",
                  {chars(120), "", "next"}},
        LinesCase{"PhysicalLineOf2000ReadInPieces", chars(2000) + "\r\n",
                  {chars(120), kLong.substr(1146, 120)}},
        LinesCase{"1146WithoutLfGoOnInTheNextRead", chars(1146) + "tail\n",
                  {chars(120), "tail"}},
        LinesCase{"EmptyBlankAndCtrlZOnlyLinesGiveBlankRecords",
                  "\r\n   \r\n\x1a\x1a\r\n\n\x1a", {"", "", "", "", ""}},
        LinesCase{"CrCrLfEndsLikeCrLf", "abc\r\r\ndef\r\n", {"abc", "def"}},
        LinesCase{"TrailingRunsOfEndBytesGoWhole", "abc\x1a\r\ndef\r\x1a\r\n\r\n",
                  {"abc", "def", ""}},
        LinesCase{"CrAndCtrlZInsideALineStay", "ab\rcd\r\nef\x1agh\r\n", {"ab\rcd", "ef\x1agh"}},
        LinesCase{"OnlyLfEndsALine", "a\nb\rc\rd\n", {"a", "b\rc\rd"}},
        LinesCase{"CtrlZInTheMiddleDoesNotEndTheImport", "one\r\n\x1a\r\ntwo\r\n\x1athree",
                  {"one", "", "two", "\x1athree"}},
        LinesCase{"LastLineWithoutLf", "one\r\ntwo", {"one", "two"}},
        LinesCase{"LastLineEndedByCrAlone", "one\r\ntwo\r", {"one", "two"}},
        LinesCase{"NulEndsTheText", std::string("ab\0cd\r\nef\r\n", 10), {"ab", "ef"}},
        LinesCase{"NulFirstGivesABlankRecord", std::string("\0abc\r\nx\n", 8), {"", "x"}},
        LinesCase{"EndBytesBeforeANulAreRemoved", std::string("ab\r\0cd\n", 7), {"ab"}},
        LinesCase{"NulCutsOnlyItsOwnPiece",
                  chars(10) + std::string(1, '\0') + kLong.substr(11, 1189) + "\r\n",
                  {chars(10), kLong.substr(1146, 54)}},
        LinesCase{"TabsStayInPlace", "ACOUSTICS\t12\t0.5 %\r\n\tx\t\r\n",
                  {"ACOUSTICS\t12\t0.5 %", "\tx\t"}},
        LinesCase{"BlanksControlAndHighBytesStay", "  \xe9t\xe9\x01\x1b  \r\n",
                  {"  \xe9t\xe9\x01\x1b"}}),
    [](const ::testing::TestParamInfo<LinesCase>& info) { return std::string(info.param.name); });

TEST_F(TextImportTest, TheLineBufferFollowsTheTable) {
  const FieldSpec two_fields[] = {{"a", "C", 10, 0}, {"b", "C", 5, 0}};
  auto table = make("two", two_fields);
  // The buffer size depends on the fields: 1044 bytes for this 16-byte record of two fields, 1147
  // for the 121-byte line record. A read takes one byte less than the buffer.
  EXPECT_EQ(platform::import_buffer_size(table->fields()), 16u + 4u + 1024u);
  auto lines = make("lines", kLineFields);
  EXPECT_EQ(platform::import_buffer_size(lines->fields()), 1147u);

  // 1,043 bytes fill one read of this table's buffer, 1,044 do not.
  write_file("temp.txt", chars(1041) + "\r\n" + chars(1042) + "\r\n");
  ASSERT_TRUE(platform::import_text(os_, "temp.txt", *table).is_ok());
  ASSERT_TRUE(table->close().is_ok());
  const auto dbf = parse_dbf(read_file("two.dbf"));
  // Only the first field receives the line, cut to its 10 characters, and the second stays blank.
  // The 1042-letter line's LF falls into a second read and adds the third, fully blank record.
  const std::string first_field_only = " " + chars(10) + "     ";
  EXPECT_EQ(dbf.records,
            (std::vector<std::string>{first_field_only, first_field_only, std::string(16, ' ')}));
}

// Imported records go after the one appended beforehand, and the last imported record is left
// current. Importing an empty file afterwards appends nothing and leaves the table at end of file.
TEST_F(TextImportTest, AppendsBehindExistingRecordsAndLeavesTheLastCurrent) {
  auto table = make("lines", kLineFields);
  ASSERT_TRUE(table->append_blank("kept").is_ok());
  write_file("temp.txt", "a\nb\n");
  ASSERT_TRUE(platform::import_text(os_, "temp.txt", *table).is_ok());
  EXPECT_EQ(table->record_count(), 3u);
  EXPECT_EQ(table->recno(), 3u);
  // text(0) reads the first field, so the flag byte is dropped from the expected bytes.
  EXPECT_EQ(table->text(0), record("b").substr(1));
  ASSERT_TRUE(table->go_to(1).is_ok());
  EXPECT_EQ(table->text(0), record("kept").substr(1));

  write_file("temp.txt", "");
  ASSERT_TRUE(platform::import_text(os_, "temp.txt", *table).is_ok());
  EXPECT_EQ(table->record_count(), 3u);
  EXPECT_TRUE(table->eof());
}

// The report names the file and the OS reason, both for a missing file and for one whose open is
// refused. Neither attempt adds a record.
TEST_F(TextImportTest, AFileThatCannotBeOpenedIsNamedAndNothingIsAppended) {
  auto table = make("lines", kLineFields);
  EXPECT_EQ(platform::import_text(os_, "temp.txt", *table).report(),
            "Open error 'temp.txt';Path name not found");
  write_file("locked.txt", "a\n");
  os_.fail_opens("locked.txt");
  EXPECT_EQ(platform::import_text(os_, "locked.txt", *table).report(),
            "Open error 'locked.txt';Permission denied");
  EXPECT_EQ(table->record_count(), 0u);
}

TEST_F(TextImportTest, ARecordThatCannotBeWrittenStopsTheImportWithAWriteError) {
  ASSERT_TRUE(Table::create(os_, "lines", kLineFields).is_ok());
  // The write limit is set on lines.dbf before the table is opened. The import then stops with a
  // write error, and the two earlier records stay counted and on disk right after the 65-byte
  // header.
  os_.limit_writes("lines.dbf", 2 * 121 + 60);
  std::unique_ptr<Table> table;
  ASSERT_TRUE(Table::open(os_, "lines", platform::Use::exclusive, table).is_ok());
  write_file("temp.txt", "one\ntwo\nthree\nfour\n");
  EXPECT_EQ(platform::import_text(os_, "temp.txt", *table).report(),
            "Write error 'lines.dbf';Disk full");
  EXPECT_EQ(table->record_count(), 2u);
  const std::string bytes = read_file("lines.dbf");
  EXPECT_EQ(bytes.substr(65, 242), record("one") + record("two"));
}

// Lines of every length a read can take whole, crossing the import's own
// chunks of the file at every kind of place.
TEST_F(TextImportTest, LinesAcrossManyChunksStayWhole) {
  // Line i takes (i * 389) % 1145 letters starting at offset i of the pool, which is sized so
  // every slice stays in range. 389 and 1145 share no factor, so any 1145 consecutive lines cover
  // every length from 0 to 1144. The longest, 1144 letters plus CR LF, is the 1146 bytes a read
  // takes whole. Every third line ends with a bare LF.
  constexpr std::size_t kLines = 3000;
  const std::string pool = letters(1144 + kLines);
  std::string file;
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < kLines; ++i) {
    const std::string line = pool.substr(i, (i * 389) % 1145);
    file += line + (i % 3 == 0 ? "\n" : "\r\n");
    expected.push_back(record(line));
  }
  // Checks that the generated file is over 1 MiB, many buffers' worth of text.
  ASSERT_GT(file.size(), 1u << 20);
  write_file("temp.txt", file);
  auto table = make("lines", kLineFields);
  ASSERT_TRUE(platform::import_text(os_, "temp.txt", *table).is_ok());
  ASSERT_TRUE(table->close().is_ok());
  EXPECT_EQ(parse_dbf(read_file("lines.dbf")).records, expected);
}

// Maximum resident set size of the process so far; on Linux ru_maxrss is in KiB. Being a peak it
// only grows, so the difference between two calls shows how far the import raised the peak.
long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST_F(TextImportTest, AMillionLinesInConstantMemory) {
  constexpr std::uint32_t kLines = 1'000'000;
  {
    std::ofstream out("temp.txt", std::ios::binary);
    for (std::uint32_t i = 1; i <= kLines; ++i) out << "CATEGORY " << i << "\t" << i % 997 << "\r\n";
  }
  auto table = make("lines", kLineFields);
  // The text file is written and the table opened before this first reading, so only the import's
  // own growth counts.
  const long before = peak_kib();
  ASSERT_TRUE(platform::import_text(os_, "temp.txt", *table).is_ok());
  const long grown = peak_kib() - before;
#if !defined(__SANITIZE_ADDRESS__)
  // The work file is 20 MB; holding it, or a record per line, would show.
  EXPECT_LT(grown, 4 * 1024) << "KiB";
#endif
  // Records the measured growth in gtest's output even when the bound is skipped under
  // AddressSanitizer.
  RecordProperty("peak_growth_kib", std::to_string(grown));
  EXPECT_EQ(table->record_count(), kLines);
  EXPECT_EQ(table->recno(), kLines);
  // The last imported record is current: 1000000 % 997 = 9. Record 500000 gets 500000 - 997 * 501
  // = 503.
  EXPECT_EQ(table->text(0), record("CATEGORY 1000000\t9").substr(1));
  ASSERT_TRUE(table->go_to(500'000).is_ok());
  EXPECT_EQ(table->text(0), record("CATEGORY 500000\t503").substr(1));
  ASSERT_TRUE(table->close().is_ok());
  // 121,000,065 bytes: the 65-byte header plus 121 per line.
  EXPECT_EQ(std::filesystem::file_size("lines.dbf"), 65u + 121u * kLines);
}

}  // namespace
