// "ovmp.vec" as the real binary leaves it, run with standard input closed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/expected_files.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::expected_vector;
using testing_support::read_file;
using testing_support::run_ovrmap;
using testing_support::write_file;

class VectorTest : public ::testing::Test {
 protected:
  // An empty input: a missing one stops the run at the error display.
  VectorTest() { write_file("analyze.txt", ""); }

  testing_support::TempDir dir_;
};

TEST_F(VectorTest, WithoutCountsTheVectorHolds222Zeros) {
  const auto run = run_ovrmap();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string bytes = read_file("ovmp.vec");
  EXPECT_EQ(bytes.size(), 458u);
  EXPECT_EQ(bytes, expected_vector());  // nothing after the last 0, no CR anywhere
}

TEST_F(VectorTest, ALongerVectorOfAnEarlierRunIsCut) {
  write_file("ovmp.vec", "\n*Vertices 222" + std::string(20000, '7') + "\r\n");
  const auto run = run_ovrmap();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(read_file("ovmp.vec"), expected_vector());
}

TEST_F(VectorTest, AVectorThatCannotBeWrittenAbortsWithoutInput) {
  // Tests run as root, whom permission bits do not stop; a directory in the
  // file's place cannot be opened for writing by anyone.
  fs::create_directory("ovmp.vec");
  const auto run = run_ovrmap();
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("file 'ovmp.vec'"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::is_directory("ovmp.vec"));
  // The abort skips the clean-up, so the work files stay for a look.
  EXPECT_TRUE(fs::exists("temp.dbf"));
  EXPECT_TRUE(fs::exists("ovmp.dbf"));
}

}  // namespace
