/*
 * Tests of platform::Files, which hands out small numbered handles for files it opens or creates
 * through an Os, holds written bytes back, and reports each failure through RuntimeErrors to a
 * display. FaultyOs makes chosen opens, reads or writes fail or stop short. The display's answer
 * decides the outcome: with go_on the call returns kNoFile or -1, and with abort it throws
 * RunAborted. Reports read as the action, "error", the quoted name and, after a semicolon, the
 * reason. Held bytes go out at 64 KiB, at the close, and before a failure is shown.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/faulty_os.h"
#include "support/recording_display.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using platform::Answer;
using platform::FileHandle;
using platform::kNoFile;
using testing_support::read_file;
using testing_support::write_file;

// Members are built in the order declared, so errors_ gets a built display_, and files_ gets a
// built os_ and errors_.
class FilesTest : public ::testing::Test {
 protected:
  testing_support::TempDir dir_;
  testing_support::FaultyOs os_;
  // The go_on answer makes failures return, so the test can inspect the reports.
  testing_support::RecordingDisplay display_{Answer::go_on};
  platform::RuntimeErrors errors_{display_};
  platform::Files files_{os_, errors_};
};

// Handles count up from 0, and a closed one is handed out again; closing kNoFile or a handle never
// given out shows nothing.
TEST_F(FilesTest, HandlesAreSmallNumbersAndFreedOnesComeBack) {
  write_file("in.txt", "x");
  const FileHandle a = files_.open("in.txt");
  const FileHandle b = files_.create("out.txt");
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  files_.close(a);
  EXPECT_EQ(files_.open("in.txt"), 0);
  files_.close(kNoFile);  // left alone
  files_.close(42);
  EXPECT_TRUE(display_.reports.empty());
}

// With the go_on answer, the failed open returns kNoFile after exactly one report.
TEST_F(FilesTest, AMissingFileIsShownAndGoingOnGivesNoFile) {
  EXPECT_EQ(files_.open("analyze.txt"), kNoFile);
  ASSERT_EQ(display_.reports.size(), 1u);
  EXPECT_EQ(display_.reports[0], "Open error 'analyze.txt';Path name not found");
}

// set_display swaps the display for the rest of the test; its abort answer turns the failure into
// RunAborted.
TEST_F(FilesTest, AbortAtAMissingFileEndsTheRun) {
  testing_support::RecordingDisplay aborting(Answer::abort);
  errors_.set_display(aborting);
  EXPECT_THROW(files_.open("analyze.txt"), platform::RunAborted);
  EXPECT_EQ(aborting.reports.size(), 1u);
}

// fail_opens makes the create fail, which is reported as a create error.
TEST_F(FilesTest, AFileThatCannotBeCreatedIsShown) {
  os_.fail_opens("temp.txt");
  EXPECT_EQ(files_.create("temp.txt"), kNoFile);
  ASSERT_EQ(display_.reports.size(), 1u);
  EXPECT_EQ(display_.reports[0], "Create error 'temp.txt';Permission denied");
}

// Create empties the old file at once; the written bytes, NUL and 0x1A included, come back
// unchanged.
TEST_F(FilesTest, CreateCutsAnExistingFileAndReadsBackWhatWasWritten) {
  write_file("out.txt", "an old and longer text");
  const FileHandle out = files_.create("out.txt");
  EXPECT_EQ(fs::file_size("out.txt"), 0u);
  EXPECT_EQ(files_.write(out, "new\0\x1A"s), 5);
  files_.close(out);
  EXPECT_EQ(read_file("out.txt"), "new\0\x1A"s);
}

// The read fills only the first 6 of the 10 places and leaves the rest as they were; at the end of
// the file it returns 0 and changes nothing.
TEST_F(FilesTest, ReadFillsTheFrontAndTheTextKeepsItsLength) {
  write_file("in.txt", "a\0\x1A\r\nb"s);
  const FileHandle in = files_.open("in.txt");
  std::string text = "----------";
  EXPECT_EQ(files_.read(in, text, 10), 6);
  EXPECT_EQ(text, "a\0\x1A\r\nb----"s);
  EXPECT_EQ(files_.read(in, text, 10), 0);  // the end of the file
  EXPECT_EQ(text, "a\0\x1A\r\nb----"s);
}

// The count read is the smaller of the count asked and the text's length, here 2 and then 3; a
// zero or negative count reads nothing.
TEST_F(FilesTest, ReadTakesNoMoreThanAskedNorMoreThanTheTextHolds) {
  write_file("in.txt", "abcdefgh");
  const FileHandle in = files_.open("in.txt");
  std::string text = "--";
  EXPECT_EQ(files_.read(in, text, 100), 2);
  EXPECT_EQ(text, "ab");
  text = "-----";
  EXPECT_EQ(files_.read(in, text, 3), 3);
  EXPECT_EQ(text, "cde--");
  EXPECT_EQ(files_.read(in, text, 0), 0);
  EXPECT_EQ(files_.read(in, text, -5), 0);
  EXPECT_EQ(text, "cde--");
}

// An unknown handle gives -1 without a report, unlike a failed read.
TEST_F(FilesTest, ReadWithoutAFileGivesMinusOneAndShowsNothing) {
  std::string text = "-----";
  EXPECT_EQ(files_.read(kNoFile, text, 5), -1);
  EXPECT_EQ(files_.read(7, text, 5), -1);
  EXPECT_EQ(text, "-----");
  EXPECT_TRUE(display_.reports.empty());
}

// fail_reads_after lets 3 bytes through and then fails; the read returns -1 and the text keeps its
// old bytes.
TEST_F(FilesTest, AFailedReadIsShownAndLeavesTheTextAsItWas) {
  write_file("in.txt", "abcdefgh");
  os_.fail_reads_after("in.txt", 3);
  const FileHandle in = files_.open("in.txt");
  std::string text = "-----";
  EXPECT_EQ(files_.read(in, text, 5), -1);
  EXPECT_EQ(text, "-----");  // the three bytes got before the failure are not used
  ASSERT_EQ(display_.reports.size(), 1u);
  EXPECT_EQ(display_.reports[0], "Read error 'in.txt';Input/output error");
}

struct WriteCase {
  const char* what;
  long count;  // kWhole: the whole-text form
  std::string stored;
};
// No case uses this count, so it selects the form of write that takes no count.
constexpr long kWhole = -1000;

class FilesWriteTest : public FilesTest, public ::testing::WithParamInterface<WriteCase> {};

// The count is cut to the text's length, so 99 writes all 6 bytes, while 0 or a negative count
// writes none; the value returned is the number of bytes stored.
TEST_P(FilesWriteTest, StoresTheWholeTextOrItsFront) {
  const WriteCase& c = GetParam();
  const std::string text = "ab\0\r\n "s;
  const FileHandle out = files_.create("out.txt");
  const long written = c.count == kWhole ? files_.write(out, text) : files_.write(out, text, c.count);
  files_.close(out);
  EXPECT_EQ(written, static_cast<long>(c.stored.size()));
  EXPECT_EQ(read_file("out.txt"), c.stored);
  EXPECT_TRUE(display_.reports.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilesWriteTest,
    ::testing::Values(WriteCase{"whole", kWhole, "ab\0\r\n "s}, WriteCase{"front", 3, "ab\0"s},
                      WriteCase{"all", 6, "ab\0\r\n "s}, WriteCase{"beyond", 99, "ab\0\r\n "s},
                      WriteCase{"zero", 0, ""}, WriteCase{"negative", -3, ""}),
    [](const auto& info) { return std::string(info.param.what); });

// Writing without a file returns 0, where reading without one returns -1.
TEST_F(FilesTest, WriteWithoutAFileDoesNothingAndShowsNothing) {
  EXPECT_EQ(files_.write(kNoFile, "abc"), 0);
  EXPECT_EQ(files_.write(kNoFile, "abc", 2), 0);
  EXPECT_EQ(files_.write(3, "abc"), 0);
  EXPECT_TRUE(display_.reports.empty());
}

// Writes are held back; the short one shows when they go out: here at the close.
TEST_F(FilesTest, AShortWriteIsAWriteErrorWhenTheBytesGoOut) {
  // Both writes report their full length though only 4 bytes fit; the failure shows only when the
  // held bytes go out at the close.
  os_.limit_writes("out.txt", 4);
  const FileHandle out = files_.create("out.txt");
  EXPECT_EQ(files_.write(out, "abcdef"), 6);
  EXPECT_EQ(files_.write(out, "gh"), 2);
  EXPECT_TRUE(display_.reports.empty());
  files_.close(out);
  EXPECT_EQ(display_.reports, std::vector<std::string>{"Write error 'out.txt';Disk full"});
  EXPECT_EQ(read_file("out.txt"), "abcd");
}

// The failed open makes the held bytes go out first, yet its report comes before the write error.
// After the short write, the next bytes follow the last byte that fit, at position 4, not 6.
TEST_F(FilesTest, AfterAShortWriteTheFileGoesOnFromItsLastByte) {
  os_.limit_writes("out.txt", 4);
  const FileHandle out = files_.create("out.txt");
  files_.write(out, "abcdef");
  // Another failure: before it is shown, the held bytes go out, and stop short.
  files_.open("missing.txt");
  EXPECT_EQ(display_.reports, (std::vector<std::string>{"Open error 'missing.txt';Path name not found",
                                                        "Write error 'out.txt';Disk full"}));
  os_.limit_writes("out.txt", 100);  // room again
  files_.write(out, "XY");
  files_.close(out);
  EXPECT_EQ(read_file("out.txt"), "abcdXY");  // no hole where "ef" did not fit
}

// 300 blocks of 512 bytes: held until 64 KiB of them are, then written out
// 64 KiB at a time, the rest at the close.
TEST_F(FilesTest, ManyWritesGoOutTogetherAndWhole) {
  // 300 blocks make 153600 bytes, and 64 KiB is 128 blocks. After the loop, two chunks, 131072
  // bytes, are on disk and the last 44 blocks wait for the close; after the first block nothing is
  // on disk yet.
  const FileHandle out = files_.create("out.txt");
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    const std::string block(512, static_cast<char>('a' + i % 26));
    EXPECT_EQ(files_.write(out, block), 512);
    expected += block;
    if (i == 0) {
      EXPECT_EQ(fs::file_size("out.txt"), 0u);
    }
  }
  EXPECT_EQ(fs::file_size("out.txt"), 2u * 64 * 1024);
  files_.close(out);
  EXPECT_EQ(read_file("out.txt"), expected);
  EXPECT_TRUE(display_.reports.empty());
}

// PeekingDisplay reads out.txt while the failure is being shown and finds the held bytes already
// there.
TEST_F(FilesTest, HeldBytesAreOnDiskBeforeTheDisplayAsks) {
  const FileHandle out = files_.create("out.txt");
  files_.write(out, "written");
  testing_support::PeekingDisplay peek("out.txt");
  errors_.set_display(peek);
  files_.open("missing.txt");
  EXPECT_EQ(peek.seen, std::vector<std::string>{"written"});
}

// With one byte of room and the abort answer, the close throws RunAborted after writing "a".
TEST_F(FilesTest, AbortAtAShortWriteEndsTheRun) {
  testing_support::RecordingDisplay aborting(Answer::abort);
  errors_.set_display(aborting);
  os_.limit_writes("out.txt", 1);
  const FileHandle out = files_.create("out.txt");
  files_.write(out, "ab");
  EXPECT_THROW(files_.close(out), platform::RunAborted);
  EXPECT_EQ(read_file("out.txt"), "a");
}

// The same file may be open twice, and a created file opened again, without any report.
TEST_F(FilesTest, OthersMayReadAndWriteTheFilesMeanwhile) {
  write_file("in.txt", "abc");
  const FileHandle in = files_.open("in.txt");
  const FileHandle again = files_.open("in.txt");
  const FileHandle out = files_.create("out.txt");
  const FileHandle out_again = files_.open("out.txt");
  EXPECT_NE(in, kNoFile);
  EXPECT_NE(again, kNoFile);
  EXPECT_NE(out, kNoFile);
  EXPECT_NE(out_again, kNoFile);
  EXPECT_TRUE(display_.reports.empty());
}

// Remove returns its outcome as a status instead of reporting it, so the second remove fails
// without a report.
TEST_F(FilesTest, RemoveReturnsItsFailureAndShowsNothing) {
  write_file("temp.txt", "x");
  EXPECT_TRUE(files_.remove("temp.txt").is_ok());
  EXPECT_FALSE(fs::exists("temp.txt"));
  EXPECT_FALSE(files_.remove("temp.txt").is_ok());
  EXPECT_TRUE(display_.reports.empty());
}

}  // namespace
