/*
 * Checks the step that copies analyze.txt into temp.txt in 512-byte blocks. It turns each bare LF
 * into CR LF, shortens runs of CRs and drops the blanks that end the last, short block.
 * Table-driven cases pin the byte rules within one block and across block edges. A seeded random
 * input of five million bytes is compared with expected_copy, which restates the rule on its own.
 * The remaining tests make opening, creating, reading and writing fail through the fixture's os_,
 * then check what the error display shows and what temp.txt holds.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "app/steps.h"
#include "support/faulty_os.h"
#include "support/recording_console.h"
#include "support/recording_display.h"
#include "support/step_test.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using platform::Answer;
using testing_support::read_file;
using testing_support::write_file;

// The step's block size: the CR rules work within a block only, and only a block shorter than this
// loses its final blanks.
constexpr std::size_t kBlock = 512;

// A run of n filler bytes, used to put a chosen byte at a chosen offset within the blocks.
std::string x(std::size_t n) { return std::string(n, 'x'); }

class RepairLineEndsTest : public testing_support::StepTest {
 protected:
};

// One copy case: the test name from `what`, the bytes written to analyze.txt and the bytes
// temp.txt must then hold.
struct CopyCase {
  const char* what;
  std::string input;
  std::string copy;
};

class RepairLineEndsCaseTest : public RepairLineEndsTest,
                               public ::testing::WithParamInterface<CopyCase> {};

// Every case must copy without any report reaching the error display.
TEST_P(RepairLineEndsCaseTest, CopiesTheBytesWithRepairedLineEnds) {
  const CopyCase& c = GetParam();
  write_file("analyze.txt", c.input);
  app::repair_line_ends(rt_);
  EXPECT_EQ(read_file("temp.txt"), c.copy);
  EXPECT_TRUE(display_.reports.empty());
}

// Cases within one block. Three CRs before an LF give (3 + 2) / 2 = 2 CRs, and three CRs before
// another byte give (3 + 1) / 2 = 2 as well, while an LF with no CR gains one. NUL and Ctrl+Z pass
// through unchanged, and at the end only spaces are trimmed, not tabs, NULs or CRs.
INSTANTIATE_TEST_SUITE_P(
    InOneBlock, RepairLineEndsCaseTest,
    ::testing::Values(CopyCase{"Lf", "a\nb", "a\r\nb"},
                      CopyCase{"CrLf", "a\r\nb", "a\r\nb"},
                      CopyCase{"CrCrLf", "a\r\r\nb", "a\r\r\nb"},
                      CopyCase{"CrCrCrLf", "a\r\r\r\nb", "a\r\r\nb"},
                      CopyCase{"CrCrCrCrLf", "a\r\r\r\r\nb", "a\r\r\r\nb"},
                      CopyCase{"LoneCr", "a\rb", "a\rb"},
                      CopyCase{"CrCr", "a\r\rb", "a\rb"},
                      CopyCase{"CrCrCr", "a\r\r\rb", "a\r\rb"},
                      CopyCase{"CrCrCrCr", "a\r\r\r\rb", "a\r\rb"},
                      CopyCase{"LfCr", "a\n\rb", "a\r\n\rb"},
                      CopyCase{"LfLines", "a\nb\n", "a\r\nb\r\n"},
                      CopyCase{"CrLfLines", "a\r\nb\r\n", "a\r\nb\r\n"},
                      CopyCase{"NulAndCtrlZ", "a\0\x1A\0\nb\x1A"s, "a\0\x1A\0\r\nb\x1A"s},
                      CopyCase{"Empty", "", ""},
                      CopyCase{"FinalBlanksGo", "a\nb  ", "a\r\nb"},
                      CopyCase{"BlanksBeforeALineEndStay", "a  \n", "a  \r\n"},
                      CopyCase{"OnlyBlanksAreTrimmed", "a\t\0\r "s, "a\t\0\r"s},
                      CopyCase{"OnlyBlanks", "    ", ""}),
    [](const auto& info) { return std::string(info.param.what); });

// Cases at a block edge, where a CR run is cut in two and each part is repaired alone. In
// CrAt511LfAt512 the first block ends in one CR, kept as (1 + 1) / 2 = 1, and the second starts
// with a bare LF that gains its own CR, so \r\r\n stands where \r\n stood. 604 bytes make a full
// block and a short one of 92, whose four blanks go.
INSTANTIATE_TEST_SUITE_P(
    AcrossBlocks, RepairLineEndsCaseTest,
    ::testing::Values(
        CopyCase{"CrAt511LfAt512", x(511) + "\r\ny", x(511) + "\r\r\ny"},
        CopyCase{"CrAt510LfAt511", x(510) + "\r\ny", x(510) + "\r\ny"},
        CopyCase{"CrCrSplitBothKept", x(511) + "\r\ry", x(511) + "\r\ry"},
        CopyCase{"FiveHundredTwelveLfs", std::string(kBlock, '\n'), [] {
                   // Each of the 512 bare LFs gains a CR, so the copy holds 1024 bytes.
                   std::string pairs;
                   for (std::size_t i = 0; i < kBlock; ++i) pairs += "\r\n";
                   return pairs;
                 }()},
        CopyCase{"FiveHundredTwelveCrs", std::string(kBlock, '\r'), std::string(kBlock / 2, '\r')},
        CopyCase{"ExactlyOneBlock", x(kBlock), x(kBlock)},
        CopyCase{"ThreeBlocks", x(kBlock) + std::string(kBlock, 'y') + x(kBlock),
                 x(kBlock) + std::string(kBlock, 'y') + x(kBlock)},
        CopyCase{"FullBlockKeepsItsBlanks", x(508) + "    ", x(508) + "    "},
        CopyCase{"ShortBlockLosesItsBlanks", x(600) + "    ", x(600)},
        CopyCase{"FullBlockOfBlanksIsWritten", std::string(kBlock, ' '), std::string(kBlock, ' ')},
        CopyCase{"ShortBlockOfBlanksIsNot", x(kBlock) + "     ", x(kBlock)},
        CopyCase{"LfInTheSecondBlock", x(kBlock) + "a\nb\n", x(kBlock) + "a\r\nb\r\n"}),
    [](const auto& info) { return std::string(info.param.what); });

// The rule the two passes come to, block by block: a run of n CRs becomes
// (n + 1) / 2 CRs, or (n + 2) / 2 when an LF follows it.
std::string expected_copy(const std::string& input) {
  // A block shorter than kBlock is the last one; after an input of an exact multiple of 512 that
  // is an empty block.
  std::string copy;
  for (std::size_t start = 0;; start += kBlock) {
    // Clamped so substr never gets a position beyond the end, which it would reject by throwing.
    const std::string block = input.substr(std::min(start, input.size()), kBlock);
    std::string repaired;
    // CRs are held back until the next byte shows whether an LF follows them.
    std::size_t crs = 0;
    for (char c : block) {
      if (c == '\r') {
        ++crs;
        continue;
      }
      // With crs = 0 this adds one CR before an LF and none before any other byte.
      repaired.append(c == '\n' ? (crs + 2) / 2 : (crs + 1) / 2, '\r');
      repaired += c;
      crs = 0;
    }
    // A CR run at a block's end cannot see an LF in the next block, so it keeps the plain rule:
    // one or two CRs stay one, three or four become two.
    repaired.append((crs + 1) / 2, '\r');
    if (block.size() < kBlock) {
      // On an all-blank block find_last_not_of returns npos, and npos + 1 wraps to 0, so
      // everything is erased, as OnlyBlanks expects.
      repaired.erase(repaired.find_last_not_of(' ') + 1);
      return copy + repaired;
    }
    copy += repaired;
  }
}

TEST_F(RepairLineEndsTest, AMultiMegabyteInputIsCopiedBlockByBlock) {
  // A fixed seed gives the same input on every run.
  std::mt19937 random(20110314);
  std::uniform_int_distribution<int> pick(0, 99);
  std::string input;
  input.reserve(5'000'000);
  // Of every 100 values of p, 15 give CRs, 12 LFs, 8 blanks, 2 NULs and 1 a Ctrl+Z; the rest give
  // letters. The loop stops at 4,999,997 bytes, and three blanks make 5,000,000: 9765 full blocks
  // and a short one of 320.
  while (input.size() < 5'000'000 - 3) {
    const int p = pick(random);
    input += p < 15 ? '\r' : p < 27 ? '\n' : p < 35 ? ' ' : p < 37 ? '\0' : p < 38 ? '\x1A' : 'a' + p % 26;
  }
  input += "   ";  // ends in a short block, whose blanks go
  write_file("analyze.txt", input);
  app::repair_line_ends(rt_);
  const std::string copy = read_file("temp.txt");
  // Comparing sizes first gives a short message when the copies differ in length.
  EXPECT_EQ(copy.size(), expected_copy(input).size());
  EXPECT_TRUE(copy == expected_copy(input));  // no 5 MB diff on failure
  EXPECT_TRUE(display_.reports.empty());
}

TEST_F(RepairLineEndsTest, AnOldCopyIsReplacedAndBothFilesAreClosed) {
  // The old copy is longer than the new one and must not leave its tail behind.
  write_file("temp.txt", x(5000));
  write_file("analyze.txt", "a\nb");
  app::repair_line_ends(rt_);
  EXPECT_EQ(read_file("temp.txt"), "a\r\nb");
  // Both handles are free again, so the next file gets the first one.
  EXPECT_EQ(rt_.files.open("analyze.txt"), 0);
}

TEST_F(RepairLineEndsTest, AMissingInputIsShownAndGoingOnGivesAnEmptyCopy) {
  write_file("temp.txt", "stale\r\n");
  // Going on past the open error still replaces the stale temp.txt with an empty copy.
  app::repair_line_ends(rt_);
  ASSERT_EQ(display_.reports.size(), 1u);
  EXPECT_EQ(display_.reports[0], "Open error 'analyze.txt';Path name not found");
  ASSERT_TRUE(fs::exists("temp.txt"));
  EXPECT_EQ(fs::file_size("temp.txt"), 0u);
}

TEST_F(RepairLineEndsTest, AbortAtAMissingInputEndsTheRun) {
  // A display that answers abort; the step then throws RunAborted after its single report.
  testing_support::RecordingDisplay aborting(Answer::abort);
  rt_.errors.set_display(aborting);
  EXPECT_THROW(app::repair_line_ends(rt_), platform::RunAborted);
  EXPECT_EQ(aborting.reports.size(), 1u);
}

TEST_F(RepairLineEndsTest, ACopyThatCannotBeCreatedIsShownOnce) {
  // One full block and a short one, so more than one write follows the failed create.
  write_file("analyze.txt", x(kBlock) + "a\nb");
  write_file("temp.txt", "stale\r\n");
  os_.fail_opens("temp.txt");
  app::repair_line_ends(rt_);
  // The writes that follow have no file and add nothing to the display.
  ASSERT_EQ(display_.reports.size(), 1u);
  EXPECT_EQ(display_.reports[0], "Create error 'temp.txt';Permission denied");
  EXPECT_FALSE(fs::exists("temp.txt"));  // the stale copy went before the create
}

TEST_F(RepairLineEndsTest, AReadFailingMidwayIsShownAndEndsTheCopy) {
  write_file("analyze.txt", x(kBlock) + std::string(kBlock, 'y') + x(kBlock));
  // Reads fail after 612 bytes, inside the second block: the first block is written whole, the
  // second not at all, and the third is never read.
  os_.fail_reads_after("analyze.txt", kBlock + 100);
  app::repair_line_ends(rt_);
  ASSERT_EQ(display_.reports.size(), 1u);
  EXPECT_EQ(display_.reports[0], "Read error 'analyze.txt';Input/output error");
  EXPECT_EQ(read_file("temp.txt"), x(kBlock));  // nothing of the failed block
}

TEST_F(RepairLineEndsTest, AShortWriteIsAWriteErrorAndGoingOnCarriesOn) {
  write_file("analyze.txt", x(kBlock) + "a\nb");
  // Only 100 bytes of temp.txt may reach the disk; the rest is refused as a full disk.
  os_.limit_writes("temp.txt", 100);
  app::repair_line_ends(rt_);
  // The blocks go out together, when the copy closes "temp.txt".
  EXPECT_EQ(display_.reports, std::vector<std::string>{"Write error 'temp.txt';Disk full"});
  EXPECT_EQ(read_file("temp.txt"), x(100));
}

TEST_F(RepairLineEndsTest, AbortAtAShortWriteEndsTheRun) {
  write_file("analyze.txt", "a\nb");
  // One byte fits, so temp.txt keeps only the "a" when the run aborts.
  os_.limit_writes("temp.txt", 1);
  testing_support::RecordingDisplay aborting(Answer::abort);
  rt_.errors.set_display(aborting);
  EXPECT_THROW(app::repair_line_ends(rt_), platform::RunAborted);
  EXPECT_EQ(read_file("temp.txt"), "a");
}

}  // namespace
