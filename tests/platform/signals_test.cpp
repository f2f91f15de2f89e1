#include "platform/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

// How a forked child ended: its exit code, or minus the signal that ended
// it; a child that was never there or never seen is no success.
int child_status(pid_t pid) {
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1000;
  return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
}

// What a child found of the pipe; the exit code says which check failed.
enum PipeFound { kPipeSound = 0, kPipeNotArranged = 1, kPipeWakesForever = 2, kPipeEndLeftOver = 3 };

// Started with some standard descriptors closed and room for only one
// descriptor above them, the process cannot have a whole pipe above 2. One
// end alone must not stay: a read end without its writer reads as hung up
// forever (every wait would end at once), a write end alone is lost.
struct HalfPipeCase {
  const char* name;
  std::vector<int> closed;  // the standard descriptors the child starts without
};

class HalfMadePipeTest : public ::testing::TestWithParam<HalfPipeCase> {};

TEST_P(HalfMadePipeTest, LeavesNoEndThatWakesOrLeaks) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The standard descriptors known, so the pipe lands where the case says.
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
      if (null != fd && ::dup2(null, fd) != fd) ::_exit(kPipeNotArranged);
    if (null > STDERR_FILENO) ::close(null);
    for (int fd : GetParam().closed) ::close(fd);
    int spare = STDERR_FILENO + 1;
    while (::fcntl(spare, F_GETFD) != -1) ++spare;
    const rlimit one_above{static_cast<rlim_t>(spare) + 1, static_cast<rlim_t>(spare) + 1};
    if (::setrlimit(RLIMIT_NOFILE, &one_above) != 0) ::_exit(kPipeNotArranged);

    // Whoever started the tests may have left descriptors of its own open.
    std::vector<bool> open_before;
    for (int at = STDIN_FILENO; at <= spare; ++at) open_before.push_back(::fcntl(at, F_GETFD) != -1);

    platform::ProcessSignals signals;
    const int wake = platform::abort_descriptor();
    pollfd fd{wake, POLLIN, 0};
    if (wake >= 0 && ::poll(&fd, 1, 0) != 0) ::_exit(kPipeWakesForever);
    for (int at = STDIN_FILENO; at <= spare; ++at) {
      const bool expected = open_before[static_cast<std::size_t>(at)] || at == wake;
      if ((::fcntl(at, F_GETFD) != -1) != expected) ::_exit(kPipeEndLeftOver);
    }
    ::_exit(kPipeSound);
  }
  EXPECT_EQ(child_status(pid), kPipeSound);
}

INSTANTIATE_TEST_SUITE_P(
    Pipes, HalfMadePipeTest,
    ::testing::Values(
        // The pipe at 0 and 1: the read end takes the one place above 2.
        HalfPipeCase{"ReadEndMoved", {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}},
        // The pipe at 1 and above 2: the read end finds no place to go.
        HalfPipeCase{"WriteEndAlreadyAbove", {STDOUT_FILENO}}),
    [](const auto& info) { return std::string(info.param.name); });

bool blocked(int signal_number) {
  sigset_t now;
  ::sigprocmask(SIG_BLOCK, nullptr, &now);
  return sigismember(&now, signal_number) == 1;
}

// The end blocks the ending signals; once the ProcessSignals is gone, the
// process must meet them as it did before it.
struct MaskCase {
  const char* name;
  std::vector<int> blocked_before;
  bool term_after_end;  // one that comes after the end, while it still lives
};

class SignalMaskTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(SignalMaskTest, IsGivenBackAsItWasBeforeTheEnd) {
  // In a child: the end may raise, and a mask left blocked must not leak
  // into the tests that follow.
  const pid_t pid = ::fork();
  if (pid == 0) {
    sigset_t before;
    sigemptyset(&before);
    for (int signal_number : GetParam().blocked_before) sigaddset(&before, signal_number);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    int exit_code = 0;
    {
      platform::ProcessSignals signals;
      exit_code = signals.end(0);
      if (GetParam().term_after_end) ::raise(SIGTERM);
    }
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP})
      if (blocked(signal_number) != (sigismember(&before, signal_number) == 1)) ::_exit(100 + signal_number);
    ::_exit(exit_code);
  }
  // 100 + a signal: the one whose blocking differs from before.
  EXPECT_EQ(child_status(pid), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Masks, SignalMaskTest,
    ::testing::Values(MaskCase{"NothingBlocked", {}, false},
                      // Blocked by whoever started the process: not ours to unblock.
                      MaskCase{"TermBlocked", {SIGTERM}, false},
                      // Too late to change the outcome, even as the mask is given back.
                      MaskCase{"TermAfterTheEnd", {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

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
  return child_status(pid);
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
