// Runs the real ovrmap binary in the current directory, as a user would.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct RunResult {
  int exit_code = -1;  // -1: did not exit normally
  int signal = 0;      // the signal that ended it, if one did
  bool timed_out = false;  // killed at the time limit
  std::string out;
  std::string err;
};

// Ways to make a run meet trouble.
struct RunTrouble {
  // Words put before the binary, such as a tracer that injects faults.
  std::vector<std::string> wrapper;
  // Every file stops growing at this many bytes: the write that reaches it
  // stops short there, as on a full disk.
  std::optional<std::uint64_t> file_size_limit;
  // Sent to the run once `signal_when` exists (at once without one) and
  // `signal_after` has passed since the start.
  int signal = 0;
  std::string signal_when;
  std::chrono::milliseconds signal_after{0};
  // Standard input stays open, with no more bytes, until the run ends.
  bool hold_input = false;
  // The run is killed when it takes longer.
  std::chrono::milliseconds time_limit{std::chrono::minutes(2)};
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
                     Build build = Build::under_test, const RunTrouble& trouble = {});

}  // namespace testing_support
