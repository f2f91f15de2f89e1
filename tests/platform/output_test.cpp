/*
 * Tests how Output copies printed lines to the console and to an alternate file. Lines reach the
 * console only while the screen is on, and reach the file only while a file is named and switched
 * on. Each line goes to the file as a line feed followed by its text. File lines are held back and
 * are first written to a ".part" file beside the old one, which the close then puts in place. A
 * raised error makes the held lines reach disk before the display asks. Open and write failures go
 * to the display, and with Answer::abort they throw RunAborted.
 */
#include "platform/output.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/faulty_os.h"
#include "support/recording_console.h"
#include "support/recording_display.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::Answer;
using testing_support::read_file;
using testing_support::write_file;

// Members are built in declaration order, so display_ exists before errors_ refers to it, and out_
// is built last from the objects declared above it. It is also destroyed first.
class OutputTest : public ::testing::Test {
 protected:
  // Answer::go_on lets failures be reported and the run continue, and AlternateAbortTest passes
  // Answer::abort instead.
  explicit OutputTest(Answer answer = Answer::go_on) : display_(answer) {}

  testing_support::TempDir dir_;
  testing_support::FaultyOs os_;
  testing_support::RecordingDisplay display_;
  platform::RuntimeErrors errors_{display_};
  testing_support::RecordingConsole console_;
  platform::Output out_{os_, errors_, console_};
};

// The empty line still takes a row, while "hidden" leaves none.
TEST_F(OutputTest, TheScreenGetsLinesOnlyWhileItIsOn) {
  out_.print_line("first");
  out_.set_screen(false);
  EXPECT_FALSE(out_.screen());
  out_.print_line("hidden");
  out_.set_screen(true);
  out_.print_line("");
  out_.print_line("last");
  EXPECT_EQ(console_.rows, (std::vector<std::string>{"first", "", "last"}));
  EXPECT_TRUE(display_.reports.empty());
}

// Each line is written as LF then text, so the file starts with a line feed and has no final one.
TEST_F(OutputTest, TheFileGetsLfThenTextWhateverTheScreenSwitch) {
  out_.set_screen(false);
  out_.set_alternate("ovmp.vec");
  out_.set_alternate_on(true);
  out_.print_line("*Vertices 222");
  out_.print_line("");
  out_.set_screen(true);
  out_.print_line("-5");
  // Held back, to go out in one write when the file closes.
  EXPECT_EQ(read_file("ovmp.vec"), "");
  EXPECT_EQ(console_.rows, (std::vector<std::string>{"-5"}));
  out_.close_alternate();
  EXPECT_EQ(read_file("ovmp.vec"), "\n*Vertices 222\n\n-5");
  EXPECT_TRUE(display_.reports.empty());
}

// Switching on before any file is named creates no file. Naming a file while the switch is off
// copies nothing, and after the close nothing more is copied.
TEST_F(OutputTest, OnlyLinesPrintedWhileSwitchedOnAndOpenAreCopied) {
  out_.set_alternate_on(true);
  out_.print_line("no file yet");
  out_.set_alternate_on(false);
  out_.set_alternate("a.txt");
  out_.print_line("switched off");
  out_.set_alternate_on(true);
  out_.print_line("one");
  out_.set_alternate_on(false);
  out_.print_line("off again");
  out_.set_alternate_on(true);
  out_.print_line("two");
  out_.close_alternate();
  out_.print_line("closed");
  EXPECT_EQ(read_file("a.txt"), "\none\ntwo");
  EXPECT_FALSE(fs::exists("no file yet"));
  EXPECT_TRUE(display_.reports.empty());
}

// "for a" is on disk before b is closed, so naming b has closed a.
TEST_F(OutputTest, NamingAnotherFileClosesTheFirst) {
  out_.set_alternate("a.txt");
  out_.set_alternate_on(true);
  out_.print_line("for a");
  out_.set_alternate("b.txt");
  out_.set_alternate_on(true);
  out_.print_line("for b");
  EXPECT_EQ(read_file("a.txt"), "\nfor a");
  out_.close_alternate();
  EXPECT_EQ(read_file("b.txt"), "\nfor b");
}

// Until it is closed, the new file stands beside the old one, which the
// close then replaces whole: nothing of the longer old file remains.
TEST_F(OutputTest, AnExistingFileStaysAsItWasUntilTheNewOneIsClosed) {
  const std::string old(5000, 'x');
  write_file("ovmp.vec", old);
  out_.set_alternate("ovmp.vec");
  out_.set_alternate_on(true);
  out_.print_line("0");
  errors_.raise("a failure elsewhere");  // puts the held line on disk
  EXPECT_EQ(read_file("ovmp.vec"), old);
  // The held line has gone to the part file while the 5000-byte original is untouched.
  EXPECT_EQ(read_file("ovmp.vec.part"), "\n0");
  out_.close_alternate();
  EXPECT_EQ(read_file("ovmp.vec"), "\n0");
  EXPECT_FALSE(fs::exists("ovmp.vec.part"));
}

// The way out after an abort: the run's new file is dropped, not put in
// place half written.
TEST_F(OutputTest, ClosedQuietlyTheNewFileLeavesTheOldOneAsItWas) {
  write_file("ovmp.vec", "\n*Vertices 222\n7");
  out_.set_alternate("ovmp.vec");
  out_.set_alternate_on(true);
  out_.print_line("*Vertices 222");
  errors_.raise("a failure elsewhere");
  out_.print_line("0");
  // The quiet close drops the part file, together with the "0" printed after the failure.
  out_.close_alternate_quietly();
  EXPECT_EQ(read_file("ovmp.vec"), "\n*Vertices 222\n7");
  EXPECT_FALSE(fs::exists("ovmp.vec.part"));
  // After the close no file is named, so this line reaches only the screen.
  out_.print_line("after");
  EXPECT_EQ(read_file("ovmp.vec"), "\n*Vertices 222\n7");
}

struct NameCase {
  const char* given;
  const char* file;
};

class AlternateNameTest : public OutputTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(AlternateNameTest, TrimsBothEndsAndAddsTxtOnlyWithoutAnExtension) {
  // A dot in the directory name "v1.2" must not count as an extension of "report".
  fs::create_directory("v1.2");
  out_.set_alternate(GetParam().given);
  out_.set_alternate_on(true);
  out_.print_line("x");
  out_.close_alternate();
  // gtest streams the message only on failure, so front() is read only when reports is not empty.
  EXPECT_TRUE(display_.reports.empty()) << display_.reports.front();
  EXPECT_EQ(read_file(GetParam().file), "\nx");
  // Exactly one regular file must remain, so no ".part" file or untrimmed name is left over.
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator("."))
    if (entry.is_regular_file()) files.push_back(entry.path().filename().string());
  EXPECT_EQ(files.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Names, AlternateNameTest,
                         ::testing::Values(NameCase{"ovmp.vec", "ovmp.vec"},
                                           NameCase{"  ovmp.vec  ", "ovmp.vec"},
                                           NameCase{"report", "report.txt"},
                                           NameCase{" report ", "report.txt"},
                                           NameCase{"out.lst", "out.lst"},
                                           NameCase{"v1.2/report", "v1.2/report.txt"},
                                           NameCase{"v1.2/out.vec", "v1.2/out.vec"}));

TEST_F(OutputTest, ABlankNameOnlyCloses) {
  out_.set_alternate("a.txt");
  out_.set_alternate_on(true);
  // Trimmed, the name is empty: it closes a.txt, nothing is copied after it, and no ".txt" is
  // made.
  out_.set_alternate("   ");
  out_.print_line("after");
  EXPECT_EQ(read_file("a.txt"), "");
  EXPECT_FALSE(fs::exists(".txt"));
  EXPECT_TRUE(display_.reports.empty());
}

// What the user is shown when the file cannot be opened, and what going on
// leaves: the old file untouched and the prints reaching no file.
class AlternateOpenFailureTest : public OutputTest,
                                 public ::testing::WithParamInterface<bool> {};

TEST_P(AlternateOpenFailureTest, IsReportedAndLeavesTheOldFile) {
  // true makes the name a directory, and false makes FaultyOs fail the open of an existing file.
  const bool directory = GetParam();
  if (directory) {
    // Root ignores permission bits, but nobody can write a directory as a file.
    fs::create_directory("ovmp.vec");
  } else {
    write_file("ovmp.vec", "old contents");
    os_.fail_opens("ovmp.vec");
  }
  out_.set_alternate("ovmp.vec");
  // The failure is reported when the file is named, not when lines are printed.
  ASSERT_EQ(display_.reports, (std::vector<std::string>{"file 'ovmp.vec'"}));
  out_.set_alternate_on(true);
  out_.print_line("*Vertices 222");
  out_.close_alternate();
  // Printing and closing after the failed open add no further report.
  EXPECT_EQ(display_.reports.size(), 1u);
  if (directory)
    EXPECT_TRUE(fs::is_directory("ovmp.vec"));
  else
    EXPECT_EQ(read_file("ovmp.vec"), "old contents");
}

INSTANTIATE_TEST_SUITE_P(Causes, AlternateOpenFailureTest, ::testing::Values(false, true));

// A device that fills up after `budget` bytes of the three lines.
class AlternateFullDeviceTest : public OutputTest,
                                public ::testing::WithParamInterface<std::size_t> {};

TEST_P(AlternateFullDeviceTest, ReportsOnceAndKeepsWhatArrived) {
  // 19 bytes: the first line ends at byte 14, "0" at 16, and "13" at 19. The budgets cover nothing
  // at all, only the first line feed, the middle of a line, each line end, and one byte short of
  // the whole (18).
  const std::string all = "\n*Vertices 222\n0\n13";
  const std::size_t budget = GetParam();
  write_file("ovmp.vec", "an earlier vector, longer than any budget");
  os_.limit_writes("ovmp.vec", budget);
  out_.set_alternate("ovmp.vec");
  out_.set_alternate_on(true);
  out_.print_line("*Vertices 222");
  out_.print_line("0");
  out_.print_line("13");
  out_.close_alternate();
  // Only one report comes, at the close, when the held lines are written.
  ASSERT_EQ(display_.reports, (std::vector<std::string>{"Write error 'ovmp.vec';Disk full"}));
  // Nothing after the failed write: no line lands behind a hole. What did
  // arrive replaces the earlier file, as a file written in place would.
  EXPECT_EQ(read_file("ovmp.vec"), all.substr(0, budget));
  EXPECT_FALSE(fs::exists("ovmp.vec.part"));
}

INSTANTIATE_TEST_SUITE_P(Budgets, AlternateFullDeviceTest,
                         ::testing::Values(0u, 1u, 5u, 14u, 15u, 16u, 18u));

TEST_F(OutputTest, HeldLinesAreOnDiskBeforeTheDisplayAsks) {
  out_.set_alternate("ovmp.vec");
  out_.set_alternate_on(true);
  out_.print_line("*Vertices 222");
  // The peeking display reads the part file at the moment it is asked to show the error.
  testing_support::PeekingDisplay peek("ovmp.vec.part");
  errors_.set_display(peek);
  errors_.raise("a failure elsewhere");
  EXPECT_EQ(peek.seen, std::vector<std::string>{"\n*Vertices 222"});
  out_.print_line("0");
  out_.close_alternate();
  EXPECT_EQ(read_file("ovmp.vec"), "\n*Vertices 222\n0");
}

class AlternateAbortTest : public OutputTest {
 protected:
  AlternateAbortTest() : OutputTest(Answer::abort) {}
};

TEST_F(AlternateAbortTest, AnOpenFailureAborts) {
  os_.fail_opens("ovmp.vec");
  EXPECT_THROW(out_.set_alternate("ovmp.vec"), platform::RunAborted);
  EXPECT_EQ(display_.reports, (std::vector<std::string>{"file 'ovmp.vec'"}));
}

// Three bytes fall short of the first 14-byte line, but the failure shows only when close writes
// the held lines.
TEST_F(AlternateAbortTest, AFullDeviceAborts) {
  os_.limit_writes("ovmp.vec", 3);
  out_.set_alternate("ovmp.vec");
  out_.set_alternate_on(true);
  out_.print_line("*Vertices 222");
  EXPECT_THROW(out_.close_alternate(), platform::RunAborted);
  EXPECT_EQ(display_.reports, (std::vector<std::string>{"Write error 'ovmp.vec';Disk full"}));
}

}  // namespace
