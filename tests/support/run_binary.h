// Runs the real ovrmap binary in the current directory, as a user would.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct RunResult {
  int exit_code = -1;  // -1: did not exit normally
  std::string out;
  std::string err;
};

// The build a run starts: the one under test is this tree's binary unless
// OVRMAP_BINARY_OVERRIDE names another (run through OVRMAP_RUN_WITH, such as
// wine, when that is set); native is always this tree's binary.
enum class Build { under_test, native };

// The command that starts a build, its launcher (if any) then the binary, as
// one line for sh with every word quoted: for tests that start it their own
// way, as in a terminal.
std::string ovrmap_shell_command(Build build = Build::under_test);

// `input` is fed to standard input and then closed; without it standard
// input is closed from the start.
RunResult run_ovrmap(const std::optional<std::string>& input = std::nullopt,
                     const std::vector<std::string>& arguments = {},
                     Build build = Build::under_test);

}  // namespace testing_support
