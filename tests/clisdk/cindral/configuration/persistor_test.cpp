/*
 * Exercises DiskPersistor and FileExists against real files below a temporary home. TextData
 * stands in for the stored value: Marshal returns fixed text and Unmarshal records the bytes it
 * was given, so a test can compare what reached the disk with what came back. The helpers Mode,
 * Slurp and Entries then look at the result without going through the persistor, covering
 * permissions, contents and stray files. The fixture pins the process umask so that the expected
 * modes do not depend on the caller's shell.
 */
#include "clisdk/cindral/configuration/persistor.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fakeplatform/test_env.h"
#include "lib/files/files.h"
#include "lib/files/walk.h"

namespace tessel::clisdk::configuration {
namespace {

namespace fs = std::filesystem;

// A value whose encoding is a fixed text, and which records what it was given.
struct TextData : DataInterface {
  // This is the text a Load is expected to write when there is no file yet, and what Save stores.
  std::string out = "{\"written\":true}";
  std::string in;
  bool fail_marshal = false;
  bool fail_unmarshal = false;
  Result<std::string> Marshal() override {
    if (fail_marshal) return Fail("cannot encode");
    return out;
  }
  // The bytes are recorded before the failure switch is looked at, so an empty `in` means decoding
  // was never reached.
  Status Unmarshal(std::string_view bytes) override {
    in = std::string(bytes);
    if (fail_unmarshal) return Fail("cannot decode");
    return Ok();
  }
};

// Follows symbolic links, and yields 0 when the path cannot be examined, because st starts zeroed.
// The mask drops the file type and keeps the permission, set-id and sticky bits.
unsigned Mode(const std::string& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// A file that is missing or cannot be opened reads as an empty string, so comparisons with
// non-empty text also prove the file exists.
std::string Slurp(const std::string& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Sorted because directory_iterator promises no order. Comparing the full list also exposes any
// temporary file left behind.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class Persist : public ::testing::Test {
 protected:
  // The umask belongs to the whole process, so TearDown has to put the old one back for later
  // tests.
  void SetUp() override { old_mask_ = ::umask(022); }
  void TearDown() override { ::umask(old_mask_); }
  fake::TempHome home_;
  mode_t old_mask_ = 0;
};

TEST_F(Persist, LoadOfAMissingFileCreatesDirectoriesAndFile) {
  const std::string path = home_.File("a/b/config.json");
  DiskPersistor p(path);
  EXPECT_FALSE(p.Exists());
  TextData d;
  ASSERT_TRUE(p.Load(d));
  EXPECT_TRUE(p.Exists());
  EXPECT_EQ(Slurp(path), d.out);
  // With the mask at 022 a plain mkdir asking for 0777 would give 0755, so 0700 shows that the
  // narrower mode was requested.
  EXPECT_EQ(Mode(home_.File("a")), 0700u);
  EXPECT_EQ(Mode(home_.File("a/b")), 0700u);
  EXPECT_EQ(Mode(path), 0600u);
  // The lock file that writers hold lies beside.
  EXPECT_EQ(Entries(home_.File("a/b")), (std::vector<std::string>{"config.json", "config.json.lock"}));
}

TEST_F(Persist, LoadHandsTheBytesOver) {
  const std::string path = home_.File("config.json");
  std::ofstream(path) << "{\"k\":1}";
  DiskPersistor p(path);
  TextData d;
  ASSERT_TRUE(p.Load(d));
  EXPECT_EQ(d.in, "{\"k\":1}");
  d.fail_unmarshal = true;
  // The same file is read again, and the decoder's own message has to come back without a prefix.
  auto s = p.Load(d);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "cannot decode");
}

TEST_F(Persist, ReadFailures) {
  // A directory takes the place of the file, so the path exists but cannot be read as one.
  fs::create_directories(home_.File("dir/config.json"));
  DiskPersistor p(home_.File("dir/config.json"));
  TextData d;
  auto s = p.Load(d);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("is a directory"), std::string::npos) << s.error().message();
  // HoldsData answers true even though the load failed: something occupies the path.
  EXPECT_TRUE(p.HoldsData());

  // Here a parent component is a regular file, so the directory cannot be created and the load
  // must fail.
  std::ofstream(home_.File("plain")) << "x";
  DiskPersistor under_file(home_.File("plain/config.json"));
  EXPECT_FALSE(under_file.Load(d));

  // A file past the size bound is refused before it is decoded.
  const auto saved = lib::files::GetSettings();
  // The limit is a global setting. It is restored right after the load and before the first
  // ASSERT, which would leave the test early on failure.
  lib::files::SetSettings({.max_file_bytes = 64});
  // 6 bytes of opening, 100 of value and 2 of closing make 108, well over the limit of 64.
  std::ofstream(home_.File("big.json")) << "{\"k\":\"" << std::string(100, 'v') << "\"}";
  DiskPersistor big(home_.File("big.json"));
  TextData untouched;
  auto too_large = big.Load(untouched);
  lib::files::SetSettings(saved);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().message(),
            "read " + home_.File("big.json") + ": file too large (more than 64 bytes; at most 64 bytes are read)");
  EXPECT_EQ(untouched.in, "");
  EXPECT_TRUE(big.HoldsData());
}

// The group is given up before the user, since setgid is no longer permitted afterwards. The child
// exits with 3 if it cannot change user and with 4 if the load succeeds, so status 0 can only mean
// a refusal.
TEST_F(Persist, PermissionDeniedIsReturnedAndNothingWritten) {
  const std::string path = home_.File("config.json");
  std::ofstream(path) << "secret";
  ::chmod(path.c_str(), 0);
  // Permissions do not bind the superuser (as CI runs), so the load runs in a child process that
  // has become an unprivileged user first.
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(3);
        DiskPersistor p(path);
        TextData d;
        auto s = p.Load(d);
        if (s) std::_Exit(4);
        std::fprintf(stderr, "%s\n", s.error().message().c_str());
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "permission denied");
  ::chmod(path.c_str(), 0600);
  EXPECT_EQ(Slurp(path), "secret");
  // No lock file beside it either: a refused load leaves the directory as it found it.
  EXPECT_EQ(Entries(home_.path()), std::vector<std::string>{"config.json"});
}

TEST_F(Persist, SaveReplacesTheFileKeepingModeAndLinks) {
  const std::string path = home_.File("config.json");
  std::ofstream(path) << "old";
  ::chmod(path.c_str(), 0640);
  DiskPersistor p(path);
  TextData d;
  d.out = "new contents";
  ASSERT_TRUE(p.Save(d));
  EXPECT_EQ(Slurp(path), "new contents");
  // 0640 is neither the 0600 of a new file nor the 0644 the umask would give, so it must have been
  // carried over from the old file.
  EXPECT_EQ(Mode(path), 0640u);
  EXPECT_EQ(Entries(home_.path()), (std::vector<std::string>{"config.json", "config.json.lock"}));

  // A linked file is written where the link points; the link stays.
  fs::create_directories(home_.File("real"));
  std::ofstream(home_.File("real/target.json")) << "t";
  fs::create_symlink(home_.File("real/target.json"), home_.File("link.json"));
  DiskPersistor linked(home_.File("link.json"));
  ASSERT_TRUE(linked.Save(d));
  EXPECT_TRUE(fs::is_symlink(home_.File("link.json")));
  EXPECT_EQ(Slurp(home_.File("real/target.json")), "new contents");

  // An encoding failure must surface before the existing file is touched.
  d.fail_marshal = true;
  auto s = p.Save(d);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "cannot encode");
  EXPECT_EQ(Slurp(path), "new contents");
}

// With an empty umask the mode seen is exactly the one asked for at creation.
TEST_F(Persist, SaveOfANewFileIsOwnerOnly) {
  ::umask(0);
  DiskPersistor p(home_.File("fresh.json"));
  TextData d;
  ASSERT_TRUE(p.Save(d));
  EXPECT_EQ(Mode(home_.File("fresh.json")), 0600u);
}

// Root's first run in a home where the user has not run the program yet makes the store the
// user's, so the user's own commands read and write it after; a store root left its own there
// is refused, naming its owner, and stays as it was.
TEST_F(Persist, TheSuperusersFirstRunInTheUsersHomeMakesTheUsersFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser runs in another user's home";
  const uid_t u = fake::kOrdinaryUser;
  // Other users need search permission on the temporary home to reach the directory below it.
  ASSERT_EQ(::chmod(home_.path().c_str(), 0755), 0);
  const std::string user_home = home_.File("user"), path = user_home + "/.cindral/config.json";
  fs::create_directories(user_home);
  ASSERT_EQ(::chown(user_home.c_str(), u, u), 0);
  DiskPersistor p(path);
  TextData d;
  ASSERT_TRUE(p.Load(d));
  for (const std::string& made : {user_home + "/.cindral", path, path + ".lock"}) {
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0) << made;
    EXPECT_EQ(st.st_uid, u) << made;
  }
  // Errors are returned as the string result, so a failure shows its message in the comparison
  // instead of the expected contents.
  EXPECT_EQ(fake::AsOrdinaryUser([&] {
              DiskPersistor mine(path);
              TextData own;
              own.out = "{\"mine\":true}";
              if (auto s = mine.Load(own); !s) return s.error().message();
              if (auto s = mine.Save(own); !s) return s.error().message();
              return Slurp(path);
            }),
            "{\"mine\":true}");

  // Only the file changes hands; the directory around it still belongs to the user, and that
  // mismatch is what gets refused.
  ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
  TextData again;
  auto refused = p.Load(again);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "open " + path + ": permission denied (owned by root; the superuser writes there only as " +
                                           lib::files::UserName(u) + ")");
  EXPECT_EQ(Slurp(path), "{\"mine\":true}");
}

TEST(FileExists, AnythingThatCanBeExamined) {
  fake::TempHome home;
  EXPECT_TRUE(FileExists(home.path()));
  EXPECT_FALSE(FileExists(home.File("missing")));
  std::ofstream(home.File("f")) << "";
  EXPECT_TRUE(FileExists(home.File("f")));
  // Looking below a regular file fails in stat, which counts as not existing.
  EXPECT_FALSE(FileExists(home.File("f/below")));
}

}  // namespace
}  // namespace tessel::clisdk::configuration
