// Runs of the real binary whose writes fail, and runs ended by a signal:
// every table they leave opens and counts no record its file lacks, and a
// plain run in the same directory then does the whole job again.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>

#include "support/dbf_reader.h"
#include "support/expected_files.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Build;
using testing_support::kWorkFiles;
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

  static void expect_every_table_whole() {
    for (const auto& entry : fs::directory_iterator(".")) {
      if (entry.path().extension() != ".dbf") continue;
      EXPECT_EQ(table_fault(read_file(entry.path())), "") << entry.path();
    }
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
    for (const char* work : kWorkFiles) EXPECT_FALSE(fs::exists(work)) << work;
  }

  testing_support::TempDir dir_;
};

bool strace_can_trace() {
  return std::system("strace -f -qq -o /dev/null true >/dev/null 2>&1") == 0;
}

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

class InjectedFaultTest : public FailedWriteTest,
                          public ::testing::WithParamInterface<std::tuple<Fault, bool>> {
 protected:
  void SetUp() override {
    if (!strace_can_trace()) GTEST_SKIP() << "strace is missing or may not trace here";
    FailedWriteTest::SetUp();
  }
};

TEST_P(InjectedFaultTest, LeavesTablesThatOpenAndARerunThatDoesTheJob) {
  const auto& [fault, go_on] = GetParam();
  const std::string log = dir_.path().string() + ".strace";
  const std::string call = fault.call;
  RunTrouble trouble;
  // A leak check cannot run under a tracer; a sanitizer build skips it here.
  trouble.wrapper = {"env", "LSAN_OPTIONS=detect_leaks=0",
                     "strace", "-f", "-qq", "-o", log, "-P", (dir_.path() / fault.file).string(),
                     "-e", "trace=" + call, "-e",
                     "inject=" + call + ":error=" + fault.error +
                         ":when=" + std::to_string(fault.when)};
  const RunResult faulty = run_ovrmap(go_on ? kGoOn : kAbort, {}, Build::under_test, trouble);
  const std::string trace = read_file(log);
  fs::remove(log);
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
            // The new table's header: a file without one would block every later run.
            Fault{"CreateHeader", "lines.dbf", "pwrite64", "ENOSPC", 1, ", 65, 0) = -1 ENOSPC",
                  "Write error 'lines.dbf';Disk full", "lines.dbf"},
            // The structure table's header after its pack, which emptied it.
            Fault{"PackHeader", "temp.dbf", "pwrite64", "EIO", 5, ", 32, 0) = -1 EIO",
                  "Write error 'temp.dbf';Input/output error", nullptr},
            // The cut behind the line table's live records.
            Fault{"PackCut", "lines.dbf", "ftruncate", "EIO", 1, "= -1 EIO",
                  "Write error 'lines.dbf';Input/output error", nullptr}),
        ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "GoneOn" : "Aborted");
    });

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
