#include "platform/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>


#include "platform/runtime_error.h"
#include "support/recording_display.h"

namespace {

sighandler_t disposition(int signal_number) {
  struct sigaction action {};
  ::sigaction(signal_number, nullptr, &action);
  return action.sa_handler;
}

bool abort_descriptor_readable() {
  pollfd fd{platform::abort_descriptor(), POLLIN, 0};
  return ::poll(&fd, 1, 0) == 1 && (fd.revents & POLLIN);
}

class ProcessSignalsTest : public ::testing::TestWithParam<int> {};

TEST_P(ProcessSignalsTest, AnEndingSignalRequestsTheAbortWhileTheyLive) {
  const sighandler_t before = disposition(GetParam());
  {
    platform::ProcessSignals signals;
    EXPECT_FALSE(platform::abort_requested());
    EXPECT_FALSE(abort_descriptor_readable());
    ::raise(GetParam());
    EXPECT_TRUE(platform::abort_requested());
    // For any wait that starts later: the request is still there to see.
    EXPECT_TRUE(abort_descriptor_readable());
    EXPECT_TRUE(abort_descriptor_readable());
    // The next platform operation ends the run, whatever the display says.
    testing_support::RecordingDisplay display(platform::Answer::go_on);
    platform::RuntimeErrors errors(display);
    EXPECT_THROW(errors.check(platform::Status::ok()), platform::RunAborted);
    EXPECT_TRUE(display.reports.empty());
  }
  EXPECT_FALSE(platform::abort_requested());
  EXPECT_EQ(platform::abort_descriptor(), -1);
  EXPECT_EQ(disposition(GetParam()), before);
}

TEST_P(ProcessSignalsTest, ASignalIgnoredByWhoeverStartedTheProcessStaysIgnored) {
  const sighandler_t before = ::signal(GetParam(), SIG_IGN);
  {
    platform::ProcessSignals signals;
    ::raise(GetParam());
    EXPECT_FALSE(platform::abort_requested());
    EXPECT_EQ(disposition(GetParam()), SIG_IGN);
  }
  ::signal(GetParam(), before);
}

INSTANTIATE_TEST_SUITE_P(Signals, ProcessSignalsTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) {
                           if (info.param == SIGINT) return "CtrlC";
                           return info.param == SIGTERM ? "Term" : "Hup";
                         });

// A write to a pipe nobody reads, or past the file size limit, fails and
// says why, instead of ending the process without a word.
TEST(ProcessSignalsWriteTest, BrokenPipesAndFileSizeLimitsEndNothing) {
  platform::ProcessSignals signals;
  EXPECT_EQ(disposition(SIGPIPE), SIG_IGN);
  EXPECT_EQ(disposition(SIGXFSZ), SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  errno = 0;
  EXPECT_EQ(::write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(fds[1]);
  EXPECT_FALSE(platform::abort_requested());
}

// Started without standard input, the process must not find the abort's
// descriptor where the keyboard belongs.
TEST(ProcessSignalsDescriptorTest, StaysOffTheStandardDescriptors) {
  const int saved = ::dup(STDIN_FILENO);
  ::close(STDIN_FILENO);
  {
    platform::ProcessSignals signals;
    EXPECT_GT(platform::abort_descriptor(), STDERR_FILENO);
    EXPECT_EQ(::fcntl(STDIN_FILENO, F_GETFD), -1);
  }
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
}

// How a child process that meets `signal_number` (raised while caught, or
// only pending when the end comes) ends: its exit code, or minus the signal.
int child_end(int signal_number, bool pending_only, int exit_code) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    platform::ProcessSignals signals;
    if (pending_only) {
      // Held back as if it came during the end's own first step.
      sigset_t blocked;
      sigemptyset(&blocked);
      sigaddset(&blocked, signal_number);
      ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
    }
    if (signal_number != 0) ::raise(signal_number);
    ::_exit(signals.end(exit_code));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
}

struct EndCase {
  const char* name;
  int signal_number;
  bool pending_only;
  int exit_code;
  int end;  // minus the signal that ends the process
};

class ProcessEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(ProcessEndTest, EndsTheProcessAsTheLastRequestSays) {
  const EndCase& c = GetParam();
  EXPECT_EQ(child_end(c.signal_number, c.pending_only, c.exit_code), c.end);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ProcessEndTest,
    ::testing::Values(EndCase{"Nothing", 0, false, 0, 0},
                      EndCase{"NothingAfterAnAbort", 0, false, 2, 2},
                      EndCase{"CtrlC", SIGINT, false, 0, 2},
                      EndCase{"Term", SIGTERM, false, 0, -SIGTERM},
                      EndCase{"TermAfterAnAbort", SIGTERM, false, 2, -SIGTERM},
                      EndCase{"Hup", SIGHUP, false, 0, -SIGHUP},
                      // Come too late for the handler, still not lost.
                      EndCase{"PendingCtrlC", SIGINT, true, 0, 2},
                      EndCase{"PendingTerm", SIGTERM, true, 0, -SIGTERM},
                      EndCase{"PendingHup", SIGHUP, true, 0, -SIGHUP}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
