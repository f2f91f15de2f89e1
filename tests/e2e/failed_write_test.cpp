// Runs of the real binary whose writes fail, and runs ended by a signal:
// every table they leave opens and counts no record its file lacks, and a
// plain run in the same directory then does the whole job again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>

#include "support/dbf_reader.h"
#include "support/expected_files.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Build;
using testing_support::parse_dbf;
using testing_support::read_file;
using testing_support::run_ovrmap;
using testing_support::RunResult;
using testing_support::RunTrouble;
using testing_support::table_fault;
using testing_support::write_file;

const std::string kAbort = "x";                         // the pause's key; errors abort
const std::string kGoOn = "x" + std::string(100, 'c');  // then C to every error

std::string sample_analysis() {
  return read_file(fs::path(OVRMAP_SOURCE_DIR) / "example" / "analyze.txt");
}

class FailedWriteTest : public ::testing::Test {
 protected:
  void SetUp() override { write_file("analyze.txt", sample_analysis()); }

  // Every table opens, and no file is left half made.
  static void expect_every_table_whole() {
    for (const auto& entry : fs::directory_iterator(".")) {
      EXPECT_NE(entry.path().extension(), ".part") << entry.path();
      if (entry.path().extension() != ".dbf") continue;
      EXPECT_EQ(table_fault(read_file(entry.path())), "") << entry.path();
    }
  }

  // The files in the directory, but the fresh run's.
  static std::set<std::string> files_left() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator("."))
      if (entry.path().filename() != "fresh") names.insert(entry.path().filename().string());
    return names;
  }

  // A plain run in the same directory does the whole job, as in a fresh one.
  void expect_a_rerun_to_do_the_job() {
    fs::create_directory("fresh");
    fs::copy_file("analyze.txt", "fresh/analyze.txt");
    fs::current_path("fresh");
    const RunResult clean = run_ovrmap(kAbort);
    fs::current_path("..");
    ASSERT_EQ(clean.exit_code, 0) << clean.err;

    const RunResult rerun = run_ovrmap(kAbort);
    ASSERT_EQ(rerun.exit_code, 0) << rerun.err;
    EXPECT_EQ(read_file("ovmp.vec"), read_file("fresh/ovmp.vec"));
    const auto table = parse_dbf(read_file("ovmp.dbf"));
    EXPECT_EQ(table.header_count, 222u);
    EXPECT_EQ(table.records, parse_dbf(read_file("fresh/ovmp.dbf")).records);
    // No work file, and nothing an interrupted run left behind.
    EXPECT_EQ(files_left(),
              (std::set<std::string>{"analyze.txt", "ovmp.dbf", "ovmp.vec", "sc.idx"}));
  }

  testing_support::TempDir dir_;
};

bool strace_can_trace() {
  return std::system("strace -f -qq -o /dev/null true >/dev/null 2>&1") == 0;
}

// Runs whose calls on one file strace makes go wrong.
class TracedRunTest : public FailedWriteTest {
 protected:
  void SetUp() override {
    if (!strace_can_trace()) GTEST_SKIP() << "strace is missing or may not trace here";
    FailedWriteTest::SetUp();
  }

  // An earlier run's ovmp.vec, told apart from the one this run writes.
  static std::string lay_earlier_vector() {
    const std::string earlier = testing_support::expected_vector({{1, "7"}, {222, "7"}});
    write_file("ovmp.vec", earlier);
    return earlier;
  }

  // Ctrl+C ends a run with code 2; SIGTERM and SIGHUP end it by themselves.
  static void expect_ended_by(const RunResult& run, int signal) {
    if (signal == SIGINT) {
      EXPECT_EQ(run.exit_code, 2) << run.err;
    } else {
      EXPECT_EQ(run.signal, signal) << "exit code " << run.exit_code << ": " << run.err;
    }
  }

  // The `when`th `call` on `file` meets `injection` (an error or a signal);
  // strace's log of those calls lands in `trace`.
  RunResult run_traced(const std::string& input, const std::string& file,
                       const std::string& call, const std::string& injection, int when,
                       std::string& trace) {
    const std::string log = dir_.path().string() + ".strace";
    RunTrouble trouble;
    // A leak check cannot run under a tracer; a sanitizer build skips it here.
    // A call on a descriptor names the file by its whole path, a call on a
    // name by the name as the run gives it.
    trouble.wrapper = {"env", "LSAN_OPTIONS=detect_leaks=0",
                       "strace", "-f", "-qq", "-o", log, "-P", (dir_.path() / file).string(),
                       "-P", file, "-e", "trace=" + call, "-e",
                       "inject=" + call + ":" + injection + ":when=" + std::to_string(when)};
    const RunResult result = run_ovrmap(input, {}, Build::under_test, trouble);
    trace = read_file(log);
    fs::remove(log);
    return result;
  }
};

// The `when`th `call` on `file` fails with `error`, injected by strace.
struct Fault {
  const char* name;
  const char* file;
  const char* call;
  const char* error;
  int when;
  const char* injected;  // the failed call as strace's log shows it
  const char* report;    // what the error display shows
  const char* gone;      // a file the failure must not leave, or null
};

void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

class InjectedFaultTest : public TracedRunTest,
                          public ::testing::WithParamInterface<std::tuple<Fault, bool>> {};

TEST_P(InjectedFaultTest, LeavesTablesThatOpenAndARerunThatDoesTheJob) {
  const auto& [fault, go_on] = GetParam();
  std::string trace;
  const RunResult faulty = run_traced(go_on ? kGoOn : kAbort, fault.file, fault.call,
                                      std::string("error=") + fault.error, fault.when, trace);
  // The call that failed is the one the case is about.
  ASSERT_NE(trace.find(fault.injected), std::string::npos) << trace;
  EXPECT_NE(faulty.err.find(fault.report), std::string::npos) << faulty.err;
  if (!go_on) {
    EXPECT_EQ(faulty.exit_code, 2);
  }
  if (fault.gone != nullptr) {
    EXPECT_FALSE(fs::exists(fault.gone));
  }
  expect_every_table_whole();
  expect_a_rerun_to_do_the_job();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, InjectedFaultTest,
    ::testing::Combine(
        ::testing::Values(
            // The new table's header, written before the file takes the
            // table's name: a file without one would block every later run.
            Fault{"CreateHeader", "lines.dbf.part", "pwrite64", "ENOSPC", 1,
                  ", 65, 0) = -1 ENOSPC", "Write error 'lines.dbf';Disk full", "lines.dbf"},
            // The structure table's header after its pack, which emptied it.
            Fault{"PackHeader", "temp.dbf", "pwrite64", "EIO", 4, ", 32, 0) = -1 EIO",
                  "Write error 'temp.dbf';Input/output error", nullptr},
            // The cut behind the line table's live records.
            Fault{"PackCut", "lines.dbf", "ftruncate", "EIO", 1, "= -1 EIO",
                  "Write error 'lines.dbf';Input/output error", nullptr}),
        ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "GoneOn" : "Aborted");
    });

// The `when`th `call` on `file` meets `signal`, injected by strace, with an
// earlier run's ovmp.vec in place.
struct Interruption {
  const char* name;
  const char* file;
  const char* call;
  int signal;
  int when;
  bool new_vector;  // the run's own ovmp.vec stands when it ends, not the earlier one
};

void PrintTo(const Interruption& interruption, std::ostream* out) { *out << interruption.name; }

class InterruptedRunTest : public TracedRunTest,
                           public ::testing::WithParamInterface<Interruption> {};

TEST_P(InterruptedRunTest, LeavesTheOldVectorOrTheWholeNewOneAndStopsNoLaterRun) {
  const Interruption& at = GetParam();
  const std::string earlier = lay_earlier_vector();
  const std::string signal_name = sigabbrev_np(at.signal);
  std::string trace;
  const RunResult run =
      run_traced(kAbort, at.file, at.call, "signal=" + signal_name, at.when, trace);
  // The signal came at the call the case is about: the first the log shows.
  const std::string first_call = trace.substr(0, trace.find('\n'));
  ASSERT_NE(first_call.find(std::string(" ") + at.call + "("), std::string::npos) << trace;
  ASSERT_NE(trace.find("SIG" + signal_name), std::string::npos) << trace;
  expect_ended_by(run, at.signal);
  const std::string left = read_file("ovmp.vec");
  for (const auto& entry : fs::directory_iterator(".")) {
    if (entry.path().extension() == ".dbf") {
      EXPECT_EQ(table_fault(read_file(entry.path())), "") << entry.path();
    }
  }
  expect_a_rerun_to_do_the_job();
  EXPECT_EQ(left, at.new_vector ? read_file("fresh/ovmp.vec") : earlier);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, InterruptedRunTest,
    ::testing::Values(
        // Between a new table's creation and its header: the name must not
        // hold a file without one, which every later run would refuse.
        Interruption{"KillBeforeTheLineTablesHeader", "lines.dbf.part", "pwrite64", SIGKILL, 1,
                     false},
        Interruption{"KillBeforeTheEntryTablesHeader", "sc.dbf.part", "pwrite64", SIGKILL, 1,
                     false},
        // While the vector is written.
        Interruption{"TermAsTheVectorIsMade", "ovmp.vec.part", "openat", SIGTERM, 1, false},
        Interruption{"HupAsTheVectorIsMade", "ovmp.vec.part", "openat", SIGHUP, 1, false},
        Interruption{"CtrlCAsTheVectorIsMade", "ovmp.vec.part", "openat", SIGINT, 1, false},
        Interruption{"KillBeforeTheVectorsBytes", "ovmp.vec.part", "write", SIGKILL, 1, false},
        Interruption{"KillBeforeTheVectorTakesItsPlace", "ovmp.vec.part", "rename", SIGKILL, 1,
                     false},
        Interruption{"TermAsTheVectorTakesItsPlace", "ovmp.vec.part", "rename", SIGTERM, 1,
                     true}),
    [](const auto& info) { return std::string(info.param.name); });

// The vector's first write meets EINTR and `signal` at once, with an
// earlier run's ovmp.vec in place and, for `in_place`, a second hard link
// `other.vec` to it, which makes the run write ovmp.vec where it stands.
struct InterruptedWrite {
  const char* name;
  const char* file;
  int signal;
  bool in_place;
};

void PrintTo(const InterruptedWrite& write, std::ostream* out) { *out << write.name; }

class InterruptedVectorWriteTest : public TracedRunTest,
                                   public ::testing::WithParamInterface<InterruptedWrite> {};

TEST_P(InterruptedVectorWriteTest, LeavesTheOldVectorOrTheWholeNewOne) {
  const InterruptedWrite& at = GetParam();
  const std::string earlier = lay_earlier_vector();
  if (at.in_place) fs::create_hard_link("ovmp.vec", "other.vec");
  const std::string signal_name = sigabbrev_np(at.signal);
  std::string trace;
  const RunResult run = run_traced(kAbort, at.file, "write",
                                   "error=EINTR:signal=" + signal_name, 1, trace);
  // The injection met the first write on that file.
  const std::string first_call = trace.substr(0, trace.find('\n'));
  ASSERT_NE(first_call.find(" write("), std::string::npos) << trace;
  ASSERT_NE(first_call.find("= -1 EINTR"), std::string::npos) << trace;
  ASSERT_NE(trace.find("SIG" + signal_name), std::string::npos) << trace;
  expect_ended_by(run, at.signal);
  EXPECT_FALSE(fs::exists("ovmp.vec.part"));
  const std::string left = read_file("ovmp.vec");
  if (at.in_place) {
    struct stat vector {}, other {};
    ASSERT_EQ(::stat("ovmp.vec", &vector), 0);
    ASSERT_EQ(::stat("other.vec", &other), 0);
    EXPECT_EQ(vector.st_ino, other.st_ino);
    EXPECT_EQ(read_file("other.vec"), left);
    fs::remove("other.vec");  // not one of the files a rerun leaves
  }
  expect_a_rerun_to_do_the_job();
  // In place the old bytes were gone already: only the whole new ones will do.
  EXPECT_EQ(left, at.in_place ? read_file("fresh/ovmp.vec") : earlier);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, InterruptedVectorWriteTest,
    ::testing::Values(
        InterruptedWrite{"CtrlCInTheWriteBeside", "ovmp.vec.part", SIGINT, false},
        InterruptedWrite{"CtrlCInTheWriteInPlace", "ovmp.vec", SIGINT, true},
        InterruptedWrite{"TermInTheWriteInPlace", "ovmp.vec", SIGTERM, true}),
    [](const auto& info) { return std::string(info.param.name); });

// "analyze.txt" a FIFO that nobody writes: nothing waits for a writer, and
// each signal ends the run at once, though its standard input stays open.
class FifoInputTest : public FailedWriteTest, public ::testing::WithParamInterface<int> {};

TEST_P(FifoInputTest, EachSignalEndsTheRunAtOnce) {
  fs::remove("analyze.txt");
  ASSERT_EQ(::mkfifo("analyze.txt", 0644), 0);
  RunTrouble trouble;
  trouble.signal = GetParam();
  // Long after the open, which takes no time unless it waits for a writer.
  trouble.signal_after = std::chrono::seconds(1);
  trouble.hold_input = true;
  trouble.time_limit = std::chrono::seconds(6);
  const RunResult run = run_ovrmap(kAbort, {}, Build::under_test, trouble);
  ASSERT_FALSE(run.timed_out) << "still running 5 s after the signal: " << run.err;
  if (GetParam() == SIGINT) {
    EXPECT_EQ(run.exit_code, 2) << run.err;
  } else {
    EXPECT_EQ(run.signal, GetParam()) << "exit code " << run.exit_code << ": " << run.err;
  }
  expect_every_table_whole();
}

INSTANTIATE_TEST_SUITE_P(Signals, FifoInputTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return sigabbrev_np(info.param); });

// A request that comes just before a wait for a key still ends the wait. A
// debugger stops the run where the error display's wait for an answer
// begins, with standard input open and empty, and delivers SIGTERM there.
TEST_F(FailedWriteTest, ARequestJustBeforeTheWaitForAnAnswerEndsIt) {
#ifndef __x86_64__
  GTEST_SKIP() << "the breakpoint's condition reads an x86-64 register";
#endif
  if (std::system("gdb --version >/dev/null 2>&1") != 0 || !strace_can_trace())
    GTEST_SKIP() << "gdb is missing or may not trace here";
  write_file("analyze.txt", "PSYCHOLOGY\t1234567\t1\t\r\n");  // a count too large: an error
  RunTrouble trouble;
  trouble.wrapper = {"env", "LSAN_OPTIONS=detect_leaks=0",
                     "gdb", "-q", "-batch", "-nx",
                     "-ex", "set pagination off",
                     "-ex", "handle SIGTERM nostop noprint pass",
                     // The wait without a bound: the third argument is -1.
                     "-ex", "break poll if (int) $rdx == -1",
                     "-ex", "run",
                     "-ex", "delete",
                     "-ex", "signal SIGTERM",
                     "--args"};
  trouble.hold_input = true;
  trouble.time_limit = std::chrono::seconds(30);
  const RunResult run = run_ovrmap(kAbort, {}, Build::under_test, trouble);
  ASSERT_FALSE(run.timed_out) << "the wait went on: " << run.out << run.err;
  EXPECT_NE(run.err.find("numeric field overflow"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("Program terminated with signal SIGTERM"), std::string::npos)
      << run.out;
}

// Every file stops growing at `limit` bytes, as on a disk that fills up.
class FullDiskTest : public FailedWriteTest,
                     public ::testing::WithParamInterface<std::tuple<std::uint64_t, bool>> {};

TEST_P(FullDiskTest, LeavesTablesThatOpenAndARerunThatDoesTheJob) {
  const auto& [limit, go_on] = GetParam();
  RunTrouble trouble;
  trouble.file_size_limit = limit;
  const RunResult faulty = run_ovrmap(go_on ? kGoOn : kAbort, {}, Build::under_test, trouble);
  EXPECT_NE(faulty.err.find("Write error"), std::string::npos) << faulty.err;
  if (!go_on) {
    EXPECT_EQ(faulty.exit_code, 2);
  }
  expect_every_table_whole();
  expect_a_rerun_to_do_the_job();
}

// Within the copy of the input (and, going on, the first table's header);
// early and late in the category table's records; within the index.
INSTANTIATE_TEST_SUITE_P(Limits, FullDiskTest,
                         ::testing::Combine(::testing::Values(120u, 1100u, 19000u, 20000u),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return std::to_string(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "GoneOn" : "Aborted");
                         });

// A request to end the process, sent while the run splits a long analysis,
// ends it as Ctrl+C does: the records it held back reach the disk and every
// header counts every record, before the process goes by that signal.
class EndingSignalTest : public FailedWriteTest, public ::testing::WithParamInterface<int> {};

TEST_P(EndingSignalTest, BringsEveryTableUpToDateThenEndsByTheSignal) {
  constexpr int kLines = 200000;  // long enough to be split still when the signal comes
  std::string analysis = "Web of Science Categories\tRecord Count\t% of 999999\r\n";
  for (int line = 0; line < kLines; ++line)
    analysis += "PSYCHOLOGY\t" + std::to_string(line) + "\t1 %\t\r\n";
  write_file("analyze.txt", analysis);
  RunTrouble trouble;
  trouble.signal = GetParam();
  trouble.signal_when = "sc.dbf";
  const RunResult run = run_ovrmap(kAbort, {}, Build::under_test, trouble);
  EXPECT_EQ(run.signal, GetParam()) << "exit code " << run.exit_code << ": " << run.err;
  EXPECT_EQ(run.err, "");
  ASSERT_TRUE(fs::exists("sc.dbf"));
  for (const char* table : {"temp.dbf", "ovmp.dbf", "lines.dbf", "sc.dbf"}) {
    const std::string bytes = read_file(table);
    EXPECT_EQ(table_fault(bytes), "") << table;
    const auto dbf = parse_dbf(bytes);
    EXPECT_EQ(dbf.header_count, dbf.records.size()) << table;
  }
  EXPECT_EQ(parse_dbf(read_file("lines.dbf")).header_count, static_cast<std::uint32_t>(kLines));
  // What was left stops no later run; a short analysis keeps it quick.
  write_file("analyze.txt", sample_analysis());
  expect_a_rerun_to_do_the_job();
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignalTest, ::testing::Values(SIGTERM, SIGHUP),
                         [](const auto& info) { return info.param == SIGTERM ? "Term" : "Hup"; });

}  // namespace
