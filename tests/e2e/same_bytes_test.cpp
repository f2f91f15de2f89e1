// Another build of the tool (the Windows exe under wine, named by
// OVRMAP_BINARY_OVERRIDE and OVRMAP_RUN_WITH) against this tree's binary:
// on the same inputs both leave the same files, byte for byte, and say the
// same. Skipped when no other build is named.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Build;
using testing_support::read_file;
using testing_support::run_ovrmap;
using testing_support::write_file;

using Files = std::map<std::string, std::string>;
using namespace std::string_literals;

Files sample_input() {
  return {{"analyze.txt", read_file(fs::path(OVRMAP_SOURCE_DIR) / "example" / "analyze.txt")}};
}

// Bytes that text-mode files or a shared file pointer would change: LF alone,
// CR pairs, a CR LF split over the first 512-byte block, Ctrl-Z and NUL, a
// line longer than one import read, blanks at the very end; and stale work
// files from an earlier run.
Files awkward_input() {
  std::string text = "Web of Science Categories\tRecord Count\n";
  text += "ACOUSTICS\t3\t1 %\n";
  text += "AGRONOMY\t5\t\x1a more\r\r\n";
  text += "ALLERGY\t7\t\0 after a NUL\r\r\r\n"s;
  text += std::string(511 - text.size(), 'x') + "\r\nANATOMY MORPHOLOGY\t11\t\n";
  text += "ANESTHESIOLOGY " + std::string(1500, 'y') + "\n";
  text += "zoology\t13   ";
  return {{"analyze.txt", text},
          {"temp.txt", "stale\r\n"},
          {"sc.idx", std::string(3000, 'x')}};
}

Files overflow_input() { return {{"analyze.txt", "ACOUSTICS\t1000000\t1 %\r\n"}}; }

struct Case {
  const char* name;
  Files (*files)();  // what the directory holds before the run
  std::optional<std::string> keys;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

struct Outcome {
  testing_support::RunResult run;
  Files files;
};

// Every file a run leaves; the date in a table's header is taken out, since
// the two runs may straddle midnight.
Files files_left() {
  Files files;
  for (const auto& entry : fs::directory_iterator(fs::current_path())) {
    std::string bytes = entry.is_regular_file() ? read_file(entry.path()) : "(not a file)";
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".dbf") && bytes.size() >= 4) bytes.replace(1, 3, "YMD");
    files[name] = std::move(bytes);
  }
  return files;
}

class SameBytesTest : public ::testing::TestWithParam<Case> {
 protected:
  Outcome run_in(const char* subdirectory, Build build) {
    const fs::path here = dir_.path() / subdirectory;
    fs::create_directory(here);
    fs::current_path(here);
    if (GetParam().files != nullptr)
      for (const auto& [name, bytes] : GetParam().files()) write_file(name, bytes);
    Outcome outcome{run_ovrmap(GetParam().keys, {}, build), files_left()};
    fs::current_path(dir_.path());
    return outcome;
  }

  testing_support::TempDir dir_;
};

TEST_P(SameBytesTest, BothBuildsLeaveTheSameFilesAndSayTheSame) {
  const char* other = std::getenv("OVRMAP_BINARY_OVERRIDE");
  if (other == nullptr || *other == '\0') GTEST_SKIP() << "no other build named";
  const Outcome native = run_in("native", Build::native);
  const Outcome tested = run_in("other", Build::under_test);
  EXPECT_EQ(tested.run.exit_code, native.run.exit_code) << tested.run.err;
  EXPECT_EQ(tested.run.out, native.run.out);
  EXPECT_EQ(tested.run.err, native.run.err);
  for (const auto& [name, bytes] : native.files) {
    const auto found = tested.files.find(name);
    ASSERT_NE(found, tested.files.end()) << name << " left only by this tree's build";
    EXPECT_TRUE(found->second == bytes) << name << " differs";
  }
  for (const auto& [name, bytes] : tested.files)
    EXPECT_TRUE(native.files.count(name)) << name << " left only by the other build";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SameBytesTest,
    ::testing::Values(Case{"Sample", sample_input, std::nullopt},
                      Case{"AwkwardBytes", awkward_input, std::nullopt},
                      Case{"MissingInputAborted", nullptr, std::nullopt},
                      Case{"MissingInputGoneOn", nullptr, std::string(8, 'c')},
                      Case{"OverflowAborted", overflow_input, std::nullopt},
                      Case{"OverflowGoneOn", overflow_input, std::string(8, 'c')}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
