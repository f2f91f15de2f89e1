// Whole runs of the real binary on category analyses as users save them.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/dbf_reader.h"
#include "support/expected_files.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::expected_vector;
using testing_support::kWorkFiles;
using testing_support::parse_dbf;
using testing_support::read_file;
using testing_support::run_ovrmap;
using testing_support::write_file;

// One saved analysis as a run reads it: a name for the test, the exact file text, and the count
// string expected at each vertex record; vertices missing from the map expect no count at all.
struct Analysis {
  const char* name;
  std::string text;
  std::map<int, std::string> counts;  // record number (vertex) -> count; the rest 0
};

// Adds `end` after every line, the last included, so a caller wanting no final line end must strip
// it afterwards.
std::string join(std::initializer_list<std::string> lines, const std::string& end) {
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

// Older exports: upper-case names without punctuation, CR LF line ends.
Analysis upper_case_crlf() {
  // The radiology line, with a count of 2, has no entry in the map, so the test expects it to
  // reach no vertex.
  return {"UpperCaseCrLf",
          join({"Web of Science Categories\tRecord Count\t% of 523\tBar Chart",
                "PSYCHOLOGY MULTIDISCIPLINARY\t212\t40.535 %\t",
                "NEUROSCIENCES\t187\t35.755 %\t", "PSYCHIATRY\t64\t12.237 %\t",
                "PSYCHOLOGY\t33\t6.310 %\t", "CELL BIOLOGY\t12\t2.294 %\t",
                "CELL TISSUE ENGINEERING\t9\t1.721 %\t", "WOMEN S STUDIES\t4\t0.765 %\t",
                "RADIOLOGY NUCLEAR MEDICINE MEDICAL IMAGING\t2\t0.382 %\t", "",
                "(0 Web of Science Categories value(s) outside display options.)",
                "(3 records (0.574%) do not contain data in the field being analyzed.)"},
               "\r\n"),
          {{185, "212"}, {144, "187"}, {176, "64"}, {177, "33"}, {26, "12"}, {25, "9"}, {221, "4"}}};
}

// Newer exports: title case, LF line ends, names with punctuation that the
// base map writes otherwise (not found), and no line end after the last line.
Analysis title_case_lf() {
  std::string text = join({"Web of Science Categories\tRecord Count\t% of 1,034",
                           "Psychology Clinical\t301\t29.110 %", "Clinical Neurology\t250\t24.178 %",
                           "Behavioral Sciences\t97\t9.381 %", "Nursing\t45\t4.352 %",
                           "Public, Environmental & Occupational Health\t44\t4.255 %",
                           "Women's Studies\t3\t0.290 %", "Acoustics\t1\t0.097 %",
                           "Zoology\t1\t0.097 %", "History\t1\t0.097 %",
                           "(11 records (1.064%) do not contain data in the field being analyzed.)"},
                          "\n");
  // Removes only the final "\n" that join added, so the text ends right after the last line.
  text.pop_back();
  return {"TitleCaseLf",
          text,
          {{180, "301"}, {34, "250"}, {15, "97"}, {146, "45"}, {1, "1"}, {222, "1"}, {97, "1"}}};
}

// The fixture holds a TempDir for the whole test, so each parameter works with files of its own.
class FullJobTest : public ::testing::TestWithParam<Analysis> {
 protected:
  testing_support::TempDir dir_;
};

TEST_P(FullJobTest, EveryCategoryGetsItsCountInVectorAndTable) {
  const Analysis& analysis = GetParam();
  write_file("analyze.txt", analysis.text);
  const auto run = run_ovrmap();
  // ASSERT stops here on a failed run, so the file checks below never read files that were not
  // written; the error output is shown.
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");

  EXPECT_EQ(read_file("ovmp.vec"), expected_vector(analysis.counts));

  const auto dbf = parse_dbf(read_file("ovmp.dbf"));
  // One record per vertex: vertex v is at index v - 1.
  ASSERT_EQ(dbf.records.size(), 222u);
  for (int vertex = 1; vertex <= 222; ++vertex) {
    auto count = analysis.counts.find(vertex);
    // From byte 81 to the end is the count field, six characters wide.
    const std::string number = dbf.records[vertex - 1].substr(81);
    if (count == analysis.counts.end()) {
      EXPECT_EQ(number, "      ") << vertex;  // never stored: blank, reads as 0
    } else {
      // Counts are right aligned with spaces: "64" is expected as four spaces followed by "64".
      EXPECT_EQ(number, std::string(6 - count->second.size(), ' ') + count->second) << vertex;
    }
  }
  // After a good run none of the work files may remain.
  for (const char* work : kWorkFiles) EXPECT_FALSE(fs::exists(work)) << work;
  // The run must leave its input byte for byte as it was.
  EXPECT_EQ(read_file("analyze.txt"), analysis.text);
}

// The lambda names each instance after Analysis::name, such as FullJobTest/UpperCaseCrLf.
INSTANTIATE_TEST_SUITE_P(Exports, FullJobTest, ::testing::Values(upper_case_crlf(), title_case_lf()),
                         [](const auto& info) { return std::string(info.param.name); });

// "Ecology" replaces the 5 that ECOLOGY stored, so case does not matter here; ZOOLOGY's "n/a"
// replaces its 8, and only vertex 51 is left with 7 in the vector.
TEST(FullJob, ALaterLineForACategoryReplacesTheEarlierCount) {
  testing_support::TempDir dir;
  write_file("analyze.txt", "ECOLOGY\t5\t\nZOOLOGY\t8\t\nEcology\t7\t\nZOOLOGY\tn/a\t\n");
  ASSERT_EQ(run_ovrmap().exit_code, 0);
  const std::string vec = read_file("ovmp.vec");
  EXPECT_EQ(vec, expected_vector({{51, "7"}}));
}

// 1000000 has seven digits, one more than the N6.0 field holds; with nothing on standard input to
// answer, the run must end with exit code 2.
TEST(FullJob, ACountTooWideForTheTableStopsTheRunWhenNobodyAnswers) {
  testing_support::TempDir dir;
  write_file("analyze.txt", "ECOLOGY\t1000000\t\n");
  const auto run = run_ovrmap();
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("numeric field overflow in assign;1000000.00 = 1000000 > N6.0 field"),
            std::string::npos)
      << run.err;
  // Aborted: the work files stay, and every table left is whole.
  EXPECT_TRUE(fs::exists("sc.dbf"));
  // The header still counts all 222 records, so the abort left the table whole.
  EXPECT_EQ(parse_dbf(read_file("ovmp.dbf")).header_count, 222u);
}

// 681259 fits the six-digit field and is stored; the second line for the same category overflows
// and aborts the run.
TEST(FullJob, AnAbortAtAnOverflowKeepsTheCountStoredBefore) {
  testing_support::TempDir dir;
  write_file("analyze.txt",
             "BIOCHEMICAL RESEARCH METHODS\t681259\t\nBIOCHEMICAL RESEARCH METHODS\t123456789\t\n");
  const auto run = run_ovrmap();
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("numeric field overflow in assign;123456789.00"), std::string::npos)
      << run.err;
  const auto dbf = parse_dbf(read_file("ovmp.dbf"));
  ASSERT_EQ(dbf.records.size(), 222u);
  // Byte 0 comes before the name; 28 is the length of "BIOCHEMICAL RESEARCH METHODS".
  EXPECT_EQ(dbf.records[15].substr(1, 28), "BIOCHEMICAL RESEARCH METHODS");
  EXPECT_EQ(dbf.records[15].substr(81), "681259");
}

struct CounterCase {
  const char* name;
  std::string analysis;
  unsigned counter;  // byte 31 of "ovmp.dbf" after the run
};

class ChangeCounterTest : public ::testing::TestWithParam<CounterCase> {
 protected:
  testing_support::TempDir dir_;
};

// Every write-back counts once: a lookup that lands on the record it stands
// on writes nothing; one that finds nothing, the empty name included, goes
// to the end of the table and writes a changed record back on the way.
TEST_P(ChangeCounterTest, CountsTheWriteBacksOfTheRun) {
  write_file("analyze.txt", GetParam().analysis);
  const auto run = run_ovrmap();
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string dbf = read_file("ovmp.dbf");
  // Same size as always, 19411 bytes, so no run added records; only the counter is compared.
  ASSERT_EQ(dbf.size(), 19411u);
  // Read as unsigned char so that counters above 127 compare as the numbers listed below.
  EXPECT_EQ(static_cast<unsigned char>(dbf[31]), GetParam().counter);
}

// 191 is the counter with no input; the same category twice adds one, and a not-found name or an
// empty name between two ZOOLOGY lines adds two, both giving 193.
INSTANTIATE_TEST_SUITE_P(
    Inputs, ChangeCounterTest,
    ::testing::Values(CounterCase{"Empty", "", 191},
                      CounterCase{"SameCategoryTwice", "PSYCHOLOGY\t5\t\nPSYCHOLOGY\t7\t\n", 192},
                      CounterCase{"NotFoundBetween", "ZOOLOGY\t5\t\nNOPE\t3\t\nZOOLOGY\t4\t\n", 193},
                      CounterCase{"EmptyNameBetween", "ZOOLOGY\t4\t\n\t5\t\nZOOLOGY\t6\t\n", 193}),
    [](const auto& info) { return std::string(info.param.name); });

// A count column of ten characters: "12 records" is cut to "12 record".
const char* const kLongCountText = "ECOLOGY\t12 records\t\nZOOLOGY\t3\t\n";

// "12 records" is ten characters against a C9.0 field; with no answer the run exits with 2.
TEST(FullJob, ACountTextTooLongForItsFieldStopsTheRunWhenNobodyAnswers) {
  testing_support::TempDir dir;
  write_file("analyze.txt", kLongCountText);
  const auto run = run_ovrmap();
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("Character field overflow, loosing data;'12 records...' trimmed "
                         "lenght=10 > C9.0 field"),
            std::string::npos)
      << run.err;
  // Aborted, so every work file is still there.
  for (const char* work : kWorkFiles) EXPECT_TRUE(fs::exists(work)) << work;
}

TEST(FullJob, GoingOnAfterATooLongCountTextKeepsItsFirstNineCharacters) {
  testing_support::TempDir dir;
  write_file("analyze.txt", kLongCountText);
  // The input is the same as in the test above, but here the run is told to go on.
  const auto run = run_ovrmap(std::string(" c"));  // a key for the pause, then "go on"
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The cut text "12 record" goes into the vector as 12, and ZOOLOGY's 3 is stored as usual.
  EXPECT_EQ(read_file("ovmp.vec"), expected_vector({{51, "12"}, {222, "3"}}));
  EXPECT_FALSE(fs::exists("sc.dbf"));
}

}  // namespace
