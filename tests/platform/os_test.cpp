// The machine's own files, where the two systems could differ: a
// replacement takes its file's place whole or not at all.
#include "platform/os.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/faulty_os.h"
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
    const platform::Status status =
        os_.replace(path, Share::exclusive, platform::FailedWrite::keeps_old, file);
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
// where it is, and only once new bytes come, so a replacement dropped
// before then (an abort) leaves the old bytes under both names.
TEST_F(ReplaceTest, AFileWithFurtherNamesIsWrittenInPlaceOnlyOnceBytesCome) {
  write_file("ovmp.vec", "an old and longer vector");
  fs::create_hard_link("ovmp.vec", "kit.vec");
  replacement("ovmp.vec", "").reset();
  EXPECT_EQ(read_file("kit.vec"), "an old and longer vector");

  auto file = replacement("ovmp.vec", "new");
  EXPECT_EQ(read_file("kit.vec"), "new");
  ASSERT_TRUE(file->commit().is_ok());
  file.reset();
  EXPECT_EQ(read_file("ovmp.vec"), "new");
  EXPECT_EQ(read_file("kit.vec"), "new");
  EXPECT_EQ(fs::hard_link_count("ovmp.vec"), 2u);
  EXPECT_EQ(names(), (std::vector<std::string>{"kit.vec", "ovmp.vec"}));
}

// Committed with nothing written, the file written in place is empty, as a
// new one would be.
TEST_F(ReplaceTest, AnEmptyReplacementInPlaceLeavesAnEmptyFile) {
  write_file("ovmp.vec", "old");
  fs::create_hard_link("ovmp.vec", "kit.vec");
  auto file = replacement("ovmp.vec", "");
  std::uint64_t size = 1;
  ASSERT_TRUE(file->size(size).is_ok());
  EXPECT_EQ(size, 0u);
  ASSERT_TRUE(file->commit().is_ok());
  EXPECT_EQ(read_file("kit.vec"), "");
}

ino_t inode(const char* path) {
  struct stat st {};
  EXPECT_EQ(::stat(path, &st), 0) << path;
  return st.st_ino;
}

// Where no file can be made beside the old one, the old one is written in
// place rather than refused.
struct NoRoom {
  const char* name;
  void (*make)();  // lays out the directory around an old "ovmp.vec"
  const char* written;  // the file that must hold the new bytes
};

void PrintTo(const NoRoom& no_room, std::ostream* out) { *out << no_room.name; }

class NoRoomBesideTest : public ReplaceTest, public ::testing::WithParamInterface<NoRoom> {};

TEST_P(NoRoomBesideTest, TheOldFileIsWrittenInPlace) {
  GetParam().make();
  const ino_t before = inode(GetParam().written);
  const std::vector<std::string> laid_out = names();
  auto file = replacement("ovmp.vec", "new");
  ASSERT_TRUE(file->commit().is_ok());
  file.reset();
  EXPECT_EQ(read_file(GetParam().written), "new");
  EXPECT_EQ(inode(GetParam().written), before);
  EXPECT_EQ(names(), laid_out);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, NoRoomBesideTest,
    ::testing::Values(
        NoRoom{"APartThatIsADirectory",
               [] {
                 write_file("ovmp.vec", "old");
                 fs::create_directory("ovmp.vec.part");
                 write_file("ovmp.vec.part/keep", "mine");
               },
               "ovmp.vec"},
        // A link to a name that takes no suffix within the system's limit.
        NoRoom{"ANameTooLongForTheSuffix",
               [] {
                 const std::string longest(NAME_MAX - 2, 'v');
                 write_file(longest, "old");
                 fs::create_symlink(longest, "ovmp.vec");
               },
               "ovmp.vec"}),
    [](const auto& info) { return std::string(info.param.name); });

// With nothing to write in place, the new file is made under its own name,
// and goes again when dropped.
TEST_F(ReplaceTest, WithNoRoomBesideANewFileIsMadeUnderItsName) {
  fs::create_directory("ovmp.vec.part");
  replacement("ovmp.vec", "half").reset();
  EXPECT_EQ(names(), std::vector<std::string>{"ovmp.vec.part"});

  ASSERT_TRUE(replacement("ovmp.vec", "new")->commit().is_ok());
  EXPECT_EQ(read_file("ovmp.vec"), "new");
  EXPECT_EQ(names(), (std::vector<std::string>{"ovmp.vec", "ovmp.vec.part"}));
}

// What the user set on the old file goes to the new one before it takes
// the name: the group, extended attributes, ACL included, and the mode.
TEST_F(ReplaceTest, TheOldFilesGroupAndAttributesAreKept) {
  write_file("ovmp.vec", "old");
  struct stat before {};
  ASSERT_EQ(::stat("ovmp.vec", &before), 0);
  const gid_t group = before.st_gid == 100 ? 0 : 100;  // needs the right to choose it
  if (::chown("ovmp.vec", static_cast<uid_t>(-1), group) != 0)
    GTEST_SKIP() << "this user may not give the file another group";
  if (::setxattr("ovmp.vec", "user.note", "keep", 4, 0) != 0)
    GTEST_SKIP() << "this file system takes no user attributes";
  const bool acl = std::system("setfacl -m u:nobody:rw ovmp.vec 2>/dev/null") == 0;
  ::chmod("ovmp.vec", 0640);
  std::vector<char> acl_before(256);
  const ssize_t acl_size =
      ::getxattr("ovmp.vec", "system.posix_acl_access", acl_before.data(), acl_before.size());

  ASSERT_TRUE(replacement("ovmp.vec", "new")->commit().is_ok());
  struct stat after {};
  ASSERT_EQ(::stat("ovmp.vec", &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // replaced, not written in place
  EXPECT_EQ(read_file("ovmp.vec"), "new");
  EXPECT_EQ(after.st_gid, group);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  char note[8] = {};
  EXPECT_EQ(::getxattr("ovmp.vec", "user.note", note, sizeof note), 4);
  EXPECT_EQ(std::string(note), "keep");
  if (acl) {
    std::vector<char> acl_after(256);
    const ssize_t size =
        ::getxattr("ovmp.vec", "system.posix_acl_access", acl_after.data(), acl_after.size());
    ASSERT_EQ(size, acl_size);
    EXPECT_EQ(std::string(acl_after.data(), static_cast<std::size_t>(size)),
              std::string(acl_before.data(), static_cast<std::size_t>(acl_size)));
  }
}

// A directory's default ACL gives every new file one; an old file without
// one keeps having none.
TEST_F(ReplaceTest, AnAttributeTheOldFileLacksIsNotGivenToTheNewOne) {
  if (std::system("setfacl -d -m u:nobody:r . 2>/dev/null") != 0)
    GTEST_SKIP() << "this file system has no ACLs, or setfacl is missing";
  write_file("ovmp.vec", "old");
  ASSERT_EQ(std::system("setfacl -b ovmp.vec"), 0);
  ASSERT_TRUE(replacement("ovmp.vec", "new")->commit().is_ok());
  EXPECT_EQ(::getxattr("ovmp.vec", "system.posix_acl_access", nullptr, 0), -1);
  EXPECT_EQ(errno, ENODATA);
}

// A write that fails leaves, as the replacement was asked: the old file,
// or what arrived, in its place at once.
TEST(ReplacementWriteTest, AFailureLeavesTheOldFileOrWhatArrivedAsAsked) {
  for (const auto failed : {platform::FailedWrite::keeps_old,
                            platform::FailedWrite::takes_what_arrived}) {
    SCOPED_TRACE(failed == platform::FailedWrite::keeps_old ? "keeps old" : "takes what arrived");
    testing_support::TempDir dir;
    testing_support::FaultyOs os;
    write_file("ovmp.vec", "old");
    os.limit_writes("ovmp.vec", 2);
    std::unique_ptr<OsFile> file;
    ASSERT_TRUE(os.replace("ovmp.vec", Share::shared, failed, file).is_ok());
    EXPECT_EQ(file->write(std::string("new")).count, 2u);
    const bool kept = failed == platform::FailedWrite::keeps_old;
    EXPECT_EQ(read_file("ovmp.vec"), kept ? "old" : "ne");
    EXPECT_EQ(fs::exists("ovmp.vec.part"), kept);
    file.reset();
    EXPECT_EQ(read_file("ovmp.vec"), kept ? "old" : "ne");
    EXPECT_FALSE(fs::exists("ovmp.vec.part"));
  }
}

TEST_F(ReplaceTest, WhatCannotBeWrittenIsRefusedAndKept) {
  fs::create_directory("ovmp.vec");
  std::unique_ptr<OsFile> file;
  const platform::Status status = os_.replace("ovmp.vec", Share::shared, platform::FailedWrite::keeps_old, file);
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
