// The input copy as a user meets it: the real binary in a fresh directory.
#include <gtest/gtest.h>

#include <filesystem>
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

// Part of the error output expected when analyze.txt does not exist.
constexpr char kMissingInput[] = "Open error 'analyze.txt';Path name not found";

// Each test gets a TempDir of its own, in which no analyze.txt is written unless the test writes
// one.
class InputCopyTest : public ::testing::Test {
 protected:
  testing_support::TempDir dir_;
};

TEST_F(InputCopyTest, AMissingInputWithNoAnswerToBeHadAbortsTheRun) {
  // No analyze.txt here, and with no answer the run must exit with 2.
  const auto run = run_ovrmap();  // standard input closed
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find(kMissingInput), std::string::npos) << run.err;
  // Nothing after the failed open ran.
  EXPECT_FALSE(fs::exists("temp.txt"));
  EXPECT_FALSE(fs::exists("ovmp.dbf"));
}

TEST_F(InputCopyTest, AMissingInputAndGoingOnRunsToTheEndWithNoCounts) {
  // After the failed open the run goes on and ends with exit code 0.
  const auto run = run_ovrmap(" c");  // a key for the pause, then "continue"
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const auto first = run.err.find(kMissingInput);
  ASSERT_NE(first, std::string::npos) << run.err;
  // Searching from just past the first error makes sure that no second run-time error follows it.
  EXPECT_EQ(run.err.find("Run-time error", first + 1), std::string::npos) << run.err;
  for (const char* work : kWorkFiles) EXPECT_FALSE(fs::exists(work)) << work;

  // With no input read, the vector holds no counts and every record's count field stays blank.
  EXPECT_EQ(read_file("ovmp.vec"), expected_vector());
  const auto dbf = parse_dbf(read_file("ovmp.dbf"));
  ASSERT_EQ(dbf.records.size(), 222u);
  for (const std::string& record : dbf.records)
    ASSERT_EQ(record.substr(81), "      ") << record;  // no count stored
}

TEST_F(InputCopyTest, AnInputIsLeftAsItWasAndItsCopyIsRemoved) {
  // The input ends with byte 0x1A; it must still be there, unchanged, after the run.
  const std::string input = "Web of Science Categories\tRecord Count\nACOUSTICS\t3\t1 %\n\x1A";
  write_file("analyze.txt", input);
  // A temp.txt from before the run must also be gone at the end.
  write_file("temp.txt", "stale\r\n");
  const auto run = run_ovrmap();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_file("analyze.txt"), input);
  EXPECT_FALSE(fs::exists("temp.txt"));
}

}  // namespace
