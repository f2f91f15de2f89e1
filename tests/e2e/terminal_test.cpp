// The console end to end: the real binary in a real terminal (tmux, at a
// fixed size), and with standard input or output that is no terminal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::run_ovrmap;
using testing_support::write_file;

// A header line and one category, with CR LF line ends, written as analyze.txt before every
// terminal test.
const std::string kAnalysis = "Web of Science Categories\tRecord Count\r\nACOUSTICS\t3\t1 %\r\n";
const std::string kPrompt = "Press any key to continue ... ";
// tmux drops the trailing blank when it captures a row, so a row with no echo yet reads
// kBarePrompt, while one with an echo reads kPrompt followed by the echo, for example "Press any
// key to continue ... F5".
const std::string kBarePrompt = "Press any key to continue ...";  // as a screen row reads
// The first four lines of the description, expected on screen rows 2 to 5 of a 24-row terminal.
const std::string kDescription =
    "   This program reads the file analyze.txt that can be saved\n"
    "   at the Web-of-Science interface with the Web of Science\n"
    "   categories in a document set. It writes a file ovmp.vec\n"
    "   that can be used as a vector in the mapping kit at\n";

// Runs the command through the shell and returns everything it printed on standard output; the
// exit status is ignored, and the result is empty when popen fails.
std::string output_of(const std::string& command) {
  std::string text;
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    ::pclose(pipe);
  }
  return text;
}

bool tmux_installed() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

// One tmux server of its own, one session in it, running `script` in the
// current directory. The script reports how the binary ended and whether
// the terminal is back in the mode it had before.
class Terminal {
 public:
  // The socket name joins the process id and a counter, for example "ovrmap-test-4242-2" for this
  // process's second terminal, so that tests in parallel processes and terminals that follow one
  // another never share a tmux server.
  Terminal(int rows, const std::string& before_binary = "") {
    static int sessions = 0;
    socket_ = "ovrmap-test-" + std::to_string(::getpid()) + "-" + std::to_string(++sessions);
    // The session script traps INT, so the shell outlives a Ctrl+C and still prints its report. It
    // saves the stty mode, runs before_binary and then the binary, prints "exit <code> terminal
    // restored|changed", and then sleeps so the pane and its report stay readable.
    write_file("session.sh",
               "trap : INT\n"  // Ctrl+C is for the binary; the report still follows
               "before=$(stty -g)\n" +
                   before_binary + testing_support::ovrmap_shell_command() + "\n" +
                   "code=$?\n"
                   "if [ \"$(stty -g)\" = \"$before\" ]; then mode=restored; else mode=changed; fi\n"
                   "echo \"exit $code terminal $mode\"\n"
                   "exec sleep 600\n");
    ::unsetenv("TMUX");
    // TMUX is unset just before this, so a test started from inside tmux still gets its own
    // server. The session is detached, 80 columns wide and `rows` high, and starts in the test's
    // directory.
    tmux("new-session -d -x 80 -y " + std::to_string(rows) + " -s ovrmap -c '" +
         fs::current_path().string() + "' 'sh session.sh'");
  }
  // Killing the private server ends the session and the script's sleep with it.
  ~Terminal() { tmux("kill-server"); }
  // A copy would kill the same server a second time.
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // tmux key names: F5, S-F2, Space, Enter, Escape, C-c, a ...
  void press(const std::string& key) { tmux("send-keys -t ovrmap " + key); }

  // capture-pane -p prints the visible pane as text, which is split here into one string per
  // screen row.
  std::vector<std::string> rows() {
    std::vector<std::string> rows;
    std::istringstream screen(output_of(command("capture-pane -p -t ovrmap")));
    for (std::string row; std::getline(screen, row);) rows.push_back(row);
    return rows;
  }
  // A row past the captured ones reads as empty, so the waits keep polling instead of failing.
  std::string row(int r) {
    const auto all = rows();
    return r < static_cast<int>(all.size()) ? all[static_cast<std::size_t>(r)] : "";
  }

  // Polls the screen until `test` holds; false after ten seconds.
  bool wait_until(const std::function<bool()>& test) {
    // Polls every 20 ms until the test holds or ten seconds pass.
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
      if (test()) return true;
      std::this_thread::sleep_for(20ms);
    }
    // One last check after the deadline, so a condition that came true during the final sleep
    // still counts.
    return test();
  }
  bool wait_for_row(int r, const std::string& text) {
    return wait_until([&] { return row(r) == text; });
  }
  // The script's line after the binary has ended, or empty.
  std::string report() {
    // rfind with position 0 tests whether the row starts with "exit ", so the first such row is
    // the script's report.
    for (const std::string& row : rows())
      if (row.rfind("exit ", 0) == 0) return row;
    return "";
  }
  std::string wait_for_report() {
    // The result of the wait is ignored; on a timeout report() returns empty, and the caller's
    // EXPECT then shows that.
    wait_until([&] { return !report().empty(); });
    return report();
  }

 private:
  std::string command(const std::string& arguments) const {
    // -L selects the private server. -f /dev/null loads no user configuration, so key names and
    // the pane size do not depend on the machine. Errors are dropped.
    return "tmux -L " + socket_ + " -f /dev/null " + arguments + " 2>/dev/null";
  }
  void tmux(const std::string& arguments) const { output_of(command(arguments)); }

  std::string socket_;
};

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips, rather than fails, on machines without tmux.
    if (!tmux_installed()) GTEST_SKIP() << "tmux is not installed";
    write_file("analyze.txt", kAnalysis);
  }

  testing_support::TempDir dir_;
};

TEST_F(TerminalTest, FunctionKeysAreEchoedBehindThePromptUntilAnotherKeyEndsThePause) {
  Terminal terminal(24);
  // On 24 rows the prompt is on row 15, with two blank rows and the description's first four lines
  // above it.
  ASSERT_TRUE(terminal.wait_for_row(15, kBarePrompt)) << terminal.row(15);
  const auto rows = terminal.rows();
  EXPECT_EQ(rows[0], "");
  EXPECT_EQ(rows[1], "");
  EXPECT_EQ(rows[2] + "\n" + rows[3] + "\n" + rows[4] + "\n" + rows[5] + "\n", kDescription);

  // Each function key is echoed behind the prompt, one after another, and none of them ends the
  // pause.
  terminal.press("F5");
  ASSERT_TRUE(terminal.wait_for_row(15, kPrompt + "F5"));
  terminal.press("S-F2");
  ASSERT_TRUE(terminal.wait_for_row(15, kPrompt + "F5Shift+F2"));
  // Waits long enough for the binary to have ended had a function key wrongly ended the pause, and
  // then checks that no report has appeared.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(terminal.report(), "") << "a function key ended the pause";

  // Space is a key that ends the pause; its name is added to the echo.
  terminal.press("Space");
  EXPECT_EQ(terminal.wait_for_report(), "exit 0 terminal restored");
  EXPECT_EQ(terminal.row(15), kPrompt + "F5Shift+F2Space");
  // Nothing after the key: the next line on the screen is the shell's.
  EXPECT_EQ(terminal.row(16), "exit 0 terminal restored");
  // The description's first line is still on row 2, so nothing scrolled after the prompt.
  EXPECT_EQ(terminal.row(2) + "\n", kDescription.substr(0, kDescription.find('\n') + 1));
  EXPECT_TRUE(fs::exists("ovmp.vec"));
}

// A tmux key name and the name the binary is expected to echo for it.
struct KeyCase {
  const char* name;
  const char* tmux_key;
  const char* echo;
};

class TerminalKeyTest : public TerminalTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(TerminalKeyTest, AnyOtherKeyEndsThePauseAndTheRunGoesOnToItsEnd) {
  Terminal terminal(24);
  ASSERT_TRUE(terminal.wait_for_row(15, kBarePrompt)) << terminal.row(15);
  terminal.press(GetParam().tmux_key);
  EXPECT_EQ(terminal.wait_for_report(), "exit 0 terminal restored");
  EXPECT_EQ(terminal.row(15), kPrompt + GetParam().echo);
  EXPECT_TRUE(fs::exists("ovmp.vec"));
}

// The echo names differ from tmux's for some keys: Enter is echoed as Return, and M-x as Alt+X.
INSTANTIATE_TEST_SUITE_P(Keys, TerminalKeyTest,
                         ::testing::Values(KeyCase{"Enter", "Enter", "Return"},
                                           KeyCase{"LetterA", "a", "a"},
                                           KeyCase{"Escape", "Escape", "Escape"},
                                           KeyCase{"Home", "Home", "Home"},
                                           KeyCase{"AltX", "M-x", "Alt+X"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TerminalTest, OnFewerThanSixteenRowsTheBannerScrollsAndThePromptIsOnTheLastRow) {
  Terminal terminal(10);
  // On 10 rows the prompt is on the last row, 9; the blank row 8 and the non-empty row 7 above it
  // show how far the banner scrolled.
  ASSERT_TRUE(terminal.wait_for_row(9, kBarePrompt)) << terminal.row(9);
  const auto rows = terminal.rows();
  EXPECT_EQ(rows[8], "");  // the banner's last line
  EXPECT_NE(rows[7], "");  // the authorship notice
  // The description's opening words must not be on any row, having scrolled off the top.
  for (const std::string& row : rows) EXPECT_EQ(row.find("This program reads"), std::string::npos);
  terminal.press("Enter");
  EXPECT_EQ(terminal.wait_for_report(), "exit 0 terminal restored");
}

TEST_F(TerminalTest, AKeyTypedBeforeThePauseEndsItAtOnce) {
  // The key is typed while the shell still sleeps, before the binary starts.
  Terminal terminal(24, "echo ready; sleep 1\n");
  ASSERT_TRUE(terminal.wait_for_row(0, "ready"));
  terminal.press("q");
  EXPECT_EQ(terminal.wait_for_report(), "exit 0 terminal restored");
  // The key waited in the terminal's input until the binary started, and was then taken as the
  // pause's key.
  EXPECT_EQ(terminal.row(15), kPrompt + "q");
}

TEST_F(TerminalTest, TheKeysEchoIsShownBeforeAnErrorAsks) {
  // Without analyze.txt the run reaches its error display after the pause.
  fs::remove("analyze.txt");
  Terminal terminal(24);
  ASSERT_TRUE(terminal.wait_for_row(15, kBarePrompt)) << terminal.row(15);
  terminal.press("Enter");
  const std::string question = "Abort the run or continue? (A/C)";
  // The question must appear on a row of its own; if the echo were written behind it, no row would
  // equal the question.
  ASSERT_TRUE(terminal.wait_until([&] {
    const auto rows = terminal.rows();
    return std::find(rows.begin(), rows.end(), question) != rows.end();
  })) << "the error did not ask, or the echo landed behind its question";
  // The echo stayed on the prompt's row, so it was written before the question.
  EXPECT_EQ(terminal.row(15), kPrompt + "Return");
  // Answering "a" aborts the run, which the binary reports with exit code 2.
  terminal.press("a");
  EXPECT_EQ(terminal.wait_for_report(), "exit 2 terminal restored");
}

TEST_F(TerminalTest, CtrlCAbortsTheRunWithCode2) {
  Terminal terminal(24);
  ASSERT_TRUE(terminal.wait_for_row(15, kBarePrompt)) << terminal.row(15);
  // A function key first, so the pause is known to be taking keys before Ctrl+C arrives.
  terminal.press("F1");
  ASSERT_TRUE(terminal.wait_for_row(15, kPrompt + "F1"));
  terminal.press("C-c");
  EXPECT_EQ(terminal.wait_for_report(), "exit 2 terminal restored");
  EXPECT_EQ(terminal.row(15), kPrompt + "F1");
  // An aborted run leaves no vector.
  EXPECT_FALSE(fs::exists("ovmp.vec"));
}

// Without a terminal: plain lines, and no wait for a key that cannot come.
class NoTerminalTest : public ::testing::Test {
 protected:
  // No terminal is involved, so tmux is not needed here.
  void SetUp() override {
    write_file("analyze.txt", kAnalysis);
  }

  testing_support::TempDir dir_;
};

// The banner as plain lines: a separator before each, none after the prompt.
void expect_plain_banner(const std::string& out, const std::string& echo) {
  // Plain output: no escape byte anywhere.
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  // The output starts with two blank lines followed by the description.
  EXPECT_EQ(out.rfind("\n\n" + kDescription, 0), 0u) << out;
  // The whole banner and the prompt together hold exactly 15 line feeds.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 15);
  // The output ends with the prompt and the echo, so nothing is written after the key.
  const std::string tail = "\n\n" + kPrompt + echo;
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

// run_ovrmap with no keys; the ten-second limit catches a pause that waits instead of seeing end
// of input.
TEST_F(NoTerminalTest, WithStandardInputClosedThePauseEndsAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  const auto run = run_ovrmap();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  expect_plain_banner(run.out, "");
}

// Through the shell with /dev/null as input; the output and errors go to files, which are read
// afterwards.
TEST_F(NoTerminalTest, FromDevNullThePauseEndsAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  const int code = std::system(
      (testing_support::ovrmap_shell_command() + " </dev/null >screen.out 2>errors.out").c_str());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // WIFEXITED is false when a signal ended the binary, so the exit code is only read after a
  // normal exit.
  ASSERT_TRUE(WIFEXITED(code));
  EXPECT_EQ(WEXITSTATUS(code), 0) << testing_support::read_file("errors.out");
  expect_plain_banner(testing_support::read_file("screen.out"), "");
}

// Bytes given as standard input, and the name the binary should echo for them.
struct ByteCase {
  std::string input;
  std::string echo;
};

class NoTerminalKeyTest : public NoTerminalTest, public ::testing::WithParamInterface<ByteCase> {};

TEST_P(NoTerminalKeyTest, TheFirstByteIsTheKey) {
  const auto run = run_ovrmap(GetParam().input);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  expect_plain_banner(run.out, GetParam().echo);
}

// Only the first byte counts: " and more" is echoed as Space, and "\r\n" as Return.
INSTANTIATE_TEST_SUITE_P(Bytes, NoTerminalKeyTest,
                         ::testing::Values(ByteCase{"q", "q"}, ByteCase{" and more", "Space"},
                                           ByteCase{"\r\n", "Return"},
                                           // no sequences: Esc is a key of its own
                                           ByteCase{"\x1b[15~", "Escape"}));

TEST_F(NoTerminalTest, CtrlCWhileThePauseWaitsAbortsWithCode2) {
  // keys becomes the child's standard input and screen its standard output. The parent holds
  // keys[1] open, so the child's input never reaches end of file while it waits.
  int keys[2], screen[2];
  ASSERT_EQ(::pipe(keys), 0);
  ASSERT_EQ(::pipe(screen), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(keys[0], STDIN_FILENO);
    ::dup2(screen[1], STDOUT_FILENO);
    // The child closes all four original descriptors, so only the parent's write end keeps the key
    // pipe open. _exit(127) runs only if execl fails.
    for (int fd : {keys[0], keys[1], screen[0], screen[1]}) ::close(fd);
    ::execl(OVRMAP_BINARY, OVRMAP_BINARY, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(keys[0]);
  ::close(screen[1]);
  // Wait for the prompt: the pause is then waiting on an input that stays open.
  std::string out;
  // Reads the child's output with 100 ms polls until the prompt appears or ten seconds pass; a
  // read of zero or less means the child closed its output or failed.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (out.find(kPrompt) == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd fd{screen[0], POLLIN, 0};
    if (::poll(&fd, 1, 100) <= 0) continue;
    char buffer[1024];
    const ssize_t n = ::read(screen[0], buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_NE(out.find(kPrompt), std::string::npos);
  // A short delay after the prompt, so the binary is waiting for a key when SIGINT arrives.
  std::this_thread::sleep_for(100ms);
  ::kill(pid, SIGINT);
  int status = 0;
  // Waits up to ten seconds without blocking; if the child has not ended, SIGKILL ends it so the
  // test fails rather than hangs.
  for (auto end = std::chrono::steady_clock::now() + 10s;
       ::waitpid(pid, &status, WNOHANG) == 0;) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);  // the test fails below rather than hang
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  ::close(keys[1]);
  ::close(screen[0]);
  // A normal exit with code 2 means the binary handled SIGINT itself; being ended by the signal
  // would fail this check.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_FALSE(fs::exists("ovmp.vec"));
}

}  // namespace
