// Files written from answers: whole or not at all, secrets 0600.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/base_service.h"
#include "utils/fixture.h"

namespace tessel::utils {
namespace {

namespace fs = std::filesystem;

// Gives some bytes, then fails.
class BrokenReader : public core::Reader {
 public:
  // The first call hands over up to 10 bytes and the second fails, so a consumer already holds
  // data when the error arrives.
  Result<size_t> Read(char* buf, size_t n) override {
    if (sent_) return Fail("connection reset by peer");
    sent_ = true;
    // The cap keeps the fill inside the caller's buffer: n = 4 gives 4 bytes, n = 4096 gives 10.
    std::memset(buf, 'x', std::min<size_t>(n, 10));
    return std::min<size_t>(n, 10);
  }
  void Close() override { closed = true; }
  bool closed = false;

 private:
  bool sent_ = false;
};

// Each test gets its own new directory, so Entries() shows exactly what the code under test left
// behind.
class FileTest : public testing::UtilsTest {
 protected:
  void SetUp() override {
    UtilsTest::SetUp();
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/tessel-file-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    // The iterator skips "." and ".." but does return other dot files, so a leftover hidden
    // temporary file is counted. Its order is unspecified, hence the sort.
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string Read(const std::string& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static unsigned Mode(const std::string& p) {
    // Zeroed so that a failed stat yields mode 0, which matches neither mode the tests expect.
    struct stat st {};
    ::stat(p.c_str(), &st);
    // Drops the file type bits: 0100600 becomes 0600.
    return st.st_mode & 0777;
  }
  std::string dir_;
};

TEST_F(FileTest, WritesWholeFiles) {
  const std::string p = dir_ + "/out.zip";
  // The old text is longer on purpose: overwriting in place without truncating would leave "new
  // content that is longer". The temporary stream closes at the end of this statement, so the text
  // is on disk before WriteFile runs.
  std::ofstream(p) << "old content that is longer";
  ASSERT_TRUE(u->WriteFile(ResultValue::Stream(core::MakeStringReader("new")), p).has_value());
  EXPECT_EQ(Read(p), "new");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"out.zip"}));
}

TEST_F(FileTest, ArchivesAre0600) {
  // The umask belongs to the whole process and decides the plain file's mode: 0666 with 022 masked
  // off is 0644. It is pinned here so the result doesn't depend on the caller's shell.
  const mode_t old = ::umask(022);
  const std::string plain = dir_ + "/plain", secret = dir_ + "/export.zip";
  ASSERT_TRUE(u->WriteFile(ResultValue::Stream(core::MakeStringReader("a")), plain).has_value());
  ASSERT_TRUE(u->WriteFile(ResultValue::Stream(core::MakeStringReader(std::string("PK\x05\x06", 4))), secret).has_value());
  ::umask(old);
  EXPECT_EQ(Mode(plain), 0644u);
  EXPECT_EQ(Mode(secret), 0600u);
}

TEST_F(FileTest, FailuresLeaveNoFile) {
  // The test keeps its own shared pointer so that it can still read closed after WriteFile
  // returns.
  auto broken = std::make_shared<BrokenReader>();
  auto s = u->WriteFile(ResultValue::Stream(broken), dir_ + "/partial.bin");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), "connection reset by peer");
  EXPECT_TRUE(broken->closed);

  auto not_stream = u->WriteFile(ResultValue::Text("x"), dir_ + "/text.bin");
  ASSERT_FALSE(not_stream.has_value());
  EXPECT_EQ(not_stream.error().message(), "The file argument is not a readable stream");

  auto no_dir = u->WriteFile(ResultValue::Stream(core::MakeStringReader("x")), dir_ + "/missing/f");
  ASSERT_FALSE(no_dir.has_value());
  EXPECT_EQ(no_dir.error().message(), "open " + dir_ + "/missing/f: no such file or directory");
  auto unopened = std::make_shared<BrokenReader>();
  ASSERT_FALSE(u->WriteFile(ResultValue::Stream(unopened), dir_ + "/missing/g").has_value());
  EXPECT_TRUE(unopened->closed);  // the answer is released even when the file cannot be made
  // Covers all the failed calls above, including the one that had already received bytes.
  EXPECT_TRUE(Entries().empty());
}

TEST_F(FileTest, AtomicFileDiscardedWithoutCommit) {
  {
    // The inner scope ends the file's life without a Commit, which must remove whatever was
    // written.
    auto f = AtomicFile::Create(dir_ + "/report.txt", Holds::kText);
    ASSERT_TRUE(f.has_value());
    (*f)->stream() << "half";
    // Before Commit nothing takes the target's name: the temporary file has none, or a hidden one.
    EXPECT_LE(Entries().size(), 1u);
    for (const auto& name : Entries()) EXPECT_TRUE(name.starts_with(".report.txt.")) << name;
  }
  EXPECT_TRUE(Entries().empty());
  auto f = AtomicFile::Create(dir_ + "/report.txt", Holds::kText);
  (*f)->stream() << "whole";
  // f is still alive when the file is read back, so Commit itself must flush the stream and give
  // the file its name, not leave that to the destructor.
  ASSERT_TRUE((*f)->Commit().has_value());
  EXPECT_EQ(Read(dir_ + "/report.txt"), "whole");
}

TEST_F(FileTest, BinaryResponse) {
  struct C {
    const char* format;
    bool raw;
    std::string out;
  };
  const std::string p = dir_ + "/export.zip";
  // The bytes go to the file and never to the output: table reports the path, json prints an empty
  // string, and raw json prints that string without quotes, leaving just the newline.
  const C cases[] = {{"table", false, "OK\nOutput written to " + p + "\n"},
                     {"json", false, "\"\"\n"},
                     {"json", true, "\n"}};
  for (const auto& c : cases) {
    out.str("");
    u->SetOutputFormat(c.format);
    u->SetShouldOutputRawJson(c.raw);
    // Built anew for each case because writing the file reads the stream to its end.
    auto r = std::make_shared<core::DetailedResponse>();
    r->Result.kind = core::ResultKind::Stream;
    r->Result.stream = core::MakeStringReader("PK");
    ASSERT_EQ(Run([&] { u->ProcessBinaryResponse(r, std::nullopt, p); }), 0);
    EXPECT_EQ(out.str(), c.out) << c.format;
    EXPECT_EQ(Read(p), "PK");
  }
  auto r = std::make_shared<core::DetailedResponse>();
  r->Result.kind = core::ResultKind::Stream;
  r->Result.stream = core::MakeStringReader("PK");
  // The parent directory doesn't exist, so the open fails and the command must exit with 1, naming
  // the path and the cause.
  EXPECT_EQ(Run([&] { u->ProcessBinaryResponse(r, std::nullopt, dir_ + "/no/such/dir.zip"); }), 1);
  EXPECT_EQ(err.str(), "FAILED\nError writing response to file '" + dir_ + "/no/such/dir.zip':\nopen " + dir_ +
                           "/no/such/dir.zip: no such file or directory\n\n");
}

}  // namespace
}  // namespace tessel::utils
