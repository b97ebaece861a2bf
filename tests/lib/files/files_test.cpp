// Locks beside files, whole-file replacement and bounded reading.
#include "lib/files/files.h"

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <csignal>
#include <climits>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fmt/format.h>

#include "fakeplatform/test_env.h"
#include "lib/base/os_error.h"
#include "lib/files/walk.h"
#include "lib/io/stdio.h"

namespace tessel::lib::files {
namespace {

using std::chrono::milliseconds;
using ::testing::HasSubstr;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Names in the directory that belong to writes of `target` in flight.
std::vector<std::string> Temporaries(const std::string& dir, const std::string& target) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().starts_with(TempPrefix(target))) out.push_back(e.path().string());
  return out;
}

class Files : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = GetSettings(); }
  void TearDown() override { SetSettings(saved_); }
  std::string Path(const std::string& name = "config") const { return home_.File(name); }

  fake::TempHome home_;
  Settings saved_;
};

TEST_F(Files, AWaitingWriterGivesUpAfterTheSetTime) {
  SetSettings({.lock_wait = milliseconds(150)});
  auto first = LockBeside(Path());
  ASSERT_TRUE(first) << first.error().message();
  const auto start = std::chrono::steady_clock::now();
  auto second = LockBeside(Path());  // another open file: flock keeps them apart even in one process
  ASSERT_FALSE(second);
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(150));
  EXPECT_EQ(second.error().message(), Path() + " is being changed by another process: gave up waiting for its lock " +
                                          Path() + ".lock after 150ms");

  // Released by the holder in time: the waiter gets it.
  SetSettings({.lock_wait = milliseconds(5000)});
  std::thread release([&] {
    std::this_thread::sleep_for(milliseconds(100));
    first = FileLock();
  });
  auto third = LockBeside(Path());
  release.join();
  EXPECT_TRUE(third);
}

TEST_F(Files, ReadingIsBoundedBeforeParsing) {
  SetSettings({.max_file_bytes = 1000});
  struct C {
    size_t size;
    bool ok;
  };
  for (const C c : {C{1000, true}, C{1001, false}, C{0, true}}) {
    std::ofstream(Path(), std::ios::binary | std::ios::trunc) << std::string(c.size, 'a');
    int fd = ::open(Path().c_str(), O_RDONLY);
    auto got = ReadBounded(fd, Path());
    ::close(fd);
    ASSERT_EQ(got.has_value(), c.ok) << c.size;
    if (c.ok) EXPECT_EQ(got->size(), c.size);
    else EXPECT_EQ(got.error().message(), "read " + Path() + ": file too large (more than 1000 bytes; at most 1000 bytes are read)");
    // Read by its path, the same bound and text.
    auto by_path = ReadBoundedFile(Path());
    ASSERT_EQ(by_path.has_value(), c.ok) << c.size;
    EXPECT_EQ(by_path ? by_path->size() : 0, c.ok ? c.size : 0);
    if (!c.ok) { EXPECT_EQ(by_path.error().message(), got.error().message()); }
  }
  auto missing = ReadBoundedFile(Path() + ".none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + Path() + ".none: no such file or directory");
  // A file a variable names: the same reads, each failure naming what named it.
  EXPECT_EQ(ReadNamedFile(Path() + ".none", "the token file", "X_TOKEN").error().message(),
            "the token file named by X_TOKEN: open " + Path() + ".none: no such file or directory");
  EXPECT_EQ(ReadNamedFile("/dev/zero", "the token file", "X_TOKEN").error().message(),
            "the token file named by X_TOKEN: read /dev/zero: file too large (more than 1000 bytes; at most 1000 "
            "bytes are read)");
  // What is not a regular file is bounded while it is read.
  int fd = ::open("/dev/zero", O_RDONLY);
  auto endless = ReadBounded(fd, "/dev/zero");
  ::close(fd);
  ASSERT_FALSE(endless);
  EXPECT_THAT(endless.error().message(), HasSubstr("file too large"));
  // ... and names the bound it passed, never a size it made up by reading past it.
  fd = ::open("/dev/zero", O_RDONLY);
  auto past = ReadBounded(fd, "/dev/zero", 100000);
  ::close(fd);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message(), "read /dev/zero: file too large (more than 100000 bytes; at most 100000 bytes are read)");
}

TEST_F(Files, ReadingKeepsEveryByteAcrossReads) {
  // Sizes around the reads' chunk, from a regular file (one read) and from a pipe (many reads).
  SetSettings({.max_file_bytes = 1 << 20});
  for (size_t size : {size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{200000}}) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    std::ofstream(Path(), std::ios::binary | std::ios::trunc) << text;
    int fd = ::open(Path().c_str(), O_RDONLY);
    auto from_file = ReadBounded(fd, Path());
    ::close(fd);
    ASSERT_TRUE(from_file) << size;
    EXPECT_TRUE(*from_file == text) << "regular file of " << size << " bytes";

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::thread writer([&] {
      for (size_t at = 0; at < size;) {
        // Short writes, so that the reader sees the text in pieces.
        const ssize_t n = ::write(ends[1], text.data() + at, std::min<size_t>(size - at, 10000));
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      ::close(ends[1]);
    });
    auto from_pipe = ReadBounded(ends[0], "pipe");
    writer.join();
    ::close(ends[0]);
    ASSERT_TRUE(from_pipe) << size;
    EXPECT_TRUE(*from_pipe == text) << "pipe of " << size << " bytes";
  }
}

// The file handed on in blocks is the file read whole, over generated sizes, bounds and block
// sizes, from a regular file and from a pipe that writes in short pieces: every block full but
// the last, and past the bound the same failure in the same text, with nothing handed on of
// the block that passed it.
TEST_F(Files, BlocksJoinIntoTheWholeRead) {
  // A reader that stops at the bound closes the pipe on its writer.
  struct IgnorePipe {
    void (*old)(int) = std::signal(SIGPIPE, SIG_IGN);
    ~IgnorePipe() { std::signal(SIGPIPE, old); }
  } ignore_pipe;
  std::mt19937 gen(7);
  const std::string fifo = home_.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (int round = 0; round < 40; ++round) {
    const size_t size = std::uniform_int_distribution<size_t>(0, 300000)(gen);
    const size_t block = std::uniform_int_distribution<size_t>(1, 70000)(gen);
    const std::uint64_t limit = std::uniform_int_distribution<std::uint64_t>(size > 2000 ? size - 2000 : 0, size + 2000)(gen);
    std::string text(size, '\0');
    for (char& c : text) c = static_cast<char>(gen());
    std::ofstream(Path(), std::ios::binary | std::ios::trunc) << text;
    SCOPED_TRACE(std::to_string(size) + " bytes, blocks of " + std::to_string(block) + ", at most " + std::to_string(limit));
    for (const bool from_pipe : {false, true}) {
      SCOPED_TRACE(from_pipe ? "a pipe" : "a regular file");
      const std::string path = from_pipe ? fifo : Path();
      auto feed = [&] {
        return std::thread([&] {
          if (!from_pipe) return;
          const int w = ::open(fifo.c_str(), O_WRONLY);
          for (size_t at = 0; at < size;) {
            const ssize_t n = ::write(w, text.data() + at, std::min<size_t>(size - at, 9000));
            if (n <= 0) break;
            at += static_cast<size_t>(n);
          }
          ::close(w);
        });
      };
      std::thread writer = feed();
      auto whole = ReadBoundedFile(path, limit);
      writer.join();
      std::string joined;
      std::vector<size_t> sizes;
      writer = feed();
      Status blocks = ReadBoundedBlocks(path, limit, block, [&](std::string_view b) -> Status {
        joined.append(b);
        sizes.push_back(b.size());
        return {};
      });
      writer.join();
      ASSERT_EQ(blocks.has_value(), whole.has_value());
      EXPECT_EQ(whole.has_value(), size <= limit);
      if (whole) {
        EXPECT_TRUE(joined == *whole);
      } else {
        EXPECT_EQ(blocks.error().message(), whole.error().message());
        EXPECT_LE(joined.size(), limit);
      }
      for (size_t i = 0; i + 1 < sizes.size(); ++i) ASSERT_EQ(sizes[i], block) << i;
    }
  }
  // A device without end fails at the bound, with what passed it never handed on.
  size_t handed = 0;
  Status endless = ReadBoundedBlocks("/dev/zero", 100000, 3 * 65536, [&](std::string_view b) -> Status {
    handed += b.size();
    return {};
  });
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().message(), "read /dev/zero: file too large (more than 100000 bytes; at most 100000 bytes are read)");
  EXPECT_EQ(handed, 0u);
  // The taker's failure ends the read with it.
  Status refused = ReadBoundedBlocks(Path(), 1 << 20, 10, [](std::string_view) -> Status { return Fail("no room"); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "no room");
}

TEST_F(Files, ReplacementKeepsModesAndClearsStaleTemporaries) {
  // A stale temporary file of an interrupted write is removed by the next write under the lock.
  const std::string stale = home_.File(TempPrefix(Path()) + "Ab12Cd");
  std::ofstream(stale) << "apikey: secret";
  ASSERT_TRUE(ReplaceFile(Path(), "one", {.locked = false}));
  EXPECT_TRUE(std::filesystem::exists(stale)) << "without the lock another writer may own it";
  ASSERT_TRUE(ReplaceFile(Path(), "two", {.locked = true}));
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_EQ(Slurp(Path()), "two");
  EXPECT_EQ(std::filesystem::status(Path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  std::filesystem::permissions(Path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read);
  ASSERT_TRUE(ReplaceFile(Path(), "three", {.locked = true}));
  EXPECT_EQ(std::filesystem::status(Path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read);
  EXPECT_TRUE(Temporaries(home_.path(), Path()).empty());
}

// A process killed with SIGKILL in the middle of writing leaves the file whole (the old or the
// new content) and no temporary file (one that would hold the credentials) past the next locked
// write: only a kill between naming the finished file and renaming it can leave one, and that
// write removes it.
TEST_F(Files, KilledWriterLeavesNoTemporaryFile) {
  const std::string big(16 << 20, 'n');
  ASSERT_TRUE(ReplaceFile(Path(), "old", {}));
  std::mt19937 gen(42);
  int left_behind = 0;
  for (int round = 0; round < 12; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      (void)::write(ready[1], "x", 1);
      for (;;) (void)ReplaceFile(Path(), big, {});
    }
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    std::this_thread::sleep_for(milliseconds(5 + gen() % 40));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::string now = Slurp(Path());
    EXPECT_TRUE(now == "old" || now == big) << "a partly written file: " << now.size() << " bytes";
    ASSERT_TRUE(ReplaceFile(Path(), now, {.locked = true}));
    left_behind += static_cast<int>(Temporaries(home_.path(), Path()).size());
  }
  EXPECT_EQ(left_behind, 0);
}

// Files written for the user: the mode an existing file had, owner-only bits for a secret, and
// the named temporary files an interrupt removes.
// The temporary files of a user file of `target` in flight (".<name>.<hex>.tmp").
std::vector<std::string> UserTemporaries(const std::string& dir, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string f = e.path().filename().string();
    if (f.starts_with("." + name + ".") && f.ends_with(".tmp")) out.push_back(e.path().string());
  }
  return out;
}

// A file takes its mode when it is put in place, on both roads: an unnamed temporary file, and
// a named one (a file system without O_TMPFILE), which others could open by its name and so is
// its owner's alone until then, whatever mode it is to get.
TEST_F(Files, UserFilesKeepModesAndRegisteredTemporariesGo) {
  struct Case {
    const char* name;
    int existing;  // -1: no file yet
    unsigned asked;
    unsigned umask_bits;
    int judged;  // the mode asked at Commit (SetMode) once the bytes are known; -1: none
    unsigned want;
  } cases[] = {
      {"new, plain", -1, 0666, 0022, -1, 0666u & ~0022u},
      {"new, secret", -1, 0600, 0022, -1, 0600},
      {"existing 0640, plain", 0640, 0666, 0022, -1, 0640},
      {"existing 0644, secret", 0644, 0600, 0022, -1, 0600},
      {"existing 0755, plain", 0755, 0666, 0022, -1, 0755},
      {"new, plain, no creation mask", -1, 0666, 0, -1, 0666},
      {"new, judged a secret's", -1, 0666, 0, 0600, 0600},
      {"existing 0664, judged a secret's", 0664, 0666, 0, 0600, 0600},
      // A group share keeps its mode, as a kept file does.
      {"existing 0660, judged a secret's", 0660, 0666, 0, 0600, 0660},
      {"existing 0620, secret", 0620, 0600, 0022, -1, 0620},
  };
  for (const bool unnamed : {true, false}) {
    SetSettings({.unnamed_temporaries = unnamed});
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (unnamed ? "" : ", named temporary file"));
      const std::string name = std::string("u-") + c.name + (unnamed ? "" : "-named");
      const std::string path = Path(name);
      if (c.existing >= 0) {
        std::ofstream(path) << "old";
        ::chmod(path.c_str(), static_cast<mode_t>(c.existing));
      }
      const mode_t mask = ::umask(static_cast<mode_t>(c.umask_bits));
      auto f = UserFile::Open(path, c.asked);
      ::umask(mask);
      ASSERT_TRUE(f.has_value()) << f.error().message();
      ASSERT_EQ(::write((*f)->fd(), "new", 3), 3);
      if (c.judged >= 0) { ASSERT_TRUE((*f)->SetMode(static_cast<unsigned>(c.judged))); }
      // Where the file system has no unnamed files, the first road takes the second.
      const auto named = UserTemporaries(home_.File(""), name);
      if (!unnamed) {
        EXPECT_EQ(named.size(), 1u);
      }
      for (const std::string& t : named) {
        struct stat tmp {};
        ASSERT_EQ(::stat(t.c_str(), &tmp), 0);
        EXPECT_EQ(tmp.st_mode & 07777, 0600u) << t;
      }
      ASSERT_TRUE((*f)->Commit());
      EXPECT_EQ(Slurp(path), "new");
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.want);
      EXPECT_TRUE(UserTemporaries(home_.File(""), name).empty());
    }
  }
  SetSettings(saved_);

  const std::string a = Path(".a.0000000000000001.tmp"), b = Path(".b.0000000000000002.tmp");
  std::ofstream(a) << "a";
  std::ofstream(b) << "b";
  const int slot_a = RegisterTemporary(a), slot_b = RegisterTemporary(b);
  ASSERT_GE(slot_a, 0);
  ASSERT_GE(slot_b, 0);
  ForgetTemporary(slot_b);  // put in place before the signal came
  RemoveTemporaries();
  EXPECT_FALSE(std::filesystem::exists(a));
  EXPECT_TRUE(std::filesystem::exists(b));
  ForgetTemporary(slot_a);
  EXPECT_EQ(RegisterTemporary(std::string(PATH_MAX, 'x')), -1);
}


struct Owner {
  ino_t inode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  unsigned mode = 0;
  bool operator==(const Owner&) const = default;
};

Owner OwnerOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {st.st_ino, st.st_uid, st.st_gid, static_cast<unsigned>(st.st_mode & 07777)};
}

// What a child with a mount namespace of its own gave back; `refused`: the machine refused one
// (why in `text`).
struct Said {
  bool refused = false;
  std::string text;
};

Said InMountNamespace(const std::function<std::string()>& act) {
  const std::string said = fake::InChild([&]() -> std::string {
    const std::string why = fake::EnterMountNamespace();
    return why.empty() ? act() : "\x01" + why;
  });
  if (said.starts_with('\x01')) return {true, said.substr(1)};
  return {false, said};
}

// The program's own files (the configuration, the host store) keep their owner, group and mode
// whoever replaces them, the superuser included; a secret's file wider than 0600 is narrowed.
// A file its owner made read-only is refused and left as it was. Where no rename can keep what
// the file is (another user's file this user cannot give away, a folder that takes no new
// file), the file itself is written; where the folder takes no lock file, the file is the lock.
// The writer takes the lock and replaces the file, as the configuration's writer does.
TEST_F(Files, ReplacedFilesKeepOwnerGroupAndMode) {
  enum Outcome { kRenamed, kInPlace, kRefused };
  struct Case {
    const char* name;
    bool by_root;          // the superuser writes (else an ordinary user)
    unsigned file_mode;    // 0: no file
    bool others_file;      // owned by another user than the one writing
    unsigned folder_mode;  // the folder is the file's owner's
    bool secret;
    Outcome want;
    unsigned want_mode;
    std::string said = "ok";  // what the write says; "<file>", "<folder>" and "<lock>" stand for the paths
    bool other_group = false;  // the file's group is one its owner is not in (the superuser made it so)
    bool writers_group = false;  // the file's group is the writer's
    bool linked = false;         // a second hard link beside it
  } cases[] = {
      {"the user's file, replaced by the superuser", true, 0600, true, 0700, true, kRenamed, 0600},
      {"the user's 0640 file holding secrets, by the superuser", true, 0640, true, 0700, true, kRenamed, 0600},
      {"the user's 0640 host file, by the superuser", true, 0640, true, 0700, false, kRenamed, 0640},
      {"a read-only file, by the superuser", true, 0400, true, 0700, true, kRefused, 0400,
       "open <file>: permission denied"},
      {"own file", false, 0600, false, 0700, true, kRenamed, 0600},
      {"own 0644 file holding secrets", false, 0644, false, 0700, true, kRenamed, 0600},
      {"own read-only file", false, 0400, false, 0700, true, kRefused, 0400, "open <file>: permission denied"},
      {"own writable file in a read-only folder", false, 0600, false, 0500, true, kInPlace, 0600},
      {"own 0644 file in a read-only folder, secrets", false, 0644, false, 0500, true, kInPlace, 0600},
      {"no file in a read-only folder", false, 0, false, 0500, true, kRefused, 0,
       "open <lock>: permission denied"},
      {"another user's writable host file", false, 0666, true, 0777, false, kInPlace, 0666},
      {"another user's writable file holding secrets", false, 0666, true, 0777, true, kRefused, 0666,
       "open <file>: operation not permitted (the file holds secrets, others may read it, and only its owner may "
       "narrow its mode)"},
      {"another user's file this user may not write", false, 0644, true, 0777, false, kRefused, 0644,
       "open <file>: permission denied"},
      {"own file of a group the user is not in", false, 0660, false, 0700, false, kInPlace, 0660, "ok", true},
      // Shared with the writer's group, it keeps its owner's mode: it gives others nothing.
      {"another user's 0660 file shared with the user's group", false, 0660, true, 0777, true, kInPlace, 0660, "ok",
       false, true},
      {"another user's 0640 file the user's group may not write", false, 0640, true, 0777, true, kRefused, 0640,
       "open <file>: permission denied", false, true},
      // A dotfile folder's hard link stays one file.
      {"own file with a second link", false, 0600, false, 0700, true, kInPlace, 0600, "ok", false, false, true},
      // Shared with a group, others given nothing: every writer keeps it so. Others given a
      // part: narrowed by the owner and the superuser.
      {"own 0660 group share holding secrets", false, 0660, false, 0700, true, kRenamed, 0660},
      {"own 0620 group share holding secrets", false, 0620, false, 0700, true, kRenamed, 0620},
      {"own 0670 group share holding secrets", false, 0670, false, 0700, true, kRenamed, 0670},
      {"own 0664 file holding secrets", false, 0664, false, 0700, true, kRenamed, 0600},
      {"the user's 0660 group share holding secrets, by the superuser", true, 0660, true, 0700, true, kRenamed, 0660},
      {"the user's 0666 file holding secrets, by the superuser", true, 0666, true, 0700, true, kRenamed, 0600},
  };
  const bool root = ::geteuid() == 0;
  ASSERT_EQ(::chmod(home_.path().c_str(), 0755), 0);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the superuser writes as itself or gives a file to another user.
    if ((c.by_root || c.others_file || c.other_group) && !root) continue;
    const std::string dir = home_.File("owner-" + std::to_string(n++));
    const std::string target = dir + "/config", lock = target + ".lock";
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    // The file's owner: the ordinary user, unless the ordinary user writes another user's file.
    const uid_t owner = c.others_file && !c.by_root ? 0 : fake::OrdinaryUser();
    if (c.file_mode != 0) {
      std::ofstream(target) << "old bytes";
      ASSERT_EQ(::chmod(target.c_str(), c.file_mode), 0);
      const gid_t group = c.writers_group ? fake::kOrdinaryUser : c.other_group ? 0 : owner;
      if (root) { ASSERT_EQ(::chown(target.c_str(), owner, group), 0); }
      if (c.linked) { ASSERT_EQ(::link(target.c_str(), (dir + "/config.link").c_str()), 0); }
    }
    if (root) { ASSERT_EQ(::chown(dir.c_str(), owner, owner), 0); }
    ASSERT_EQ(::chmod(dir.c_str(), c.folder_mode), 0);
    const Owner before = OwnerOf(target);

    const auto write = [&] {
      auto locked = LockBeside(target);
      if (!locked) return locked.error().message();
      auto st = ReplaceFile(target, "new bytes, more of them", {.secret = c.secret, .locked = true});
      return st ? std::string("ok") : st.error().message();
    };
    std::string said = c.by_root ? write() : fake::AsOrdinaryUser(write);
    for (const auto& [from, to] : {std::pair{lock, "<lock>"}, std::pair{target, "<file>"}, std::pair{dir, "<folder>"}})
      if (const size_t at = said.find(from); at != std::string::npos) said.replace(at, from.size(), to);
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    EXPECT_EQ(said, c.said);
    const Owner after = OwnerOf(target);
    if (c.file_mode != 0) {
      EXPECT_EQ(Slurp(target), c.want == kRefused ? "old bytes" : "new bytes, more of them");
      EXPECT_EQ(after.uid, before.uid);
      EXPECT_EQ(after.gid, before.gid);
      EXPECT_EQ(after.mode, c.want_mode);
      if (c.want == kRenamed) {
        EXPECT_NE(after.inode, before.inode);
      } else {
        EXPECT_EQ(after.inode, before.inode);
      }
    }
    // A lock file where the folder takes one, its file's owner's; none in a read-only folder,
    // one others may write, or for a file of two links (the file itself is the lock).
    EXPECT_EQ(std::filesystem::exists(lock), c.folder_mode == 0700 && !c.linked);
    if (c.by_root && c.file_mode != 0) { EXPECT_EQ(OwnerOf(lock).uid, owner); }
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name == "config" || name == "config.lock" || (c.linked && name == "config.link")) << name;
    }
    if (c.linked) { EXPECT_EQ(Slurp(dir + "/config.link"), "new bytes, more of them"); }
    // The user takes the lock and writes the file after the superuser's run.
    if (c.by_root && c.want != kRefused) {
      EXPECT_EQ(fake::AsOrdinaryUser([&] {
                  auto locked = LockBeside(target);
                  if (!locked) return locked.error().message();
                  auto st = ReplaceFile(target, "the owner's", {.secret = c.secret, .locked = true});
                  return st ? Slurp(target) : st.error().message();
                }),
                "the owner's");
    }
  }
}

// Every writer of a file takes one lock whichever name it writes by: "<name>.lock" beside a
// file of one link, the file itself for one of two links or in a folder others may write (no
// lock file is made there). A second writer by any name waits for the first.
TEST_F(Files, TheWritersOfAFileTakeOneLock) {
  struct Case {
    const char* name;
    unsigned folder_mode;
    bool linked;  // a second name in another folder
    bool lock_file;
  } cases[] = {
      {"one link", 0700, false, true},
      {"two links", 0700, true, false},
      {"a folder others may write", 01777, false, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = home_.File("one-lock-" + std::to_string(n)), other_dir = dir + "-other";
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    ASSERT_TRUE(std::filesystem::create_directory(other_dir));
    ASSERT_EQ(::chmod(dir.c_str(), c.folder_mode), 0);
    const std::string target = dir + "/config";
    const std::string other = c.linked ? other_dir + "/tc" : target;
    std::ofstream(target) << "a: b\n";
    if (c.linked) { ASSERT_EQ(::link(target.c_str(), other.c_str()), 0); }
    ++n;
    SetSettings({.lock_wait = milliseconds(5000)});
    auto held = LockBeside(target);
    ASSERT_TRUE(held) << held.error().message();
    // Taken at once or not at all.
    SetSettings({.lock_wait = milliseconds(0)});
    auto second = LockBeside(other);
    ASSERT_FALSE(second);
    EXPECT_THAT(second.error().message(), HasSubstr("gave up waiting for its lock " + (c.lock_file ? other + ".lock" : other)));
    EXPECT_EQ(std::filesystem::exists(target + ".lock"), c.lock_file);
    if (c.linked) { EXPECT_FALSE(std::filesystem::exists(other + ".lock")); }
    held = FileLock();
    EXPECT_TRUE(LockBeside(other));
  }
  // A file in a folder others may write that is not there yet: the folder is its lock until a
  // writer has put it there, and no empty file stands for it meanwhile.
  {
    const std::string fresh = home_.File("one-lock-2") + "/fresh";
    SetSettings({.lock_wait = milliseconds(5000)});
    auto lock = LockBeside(fresh);
    ASSERT_TRUE(lock) << lock.error().message();
    EXPECT_FALSE(std::filesystem::exists(fresh));
    SetSettings({.lock_wait = milliseconds(0)});
    EXPECT_FALSE(LockBeside(fresh));
    ASSERT_TRUE(ReplaceFile(fresh, "a: b\n", {.locked = true}));
    lock = FileLock();
    EXPECT_TRUE(LockBeside(fresh));
    EXPECT_EQ(Slurp(fresh), "a: b\n");
    EXPECT_FALSE(std::filesystem::exists(fresh + ".lock"));
  }
  // A writer waiting on a file in a shared folder that another renames over (its owner's road)
  // ends holding the new file, the one every later writer locks.
  const std::string dir = home_.File("renamed");
  ASSERT_EQ(::chmod(home_.path().c_str(), 0755), 0);
  ASSERT_TRUE(std::filesystem::create_directory(dir));
  if (::geteuid() == 0) { ASSERT_EQ(::chown(dir.c_str(), fake::kOrdinaryUser, fake::kOrdinaryUser), 0); }
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  const std::string target = dir + "/config";
  const std::string said = fake::AsOrdinaryUser([&]() -> std::string {
    SetSettings({.lock_wait = milliseconds(600000)});
    if (auto made = ReplaceFile(target, "old"); !made) return made.error().message();
    struct stat old {};
    ::stat(target.c_str(), &old);
    auto first = LockBeside(target);
    if (!first) return first.error().message();
    std::mutex mu;
    std::condition_variable cv;
    bool taken = false;
    std::string waiter_said;
    std::optional<FileLock> second;
    std::thread waiter([&] {
      auto got = LockBeside(target);
      std::lock_guard lock(mu);
      if (got) second = std::move(*got);
      else waiter_said = got.error().message();
      taken = true;
      cv.notify_all();
    });
    // The waiter holds the old file open once it waits on it: this process's own descriptor and
    // the waiter's.
    const auto opened = [&] {
      int count = 0;
      for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        struct stat st {};
        if (::stat(e.path().c_str(), &st) == 0 && st.st_ino == old.st_ino && st.st_dev == old.st_dev) ++count;
      }
      return count;
    };
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         opened() < 2 && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(milliseconds(1));
    auto st = ReplaceFile(target, "new", {.locked = true});
    struct stat now {};
    ::stat(target.c_str(), &now);
    first = FileLock();
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return taken; });
    lock.unlock();
    waiter.join();
    if (!st) return st.error().message();
    if (now.st_ino == old.st_ino) return std::string("not renamed");
    if (!second) return waiter_said;
    SetSettings({.lock_wait = milliseconds(0)});
    auto third = LockBeside(target);
    return third ? std::string("taken beside the waiter") : std::string("ok");
  });
  EXPECT_EQ(said, "ok");
  // The superuser in a shared folder of its own writes only a file of its own of one link:
  // another name of it may be anywhere.
  if (::geteuid() == 0) {
    const std::string root_file = home_.File("one-lock-2") + "/two", elsewhere = home_.File("two-elsewhere");
    std::ofstream(root_file) << "root's";
    ASSERT_EQ(::link(root_file.c_str(), elsewhere.c_str()), 0);
    SetSettings({.lock_wait = milliseconds(5000)});
    auto lock = LockBeside(root_file);
    ASSERT_TRUE(lock) << lock.error().message();
    auto st = ReplaceFile(root_file, "new", {.locked = true});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(),
              "open " + root_file + ": permission denied (owned by root, with 2 links, in a folder others may write)");
    EXPECT_EQ(Slurp(elsewhere), "root's");
  }
}

// A lock file an earlier run of the superuser left its own beside the user's file is given
// back to the file's owner by the next run of the superuser.
TEST_F(Files, TheSuperusersOldLockIsGivenBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser makes a lock file of its own beside another user's file";
  ASSERT_EQ(::chmod(home_.path().c_str(), 0755), 0);
  const std::string target = Path("config"), lock = target + ".lock";
  std::ofstream(target) << "old";
  std::ofstream(lock) << "";
  ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
  ASSERT_EQ(::chown(target.c_str(), fake::kOrdinaryUser, fake::kOrdinaryUser), 0);
  ASSERT_EQ(::chown(home_.path().c_str(), fake::kOrdinaryUser, fake::kOrdinaryUser), 0);
  const auto take = [&] {
    auto locked = LockBeside(target);
    return locked ? std::string("ok") : locked.error().message();
  };
  EXPECT_EQ(fake::AsOrdinaryUser(take), "open " + lock + ": permission denied");
  EXPECT_EQ(take(), "ok");
  EXPECT_EQ(OwnerOf(lock).uid, fake::kOrdinaryUser);
  EXPECT_EQ(OwnerOf(lock).gid, fake::kOrdinaryUser);
  EXPECT_EQ(fake::AsOrdinaryUser(take), "ok");
}

// The superuser writing below a folder of the ordinary user's: every name there is the user's
// to change, so nothing the user plants (a lock or a configuration linked to a root file, a
// folder swapped for a link) reaches a file of root's, and what a first run makes is the
// user's. Each case writes as the configuration's writer does (lock, read, replace); root's
// files stay as they were, and the user can take the lock and write the file after.
TEST_F(Files, TheSuperuserActsForTheUserInTheirFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser acts for another user";
  SetSettings({.lock_wait = milliseconds(200)});
  const uid_t u = fake::kOrdinaryUser;
  const std::string refused = "permission denied (owned by root; the superuser writes there only as " + UserName(u) + ")";
  ASSERT_EQ(::chmod(home_.path().c_str(), 0755), 0);
  // Root's own folder and file, readable as a mapping ("name: value"), and a file only root reads.
  const std::string root_dir = home_.File("root"), victim = root_dir + "/config", secret = root_dir + "/shadow";
  ASSERT_TRUE(std::filesystem::create_directory(root_dir));
  struct Case {
    const char* name;
    std::function<void(const std::string& dir)> plant;  // as the user would, in their folder `dir`
    std::string said;  // "<dir>" stands for the user's folder
    bool user_writes_after = true;
    std::function<void(const std::string& dir)> swap = nullptr;  // after the walk, before the write
  } cases[] = {
      {"a lock linked to a root file", [&](const std::string& d) { ::symlink(victim.c_str(), (d + "/config.lock").c_str()); },
       "open <dir>/config.lock: not a regular file with one link", false},
      {"a dangling lock link into root's folder",
       [&](const std::string& d) { ::symlink((root_dir + "/new").c_str(), (d + "/config.lock").c_str()); },
       "open <dir>/config.lock: not a regular file with one link", false},
      {"a lock hard-linked to a root file", [&](const std::string& d) { ::link(victim.c_str(), (d + "/config.lock").c_str()); },
       "open <dir>/config.lock: not a regular file with one link", false},
      {"a FIFO as the lock",
       [&](const std::string& d) {
         ::mkfifo((d + "/config.lock").c_str(), 0600);
         ::lchown((d + "/config.lock").c_str(), u, u);
       },
       "open <dir>/config.lock: not a regular file with one link", false},
      {"the configuration linked to a root file",
       [&](const std::string& d) { ::symlink(victim.c_str(), (d + "/config").c_str()); },
       "open <dir>/config: " + refused, false},
      {"the configuration linked to a file only root reads",
       [&](const std::string& d) { ::symlink(secret.c_str(), (d + "/config").c_str()); },
       "open <dir>/config.lock: permission denied", false},
      {"the folder a link to root's", [&](const std::string&) {}, "ok", true,
       [&](const std::string& d) {
         std::filesystem::rename(d + "/.tessel", d + "/moved");
         ::symlink(root_dir.c_str(), (d + "/.tessel").c_str());
       }},
      {"a configuration of root's left in the user's folder",
       [&](const std::string& d) {
         ::mkdir((d + "/.tessel").c_str(), 0700);
         ::chown((d + "/.tessel").c_str(), u, u);
         std::ofstream(d + "/.tessel/config") << "a: b\n";
         ::chmod((d + "/.tessel/config").c_str(), 0600);
       },
       "open <dir>/.tessel/config: " + refused, false},
      {"a first run in a fresh home", [&](const std::string&) {}, "ok"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(victim) << "name: root's\n";
    ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);  // readable: a lock linked to it is opened to be refused
    std::ofstream(secret) << "root:secret\n";
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    for (const auto& e : std::filesystem::directory_iterator(root_dir))
      if (e.path() != victim && e.path() != secret) std::filesystem::remove_all(e.path());
    const Owner victim_before = OwnerOf(victim), secret_before = OwnerOf(secret);
    const std::string dir = home_.File("user-" + std::to_string(n++));
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    ASSERT_EQ(::chown(dir.c_str(), u, u), 0);
    c.plant(dir);
    std::set<std::string> planted;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) planted.insert(e.path().string());
    // The lock and configuration cases use the file in the folder itself; the rest one below it.
    const bool below = std::string_view(c.name).starts_with("the folder") || std::string_view(c.name).starts_with("a first") ||
                       std::string_view(c.name).starts_with("a configuration of root's");
    const std::string path = below ? dir + "/.tessel/config" : dir + "/config";
    std::string said = [&]() -> std::string {
      auto file = KeptFile::Find(path, true);
      if (!file) return file.error().message();
      if (c.swap) c.swap(dir);
      auto lock = file->Lock();
      if (!lock) return lock.error().message();
      auto read = file->Read();
      if (!read) return read.error().message();
      auto st = file->Replace("name: the user's\n", {.secret = true, .locked = true, .display_path = path});
      return st ? std::string("ok") : st.error().message();
    }();
    for (size_t at; (at = said.find(dir)) != std::string::npos;) said.replace(at, dir.size(), "<dir>");
    EXPECT_EQ(said, c.said);
    EXPECT_EQ(Slurp(victim), "name: root's\n");
    EXPECT_EQ(Slurp(secret), "root:secret\n");
    EXPECT_EQ(OwnerOf(victim), victim_before);
    EXPECT_EQ(OwnerOf(secret), secret_before);
    EXPECT_FALSE(std::filesystem::exists(root_dir + "/new"));
    EXPECT_FALSE(std::filesystem::exists(root_dir + "/config.lock"));
    // Whatever root made in the user's folder is the user's.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
      if (planted.contains(e.path().string()) || e.is_symlink() || OwnerOf(e.path().string()).uid == u) continue;
      ADD_FAILURE() << e.path() << " is not the user's";
    }
    if (c.user_writes_after) {
      const std::string written = c.swap ? dir + "/moved/config" : path;
      EXPECT_EQ(Slurp(written), "name: the user's\n");
      EXPECT_EQ(fake::AsOrdinaryUser([&] {
                  auto locked = LockBeside(written);
                  if (!locked) return locked.error().message();
                  auto st = ReplaceFile(written, "the owner's", {.secret = true, .locked = true});
                  return st ? Slurp(written) : st.error().message();
                }),
                "the owner's");
    }
  }
  // A download into the user's folder: a link there to a root file is refused and the file
  // stays root's; a new file is the user's.
  const std::string dir = home_.File("downloads");
  ASSERT_TRUE(std::filesystem::create_directory(dir));
  ASSERT_EQ(::chown(dir.c_str(), u, u), 0);
  ASSERT_EQ(::symlink(victim.c_str(), (dir + "/linked.zip").c_str()), 0);
  for (const char* name : {"linked.zip", "new.zip"}) {
    SCOPED_TRACE(name);
    const std::string path = dir + "/" + name;
    std::string said = [&]() -> std::string {
      auto f = UserFile::Open(path);
      if (!f) return f.error().message();
      if (::write((*f)->fd(), "zip", 3) != 3) return "short write";
      auto done = (*f)->Commit();
      return done ? std::string("ok") : done.error().message();
    }();
    EXPECT_EQ(said, std::string(name) == "new.zip" ? "ok" : "open " + path + ": " + refused);
  }
  // A log appended to (the trace file) the same way.
  auto log = OpenToAppend(dir + "/linked.zip");
  ASSERT_FALSE(log);
  EXPECT_EQ(log.error().message(), "open " + dir + "/linked.zip: " + refused);
  auto fresh = OpenToAppend(dir + "/trace.log");
  ASSERT_TRUE(fresh) << fresh.error().message();
  ::close(*fresh);
  EXPECT_EQ(OwnerOf(dir + "/trace.log").uid, u);
  EXPECT_EQ(Slurp(victim), "name: root's\n");
  EXPECT_EQ(OwnerOf(victim).uid, 0u);
  EXPECT_EQ(OwnerOf(dir + "/new.zip").uid, u);
}

// A folder that cannot be made below a relative path is named as the path was given.
TEST_F(Files, AFolderOfARelativePathIsNamedAsGiven) {
  std::ofstream(Path("plain")) << "x";
  const std::filesystem::path was = std::filesystem::current_path();
  std::filesystem::current_path(home_.path());
  auto made = MakeFolders("plain/sub", 0755);
  auto fine = MakeFolders("new/sub", 0755);
  std::filesystem::current_path(was);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(), "mkdir plain: " + OsErrorText(ENOTDIR));
  EXPECT_TRUE(fine) << fine.error().message();
  EXPECT_TRUE(std::filesystem::is_directory(Path("new/sub")));
}

// Bare users no passwd entry names, set by the test itself.
constexpr uid_t kPlanter = 4242, kThirdUser = 4343;

// What a write through `path` said: a download, the trace log appended to, a kept file replaced.
std::string WriteThrough(const std::string& how, const std::string& path) {
  if (how == "download") {
    auto f = UserFile::Open(path);
    if (!f) return f.error().message();
    if (::write((*f)->fd(), "got", 3) != 3) return "short write";
    auto done = (*f)->Commit();
    return done ? std::string("ok") : done.error().message();
  }
  if (how == "trace") {
    auto fd = OpenToAppend(path);
    if (!fd) return fd.error().message();
    const bool wrote = ::write(*fd, "got", 3) == 3;
    ::close(*fd);
    return wrote ? "ok" : "short write";
  }
  auto file = KeptFile::Find(path, true);
  if (!file) return file.error().message();
  auto lock = file->Lock();
  if (!lock) return lock.error().message();
  auto read = file->Read();
  if (!read) return read.error().message();
  auto st = file->Replace("got", {.secret = true, .locked = true});
  return st ? std::string("ok") : st.error().message();
}

// In a root folder others or a group may write, the superuser follows only its own links and
// writes only its own files: another user's link (to a root file, dangling, to a root folder),
// file or FIFO there is refused, naming it and its owner, and no root file or folder changes.
// Its own link and file there still work.
TEST_F(Files, TheSuperuserFollowsOnlyItsOwnLinksInASharedFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser acts for another user";
  SetSettings({.lock_wait = milliseconds(200)});
  ASSERT_EQ(::chmod(home_.path().c_str(), 0755), 0);
  const std::string root_dir = home_.File("root"), victim = root_dir + "/victim";
  ASSERT_TRUE(std::filesystem::create_directory(root_dir));
  const auto plant = [](const std::string& target, const std::string& link) {
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), kPlanter, kPlanter), 0);
  };
  const std::string refused_link = ": permission denied (a link owned by uid 4242, in a folder others may write)";
  const std::string refused_file = ": permission denied (owned by uid 4242, in a folder others may write)";
  for (const unsigned shared_mode : {01777u, 02775u}) {
    const std::string s = home_.File(fmt::format("shared-{:o}", shared_mode));
    ASSERT_TRUE(std::filesystem::create_directory(s));
    ASSERT_EQ(::chown(s.c_str(), 0, kPlanter), 0);
    ASSERT_EQ(::chmod(s.c_str(), shared_mode), 0);
    plant(victim, s + "/out.bin");
    plant(root_dir + "/new", s + "/dangling");
    plant(root_dir, s + "/d");
    std::ofstream(s + "/theirs") << "theirs";
    ASSERT_EQ(::chown((s + "/theirs").c_str(), kPlanter, kPlanter), 0);
    ASSERT_EQ(::chmod((s + "/theirs").c_str(), 0666), 0);
    ASSERT_EQ(::mkfifo((s + "/fifo").c_str(), 0666), 0);
    ASSERT_EQ(::lchown((s + "/fifo").c_str(), kPlanter, kPlanter), 0);
    ASSERT_EQ(::symlink((root_dir + "/mine").c_str(), (s + "/mine").c_str()), 0);
    struct Case {
      std::string name;
      std::string said;
    } cases[] = {
        {"out.bin", refused_link}, {"dangling", refused_link}, {"d/f", "/d" + refused_link},
        {"theirs", refused_file},  {"fifo", refused_file},     {"mine", "ok"},
        {"own", "ok"},
    };
    for (const char* how : {"download", "trace", "kept"}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{:o} {} {}", shared_mode, how, c.name));
        if (c.name == "fifo" && std::string_view(how) == "kept") continue;  // a kept file's FIFO is only read
        std::ofstream(victim) << "root's";
        ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
        const Owner before = OwnerOf(victim);
        std::filesystem::remove(root_dir + "/mine");
        std::filesystem::remove(s + "/own");
        const std::string path = s + "/" + c.name;
        std::string said = WriteThrough(how, path);
        const std::string expected = c.said == "ok" ? "ok" : "open " + (c.name == "d/f" ? s + c.said : path + c.said);
        EXPECT_EQ(said, expected);
        EXPECT_EQ(Slurp(victim), "root's");
        EXPECT_EQ(OwnerOf(victim), before);
        EXPECT_FALSE(std::filesystem::exists(root_dir + "/new"));
        EXPECT_FALSE(std::filesystem::exists(root_dir + "/f"));
        EXPECT_EQ(Slurp(s + "/theirs"), "theirs");
        if (c.name == "mine") {
          EXPECT_EQ(Slurp(root_dir + "/mine"), "got");
          EXPECT_EQ(OwnerOf(root_dir + "/mine").uid, 0u);
        }
        if (c.name == "own") { EXPECT_EQ(OwnerOf(s + "/own").uid, 0u); }
      }
    }
  }
}

// A user's home hands the path to them to its end: their link into a third user's 0700 folder
// fails for the superuser as it fails for them, a link to a root folder makes no folder there,
// and folders made in their home are theirs with the mode asked. A file a configuration of
// theirs names is read as they would read it.
TEST_F(Files, APathHandedToAUserStaysTheirs) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser acts for another user";
  SetSettings({.lock_wait = milliseconds(200)});
  ASSERT_EQ(::chmod(home_.path().c_str(), 0755), 0);
  const std::string root_dir = home_.File("root"), mine = home_.File("u"), theirs = home_.File("v");
  const std::string key = root_dir + "/key", keys = theirs + "/.ssh/authorized_keys", config = theirs + "/.tessel/config";
  for (const std::string& d : {root_dir, mine, theirs, theirs + "/.ssh", theirs + "/.tessel"})
    ASSERT_TRUE(std::filesystem::create_directory(d));
  ASSERT_EQ(::chown(mine.c_str(), kPlanter, kPlanter), 0);
  for (const std::string& p : {theirs, theirs + "/.ssh", theirs + "/.tessel"}) {
    ASSERT_EQ(::chown(p.c_str(), kThirdUser, kThirdUser), 0);
    ASSERT_EQ(::chmod(p.c_str(), 0700), 0);
  }
  for (const std::string& f : {keys, config}) {
    std::ofstream(f) << "name: theirs\n";
    ASSERT_EQ(::chown(f.c_str(), kThirdUser, kThirdUser), 0);
    ASSERT_EQ(::chmod(f.c_str(), 0600), 0);
  }
  std::ofstream(key) << "root only";
  ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
  const auto plant = [](const std::string& target, const std::string& link) {
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), kPlanter, kPlanter), 0);
  };
  plant(keys, mine + "/report.csv");
  plant(theirs + "/.tessel", mine + "/.tessel");
  plant(root_dir, mine + "/x");
  const std::string denied = "permission denied";
  EXPECT_THAT(WriteThrough("download", mine + "/report.csv"), HasSubstr(denied));
  EXPECT_THAT(WriteThrough("trace", mine + "/report.csv"), HasSubstr(denied));
  EXPECT_THAT(WriteThrough("kept", mine + "/.tessel/config"), HasSubstr(denied));
  auto read = ReadBoundedFile(mine + "/.tessel/config");
  ASSERT_FALSE(read);
  EXPECT_THAT(read.error().message(), HasSubstr(denied));
  auto made = MakeFolders(mine + "/x/newsub", 0755);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(), "mkdir " + root_dir + "/newsub: " + denied);
  for (const std::string& f : {keys, config}) {
    EXPECT_EQ(Slurp(f), "name: theirs\n");
    EXPECT_EQ(OwnerOf(f).uid, kThirdUser);
    EXPECT_EQ(OwnerOf(f).mode, 0600u);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_dir), {}), 1);
  EXPECT_EQ(std::filesystem::directory_iterator(theirs + "/.tessel")->path(), config);
  // Folders made in the user's home, by road: theirs, with the mode asked less the mask.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  for (const unsigned mode : {0755u, 0744u}) {
    SCOPED_TRACE(fmt::format("{:o}", mode));
    const std::string dir = mine + fmt::format("/new-{:o}", mode);
    ASSERT_TRUE(MakeFolders(dir + "/deeper", mode));
    for (const std::string& d : {dir, dir + "/deeper"}) {
      EXPECT_EQ(OwnerOf(d).uid, kPlanter);
      EXPECT_EQ(OwnerOf(d).mode, mode & ~mask);
    }
    EXPECT_EQ(WriteThrough("download", dir + "/deeper/a.csv"), "ok");
    EXPECT_EQ(OwnerOf(dir + "/deeper/a.csv").uid, kPlanter);
  }
  // A file named by a configuration in the user's home is read as the user: root's key is not.
  std::ofstream(mine + "/config") << "password: {file: " + key + "}\n";
  auto named = ReadFileNamedIn(key, mine + "/config");
  ASSERT_FALSE(named);
  EXPECT_THAT(named.error().message(), HasSubstr("open " + key + ": " + denied));
  std::ofstream(root_dir + "/config") << "password: {file: " + key + "}\n";
  auto own = ReadFileNamedIn(key, root_dir + "/config");
  ASSERT_TRUE(own) << own.error().message();
  EXPECT_EQ(*own, "root only");
}

// While the superuser acts for a user, its thread has that user's rights alone (a file only
// root may read is refused) and every other thread keeps root's; all of it is back after.
TEST_F(Files, ActingForAUserChangesOneThreadOnly) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser acts for another user";
  const std::string secret = Path("shadow");
  std::ofstream(secret) << "root only";
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  const auto fsuid = [] { return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))); };
  const auto reads = [&] {
    const int fd = ::open(secret.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
  };
  // The other thread runs from before the switch (a thread made during it starts with it).
  std::mutex mu;
  std::condition_variable cv;
  int step = 0;  // 1: asked, 2: answered
  uid_t other = 1;
  bool other_reads = false;
  int other_groups = -1;
  std::thread other_thread([&] {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return step == 1; });
    other = fsuid();
    other_reads = reads();
    other_groups = ::getgroups(0, nullptr);
    step = 2;
    cv.notify_all();
  });
  const int groups_before = ::getgroups(0, nullptr);
  {
    ActingAs as(UserActor(fake::kOrdinaryUser, fake::kOrdinaryUser), secret);
    ASSERT_TRUE(as.ok());
    EXPECT_EQ(fsuid(), fake::kOrdinaryUser);
    EXPECT_FALSE(reads());
    std::unique_lock lock(mu);
    step = 1;
    cv.notify_all();
    cv.wait(lock, [&] { return step == 2; });
  }
  other_thread.join();
  EXPECT_EQ(other, 0u);
  EXPECT_TRUE(other_reads);
  EXPECT_EQ(other_groups, groups_before);
  EXPECT_EQ(fsuid(), 0u);
  EXPECT_TRUE(reads());
  EXPECT_EQ(::getgroups(0, nullptr), groups_before);
}

// A switch the kernel does not take (in a user namespace that maps root alone, the user's id
// means nothing) is refused, naming the file: nothing goes on as root.
TEST_F(Files, AnIdentityTheKernelDoesNotMapIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser acts for another user";
  const std::string file = Path("config");
  const std::string said = fake::InChild([&]() -> std::string {
    if (::unshare(CLONE_NEWUSER) != 0) return std::string("\x01unshare: ") + std::strerror(errno);
    // Root alone mapped; no group is, so neither the user nor their group can be taken.
    const int fd = ::open("/proc/self/uid_map", O_WRONLY | O_CLOEXEC);
    const bool mapped = fd >= 0 && ::write(fd, "0 0 1\n", 6) == 6;
    if (fd >= 0) ::close(fd);
    if (!mapped) return std::string("\x01uid_map: ") + std::strerror(errno);
    ActingAs as(UserActor(fake::kOrdinaryUser, fake::kOrdinaryUser), file);
    const bool still_root = ::setfsuid(static_cast<uid_t>(-1)) == 0;
    if (as.ok()) return "switched";
    return as.ok().error().message() + (still_root ? "" : " (left switched)");
  });
  if (said.starts_with('\x01')) GTEST_SKIP() << "the machine refuses a user namespace: " << said.substr(1);
  EXPECT_EQ(said, "open " + file + ": cannot act as " + UserName(fake::kOrdinaryUser) + ", who owns its folder");
}

// A configuration that is not a regular file is read where it can be without waiting and never
// written: a FIFO nothing writes is refused at once, a pipe with a writer read whole, /dev/null
// empty.
TEST_F(Files, AKeptFileThatIsNoRegularFileIsOnlyRead) {
  const std::string fifo = Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto file = KeptFile::Find(fifo);
  ASSERT_TRUE(file);
  auto read = file->Read();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "read " + fifo + ": a FIFO with no writer");
  auto st = file->Replace("a: b\n");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "write " + fifo + ": not a regular file, so it is only read");
  // A writer is told so at its lock, before it reads anything, and no lock is made beside it.
  for (const std::string& path : {fifo, std::string("/dev/stdin"), std::string("/dev/null")}) {
    auto lock = LockBeside(path);
    ASSERT_FALSE(lock) << path;
    EXPECT_EQ(lock.error().message(), "write " + path + ": not a regular file, so it is only read");
  }
  EXPECT_FALSE(std::filesystem::exists(fifo + ".lock"));
  struct stat after {};
  ASSERT_EQ(::lstat(fifo.c_str(), &after), 0);
  EXPECT_TRUE(S_ISFIFO(after.st_mode));

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  std::thread writer([&] {
    (void)!::write(pipe_fds[1], "a: b\n", 5);
    ::close(pipe_fds[1]);
  });
  auto piped = KeptFile::Find("/dev/fd/" + std::to_string(pipe_fds[0]));
  ASSERT_TRUE(piped);
  auto fed = LockBeside("/dev/fd/" + std::to_string(pipe_fds[0]));
  ASSERT_FALSE(fed);
  EXPECT_EQ(fed.error().message(), "write /dev/fd/" + std::to_string(pipe_fds[0]) + ": not a regular file, so it is only read");
  auto bytes = piped->Read();
  writer.join();
  ::close(pipe_fds[0]);
  ASSERT_TRUE(bytes) << bytes.error().message();
  EXPECT_EQ(bytes->value_or("none"), "a: b\n");

  auto null = KeptFile::Find("/dev/null");
  ASSERT_TRUE(null);
  auto empty = null->Read();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->value_or("none"), "");
}

// A path naming a descriptor the process was handed (/dev/stdout sent to a file by ">>", one
// above 2 open at its start) is written into where that descriptor stands: what the shell
// wrote before and after stays. One the program opened itself is refused.
TEST_F(Files, AnInheritedDescriptorIsWrittenIntoWhereItStands) {
  const std::string out = Path("all.bin");
  std::ofstream(out) << "before|";
  const std::string said = fake::InChild([&]() -> std::string {
    const int fd = ::open(out.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0 || ::dup2(fd, STDOUT_FILENO) != STDOUT_FILENO) return "no stdout";
    PrepareProcess();  // `fd` is one the process started with
    for (const std::string& path : {std::string("/dev/stdout"), "/dev/fd/" + std::to_string(fd)}) {
      const char* download = path == "/dev/stdout" ? "one|" : "two|";
      auto f = UserFile::Open(path);
      if (!f) return f.error().message();
      if (!(*f)->straight()) return "renamed";
      if (::write((*f)->fd(), download, 4) != 4) return "short write";
      if (auto done = (*f)->Commit(); !done) return done.error().message();
    }
    (void)!::write(STDOUT_FILENO, "after", 5);
    const int later = ::open(out.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    auto own = UserFile::Open("/dev/fd/" + std::to_string(later));
    return own ? std::string("opened") : own.error().message();
  });
  EXPECT_THAT(said, ::testing::MatchesRegex("open /dev/fd/[0-9]+: names a descriptor of the program's own"));
  EXPECT_EQ(Slurp(out), "before|one|two|after");
}

// A walk that ends in the root folder holds it open as any folder it ends in, by each way there:
// the root itself, ".." past every folder, an absolute link, and on from a folder walked before.
TEST_F(Files, AWalkEndingInTheRootFolderHoldsIt) {
  const std::string link = Path("to-root");
  ASSERT_EQ(::symlink("/", link.c_str()), 0);
  const std::string held = DirOf(link);
  std::string up = held;
  for (const char c : held)
    if (c == '/') up += "/..";
  struct stat root {};
  ASSERT_EQ(::stat("/", &root), 0);
  auto home = Folder::Walk(held, false, 0700);
  ASSERT_TRUE(home) << home.error().message();
  for (const std::string& dir : {std::string("/"), up, link, std::string("")}) {
    auto f = dir.empty() ? home->WalkFrom(up, false, 0700) : Folder::Walk(dir, false, 0700);
    ASSERT_TRUE(f) << dir << ": " << f.error().message();
    struct stat st {};
    EXPECT_TRUE(f->Stat(st) && st.st_dev == root.st_dev && st.st_ino == root.st_ino) << dir;
    EXPECT_EQ(f->path(), "/") << dir;
  }
}

// The descriptors a start records, found from the kernel's count and polls, are those the
// listing of /proc/self/fd gives: none above 2, both edges of a poll's 64, the last kept and
// one past it, of every kind a start may be handed (a path-only descriptor has nothing to poll).
// Each set in a child of its own with nothing else open above 2.
TEST_F(Files, OpenDescriptorsFoundByCountAndPollAreThoseListed) {
  const std::string file = Path("handed");
  std::ofstream(file) << "x";
  const std::vector<std::vector<int>> sets = {
      {}, {3}, {3, 4, 5, 6}, {10, 251}, {66}, {67}, {66, 67, 130, 131}, {1023}, {5, 1023, 1024}, {2000}};
  for (const std::vector<int>& set : sets) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      struct rlimit lim {};
      ::getrlimit(RLIMIT_NOFILE, &lim);
      lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 4096);
      (void)::setrlimit(RLIMIT_NOFILE, &lim);
      ::close_range(3, ~0U, 0);
      std::vector<int> kept;
      for (size_t i = 0; i < set.size(); ++i) {
        int fds[2] = {-1, -1};
        switch (i % 5) {
          case 0: fds[0] = ::open("/dev/null", O_RDONLY); break;
          case 1: fds[0] = ::open("/", O_PATH | O_DIRECTORY); break;
          case 2: (void)!::pipe(fds); break;
          case 3: (void)!::socketpair(AF_UNIX, SOCK_STREAM, 0, fds); break;
          default: fds[0] = ::open(file.c_str(), O_WRONLY | O_APPEND); break;
        }
        if (fds[0] < 0 || ::dup2(fds[0], set[i]) != set[i]) std::_Exit(set[i] < static_cast<int>(lim.rlim_cur) ? 2 : 0);
        for (const int fd : fds)
          if (fd >= 0 && std::ranges::find(set, fd) == set.end()) ::close(fd);
        if (set[i] < 1024) kept.push_back(set[i]);
      }
      std::ranges::sort(kept);
      std::_Exit(OpenDescriptors() != kept ? 3 : OpenDescriptors(true) != kept ? 4 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    EXPECT_EQ(code, 0) << ::testing::PrintToString(set) << ": "
                       << (code == 2 ? "not opened" : code == 3 ? "the count and polls differ" : code == 4 ? "the listing differs" : "the child failed");
  }
}

// A file written into (here: one with a second hard link) is read under the shared side of
// its writers' lock: a read by another process that comes while a write is half done waits for
// it and sees the whole new text. The reader is a child started before the lock is taken (a
// child forked later would hold the lock's descriptor too), and the write goes on only once the
// reader has the lock file open, so the read is sure to come while the write is half done.
TEST_F(Files, AReadOfAFileWrittenIntoWaitsForItsWriter) {
  const std::string target = Path("config"), link = Path("config.link");
  std::ofstream(target) << "old: text, long enough to be seen under the new\n";
  ASSERT_EQ(::link(target.c_str(), link.c_str()), 0);
  int go[2], out[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(out), 0);
  const pid_t reader = ::fork();
  if (reader == 0) {
    ::close(go[1]);
    ::close(out[0]);
    char c = 0;
    if (::read(go[0], &c, 1) != 1) std::_Exit(1);
    auto file = KeptFile::Find(target);
    auto read = file ? file->Read() : std::unexpected(file.error());
    const std::string said = read ? read->value_or("none") : read.error().message();
    (void)!::write(out[1], said.data(), said.size());
    std::_Exit(0);
  }
  ASSERT_GT(reader, 0);
  ::close(go[0]);
  ::close(out[1]);
  auto writer = KeptFile::Find(target);
  ASSERT_TRUE(writer);
  auto lock = writer->Lock();
  ASSERT_TRUE(lock);
  // Half of the new text over the old, as an interrupted moment of a write in place.
  {
    std::fstream half(target, std::ios::in | std::ios::out | std::ios::binary);
    half << "new: ";
  }
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  ::close(go[1]);
  // The reader holds the file open once it is at the lock, which for a file of two links is the
  // file itself (the bound is one on a hang).
  const std::string lock_path = std::filesystem::canonical(target).string();
  const std::string fds = "/proc/" + std::to_string(reader) + "/fd";
  bool at_lock = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !at_lock && std::chrono::steady_clock::now() < until;) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(fds, ec)) {
      std::error_code lec;
      if (std::filesystem::read_symlink(e.path(), lec).string() == lock_path) at_lock = true;
    }
    if (!at_lock) std::this_thread::sleep_for(milliseconds(1));
  }
  EXPECT_TRUE(at_lock);
  ASSERT_TRUE(writer->Replace("new: text\n", {.locked = true}));
  // The writer reads under its own lock without waiting for itself (a wait would outlast the
  // test's time).
  SetSettings({.lock_wait = std::chrono::hours(1)});
  auto own = writer->Read();
  ASSERT_TRUE(own);
  EXPECT_EQ(own->value_or("none"), "new: text\n");
  lock = FileLock();
  std::string seen;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) seen.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(seen, "new: text\n");
}

// A file bound over another (a mount point, as a container is handed one) cannot be renamed
// over: the configuration's writer and a download both write into it, whole, and leave no
// temporary file; what the file was bound from holds the new bytes.
TEST_F(Files, AMountPointIsWrittenInPlace) {
  const std::string target = Path("mounted"), source = Path("source");
  const Said said = InMountNamespace([&]() -> std::string {
    std::ofstream(target) << "under the mount";
    std::ofstream(source) << "old bytes";
    if (auto bound = fake::BindMount(source, target); !bound.empty()) return "\x01" + bound;
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) return "no target";
    if (UserFile::PlacementOf(target, st) != UserFile::Placement::kCopyInto) return "a download would rename";
    auto locked = LockBeside(target);
    if (!locked) return locked.error().message();
    if (auto s = ReplaceFile(target, "the configuration", {.secret = true, .locked = true}); !s) return s.error().message();
    std::string out = Slurp(target) + "|";
    auto f = UserFile::Open(target);
    if (!f) return f.error().message();
    if (::write((*f)->fd(), "a download", 10) != 10) return "short write";
    if (auto done = (*f)->Commit(); !done) return done.error().message();
    return out + Slurp(target);
  });
  if (said.refused) GTEST_SKIP() << "the machine refuses a mount namespace: " << said.text;
  if (said.text.starts_with('\x01')) GTEST_SKIP() << "the machine refuses a bind mount: " << said.text.substr(1);
  EXPECT_EQ(said.text, "the configuration|a download");
  EXPECT_EQ(Slurp(source), "a download");
  EXPECT_EQ(Slurp(target), "under the mount");
  EXPECT_TRUE(Temporaries(home_.path(), target).empty());
  EXPECT_TRUE(UserTemporaries(home_.path(), "mounted").empty());
}

// Written in place, a file keeps its old bytes when the new ones do not fit: a full disk (a
// small memory file system, the target a mount point in it) or a file-size limit (a folder that
// takes no new file) fails before a byte changes; with room again the same file takes them.
TEST_F(Files, InPlaceWritesKeepTheOldBytesWhenTheyDoNotFit) {
  const std::string old_bytes(40000, 'o'), new_bytes(150000, 'n');
  const std::string small = home_.File("small"), target = small + "/config";
  ASSERT_TRUE(std::filesystem::create_directory(small));
  ASSERT_EQ(::chmod(home_.path().c_str(), 0755), 0);
  const auto write_twice = [&](const std::function<void()>& make_room) -> std::string {
    const ino_t inode = OwnerOf(target).inode;
    auto full = ReplaceFile(target, new_bytes, {.secret = true});
    if (full) return "written without room";
    if (Slurp(target) != old_bytes) return "the old bytes changed";
    make_room();
    if (auto s = ReplaceFile(target, new_bytes, {.secret = true}); !s) return s.error().message();
    if (Slurp(target) != new_bytes || OwnerOf(target).inode != inode) return "not the new bytes in the same file";
    if (!Temporaries(small, target).empty()) return "a temporary file left";
    return full.error().message();
  };
  // Where the file system reserves nothing (the setting off stands in for one without
  // fallocate), the bytes past the old end go first and fail the same way.
  for (const bool reserve : {true, false}) {
  SCOPED_TRACE(reserve ? "room reserved" : "nothing reserved");
  SetSettings({.reserve_space = reserve});
  const Said disk = InMountNamespace([&]() -> std::string {
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0)
      return std::string("\x01mount tmpfs: ") + std::strerror(errno);
    std::ofstream(target, std::ios::binary) << old_bytes;
    if (auto bound = fake::BindMount(target, target); !bound.empty()) return "\x01" + bound;
    // The disk filled to its last block.
    const std::string filler = small + "/filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT, 0600);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
    return write_twice([&] { ::unlink(filler.c_str()); });
  });
  if (disk.refused || disk.text.starts_with('\x01')) {
    std::cout << "[  SKIPPED ] the full disk: the machine refuses a mount namespace or a tmpfs: "
              << (disk.refused ? disk.text : disk.text.substr(1)) << "\n";
  } else {
    EXPECT_EQ(disk.text, "write " + target + ": no space left on device");
  }
  }

  // The ordinary user, whose folder takes no new file, under a file-size limit.
  std::ofstream(target, std::ios::binary) << old_bytes;
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(small.c_str(), fake::kOrdinaryUser, fake::kOrdinaryUser), 0);
    ASSERT_EQ(::chown(target.c_str(), fake::kOrdinaryUser, fake::kOrdinaryUser), 0);
  }
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  ASSERT_EQ(::chmod(small.c_str(), 0500), 0);
  const std::string limited = fake::AsOrdinaryUser([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    const struct rlimit limit = {100000, saved.rlim_max};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
    return write_twice([&] { (void)::setrlimit(RLIMIT_FSIZE, &saved); });
  });
  ASSERT_EQ(::chmod(small.c_str(), 0755), 0);
  EXPECT_EQ(limited, "write " + target + ": file too large");
}

struct Identity {
  ino_t inode = 0;
  nlink_t links = 0;
  uid_t owner = 0;
  unsigned mode = 0;
};

Identity IdentityOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_ino, st.st_nlink, st.st_uid, static_cast<unsigned>(st.st_mode & 07777)};
}

// A download over an existing file keeps what the file is: refused when the user may not write
// it, copied into when a rename would change its owner, split its links or is not allowed in the
// folder, renamed over it otherwise; a failed download leaves it as it was.
TEST_F(Files, UserFilesKeepTheIdentityOfTheTarget) {
  enum Outcome { kRenamed, kCopied, kRefused, kUntouched, kNotNarrowed };
  struct Case {
    const char* name;
    unsigned file_mode;    // 0: no file
    bool others_file;      // owned by another user (root) than the one writing
    bool linked;           // a second hard link beside it
    unsigned folder_mode;  // of the folder, owned by the one writing
    unsigned asked;        // the mode asked for
    bool completes;        // Commit (else the download fails and the file is discarded)
    Outcome want;
    unsigned want_mode;
    bool late = false;  // the mode asked once the bytes are written (SetMode), not at Open
    bool other_group = false;  // the file's group is one its owner is not in
  } cases[] = {
      {"own file", 0644, false, false, 0755, 0666, true, kRenamed, 0644},
      {"own read-only file", 0444, false, false, 0755, 0666, true, kRefused, 0444},
      {"a second hard link", 0644, false, true, 0755, 0666, true, kCopied, 0644},
      {"a second hard link, failed download", 0644, false, true, 0755, 0666, false, kUntouched, 0644},
      {"a second hard link, secret", 0644, false, true, 0755, 0600, true, kCopied, 0600},
      {"another user's writable file", 0666, true, false, 0755, 0666, true, kCopied, 0666},
      {"another user's read-only file", 0644, true, false, 0755, 0666, true, kRefused, 0644},
      // A secret cannot be made the owner's alone in another user's file: nothing of it changes.
      {"another user's writable file, secret", 0666, true, false, 0755, 0600, true, kNotNarrowed, 0666},
      {"another user's writable file, secret known late", 0666, true, false, 0755, 0600, true, kNotNarrowed, 0666,
       true},
      {"writable file, folder not writable", 0644, false, false, 0555, 0666, true, kCopied, 0644},
      {"folder not writable, failed download", 0644, false, false, 0555, 0666, false, kUntouched, 0644},
      {"no file, folder not writable", 0, false, false, 0555, 0666, true, kRefused, 0},
      {"own file of a group the user is not in", 0664, false, false, 0755, 0666, true, kCopied, 0664, false, true},
  };
  const bool root = ::geteuid() == 0;
  ASSERT_EQ(::chmod(home_.path().c_str(), 0755), 0);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if ((c.others_file || c.other_group) && !root) continue;  // only root can give a file to another user
    const std::string dir = home_.File("case-" + std::to_string(n++));
    const std::string target = dir + "/out.zip", link = dir + "/link.zip";
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    if (c.file_mode != 0) {
      std::ofstream(target) << "old bytes";
      ASSERT_EQ(::chmod(target.c_str(), c.file_mode), 0);
      if (root && !c.others_file) {
        ASSERT_EQ(::chown(target.c_str(), fake::kOrdinaryUser, c.other_group ? 0 : fake::kOrdinaryUser), 0);
      }
      if (c.linked) { ASSERT_EQ(::link(target.c_str(), link.c_str()), 0); }
    }
    if (root) { ASSERT_EQ(::chown(dir.c_str(), fake::kOrdinaryUser, fake::kOrdinaryUser), 0); }
    ASSERT_EQ(::chmod(dir.c_str(), c.folder_mode), 0);
    const Identity before = IdentityOf(target);
    const gid_t group_before = OwnerOf(target).gid;

    const std::string said = fake::AsOrdinaryUser([&] {
      auto f = UserFile::Open(target, c.late ? 0666 : c.asked);
      if (!f) return f.error().message();
      if (::write((*f)->fd(), "new bytes, more of them than before", 35) != 35) return std::string("short write");
      if (c.late) (void)(*f)->SetMode(c.asked);
      if (!c.completes) return std::string("discarded");
      auto done = (*f)->Commit();
      return done ? std::string("ok") : done.error().message();
    });

    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    const Identity after = IdentityOf(target);
    switch (c.want) {
      case kRefused:
        EXPECT_EQ(said, "open " + target + ": permission denied");
        EXPECT_EQ(c.file_mode == 0 ? "" : Slurp(target), c.file_mode == 0 ? "" : "old bytes");
        break;
      case kUntouched:
        EXPECT_EQ(said, "discarded");
        EXPECT_EQ(Slurp(target), "old bytes");
        EXPECT_EQ(after.inode, before.inode);
        break;
      case kNotNarrowed:
        EXPECT_EQ(said, (c.late ? "write " : "open ") + target + ": operation not permitted");
        EXPECT_EQ(Slurp(target), "old bytes");
        EXPECT_EQ(after.inode, before.inode);
        break;
      case kRenamed:
        EXPECT_EQ(said, "ok");
        EXPECT_EQ(Slurp(target), "new bytes, more of them than before");
        EXPECT_NE(after.inode, before.inode);
        break;
      case kCopied:
        EXPECT_EQ(said, "ok");
        EXPECT_EQ(Slurp(target), "new bytes, more of them than before");
        EXPECT_EQ(after.inode, before.inode);
        EXPECT_EQ(after.links, before.links);
        EXPECT_EQ(after.owner, before.owner);
        EXPECT_EQ(OwnerOf(target).gid, group_before);
        if (c.linked) { EXPECT_EQ(Slurp(link), "new bytes, more of them than before"); }
        break;
    }
    if (c.file_mode != 0) { EXPECT_EQ(after.mode, c.want_mode); }
    if (c.file_mode != 0 && c.want != kCopied) { EXPECT_EQ(after.owner, c.others_file ? 0 : fake::OrdinaryUser()); }
    // Nothing but the file and its link is left in the folder.
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name == "out.zip" || name == "link.zip") << name;
    }
  }
}

// Copying into a file that must keep its identity (here: a second hard link) reserves the new
// size before touching it: under a file-size limit the copy fails with the old bytes whole, and
// shrinking or growing within the limit leaves exactly the new bytes. Each case runs in a child,
// whose limit ends with it.
TEST_F(Files, CopyIntoReservesTheNewSizeFirst) {
  struct Case {
    const char* name;
    size_t old_size, new_size;
    rlim_t limit;  // RLIM_INFINITY: none
    bool ok;
  } cases[] = {
      {"grows past the limit", 500000, 2 << 20, 1 << 20, false},
      {"grows within the limit", 500000, 900000, 1 << 20, true},
      {"shrinks", 500000, 1000, RLIM_INFINITY, true},
      {"to nothing", 500000, 0, RLIM_INFINITY, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = Path("copy-" + std::to_string(n)), link = Path("copy-link-" + std::to_string(n++));
    const std::string old_bytes(c.old_size, 'o'), new_bytes(c.new_size, 'n');
    std::ofstream(target, std::ios::binary) << old_bytes;
    ASSERT_EQ(::link(target.c_str(), link.c_str()), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      auto f = UserFile::Open(target);
      if (!f) ::_exit(3);
      if (::write((*f)->fd(), new_bytes.data(), new_bytes.size()) != static_cast<ssize_t>(new_bytes.size())) ::_exit(4);
      const struct rlimit limit = {c.limit, c.limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(5);
      ::_exit((*f)->Commit() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.ok ? 0 : 1);
    const std::string now = Slurp(target);
    EXPECT_EQ(now.size(), c.ok ? c.new_size : c.old_size);
    EXPECT_TRUE(now == (c.ok ? new_bytes : old_bytes));
    EXPECT_EQ(Slurp(link).size(), now.size());
  }
}

// Every signal that ends a process by default while a file is copied into waits until the copy
// is done: the file holds all the new bytes, no temporary file is left, and the program then ends
// as the signal says (status 1). A watcher signals the process as soon as the target starts to
// change. Both roads that write into a file: a download's copy into a file with a second link,
// and the configuration's writer onto a mount point.
TEST_F(Files, CopyIntoHoldsSignalsUntilTheFileIsWhole) {
  const std::string old_bytes(500000, 'o'), new_bytes(24 << 20, 'n');
  int n = 0;
  for (const bool replace : {false, true}) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
      SCOPED_TRACE(std::to_string(sig) + (replace ? ", the configuration onto a mount point" : ", a download"));
      const std::string target = Path("held-" + std::to_string(n)), link = Path("held-link-" + std::to_string(n++));
      std::ofstream(target, std::ios::binary) << old_bytes;
      ASSERT_EQ(::link(target.c_str(), link.c_str()), 0);
      int why[2];
      ASSERT_EQ(::pipe(why), 0);
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(why[0]);
        if (replace) {
          std::string refused = fake::EnterMountNamespace();
          if (refused.empty()) refused = fake::BindMount(target, target);
          if (!refused.empty()) {
            (void)!::write(why[1], refused.data(), refused.size());
            ::_exit(fake::kNoNamespace);
          }
        }
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 2);
        PrepareProcess();
        std::unique_ptr<UserFile> f;
        if (!replace) {
          auto opened = UserFile::Open(target);
          if (!opened) ::_exit(3);
          f = std::move(*opened);
          if (::write(f->fd(), new_bytes.data(), new_bytes.size()) != static_cast<ssize_t>(new_bytes.size())) ::_exit(4);
        }
        std::thread watcher([&] {
          struct stat st {};
          while (::stat(target.c_str(), &st) == 0 && st.st_size == static_cast<off_t>(old_bytes.size())) {
          }
          ::kill(::getpid(), sig);
        });
        watcher.detach();
        if (replace) {
          (void)ReplaceFile(target, new_bytes, {.secret = true});
        } else {
          (void)f->Commit();
        }
        for (;;) ::pause();  // the signal ends the process
      }
      ::close(why[1]);
      std::string refused;
      char buf[256];
      for (ssize_t got; (got = ::read(why[0], buf, sizeof buf)) > 0;) refused.append(buf, static_cast<size_t>(got));
      ::close(why[0]);
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      if (WEXITSTATUS(status) == fake::kNoNamespace) {
        std::cout << "[  SKIPPED ] the mount point: the machine refuses a mount namespace: " << refused << "\n";
        break;
      }
      EXPECT_EQ(WEXITSTATUS(status), 1);
      const std::string now = Slurp(target);
      EXPECT_EQ(now.size(), new_bytes.size());
      EXPECT_TRUE(now == new_bytes);
      EXPECT_THAT(Temporaries(home_.File(""), target), ::testing::IsEmpty());
    }
  }
}

// Each signal that ends a process by default removes the registered temporary files, reports
// the signal and ends with status 1; one the starter ignored (nohup) stays ignored.
TEST_F(Files, EndingSignalsRemoveTemporariesAndReport) {
  struct Case {
    int sig;
    bool ignored_at_start;
    std::string report;  // empty: the process goes on
  };
  const Case cases[] = {
      {SIGHUP, false, "FAILED\nInterrupted:\nsignal: hangup\n\n"},
      {SIGINT, false, "FAILED\nInterrupted:\nsignal: interrupt\n\n"},
      {SIGQUIT, false, "FAILED\nInterrupted:\nsignal: quit\n\n"},
      {SIGTERM, false, "FAILED\nInterrupted:\nsignal: terminated\n\n"},
      {SIGHUP, true, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report.empty() ? "ignored" : c.report);
    const std::string temp = Path("temp.json." + std::to_string(n++));
    std::ofstream(temp) << "partial";
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 2);
      ::close(out[0]);
      if (c.ignored_at_start) ::signal(c.sig, SIG_IGN);
      PrepareProcess();
      if (RegisterTemporary(temp) < 0) ::_exit(3);
      ::raise(c.sig);
      ::_exit(0);
    }
    ::close(out[1]);
    std::string report;
    char buf[256];
    for (ssize_t got; (got = ::read(out[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<size_t>(got));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), c.report.empty() ? 0 : 1);
    EXPECT_EQ(report, c.report);
    EXPECT_EQ(std::filesystem::exists(temp), c.report.empty());
  }
}

// A standard descriptor closed at start is held by one on which every read and write fails:
// the files the program opens land above 2, and a print to the closed output still fails.
TEST_F(Files, ClosedStandardDescriptorsStayUnusable) {
  const std::vector<std::vector<int>> cases = {{0}, {1}, {2}, {0, 1, 2}, {1, 2}};
  for (const auto& closed : cases) {
    SCOPED_TRACE(closed.size());
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (int fd : closed) ::close(fd);
      PrepareProcess();
      const int opened = ::open(Path().c_str(), O_WRONLY | O_CREAT, 0600);
      if (opened <= 2) ::_exit(10 + opened);
      for (int fd : closed) {
        char c = 'x';
        if (::write(fd, &c, 1) != -1 || errno != EBADF) ::_exit(20 + fd);
        if (::read(fd, &c, 1) != -1 || errno != EBADF) ::_exit(30 + fd);
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// An interrupt while an undo is registered runs the undo, for at most the undo's wait (its real
// value, 5 s, where the case reads it); what is left when the wait runs out, or when a second
// signal comes first, is named before the process ends, and a third signal ends it at once.
// Each case in a child of its own.
TEST_F(Files, AnInterruptsUndoNamesWhatIsLeft) {
  using Clock = std::chrono::steady_clock;
  struct Case {
    std::string what;
    bool undo_hangs;
    int signals;           // sent at once
    bool naming_hangs;     // the naming waits; a signal is sent once it started
    bool real_wait;        // the undo's wait as set (5 s); else one the case never reaches
    std::string named;     // the naming's line; empty: none
    double at_least = 0;   // seconds from the first signal to the end
  };
  const Case cases[] = {
      {"the undo ends", false, 1, false, true, ""},
      {"the wait runs out", true, 1, false, true, "left: no answer within the wait of an interrupt\n", 5},
      {"a second signal", true, 2, false, false, "left: a second interrupt ended the wait of the first\n"},
      {"a third signal while the naming waits", true, 2, true, false,
       "left: a second interrupt ended the wait of the first\n"},
  };
  ASSERT_EQ(GetSettings().interrupt_undo_wait, std::chrono::seconds(5));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int err[2];
    ASSERT_EQ(::pipe(err), 0);
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(err[1], 2);
      ::close(err[0]);
      PrepareProcess();
      if (!c.real_wait) {
        Settings s = GetSettings();
        s.interrupt_undo_wait = std::chrono::hours(1);
        SetSettings(s);
      }
      InterruptUndo undo(
          [&c] {
            if (c.undo_hangs)
              for (;;) ::pause();
          },
          [&c](std::string_view why) {
            const std::string line = "left: " + std::string(why) + "\n";
            (void)!::write(2, line.data(), line.size());
            if (c.naming_hangs)
              for (;;) ::pause();
          });
      for (int i = 0; i < c.signals; ++i) ::kill(::getpid(), SIGINT);
      for (;;) ::pause();  // the undo's thread ends the process
    }
    ::close(err[1]);
    std::string report;
    char buf[256];
    bool sent = false;
    for (ssize_t got; (got = ::read(err[0], buf, sizeof buf)) > 0;) {
      report.append(buf, static_cast<size_t>(got));
      if (c.naming_hangs && !sent && report.find("left: ") != std::string::npos) {
        ::kill(pid, SIGINT);
        sent = true;
      }
    }
    ::close(err[0]);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(report, c.named + "FAILED\nInterrupted:\nsignal: interrupt\n\n");
    EXPECT_GE(took, c.at_least);
  }
}

// An ending signal ends the process whatever its output does. Standard output and error are one
// pipe that is full and never read (`tessel ... 2>&1 | less`, the pager's buffer full): each
// signal ends the process within the undo's wait and a second, with status 1 and the temporary
// file gone, the report dropped. With no undo; with an undo that ends; with one that hangs and
// whose naming writes to the full pipe while the command's own thread is stuck writing to the
// same stream (its lock held), a second signal ending the undo's wait. The pipe as a shell
// hands it, or left non-blocking by the parent, whose flag stays; the command writing standard
// output, standard error, or the pipe named as its file (/dev/stdout, /dev/fd/N).
TEST_F(Files, EndingSignalsEndWhateverTheOutputDoes) {
  using Clock = std::chrono::steady_clock;
  enum class Undo { kNone, kEnds, kHangs };
  enum class Writes { kOut, kErrors, kStdoutFile, kFdFile };
  struct Case {
    int sig;
    Undo undo;
    Writes writes;
    bool nonblocking = false;  // the parent's flag on the pipe
  };
  const Case cases[] = {
      {SIGINT, Undo::kNone, Writes::kOut},
      {SIGTERM, Undo::kEnds, Writes::kOut},
      {SIGHUP, Undo::kNone, Writes::kErrors},
      {SIGINT, Undo::kHangs, Writes::kErrors},
      {SIGTERM, Undo::kHangs, Writes::kOut},
      {SIGINT, Undo::kNone, Writes::kOut, true},
      {SIGINT, Undo::kNone, Writes::kStdoutFile},
      {SIGTERM, Undo::kNone, Writes::kStdoutFile, true},
      {SIGINT, Undo::kEnds, Writes::kFdFile, true},
      {SIGTERM, Undo::kHangs, Writes::kStdoutFile, true},
      {SIGINT, Undo::kHangs, Writes::kFdFile},
  };
  constexpr int kNamed = 9;  // the pipe's other descriptor, named /dev/fd/9
  const auto bound = GetSettings().interrupt_undo_wait + std::chrono::seconds(1);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const std::string temp = Path("full.json." + std::to_string(n++));
    std::ofstream(temp) << "partial";
    int out[2];
    int told[2];  // the hanging undo says it started
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(told), 0);
    (void)::fcntl(out[1], F_SETPIPE_SZ, 4096);
    const int capacity = ::fcntl(out[1], F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    if (c.nonblocking) { ASSERT_EQ(::fcntl(out[1], F_SETFL, O_NONBLOCK), 0); }
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      ::dup2(out[1], kNamed);
      ::close(out[0]);
      ::close(told[0]);
      PrepareProcess();
      if (c.undo == Undo::kHangs) {
        Settings s = GetSettings();
        s.interrupt_undo_wait = std::chrono::hours(1);  // only the second signal ends it
        SetSettings(s);
      }
      if (RegisterTemporary(temp) < 0) ::_exit(3);
      std::unique_ptr<UserFile> file;
      if (c.writes == Writes::kStdoutFile || c.writes == Writes::kFdFile) {
        auto opened = UserFile::Open(c.writes == Writes::kFdFile ? "/dev/fd/" + std::to_string(kNamed) : "/dev/stdout");
        if (!opened) ::_exit(5);
        file = std::move(*opened);
      }
      std::optional<InterruptUndo> undo;
      if (c.undo == Undo::kEnds) undo.emplace([] {}, [](std::string_view) {});
      if (c.undo == Undo::kHangs)
        undo.emplace(
            [w = told[1]] {
              (void)!::write(w, "u", 1);
              for (;;) ::pause();
            },
            [](std::string_view why) { lib::io::Cerr() << "left: " << why << "\n"; });
      const std::string block(4096, 'x');
      for (;;) {
        if (c.writes == Writes::kErrors) {
          lib::io::Cerr() << block;
        } else if (file ? file->Write(block.data(), block.size()) != 0 : !lib::io::Print(block)) {
          ::_exit(4);
        }
      }
    }
    ::close(told[1]);
    // Full: the command waits on its write from now on.
    const auto filling = Clock::now();
    for (int queued = 0; ::ioctl(out[0], FIONREAD, &queued) == 0 && queued < capacity;) {
      ASSERT_LT(Clock::now() - filling, std::chrono::seconds(30)) << queued;
      std::this_thread::sleep_for(milliseconds(1));
    }
    // Still running: a write that would wait is no failure.
    siginfo_t early{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &early, WEXITED | WNOHANG | WNOWAIT), 0);
    EXPECT_EQ(early.si_pid, 0) << "ended by itself, status " << early.si_status;
    ::kill(pid, c.sig);
    const auto sent = Clock::now();
    if (c.undo == Undo::kHangs) {
      char u = 0;
      ASSERT_EQ(::read(told[0], &u, 1), 1);
      ::kill(pid, c.sig);
    }
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() - sent < bound)
      std::this_thread::sleep_for(milliseconds(1));
    if (ended == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "the process did not end within the undo's wait and a second";
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
      EXPECT_EQ(WEXITSTATUS(status), 1);
    }
    EXPECT_EQ(::fcntl(out[1], F_GETFL) & O_NONBLOCK, c.nonblocking ? O_NONBLOCK : 0);
    ::close(out[1]);
    std::string written;
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    char buf[4096];
    for (ssize_t got; (got = ::read(out[0], buf, sizeof buf)) > 0;) written.append(buf, static_cast<size_t>(got));
    EXPECT_EQ(written, std::string(written.size(), 'x')) << "the report and the naming are dropped";
    EXPECT_FALSE(std::filesystem::exists(temp));
    ::close(out[0]);
    ::close(told[0]);
  }
}

}  // namespace
}  // namespace tessel::lib::files
