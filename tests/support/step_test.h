// A fixture for a step: a fresh current directory and a runtime whose files
// can be made to fail, whose error display gives a fixed answer (go on,
// unless told) and keeps what it was shown, and whose screen is recorded.
#pragma once

#include <gtest/gtest.h>

#include "platform/runtime.h"
#include "support/faulty_os.h"
#include "support/recording_console.h"
#include "support/recording_display.h"
#include "support/temp_dir.h"

namespace testing_support {

class StepTest : public ::testing::Test {
 protected:
  explicit StepTest(platform::Answer answer = platform::Answer::go_on) : display_(answer) {}

  TempDir dir_;
  FaultyOs os_;
  RecordingDisplay display_;
  RecordingConsole console_;
  platform::Runtime rt_{os_, display_, console_};
};

}  // namespace testing_support
