/*
 * Tests of the key pause, the one-byte key answer and the process console, each checked from the
 * outside. KeyPauseTest joins a RecordingDisplay, RuntimeErrors, a ScreenConsole and an Output, so
 * platform::wait_key draws through out_ and reads keys from the same ScreenConsole. That console's
 * clock moves only by the delays given to type(), so hours of waiting pass at once.
 * SystemConsoleTest uses Redirect to put a pipe and a file in place of standard input and output,
 * always before open_console, so the console opens on them. EndingSignalConsoleTest sends a signal
 * to the reading thread and expects the wait to end as the abort key.
 */
#include "platform/console.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/output.h"
#include "platform/runtime_error.h"
#include "platform/signals.h"
#include "support/recording_display.h"
#include "support/screen_console.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using platform::Key;
using platform::KeyId;
using testing_support::ScreenConsole;

// The prompt is 30 characters long with its trailing blank, which is why cursor columns below are
// checked as 30 plus the length of the echo.
const std::string kPrompt = "Press any key to continue ... ";
// How the prompt row reads with no echo: its last character is a blank.
const std::string kBarePrompt = "Press any key to continue ...";

// The pause, on a screen the test can read.
class KeyPauseTest : public ::testing::Test {
 protected:
  // Each test starts from an empty screen, so a row reads "" unless the pause wrote to it.
  KeyPauseTest() { screen_.clear(); }
  // The pause writes through out_, so turning screen output off there hides it, while keys still
  // come from screen_.
  Key pause() { return platform::wait_key(out_, screen_); }
  // The echo goes on the prompt's own row, so the row under the cursor holds both after the pause.
  std::string prompt_row() const { return screen_.row(screen_.cursor_row()); }

  // Members are built in the order declared: display_ comes before errors_, and errors_ and
  // screen_ come before out_, so every reference handed on points to an object already built;
  // reordering them would break that.
  testing_support::RecordingDisplay display_;
  platform::RuntimeErrors errors_{display_};
  ScreenConsole screen_;
  platform::Output out_{platform::system_os(), errors_, screen_};
};

// The cursor stands after "text" on row 3, so the prompt must start a new row, 4; after the echo
// "Return", 6 characters, the cursor is at column 36.
TEST_F(KeyPauseTest, ThePromptIsALineOfItsOwnWithTheCursorBehindIt) {
  screen_.move_to(3, 0);
  screen_.write("text");
  screen_.type(platform::key(KeyId::return_key));
  pause();
  EXPECT_EQ(screen_.cursor_row(), 4);
  EXPECT_EQ(screen_.row(4), kPrompt + "Return");
  EXPECT_EQ(screen_.cursor_column(), 30 + 6);
}

// Keys arrive at 0, 2, 3, 4 and 5 seconds. Each function key is echoed with no separator and the
// wait goes on. The space ends the pause, and the 'x' behind it is never read.
TEST_F(KeyPauseTest, FunctionKeysAreEchoedAndIgnoredUntilAnotherKey) {
  screen_.type(platform::function_key(5));
  screen_.type(platform::function_key(2, platform::kShift), 2s);
  screen_.type(platform::function_key(12, platform::kCtrl | platform::kAlt), 3s);
  screen_.type(platform::key(KeyId::space), 4s);
  screen_.type(platform::character_key('x', "x"), 5s);
  EXPECT_EQ(pause().id, KeyId::space);
  EXPECT_EQ(prompt_row(), kPrompt + "F5Shift+F2Ctrl+Alt+F12Space");
  EXPECT_EQ(screen_.keys_left(), 1u);  // the next key stays in the buffer
}

struct EndingCase {
  Key key;
  std::string echo;
};

// Runs the ending check once for each EndingCase listed below.
class KeyPauseEndingTest : public KeyPauseTest, public ::testing::WithParamInterface<EndingCase> {};

// The 'x' typed behind the ending key must stay unread, and screen_.unsent must be false so the
// echo has gone out before wait_key returns; with an empty echo the cursor stays at column 30.
TEST_P(KeyPauseEndingTest, AnyOtherKeyEndsThePauseBehindItsEcho) {
  screen_.type(GetParam().key);
  screen_.type(platform::character_key('x', "x"));
  EXPECT_EQ(pause(), GetParam().key);
  EXPECT_EQ(prompt_row(), GetParam().echo.empty() ? kBarePrompt : kPrompt + GetParam().echo);
  EXPECT_EQ(screen_.cursor_column(), 30 + static_cast<int>(GetParam().echo.size()));
  EXPECT_FALSE(screen_.unsent) << "the echo waits for a key read that may never come";
  EXPECT_EQ(screen_.keys_left(), 1u);
}

// A control character is echoed as Ctrl plus its letter, and an Alt letter in upper case; byte 255
// and an unknown key have no echo, so only the bare prompt remains.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyPauseEndingTest,
    ::testing::Values(EndingCase{platform::key(KeyId::escape), "Escape"},
                      EndingCase{platform::key(KeyId::return_key), "Return"},
                      EndingCase{platform::character_key('a', "a"), "a"},
                      EndingCase{platform::character_key('&', "&"), "&"},
                      EndingCase{platform::character_key('a', "a", platform::kAlt), "Alt+A"},
                      EndingCase{platform::key(KeyId::home), "Home"},
                      EndingCase{platform::key(KeyId::up, platform::kCtrl), "Ctrl+CursorUp"},
                      EndingCase{platform::character_key(1, "\x01"), "Ctrl+A"},
                      EndingCase{platform::character_key(255, "\xff"), ""},
                      EndingCase{platform::key(KeyId::unknown), ""}));

// With a key already typed, one read with a zero wait takes it and no time passes on the screen's
// clock.
TEST_F(KeyPauseTest, AKeyAlreadyWaitingIsTakenAtOnce) {
  screen_.type(platform::character_key('q', "q"));
  pause();
  EXPECT_EQ(screen_.reads, 1);
  EXPECT_EQ(screen_.waits, (std::set{0ms}));
  EXPECT_EQ(screen_.elapsed(), 0ms);
}

// A key 10 s away is awaited with a first read of 0 ms and then reads of 30 ms, so about 10000 /
// 30, some 333 reads, give or take 2.
TEST_F(KeyPauseTest, TheKeyboardIsPolledEvery30Milliseconds) {
  screen_.type(platform::character_key('q', "q"), 10s);
  pause();
  EXPECT_EQ(screen_.waits, (std::set<std::chrono::milliseconds>{0ms, 30ms}));
  EXPECT_EQ(screen_.elapsed(), 10s);
  EXPECT_NEAR(static_cast<double>(screen_.reads), 10000.0 / 30, 2);
}

// With no key at all, the pause returns KeyId::none within one 30 ms poll after 86340 s and leaves
// the prompt without an echo.
TEST_F(KeyPauseTest, WithoutAKeyThePauseEndsAfter86340Seconds) {
  EXPECT_EQ(pause().id, KeyId::none);
  EXPECT_GE(screen_.elapsed(), 86340s);
  EXPECT_LT(screen_.elapsed(), 86340s + 30ms);
  EXPECT_EQ(prompt_row(), kBarePrompt);
  EXPECT_EQ(screen_.cursor_column(), 30);
}

// A key 20 ms before the bound falls inside the last poll and still ends the pause.
TEST_F(KeyPauseTest, AKeyJustBeforeTheBoundIsStillTaken) {
  screen_.type(platform::character_key('q', "q"), 86340s - 20ms);
  EXPECT_EQ(pause().text, "q");
  EXPECT_EQ(prompt_row(), kPrompt + "q");
}

// The F1 at 80000 s is echoed and the wait starts over, so the pause ends with no key only after
// 80000 + 86340 s.
TEST_F(KeyPauseTest, EachReadAfterAnIgnoredKeyHasTheWholeBound) {
  screen_.type(platform::function_key(1), 80000s);
  EXPECT_EQ(pause().id, KeyId::none);
  EXPECT_GE(screen_.elapsed(), 80000s + 86340s);
  EXPECT_LT(screen_.elapsed(), 80000s + 86340s + 30ms);
  EXPECT_EQ(prompt_row(), kPrompt + "F1");
}

// Once input has ended, the pause stops at once with no key, after echoing the keys read before
// the end.
TEST_F(KeyPauseTest, InputAtItsEndEndsThePauseAtOnceWithNoKey) {
  screen_.type(platform::function_key(3));
  screen_.end_input();
  EXPECT_EQ(pause().id, KeyId::none);
  EXPECT_EQ(screen_.elapsed(), 0ms);
  EXPECT_EQ(prompt_row(), kPrompt + "F3");
}

// The abort key throws RunAborted. The Return behind it is never read, and the abort key itself
// gets no echo.
TEST_F(KeyPauseTest, TheAbortKeyAbortsTheRunAndIsNoKey) {
  screen_.type(platform::function_key(5));
  screen_.type(platform::key(KeyId::abort));
  screen_.type(platform::key(KeyId::return_key));
  EXPECT_THROW(pause(), platform::RunAborted);
  EXPECT_EQ(prompt_row(), kPrompt + "F5");
}

// With screen output off no row is written, yet the Return still ends the pause and is returned.
TEST_F(KeyPauseTest, WithScreenOutputOffNothingReachesTheScreen) {
  out_.set_screen(false);
  screen_.type(platform::function_key(5));
  screen_.type(platform::key(KeyId::return_key));
  EXPECT_EQ(pause().id, KeyId::return_key);
  for (int r = 0; r < screen_.rows(); ++r) EXPECT_EQ(screen_.row(r), "") << r;
}

struct ByteCase {
  Key key;
  int byte;
};

class ReadKeyByteTest : public ::testing::TestWithParam<ByteCase> {};

// After the one key, input has ended, so a second read gives -1. Escape gives 27, Return 13 and
// the abort key 3, Alt letters and function keys give 0, and a closed input gives -1.
TEST_P(ReadKeyByteTest, GivesAOneByteAnswer) {
  ScreenConsole screen;
  screen.type(GetParam().key);
  screen.end_input();
  EXPECT_EQ(platform::read_key_byte(screen), GetParam().byte);
  EXPECT_EQ(platform::read_key_byte(screen), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ReadKeyByteTest,
    ::testing::Values(ByteCase{platform::character_key('a', "a"), 'a'},
                      ByteCase{platform::character_key('C', "C"), 'C'},
                      ByteCase{platform::key(KeyId::escape), 27},
                      ByteCase{platform::key(KeyId::return_key), 13},
                      ByteCase{platform::key(KeyId::abort), 3},
                      ByteCase{platform::character_key('a', "a", platform::kAlt), 0},
                      ByteCase{platform::function_key(1), 0},
                      ByteCase{platform::key(KeyId::closed), -1}));

// Puts a descriptor in place of a standard one for as long as it lives.
class Redirect {
 public:
  // Keeps a copy of the original descriptor in saved_. fflush(nullptr) pushes all buffered stdio
  // output to the descriptor it was written for before the swap.
  Redirect(int fd, int replacement) : fd_(fd), saved_(::dup(fd)) {
    std::fflush(nullptr);
    ::dup2(replacement, fd);
  }
  // Flushes again so output written during the swap lands in the replacement, then puts the
  // original back and closes the copy.
  ~Redirect() {
    std::fflush(nullptr);
    ::dup2(saved_, fd_);
    ::close(saved_);
  }
  // Copying is deleted so the saved descriptor is restored and closed only once.
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

 private:
  int fd_;
  int saved_;
};

// The process's own console, on standard input and output that are no terminal.
class SystemConsoleTest : public ::testing::Test {
 protected:
  // keys_[0] is the read end that becomes standard input, and keys_[1] is the end the test writes
  // keys into; screen.out receives what the console writes.
  SystemConsoleTest() {
    if (::pipe(keys_) != 0) throw std::runtime_error("pipe");
    screen_fd_ = ::open("screen.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  // Descriptors already closed are held at -1 and skipped.
  ~SystemConsoleTest() override {
    for (int fd : {keys_[0], keys_[1], screen_fd_})
      if (fd >= 0) ::close(fd);
  }
  void type(const std::string& bytes) {
    ASSERT_EQ(::write(keys_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Closing the write end makes the read end report end of file once its bytes are drained; the -1
  // keeps the destructor from closing it again.
  void end_input() {
    ::close(keys_[1]);
    keys_[1] = -1;
  }
  // Reads keys with a 1 s wait until the input is closed and turns each into its echo; the cap of
  // 20 ends the loop even if the console never reports closed.
  std::vector<std::string> echoes(platform::Console& console) {
    std::vector<std::string> shown;
    for (Key key = console.read_key(1s); key.id != KeyId::closed && shown.size() < 20;
         key = console.read_key(1s)) {
      shown.push_back(key.id == KeyId::none ? "(none)" : platform::key_echo(key));
    }
    return shown;
  }

  testing_support::TempDir dir_;
  int keys_[2] = {-1, -1};
  int screen_fd_ = -1;
};

// The inner block destroys the console and then both Redirects before the file is read, so all
// output is flushed into screen.out. clear and move_to leave no trace there, and new_line writes a
// newline.
TEST_F(SystemConsoleTest, AScreenThatIsNoTerminalGetsPlainLines) {
  {
    Redirect in(STDIN_FILENO, keys_[0]);
    Redirect out(STDOUT_FILENO, screen_fd_);
    auto console = platform::open_console();
    console->clear();
    console->move_to(0, 0);
    console->new_line();
    console->write("   a & b");
    console->new_line();
    console->new_line();
    console->write(kPrompt);
    console->write("Space");
  }
  EXPECT_EQ(testing_support::read_file("screen.out"), "\n   a & b\n\n" + kPrompt + "Space");
}

// A terminal escape sequence is not joined into one key. Each byte is its own key: ESC is Escape,
// the blank is Space and CR is Return. After the last byte the input reports closed.
TEST_F(SystemConsoleTest, FromAnInputThatIsNoTerminalEveryByteIsAKey) {
  type("a\x1b[15~ \r");
  end_input();
  Redirect in(STDIN_FILENO, keys_[0]);
  auto console = platform::open_console();
  EXPECT_EQ(echoes(*console),
            (std::vector<std::string>{"a", "Escape", "[", "1", "5", "~", "Space", "Return"}));
  EXPECT_EQ(console->read_key(platform::kWaitForever).id, KeyId::closed);
}

// A zero wait returns at once, and a 60 ms wait lasts at least 60 ms, with 2 s as a loose upper
// bound; a byte typed afterwards is then read.
TEST_F(SystemConsoleTest, AnOpenInputWithoutBytesGivesNoKeyAfterTheWait) {
  Redirect in(STDIN_FILENO, keys_[0]);
  auto console = platform::open_console();
  EXPECT_EQ(console->read_key(0ms).id, KeyId::none);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(console->read_key(60ms).id, KeyId::none);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 60ms);
  EXPECT_LT(waited, 2s);
  type("z");
  EXPECT_EQ(console->read_key(platform::kWaitForever).text, "z");
}

// Redirect saved a copy of the original standard input before this close, so the original is still
// restored at the end.
TEST_F(SystemConsoleTest, AClosedStandardInputIsAnInputAtItsEnd) {
  Redirect in(STDIN_FILENO, keys_[0]);
  ::close(STDIN_FILENO);
  auto console = platform::open_console();
  EXPECT_EQ(console->read_key(platform::kWaitForever).id, KeyId::closed);
  // The slot is taken, so no file opened later can pass for the keyboard.
  EXPECT_NE(::fcntl(STDIN_FILENO, F_GETFD), -1);
}

// Ctrl+C ends a read that waits; so does a request to end the process, with
// or without a terminal, so that the run ends as an abort and its tables close.
class EndingSignalConsoleTest : public SystemConsoleTest,
                                public ::testing::WithParamInterface<int> {};

// ProcessSignals is built before the signal is sent. The other thread sleeps 100 ms so the read is
// already waiting, and pthread_kill aims the signal at the reading thread itself.
TEST_P(EndingSignalConsoleTest, EndsAWaitingReadAsTheAbortKey) {
  Redirect in(STDIN_FILENO, keys_[0]);
  platform::ProcessSignals signals;
  auto console = platform::open_console();
  const pthread_t reader = ::pthread_self();
  std::thread requester([reader] {
    std::this_thread::sleep_for(100ms);
    ::pthread_kill(reader, GetParam());
  });
  const Key key = console->read_key(platform::kWaitForever);
  requester.join();
  EXPECT_EQ(key.id, KeyId::abort);
  EXPECT_TRUE(platform::abort_requested());
}

// Names each case after its signal: CtrlC, Term or Hup.
INSTANTIATE_TEST_SUITE_P(Signals, EndingSignalConsoleTest,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP), [](const auto& info) {
                           if (info.param == SIGINT) return "CtrlC";
                           return info.param == SIGTERM ? "Term" : "Hup";
                         });

}  // namespace
