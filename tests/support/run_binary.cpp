/*
 * Starts ovrmap as a child process with a pipe on each standard stream, feeds it its input and
 * collects its output under the trouble a test asked for. ovrmap_command picks the launcher and
 * binary, and run_ovrmap puts any wrapper in front of them, forks, sets the child's file size
 * limit and execs. The parent then polls the pipes in one loop until both outputs close and the
 * input is done, or until the time limit kills the child. ovrmap_shell_command quotes the same
 * words into one line for sh.
 */
#include "support/run_binary.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace testing_support {

namespace {

void pipe_or_throw(int fds[2]) {
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
}

// Lets the same cases run another build, such as the Windows exe under wine.
std::vector<std::string> ovrmap_command(Build build) {
  // The native build ignores both environment variables.
  if (build == Build::native) return {OVRMAP_BINARY};
  std::vector<std::string> command;
  const char* launcher = std::getenv("OVRMAP_RUN_WITH");
  if (launcher != nullptr && *launcher != '\0') command.emplace_back(launcher);
  const char* program = std::getenv("OVRMAP_BINARY_OVERRIDE");
  command.emplace_back(program != nullptr && *program != '\0' ? program : OVRMAP_BINARY);
  return command;
}

}  // namespace

std::string ovrmap_shell_command(Build build) {
  std::string line;
  for (const std::string& word : ovrmap_command(build)) {
    if (!line.empty()) line += ' ';
    line += '\'';
    // Each single quote ends the quoting, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    for (char c : word) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += '\'';
  }
  return line;
}

RunResult run_ovrmap(const std::optional<std::string>& input,
                     const std::vector<std::string>& arguments, Build build,
                     const RunTrouble& trouble) {
  std::vector<std::string> command = trouble.wrapper;
  for (std::string& word : ovrmap_command(build)) command.push_back(std::move(word));
  command.insert(command.end(), arguments.begin(), arguments.end());
  int in[2], out[2], err[2];
  pipe_or_throw(in);
  pipe_or_throw(out);
  pipe_or_throw(err);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    // The originals are closed once duplicated; a child still holding the write end of its own
    // input would never see that input end.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    if (!input) ::close(STDIN_FILENO);
    if (trouble.file_size_limit) {
      // Both the soft and the hard limit are set, so the child cannot raise it again.
      const rlimit limit{*trouble.file_size_limit, *trouble.file_size_limit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv;
    for (std::string& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::signal(SIGPIPE, SIG_IGN);  // the child may not read all its input
  // Feed and drain together, so neither side blocks on a full pipe.
  std::string pending = input.value_or("");
  // A held write end stays open until the child has been waited for, so the child sees no more
  // bytes but no end of input either.
  int held_input = -1;
  auto input_done = [&] {
    if (trouble.hold_input) held_input = in[1];
    else ::close(in[1]);
    in[1] = -1;
  };
  // Without input the pipe closes at once; otherwise it is made non-blocking so a full pipe cannot
  // stall the loop while output waits.
  if (pending.empty()) {
    input_done();
  } else {
    ::fcntl(in[1], F_SETFL, O_NONBLOCK);
  }
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  RunResult result;
  int open_outputs = 2;
  bool signal_due = trouble.signal != 0;
  // Runs until both outputs have closed and the input is done, whether sent in full, dropped or
  // held.
  while (open_outputs > 0 || in[1] >= 0) {
    const auto now = Clock::now();
    if (now - start >= trouble.time_limit) {
      ::kill(pid, SIGKILL);
      result.timed_out = true;
      break;
    }
    // The signal is sent at most once, after the delay and once the named file exists.
    if (signal_due && now - start >= trouble.signal_after &&
        (trouble.signal_when.empty() || std::filesystem::exists(trouble.signal_when))) {
      ::kill(pid, trouble.signal);
      signal_due = false;
    }
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    // Looks for the moment to signal every millisecond, else for the limit.
    const int ready = ::poll(fds, 3, signal_due ? 1 : 100);
    if (ready == 0) continue;
    // A failing poll ends the loop early; the child is still waited for below.
    if (ready < 0) break;
    for (int i = 0; i < 2; ++i) {
      // Closed streams have fd -1, which poll skips and leaves with no events.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        (i == 0 ? out[0] : err[0]) = -1;
        --open_outputs;
      }
    }
    if (in[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = ::write(in[1], pending.data(), pending.size());
      if (n > 0) pending.erase(0, static_cast<std::size_t>(n));
      // Any write error other than a full pipe, such as a child that stopped reading, drops the
      // rest of the input.
      if (n < 0 && errno != EAGAIN) pending.clear();
      if (pending.empty()) input_done();
    }
  }
  for (int fd : {out[0], err[0], in[1]})
    if (fd >= 0) ::close(fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (held_input >= 0) ::close(held_input);
  // A child killed at the limit or by a signal leaves exit_code at -1.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace testing_support
