/*
 * Checks the step that clears the screen, prints a fifteen-line banner from the top row, shows a
 * prompt and waits for a key. After that step, the run's output no longer reaches the screen. A
 * ScreenConsole of a chosen height takes keys typed beforehand and records rows, cursor and
 * elapsed time. Heights of 24, 16 and 10 rows show where the prompt lands with and without
 * scrolling.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/steps.h"
#include "support/recording_display.h"
#include "support/screen_console.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using platform::KeyId;

// Thirty characters with its final blank; the prompt's row holds it followed by the names of the
// keys the wait took.
const std::string kPrompt = "Press any key to continue ... ";
const std::string kDescription[] = {
    "   This program reads the file analyze.txt that can be saved",
    "   at the Web-of-Science interface with the Web of Science",
    "   categories in a document set. It writes a file ovmp.vec",
    "   that can be used as a vector in the mapping kit at",
};
// Where a web address would stand: the project's own documentation.
const std::string kAddress = "   hand (see README.md, section \"The base map\").";
// A plain note on the base map, where a literature reference would stand.
const std::string kNote[] = {
    "   The base map is a map of science with 222 vertices, one for each",
    "   of 222 Web of Science subject categories. ovmp.vec holds one count",
    "   per category, in the map's fixed vertex order; README.md, section",
    "   \"The base map\", lists the 222 categories in that order.",
};
const std::string kNotice = "ovrmap (c) 2026 the ovrmap authors";

class ShowBannerTest : public ::testing::Test {
 protected:
  // Height of the screen; the subclasses below pass 10 and 16.
  explicit ShowBannerTest(int rows = 24) : screen_(rows) {}

  testing_support::TempDir dir_;
  testing_support::RecordingDisplay display_;
  testing_support::ScreenConsole screen_;
  // Declared after display_ and screen_, so both are constructed before rt_ takes them.
  platform::Runtime rt_{platform::system_os(), display_, screen_};
};

TEST_F(ShowBannerTest, ClearsThenPrintsTheBannerFromTheTopAndWaitsBelowIt) {
  // The wait takes and names the first three keys; the 'x' stays unread, as keys_left shows.
  screen_.type(platform::function_key(5));
  screen_.type(platform::function_key(2, platform::kShift));
  screen_.type(platform::key(KeyId::space));
  screen_.type(platform::character_key('x', "x"));
  app::show_banner(rt_);

  EXPECT_EQ(screen_.row(0), "");
  EXPECT_EQ(screen_.row(1), "");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(screen_.row(2 + i), kDescription[i]);
  // The address, the note and the authorship notice, in their places.
  EXPECT_EQ(screen_.row(6), kAddress);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(screen_.row(8 + i), kNote[i]);
  EXPECT_EQ(screen_.row(13), kNotice);
  // The blank rows that part description, note and notice, and the one between the banner and the
  // prompt.
  for (int r : {7, 12, 14}) EXPECT_EQ(screen_.row(r), "") << r;
  EXPECT_EQ(screen_.row(15), kPrompt + "F5Shift+F2Space");
  // Whatever was on the screen before is gone.
  for (int r = 16; r < 24; ++r) EXPECT_EQ(screen_.row(r), "") << r;
  for (int r = 0; r < 15; ++r) EXPECT_LE(screen_.row(r).size(), 79u) << r;
  EXPECT_EQ(screen_.keys_left(), 1u);
  EXPECT_TRUE(display_.reports.empty());
}

TEST_F(ShowBannerTest, AKeyTypedBeforeThePauseEndsItAtOnce) {
  screen_.type(platform::key(KeyId::escape));
  app::show_banner(rt_);
  // The typed Escape ends the wait with no time passing on the screen's clock.
  EXPECT_EQ(screen_.elapsed(), 0ms);
  EXPECT_EQ(screen_.row(15), kPrompt + "Escape");
}

TEST_F(ShowBannerTest, AfterThePauseNothingReachesTheScreen) {
  screen_.type(platform::key(KeyId::return_key));
  app::show_banner(rt_);
  // screen() is false after the pause, so the printed line leaves row 16 empty and the cursor on
  // the prompt's row.
  EXPECT_FALSE(rt_.out.screen());
  rt_.out.print_line("*Vertices 222");
  EXPECT_EQ(screen_.row(15), kPrompt + "Return");
  EXPECT_EQ(screen_.row(16), "");
  EXPECT_EQ(screen_.cursor_row(), 15);
}

TEST_F(ShowBannerTest, WithNoKeyToBeHadTheRunGoesOn) {
  screen_.end_input();
  app::show_banner(rt_);
  // With input at its end nothing is echoed. The row shows no trailing blank, yet the cursor
  // stands at column 30, just past the prompt's thirty characters.
  EXPECT_EQ(screen_.row(15), "Press any key to continue ...");
  EXPECT_EQ(screen_.cursor_column(), 30);
  EXPECT_FALSE(rt_.out.screen());
}

class SmallScreenTest : public ShowBannerTest {
 protected:
  SmallScreenTest() : ShowBannerTest(10) {}
};

TEST_F(SmallScreenTest, TheBannerScrollsAndThePromptStandsOnTheLastRow) {
  screen_.type(platform::character_key('a', "a"));
  app::show_banner(rt_);
  // Fifteen printed lines from row 0 on ten rows: the first five scrolled off.
  EXPECT_EQ(screen_.row(9), kPrompt + "a");
  EXPECT_EQ(screen_.row(8), "");  // banner line 14
  EXPECT_EQ(screen_.row(7), kNotice);
  EXPECT_EQ(screen_.row(1), "");  // banner line 7
  EXPECT_EQ(screen_.row(0), kAddress);
  for (int r = 0; r < 10; ++r) EXPECT_NE(screen_.row(r), kDescription[3]) << r;
}

class SixteenRowsTest : public ShowBannerTest {
 protected:
  SixteenRowsTest() : ShowBannerTest(16) {}
};

// Sixteen rows hold the banner's fifteen lines and the prompt's exactly, so row 0 is still the
// banner's first line.
TEST_F(SixteenRowsTest, SixteenRowsHoldTheBannerAndThePromptWithoutScrolling) {
  screen_.type(platform::character_key('a', "a"));
  app::show_banner(rt_);
  EXPECT_EQ(screen_.row(0), "");
  EXPECT_EQ(screen_.row(2), kDescription[0]);
  EXPECT_EQ(screen_.row(15), kPrompt + "a");
}

}  // namespace
