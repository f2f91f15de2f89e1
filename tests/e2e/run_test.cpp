// The real binary in a fresh directory, as a user runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/categories.h"
#include "platform/index.h"
#include "support/expected_files.h"
#include "support/dbf_reader.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::kWorkFiles;
using testing_support::parse_dbf;
using testing_support::read_file;
using testing_support::run_ovrmap;
using testing_support::write_file;


// Each test runs in the fresh directory that dir_ provides, and every path the tests use is
// relative to it; expect_category_table is the check shared by the tests that leave a table.
class RunTest : public ::testing::Test {
 protected:
  // Reads ovmp.dbf whole and checks three things separately: its byte size, the record count its
  // header declares, and the records parse_dbf finds, so a header that disagrees with the body
  // fails.
  void expect_category_table() {
    const std::string bytes = read_file("ovmp.dbf");
    EXPECT_EQ(bytes.size(), 19411u);
    const auto dbf = parse_dbf(bytes);
    EXPECT_EQ(dbf.header_count, 222u);
    // ASSERT rather than EXPECT, so that the loop below never indexes past the records that were
    // found.
    ASSERT_EQ(dbf.records.size(), 222u);
    // Each record is compared from its second byte on, against the category name at the same
    // position in app::category_names.
    for (std::size_t i = 0; i < 222; ++i)
      ASSERT_EQ(dbf.records[i].substr(1, app::category_names[i].size()), app::category_names[i]);
  }

  testing_support::TempDir dir_;
};

TEST_F(RunTest, LeavesTheTableAndIndexAndRemovesTheWorkFiles) {
  // One category line with CR LF ends, under the header line the export writes.
  write_file("analyze.txt", "Web of Science Categories\tRecord Count\r\nACOUSTICS\t3\t1 %\r\n");
  const auto run = run_ovrmap();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  expect_category_table();
  for (const char* work : kWorkFiles) EXPECT_FALSE(fs::exists(work)) << work;
  EXPECT_TRUE(fs::exists("analyze.txt"));

  // Walks sc.idx in index order, from first() through next() until at_end, collecting the record
  // number of each hit.
  std::unique_ptr<platform::Index> index;
  ASSERT_TRUE(platform::Index::open(platform::system_os(), "sc.idx", index).is_ok());
  platform::IndexHit hit;
  std::vector<std::uint32_t> walk;
  for (index->first(hit); !hit.at_end; index->next(hit)) walk.push_back(hit.recno);
  ASSERT_EQ(walk.size(), 222u);
  // Index order is not record order: record 26 comes before record 25, and record 99 before record
  // 98.
  EXPECT_EQ(walk[24], 26u);
  EXPECT_EQ(walk[25], 25u);
  EXPECT_EQ(walk[97], 99u);
  EXPECT_EQ(walk[98], 98u);
}

TEST_F(RunTest, StaleWorkFilesOfAnEarlierRunAreReplacedAndRemoved) {
  write_file("analyze.txt", "");  // a missing one would stop the run at the error display
  ASSERT_EQ(run_ovrmap().exit_code, 0);
  const std::string table = read_file("ovmp.dbf");
  // What an aborted run leaves: valid tables with other contents.
  fs::copy_file("ovmp.dbf", "lines.dbf");
  fs::copy_file("ovmp.dbf", "sc.dbf");
  fs::copy_file("ovmp.dbf", "temp.dbf");
  write_file("temp.txt", "stale\r\n");
  // An index far larger than a real one; the size check at the end shows it was rewritten, not
  // reused.
  write_file("sc.idx", std::string(100000, 'x'));
  const auto run = run_ovrmap();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  for (const char* work : kWorkFiles) EXPECT_FALSE(fs::exists(work)) << work;
  expect_category_table();
  EXPECT_EQ(fs::file_size("sc.idx"), 29696u);
}

TEST_F(RunTest, ArgumentsChangeNothing) {
  write_file("analyze.txt", "");
  const auto plain_run = run_ovrmap();
  ASSERT_EQ(plain_run.exit_code, 0);
  const std::string plain = read_file("ovmp.dbf");
  // No keys and three arguments; the exit code, the screen output and the table must match the
  // plain run.
  const auto run = run_ovrmap(std::nullopt, {"--help", "-x", "analyze.txt"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, plain_run.out);  // the banner and the prompt, nothing more
  EXPECT_EQ(read_file("ovmp.dbf"), plain);  // the same day, the same bytes
}

}  // namespace
