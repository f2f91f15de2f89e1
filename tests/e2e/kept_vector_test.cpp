// Runs of the real binary over an earlier ovmp.vec on which the user set
// something: the run writes the new vector and what was set stays, with no
// part file left beside it.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/expected_files.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Build;
using testing_support::expected_vector;
using testing_support::read_file;
using testing_support::run_ovrmap;
using testing_support::RunResult;
using testing_support::RunTrouble;
using testing_support::TempDir;
using testing_support::write_file;

const std::string kKey = "x";  // the pause's key
const std::string kEarlier = expected_vector({{1, "7"}, {222, "7"}});
constexpr uid_t kNobody = 65534;

std::string sample_analysis() {
  return read_file(fs::path(OVRMAP_SOURCE_DIR) / "example" / "analyze.txt");
}

// What a command prints on standard output, or nothing when it fails.
std::optional<std::string> command_output(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

std::set<std::string> entries(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory))
    names.insert(entry.path().filename().string());
  return names;
}

struct stat status_of(const char* path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path, &st), 0) << path << ": " << std::strerror(errno);
  return st;
}

// Something the user set on the earlier ovmp.vec: made before the run,
// looked for after it.
class Setting {
 public:
  virtual ~Setting() = default;
  // Makes the earlier ovmp.vec with the setting; skips where this system
  // cannot.
  virtual void prepare() = 0;
  virtual RunTrouble trouble() const { return {}; }
  // The run's vector, where the run left it.
  virtual std::string vector_left() { return read_file("ovmp.vec"); }
  // What the case made beside ovmp.vec, for the run to leave there.
  virtual std::set<std::string> own_entries() const { return {}; }
  virtual void expect_kept(const std::string& new_vector) = 0;
};

// A group of the runner's other than `current`; root may give a file any.
std::optional<gid_t> other_group(gid_t current) {
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
  groups.resize(static_cast<std::size_t>(
      std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
  groups.push_back(::getegid());
  if (::geteuid() == 0) {
    if (const group* users = ::getgrnam("users")) groups.push_back(users->gr_gid);
    groups.push_back(kNobody);
  }
  for (gid_t gid : groups)
    if (gid != current) return gid;
  return std::nullopt;
}

class GroupAndMode final : public Setting {
 public:
  void prepare() override {
    write_file("ovmp.vec", kEarlier);
    const std::optional<gid_t> gid = other_group(status_of("ovmp.vec").st_gid);
    if (!gid) GTEST_SKIP() << "the runner is in no group but the one a new file gets";
    ASSERT_EQ(::chown("ovmp.vec", static_cast<uid_t>(-1), *gid), 0) << std::strerror(errno);
    ASSERT_EQ(::chmod("ovmp.vec", 0640), 0) << std::strerror(errno);
    gid_ = *gid;
  }
  void expect_kept(const std::string&) override {
    const struct stat st = status_of("ovmp.vec");
    EXPECT_EQ(st.st_gid, gid_);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }

 private:
  gid_t gid_ = 0;
};

class Acl final : public Setting {
 public:
  void prepare() override {
    write_file("ovmp.vec", kEarlier);
    if (std::system("setfacl -m u:nobody:rw ovmp.vec 2>/dev/null") != 0)
      GTEST_SKIP() << "setfacl is missing, or this file system takes no ACL";
    const std::optional<std::string> acl = command_output("getfacl ovmp.vec");
    ASSERT_TRUE(acl) << "getfacl failed";
    ASSERT_NE(acl->find("user:nobody:rw-"), std::string::npos) << *acl;
    acl_ = *acl;
  }
  void expect_kept(const std::string&) override {
    const std::optional<std::string> acl = command_output("getfacl ovmp.vec");
    ASSERT_TRUE(acl) << "getfacl failed";
    EXPECT_NE(acl->find("user:nobody:rw-"), std::string::npos) << *acl;
    // The mask, the owner's, group's and others' entries as well.
    EXPECT_EQ(*acl, acl_);
  }

 private:
  std::string acl_;
};

class UserAttribute final : public Setting {
 public:
  void prepare() override {
    write_file("ovmp.vec", kEarlier);
    if (::setxattr("ovmp.vec", "user.note", "keep", 4, 0) != 0) {
      if (errno == ENOTSUP || errno == EPERM)
        GTEST_SKIP() << "this file system takes no user attribute: " << std::strerror(errno);
      FAIL() << std::strerror(errno);
    }
  }
  void expect_kept(const std::string&) override {
    char value[16] = {};
    const ssize_t n = ::getxattr("ovmp.vec", "user.note", value, sizeof value);
    ASSERT_GE(n, 0) << std::strerror(errno);
    EXPECT_EQ(std::string(value, static_cast<std::size_t>(n)), "keep");
  }
};

// Words that run the binary as nobody, without groups: permission bits and
// group membership, which never stop root, then stop the run.
const std::vector<std::string> kAsNobody = {"setpriv", "--reuid=" + std::to_string(kNobody),
                                            "--regid=" + std::to_string(kNobody),
                                            "--clear-groups"};

// Whether nobody may run a command here and `checks` (test(1) words for sh)
// hold for it.
bool nobody_finds(const std::string& checks) {
  std::string probe;
  for (const std::string& word : kAsNobody) probe += word + " ";
  return std::system((probe + "sh -c '" + checks + "' 2>/dev/null").c_str()) == 0;
}

// ovmp.vec owned by the runner but in a group it is not in: the new file
// cannot be given that group.
class GroupTheRunnerIsNotIn final : public Setting {
 public:
  void prepare() override {
    if (::geteuid() != 0) GTEST_SKIP() << "only root gives a file a group its owner is not in";
    write_file("ovmp.vec", kEarlier);
    ASSERT_EQ(::chown("ovmp.vec", kNobody, 0), 0) << std::strerror(errno);
    ASSERT_EQ(::chmod("ovmp.vec", 0640), 0) << std::strerror(errno);
    ASSERT_EQ(::chmod(".", 0777), 0) << std::strerror(errno);
    if (!nobody_finds("test -w . && test -r analyze.txt && test -w ovmp.vec"))
      GTEST_SKIP() << "cannot run as uid " << kNobody << " (setpriv missing, or "
                   << fs::current_path() << " out of its reach)";
  }
  RunTrouble trouble() const override {
    RunTrouble trouble;
    trouble.wrapper = kAsNobody;
    return trouble;
  }
  void expect_kept(const std::string&) override {
    const struct stat st = status_of("ovmp.vec");
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
};

// ovmp.vec a link to a file the runner may write, in a directory it may
// not: no part file can be made beside that file.
class LinkIntoALockedDirectory final : public Setting {
 public:
  ~LinkIntoALockedDirectory() override {
    std::error_code ignored;
    fs::permissions("locked", fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  void prepare() override {
    fs::create_directory("locked");
    write_file("locked/vector.vec", kEarlier);
    fs::create_symlink("locked/vector.vec", "ovmp.vec");
    if (::geteuid() != 0) {
      ASSERT_EQ(::chmod("locked", 0555), 0) << std::strerror(errno);
      return;
    }
    // Nobody owns the linked file, so that only the directory is in the way.
    runner_ = kAsNobody;
    ASSERT_EQ(::chown("locked/vector.vec", kNobody, kNobody), 0) << std::strerror(errno);
    ASSERT_EQ(::chmod(".", 0777), 0) << std::strerror(errno);
    ASSERT_EQ(::chmod("locked", 0755), 0) << std::strerror(errno);
    if (!nobody_finds("test -w . && test -r analyze.txt && test -w locked/vector.vec && "
                      "! test -w locked"))
      GTEST_SKIP() << "cannot run as uid " << kNobody << " (setpriv missing, or "
                   << fs::current_path() << " out of its reach)";
  }
  RunTrouble trouble() const override {
    RunTrouble trouble;
    trouble.wrapper = runner_;
    return trouble;
  }
  std::string vector_left() override { return read_file("locked/vector.vec"); }
  std::set<std::string> own_entries() const override { return {"locked"}; }
  void expect_kept(const std::string&) override {
    ASSERT_TRUE(fs::is_symlink("ovmp.vec"));
    EXPECT_EQ(fs::read_symlink("ovmp.vec"), "locked/vector.vec");
    EXPECT_EQ(entries("locked"), std::set<std::string>{"vector.vec"});
  }

 private:
  std::vector<std::string> runner_;
};

// ovmp.vec a link to a file whose name is as long as the directory takes:
// the part file's name would be longer.
class LinkToTheLongestName final : public Setting {
 public:
  void prepare() override {
    const long longest = ::pathconf(".", _PC_NAME_MAX);
    if (longest <= 0 || longest > 4096) GTEST_SKIP() << "this file system names no longest name";
    name_.assign(static_cast<std::size_t>(longest), 'v');
    write_file(name_, kEarlier);
    ASSERT_EQ(read_file(name_), kEarlier) << "a name of " << longest << " bytes";
    fs::create_symlink(name_, "ovmp.vec");
  }
  std::string vector_left() override { return read_file(name_); }
  std::set<std::string> own_entries() const override { return {name_}; }
  void expect_kept(const std::string&) override {
    ASSERT_TRUE(fs::is_symlink("ovmp.vec"));
    EXPECT_EQ(fs::read_symlink("ovmp.vec"), name_);
  }

 private:
  std::string name_;
};

// A directory the user keeps under the name a part file would take.
class DirectoryUnderThePartsName final : public Setting {
 public:
  void prepare() override {
    write_file("ovmp.vec", kEarlier);
    fs::create_directory("ovmp.vec.part");
    write_file("ovmp.vec.part/mine.txt", "mine");
  }
  std::set<std::string> own_entries() const override { return {"ovmp.vec.part"}; }
  void expect_kept(const std::string&) override {
    ASSERT_TRUE(fs::is_directory("ovmp.vec.part"));
    EXPECT_EQ(entries("ovmp.vec.part"), std::set<std::string>{"mine.txt"});
    EXPECT_EQ(read_file("ovmp.vec.part/mine.txt"), "mine");
  }
};

class SecondHardLink final : public Setting {
 public:
  void prepare() override {
    write_file("ovmp.vec", kEarlier);
    fs::create_hard_link("ovmp.vec", "other.vec");
  }
  std::set<std::string> own_entries() const override { return {"other.vec"}; }
  void expect_kept(const std::string& new_vector) override {
    EXPECT_EQ(read_file("other.vec"), new_vector);
    const struct stat vector = status_of("ovmp.vec");
    EXPECT_EQ(vector.st_ino, status_of("other.vec").st_ino);
    EXPECT_EQ(vector.st_nlink, 2u);
  }
};

// ovmp.vec a FIFO whose reader lets the run wait. No vector outgrows even
// the smallest pipe, so the pipe is full before the run opens it, and the
// reader begins only well after that open: the run's write must wait.
class SlowFifoReader final : public Setting {
 public:
  ~SlowFifoReader() override {
    if (reader_.joinable()) reader_.join();
    for (int fd : {read_end_, notify_})
      if (fd >= 0) ::close(fd);
  }
  void prepare() override {
    ASSERT_EQ(::mkfifo("ovmp.vec", 0644), 0) << std::strerror(errno);
    read_end_ = ::open("ovmp.vec", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(read_end_, 0) << std::strerror(errno);
    const int size = ::fcntl(read_end_, F_SETPIPE_SZ, 4096);
    ASSERT_GT(size, 0) << std::strerror(errno);
    const int fill_end = ::open("ovmp.vec", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fill_end, 0) << std::strerror(errno);
    filler_.assign(static_cast<std::size_t>(size), '#');
    const ssize_t filled = ::write(fill_end, filler_.data(), filler_.size());
    ::close(fill_end);
    ASSERT_EQ(filled, size) << std::strerror(errno);
    notify_ = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(notify_, 0) << std::strerror(errno);
    ASSERT_GE(::inotify_add_watch(notify_, "ovmp.vec", IN_OPEN), 0) << std::strerror(errno);
    reader_ = std::thread([this] { read_slowly(); });
  }
  RunTrouble trouble() const override {
    RunTrouble trouble;
    trouble.time_limit = std::chrono::seconds(20);
    return trouble;
  }
  std::string vector_left() override {
    reader_.join();
    EXPECT_EQ(received_.substr(0, filler_.size()), filler_) << "the pipe's first bytes";
    return received_.size() < filler_.size() ? "" : received_.substr(filler_.size());
  }
  void expect_kept(const std::string&) override {
    EXPECT_TRUE(S_ISFIFO(status_of("ovmp.vec").st_mode));
  }

 private:
  void read_slowly() {
    pollfd opened{notify_, POLLIN, 0};
    ::poll(&opened, 1, 15000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::fcntl(read_end_, F_SETFL, 0);
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(read_end_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      received_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  int read_end_ = -1;
  int notify_ = -1;
  std::string filler_;
  std::string received_;
  std::thread reader_;
};

struct KeptCase {
  const char* name;
  std::unique_ptr<Setting> (*create)();
};

void PrintTo(const KeptCase& kept, std::ostream* out) { *out << kept.name; }

template <typename T>
std::unique_ptr<Setting> create() {
  return std::make_unique<T>();
}

class KeptVectorTest : public ::testing::TestWithParam<KeptCase> {
 protected:
  void SetUp() override {
    const char* launcher = std::getenv("OVRMAP_RUN_WITH");
    if (launcher != nullptr && *launcher != '\0')
      GTEST_SKIP() << "groups, ACLs, attributes, other users, FIFOs and links are set "
                      "the POSIX way here, which a run under "
                   << launcher << " does not see";
    write_file("analyze.txt", sample_analysis());
  }

  TempDir dir_;
};

// The vector a plain run writes in a fresh directory.
std::string fresh_vector() {
  TempDir fresh;
  write_file("analyze.txt", sample_analysis());
  const RunResult run = run_ovrmap(kKey);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return read_file("ovmp.vec");
}

TEST_P(KeptVectorTest, WritesTheNewVectorAndKeepsWhatWasSet) {
  const std::string new_vector = fresh_vector();
  ASSERT_NE(new_vector, kEarlier);
  const std::unique_ptr<Setting> setting = GetParam().create();
  setting->prepare();
  if (IsSkipped() || HasFatalFailure()) return;
  const RunResult run = run_ovrmap(kKey, {}, Build::under_test, setting->trouble());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(setting->vector_left(), new_vector);
  setting->expect_kept(new_vector);
  // No part file, and no work file either.
  std::set<std::string> left = {"analyze.txt", "ovmp.dbf", "ovmp.vec", "sc.idx"};
  left.merge(setting->own_entries());
  EXPECT_EQ(entries("."), left);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, KeptVectorTest,
    ::testing::Values(KeptCase{"GroupAndMode", &create<GroupAndMode>},
                      KeptCase{"Acl", &create<Acl>},
                      KeptCase{"UserAttribute", &create<UserAttribute>},
                      KeptCase{"GroupTheRunnerIsNotIn", &create<GroupTheRunnerIsNotIn>},
                      KeptCase{"LinkIntoALockedDirectory", &create<LinkIntoALockedDirectory>},
                      KeptCase{"LinkToTheLongestName", &create<LinkToTheLongestName>},
                      KeptCase{"DirectoryUnderThePartsName", &create<DirectoryUnderThePartsName>},
                      KeptCase{"SecondHardLink", &create<SecondHardLink>},
                      KeptCase{"SlowFifoReader", &create<SlowFifoReader>}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
