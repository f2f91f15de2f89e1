// The machine's own files, where the two systems could differ: a
// replacement takes its file's place whole or not at all.
#include "platform/os.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::OsFile;
using platform::Share;
using testing_support::read_file;
using testing_support::write_file;

class ReplaceTest : public ::testing::Test {
 protected:
  // A replacement of `path` that holds `bytes`, not yet committed.
  std::unique_ptr<OsFile> replacement(const std::string& path, const std::string& bytes) {
    std::unique_ptr<OsFile> file;
    const platform::Status status = os_.replace(path, Share::exclusive, file);
    EXPECT_TRUE(status.is_ok()) << status.report();
    if (file) {
      EXPECT_EQ(file->write_at(0, bytes).count, bytes.size());
    }
    return file;
  }

  static std::vector<std::string> names() {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator("."))
      found.push_back(entry.path().lexically_relative(".").string());
    std::sort(found.begin(), found.end());
    return found;
  }

  testing_support::TempDir dir_;
  platform::Os& os_ = platform::system_os();
};

TEST_F(ReplaceTest, TheNameHoldsTheOldFileUntilTheCommitThenTheWholeNewOne) {
  write_file("t.dbf", "old");
  auto file = replacement("t.dbf", "new bytes");
  EXPECT_EQ(read_file("t.dbf"), "old");
  EXPECT_EQ(read_file("t.dbf.part"), "new bytes");
  ASSERT_TRUE(file->commit().is_ok());
  EXPECT_EQ(read_file("t.dbf"), "new bytes");
  EXPECT_EQ(names(), std::vector<std::string>{"t.dbf"});
  // Still open, where it now stands.
  EXPECT_EQ(file->write_at(9, std::string("!")).count, 1u);
  file.reset();
  EXPECT_EQ(read_file("t.dbf"), "new bytes!");
}

TEST_F(ReplaceTest, DroppedUncommittedItLeavesNothingBehind) {
  write_file("ovmp.vec", "old");
  replacement("ovmp.vec", "half").reset();
  replacement("new.vec", "half").reset();
  EXPECT_EQ(names(), std::vector<std::string>{"ovmp.vec"});
  EXPECT_EQ(read_file("ovmp.vec"), "old");
}

// A run that was killed left its part: the next replacement takes it over.
TEST_F(ReplaceTest, APartLeftBehindIsTakenOver) {
  write_file("sc.dbf.part", std::string(100, 'x'));
  auto file = replacement("sc.dbf", "new");
  ASSERT_TRUE(file->commit().is_ok());
  EXPECT_EQ(read_file("sc.dbf"), "new");
  EXPECT_EQ(names(), std::vector<std::string>{"sc.dbf"});
}

TEST_F(ReplaceTest, ASymbolicLinkIsFollowedAndStays) {
  fs::create_directory("maps");
  write_file("maps/vector.vec", "old");
  fs::create_symlink("maps/vector.vec", "ovmp.vec");
  auto file = replacement("ovmp.vec", "new");
  ASSERT_TRUE(file->commit().is_ok());
  EXPECT_TRUE(fs::is_symlink("ovmp.vec"));
  EXPECT_EQ(read_file("maps/vector.vec"), "new");
  EXPECT_EQ(names(), (std::vector<std::string>{"maps", "maps/vector.vec", "ovmp.vec"}));
}

TEST_F(ReplaceTest, ALinkToNoFileYetMakesTheFileItNames) {
  fs::create_directory("maps");
  fs::create_symlink("maps/vector.vec", "ovmp.vec");
  ASSERT_TRUE(replacement("ovmp.vec", "new")->commit().is_ok());
  EXPECT_TRUE(fs::is_symlink("ovmp.vec"));
  EXPECT_EQ(read_file("maps/vector.vec"), "new");
}

TEST_F(ReplaceTest, TheOldFilesPermissionsAreKept) {
  write_file("ovmp.vec", "old");
  fs::permissions("ovmp.vec", fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read);
  ASSERT_TRUE(replacement("ovmp.vec", "new")->commit().is_ok());
  EXPECT_EQ(fs::status("ovmp.vec").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// A rename would part the name from the file's other names: it is written
// where it is.
TEST_F(ReplaceTest, AFileWithFurtherNamesIsWrittenInPlace) {
  write_file("ovmp.vec", "an old and longer vector");
  fs::create_hard_link("ovmp.vec", "kit.vec");
  auto file = replacement("ovmp.vec", "new");
  EXPECT_EQ(read_file("kit.vec"), "new");
  ASSERT_TRUE(file->commit().is_ok());
  file.reset();
  EXPECT_EQ(read_file("ovmp.vec"), "new");
  EXPECT_EQ(read_file("kit.vec"), "new");
  EXPECT_EQ(fs::hard_link_count("ovmp.vec"), 2u);
  EXPECT_EQ(names(), (std::vector<std::string>{"kit.vec", "ovmp.vec"}));
}

TEST_F(ReplaceTest, WhatCannotBeWrittenIsRefusedAndKept) {
  fs::create_directory("ovmp.vec");
  std::unique_ptr<OsFile> file;
  const platform::Status status = os_.replace("ovmp.vec", Share::shared, file);
  EXPECT_EQ(status.report(), "Create error 'ovmp.vec';Is a directory");
  EXPECT_FALSE(file);
  EXPECT_TRUE(fs::is_directory("ovmp.vec"));
  EXPECT_EQ(names(), std::vector<std::string>{"ovmp.vec"});
}

// Neither a FIFO nobody writes nor anything else keeps an open waiting.
TEST(OsOpenTest, AFifoOpensAtOnce) {
  testing_support::TempDir dir;
  ASSERT_EQ(::mkfifo("analyze.txt", 0644), 0);
  std::unique_ptr<OsFile> file;
  ASSERT_TRUE(platform::system_os()
                  .open("analyze.txt", platform::Disposition::open_existing,
                        platform::Access::read_only, Share::everyone, file)
                  .is_ok());
  char byte = 0;
  EXPECT_FALSE(file->read_at(0, {&byte, 1}).status.is_ok());
}

}  // namespace
