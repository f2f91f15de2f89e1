/*
 * Checks the step that writes ovmp.vec from the category table. It reads area 1 in record order
 * and writes a header and one count per category, with 0 where no count is stored.
 * build_with_counts stores counts through the index before the step runs, and vector_on_disk
 * closes the vector so its bytes can be read. The error cases make the open fail or the disk fill,
 * with the display answering go on, or abort in WriteVectorAbortTest.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/categories.h"
#include "app/steps.h"
#include "support/expected_files.h"
#include "support/faulty_os.h"
#include "support/recording_console.h"
#include "support/recording_display.h"
#include "support/step_test.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::Answer;
using testing_support::expected_vector;
using testing_support::read_file;
using testing_support::write_file;


class WriteVectorTest : public testing_support::StepTest {
 protected:
  // The answer the error display gives to every report.
  explicit WriteVectorTest(Answer answer = Answer::go_on) : StepTest(answer) {}

  // The category table as the lookup leaves it: counts stored through the
  // index, another area selected, area 1 wherever the last lookup put it.
  void build_with_counts(const std::map<std::string, double>& counts) {
    app::build_category_table(rt_);
    for (const auto& [name, count] : counts) {
      // seek finds the name through the index and moves area 1 to its record, where store writes
      // the count.
      ASSERT_TRUE(rt_.tables.seek(name)) << name;
      rt_.tables.store("number", count);
    }
    rt_.tables.select(3);
    // Output is kept off the screen, so console_ must stay empty while the vector is written.
    rt_.out.set_screen(false);
  }

  // The vector as the clean-up, which closes it, leaves it.
  std::string vector_on_disk() {
    rt_.out.close_alternate();
    return read_file("ovmp.vec");
  }

};

TEST_F(WriteVectorTest, WithoutCountsWritesTheHeaderAnd222Zeros) {
  build_with_counts({});
  app::write_vector(rt_);
  const std::string bytes = vector_on_disk();
  EXPECT_EQ(bytes.size(), 458u);
  EXPECT_EQ(bytes, expected_vector());
  EXPECT_TRUE(display_.reports.empty());
  EXPECT_TRUE(console_.rows.empty());
}

TEST_F(WriteVectorTest, CountsComeInRecordOrderWithoutBlanks) {
  // 25 and 26 come out in table order although the index puts CELL BIOLOGY first; -5 and 999999
  // reach the ends of the field's range.
  build_with_counts({{"ACOUSTICS", 7},
                     {"CELL TISSUE ENGINEERING", 25},
                     {"CELL BIOLOGY", 26},
                     {"HISTORY PHILOSOPHY OF SCIENCE", -5},
                     {"ZOOLOGY", 999999}});
  app::write_vector(rt_);
  EXPECT_EQ(vector_on_disk(),
            expected_vector({{1, "7"}, {25, "25"}, {26, "26"}, {98, "-5"}, {222, "999999"}}));
  EXPECT_TRUE(display_.reports.empty());
  // Area 1 read to its end in record order, its index gone but its file kept.
  EXPECT_EQ(rt_.tables.selected(), 1);
  EXPECT_TRUE(rt_.tables.eof());
  EXPECT_TRUE(fs::exists("sc.idx"));
}

TEST_F(WriteVectorTest, ALongerVectorOfAnEarlierRunIsCut) {
  // The earlier file is 4000 bytes longer and must not keep its tail past the new vector's end.
  write_file("ovmp.vec", expected_vector({{4, "123456"}}) + std::string(4000, '9'));
  build_with_counts({{std::string(app::category_names[3]), 1}});
  app::write_vector(rt_);
  EXPECT_EQ(vector_on_disk(), expected_vector({{4, "1"}}));
}

TEST_F(WriteVectorTest, TheCleanUpClosesTheVector) {
  build_with_counts({{"ZOOLOGY", 3}});
  app::write_vector(rt_);
  app::remove_work_files(rt_);
  // Whatever is printed later, even with the copy switched back on, stays out.
  rt_.out.print_line("late");
  rt_.out.set_alternate_on(true);
  rt_.out.print_line("later");
  EXPECT_EQ(read_file("ovmp.vec"), expected_vector({{222, "3"}}));
  EXPECT_TRUE(display_.reports.empty());
}

TEST_F(WriteVectorTest, AVectorThatCannotBeOpenedIsReportedAndKept) {
  write_file("ovmp.vec", "old");
  os_.fail_opens("ovmp.vec");
  build_with_counts({});
  app::write_vector(rt_);
  // The failed open is reported by the file's name alone, and the earlier ovmp.vec stays as it
  // was.
  EXPECT_EQ(display_.reports, (std::vector<std::string>{"file 'ovmp.vec'"}));
  EXPECT_EQ(read_file("ovmp.vec"), "old");
  EXPECT_TRUE(rt_.tables.eof());  // the step went on to its end
}

TEST_F(WriteVectorTest, AFullDeviceIsReportedOnce) {
  // 100 bytes reach the file; the refused rest gives a single report.
  os_.limit_writes("ovmp.vec", 100);
  build_with_counts({});
  app::write_vector(rt_);
  EXPECT_EQ(vector_on_disk(), expected_vector().substr(0, 100));
  EXPECT_EQ(display_.reports, (std::vector<std::string>{"Write error 'ovmp.vec';Disk full"}));
}

class WriteVectorAbortTest : public WriteVectorTest {
 protected:
  WriteVectorAbortTest() : WriteVectorTest(Answer::abort) {}
};

TEST_F(WriteVectorAbortTest, AVectorThatCannotBeOpenedAbortsTheRun) {
  build_with_counts({});
  os_.fail_opens("ovmp.vec");
  EXPECT_THROW(app::write_vector(rt_), platform::RunAborted);
  EXPECT_EQ(display_.reports, (std::vector<std::string>{"file 'ovmp.vec'"}));
}

TEST_F(WriteVectorAbortTest, AFullDeviceAbortsTheRun) {
  build_with_counts({});
  // One byte short of 458: write_vector returns, and the failed write shows only when
  // remove_work_files closes the vector, which then aborts.
  os_.limit_writes("ovmp.vec", 457);
  app::write_vector(rt_);
  EXPECT_THROW(app::remove_work_files(rt_), platform::RunAborted);
  EXPECT_EQ(display_.reports, (std::vector<std::string>{"Write error 'ovmp.vec';Disk full"}));
}

}  // namespace
