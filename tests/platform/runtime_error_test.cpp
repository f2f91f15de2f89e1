/*
 * Tests error reporting. StderrErrorDisplay shows a message on an output stream and reads keys
 * from a function until one is known. a, A, escape and Ctrl-C abort, c and C go on, any other key
 * makes it ask again, and running out of keys aborts. RuntimeErrors passes an ok Status, shows a
 * failure through its current display, and returns false for go_on or throws RunAborted for abort.
 */
#include "platform/runtime_error.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/recording_display.h"

namespace {

using platform::Answer;
using platform::RunAborted;
using platform::RuntimeErrors;
using platform::Status;
using platform::StderrErrorDisplay;

struct KeysCase {
  // prompts counts how often "(A/C)" must appear in the shown text, once per key read.
  std::string keys;  // what the user types; past its end no key can be read
  Answer answer;
  int prompts;
};

class StderrDisplayTest : public ::testing::TestWithParam<KeysCase> {};

TEST_P(StderrDisplayTest, AnswersByKeyAndAsksAgainOnOthers) {
  const KeysCase& c = GetParam();
  std::size_t next = 0;
  // A temporary file takes the output so that it can be read back afterwards.
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  StderrErrorDisplay display(
      [&] { return next < c.keys.size() ? static_cast<unsigned char>(c.keys[next++]) : -1; }, out);
  EXPECT_EQ(display.ask("Write error 'ovmp.dbf';Disk full"), c.answer);

  std::rewind(out);
  std::string shown;
  for (int ch; (ch = std::fgetc(out)) != EOF;) shown += static_cast<char>(ch);
  std::fclose(out);
  EXPECT_NE(shown.find("Write error 'ovmp.dbf';Disk full"), std::string::npos);
  int prompts = 0;
  // Each match moves the search on by one byte, so every prompt is counted once.
  for (std::size_t at = 0; (at = shown.find("(A/C)", at)) != std::string::npos; ++at) ++prompts;
  EXPECT_EQ(prompts, c.prompts) << shown;
}

// "x\nc" asks three times: once at the start, again after x and after the newline, and the c goes
// on. "zz" also asks three times, then aborts when the keys run out.
INSTANTIATE_TEST_SUITE_P(Keys, StderrDisplayTest,
                         ::testing::Values(KeysCase{"a", Answer::abort, 1},
                                           KeysCase{"A", Answer::abort, 1},
                                           KeysCase{"\x1b", Answer::abort, 1},
                                           KeysCase{"\x03", Answer::abort, 1},
                                           KeysCase{"c", Answer::go_on, 1},
                                           KeysCase{"C", Answer::go_on, 1},
                                           KeysCase{"x\nc", Answer::go_on, 3},
                                           KeysCase{"", Answer::abort, 1},
                                           KeysCase{"zz", Answer::abort, 3}));

TEST(RuntimeErrors, OkPassesFailureIsShownAndAnswered) {
  testing_support::RecordingDisplay go_on(Answer::go_on);
  RuntimeErrors errors(go_on);
  EXPECT_TRUE(errors.check(Status::ok()));
  EXPECT_TRUE(go_on.reports.empty());
  EXPECT_FALSE(errors.check(Status::error("numeric field overflow in assign")));
  ASSERT_EQ(go_on.reports.size(), 1u);
  EXPECT_EQ(go_on.reports[0], "numeric field overflow in assign");

  testing_support::RecordingDisplay abort(Answer::abort);
  // set_display replaces the display, and abort.reports then holds only the raised message.
  errors.set_display(abort);
  EXPECT_THROW(errors.raise("file 'ovmp.vec'"), RunAborted);
  EXPECT_EQ(abort.reports.size(), 1u);
}

}  // namespace
