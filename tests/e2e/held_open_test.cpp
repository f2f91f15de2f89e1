// An earlier ovmp.vec that another program holds open without leave to
// delete it, as viewers, indexers and virus scanners do on Windows: such a
// file cannot be moved or replaced, yet the run must end well and leave the
// new vector under the old name. Those share modes are Windows' own, so this
// runs only against the Windows exe under its launcher (wine), with the
// holder, tests/support/windows/hold_open.cpp, built beside the exe.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Build;
using testing_support::read_file;
using testing_support::run_ovrmap;
using testing_support::write_file;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// wine's first process in a prefix can take a while to come up.
constexpr milliseconds kHoldLimit{60000};
constexpr milliseconds kLetGoLimit{30000};

// The launcher and the exe under test, when that is a Windows exe.
struct WindowsBuild {
  std::string launcher;
  fs::path exe;
};

std::optional<WindowsBuild> windows_build() {
  const char* launcher = std::getenv("OVRMAP_RUN_WITH");
  const char* exe = std::getenv("OVRMAP_BINARY_OVERRIDE");
  if (launcher == nullptr || *launcher == '\0' || exe == nullptr) return std::nullopt;
  const fs::path path(exe);
  std::string extension = path.extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension != ".exe") return std::nullopt;
  return WindowsBuild{launcher, path};
}

// hold_open.exe started under the launcher on a file of the current
// directory; its output and errors come through one pipe.
class Holder {
 public:
  Holder(const WindowsBuild& build, const fs::path& program, const std::string& file) {
    int in[2], out[2];
    // Close-on-exec: a run started later must not keep our end of its
    // input open, or closing it would not tell the holder to let go.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    std::vector<std::string> command = {build.launcher, program.string(), file};
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(out[1], STDERR_FILENO);
      std::vector<char*> argv;
      for (std::string& word : command) argv.push_back(word.data());
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
    ::fcntl(output_, F_SETFL, O_NONBLOCK);
  }

  ~Holder() {
    if (input_ >= 0) ::close(input_);
    if (!exit_code_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(output_);
  }

  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  // True once it says it holds the file; false when it ends or the limit
  // passes first.
  bool wait_until_held(milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (said_.find("held\n") == std::string::npos &&
           said_.find("held\r\n") == std::string::npos) {
      const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
      if (left.count() <= 0) return false;
      pollfd ready{output_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      if (!read_some()) return false;
    }
    return true;
  }

  bool running() { return !exited(); }

  // Ends its input and waits for it to close the file and exit: its exit
  // code, or -1 when it did not exit within the limit (the destructor kills
  // it then) or ended by a signal.
  int let_go(milliseconds limit) {
    ::close(input_);
    input_ = -1;
    const auto end = Clock::now() + limit;
    while (!exited() && Clock::now() < end) {
      read_some();
      std::this_thread::sleep_for(milliseconds(10));
    }
    read_some();
    return exit_code_.value_or(-1);
  }

  const std::string& said() const { return said_; }

 private:
  // What has arrived so far; false at the end of its output.
  bool read_some() {
    char buffer[512];
    for (;;) {
      const ssize_t n = ::read(output_, buffer, sizeof buffer);
      if (n > 0) {
        said_.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      return n < 0 && (errno == EAGAIN || errno == EINTR);
    }
  }

  // Reaps it once it has ended; -1 as its code when a signal ended it.
  bool exited() {
    int status = 0;
    if (!exit_code_ && ::waitpid(pid_, &status, WNOHANG) == pid_)
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit_code_.has_value();
  }

  pid_t pid_ = -1;
  std::optional<int> exit_code_;
  int input_ = -1;
  int output_ = -1;
  std::string said_;
};

// Distinct from any vector a run writes, and longer, so a new one written
// over it in place must be cut.
std::string earlier_vector() {
  std::string bytes = "\n*Vertices 222";
  for (int vertex = 1; vertex <= 222; ++vertex) bytes += "\n9999";
  return bytes + "\n";
}

std::set<std::string> names_here() {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(fs::current_path()))
    names.insert(entry.path().filename().string());
  return names;
}

class HeldOpenTest : public ::testing::Test {
 protected:
  // The sample analysis and an earlier vector in `subdirectory`, made current.
  void prepare(const char* subdirectory) {
    fs::current_path(dir_.path());
    fs::create_directory(subdirectory);
    fs::current_path(subdirectory);
    write_file("analyze.txt", read_file(fs::path(OVRMAP_SOURCE_DIR) / "example" / "analyze.txt"));
    write_file("ovmp.vec", earlier_vector());
  }

  testing_support::TempDir dir_;
};

TEST_F(HeldOpenTest, AVectorHeldWithoutLeaveToDeleteItStillTakesTheNewOne) {
  const std::optional<WindowsBuild> build = windows_build();
  if (!build)
    GTEST_SKIP() << "the share modes held here are Windows' own: runs only against a Windows "
                    "exe (OVRMAP_BINARY_OVERRIDE) under its launcher (OVRMAP_RUN_WITH)";
  const fs::path holder_exe = build->exe.parent_path() / "hold_open.exe";
  ASSERT_TRUE(fs::is_regular_file(holder_exe)) << holder_exe << " not built beside the exe";

  // What the same run leaves with nothing holding the file.
  prepare("free");
  const auto free_run = run_ovrmap("x", {}, Build::native);
  ASSERT_EQ(free_run.exit_code, 0) << free_run.err;
  const std::string new_vector = read_file("ovmp.vec");
  ASSERT_NE(new_vector, earlier_vector());
  const std::set<std::string> free_names = names_here();

  prepare("held");
  Holder holder(*build, holder_exe, "ovmp.vec");
  ASSERT_TRUE(holder.wait_until_held(kHoldLimit)) << "hold_open said: " << holder.said();
  const auto run = run_ovrmap("x");
  // Still holding after the run: the file was held all through it.
  EXPECT_TRUE(holder.running()) << "hold_open said: " << holder.said();
  EXPECT_EQ(holder.let_go(kLetGoLimit), 0) << "hold_open said: " << holder.said();

  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(read_file("ovmp.vec") == new_vector) << "ovmp.vec is not the new vector";
  // No part, no work file, nor anything a failed move may leave behind.
  EXPECT_EQ(names_here(), free_names);
}

}  // namespace
