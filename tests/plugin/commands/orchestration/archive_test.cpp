// The artifact archive and the log stream read back with libarchive, and the temporary file
// they are made in.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fakeplatform/test_env.h"
#include "lib/json/json.h"
#include "plugin/commands/orchestration/archive.h"
#include "plugin/commands/orchestration/archive_reader.h"

namespace tessel::plugin::commands::orchestration {
namespace {

// Runs the two compressors on real file descriptors, each writing into a TempFile, and checks the
// finished bytes by reading them back with libarchive. The Archives fixture writes the input
// files; Artifact and LogStream open one, compress it, close the temporary file and then load its
// bytes by path. Those bytes go to ReadBack, or to Logs for the text of the log objects. The log
// tests pass a fixed clock so that timestamps are predictable. The other tests cover timestamps,
// temporary files and base names; two of them change TZ or TMPDIR for the whole process and put
// the old value back at the end.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using test_support::ArchiveKind;
using Entry = test_support::ArchiveEntry;

// With `raw` the decompressed stream comes back as one entry, its format not looked at; without it
// the TAR inside the gzip stream is parsed. The result is nullopt when the bytes are cut short or
// broken.
std::optional<std::vector<Entry>> ReadBack(const std::string& bytes, bool raw) {
  return test_support::ReadArchive(bytes, raw ? ArchiveKind::kGzip : ArchiveKind::kTarGz);
}

class Archives : public ::testing::Test {
 protected:
  // The mode is set by chmod after the file exists, since the umask could clear bits of a mode
  // given at creation and the tests compare the exact value.
  std::string Write(const std::string& name, const std::string& data, mode_t mode = 0644) {
    const std::string path = dir_.path() + "/" + name;
    // The unnamed stream dies at the end of this statement, which flushes and closes the file
    // before a caller opens the path.
    std::ofstream(path, std::ios::binary) << data;
    ::chmod(path.c_str(), mode);
    return path;
  }
  // The artifact archive of `path` as written into a temporary file.
  std::string Artifact(const std::string& path, std::optional<int64_t> size = std::nullopt, Status* status = nullptr) {
    auto temp = TempFile::Create("kfp-artifact");
    EXPECT_TRUE(temp);
    struct stat st {};
    ::stat(path.c_str(), &st);
    int fd = ::open(path.c_str(), O_RDONLY);
    // The mask drops the file type bits and keeps the permissions. A given `size` replaces the
    // measured one, so a test can announce a length the file does not have.
    Status s = CompressArtifact(fd, {BaseName(path), static_cast<unsigned>(st.st_mode & 07777), size.value_or(st.st_size)},
                                temp->fd());
    ::close(fd);
    // A caller that passes `status` judges the outcome itself; for the others a failed compression
    // is recorded as a test failure here.
    if (status) *status = s;
    EXPECT_TRUE(s || status) << s.error().message();
    EXPECT_TRUE(temp->Close());
    // The bytes are copied into the result before `temp` is destroyed, which removes the file.
    return ReadAll(temp->path());
  }
  fake::TempHome dir_;
};

TEST_F(Archives, ArtifactHoldsOneEntryOfTheFile) {
  // The name field of a TAR header holds 100 bytes, so 120 cannot fit there.
  const std::string long_name(120, 'n');
  struct Case {
    std::string what, name, data;
    mode_t mode;
  } cases[] = {
      {"a file of a folder: its base name", "metrics.json", "{\"acc\":0.9}\n", 0640},
      {"an empty file: size 0", "empty.txt", "", 0600},
      {"a name over 100 bytes goes into a pax record", long_name, std::string(70000, 'x'), 0755},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = Artifact(Write(c.name, c.data, c.mode));
    // gzip: no flags (no file name), modification time 0.
    ASSERT_GT(bytes.size(), 10u);
    // 1f 8b marks a gzip stream and 08 the deflate method. Byte 3 holds the flags and bytes 4 to 7
    // the modification time.
    EXPECT_EQ(bytes.substr(0, 3), std::string("\x1f\x8b\x08", 3));
    EXPECT_EQ(bytes[3], '\0');
    EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\0'));
    auto entries = ReadBack(bytes, false);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    const Entry& e = entries->front();
    EXPECT_EQ(e.name, c.name);
    EXPECT_EQ(e.type, static_cast<unsigned>(AE_IFREG));
    EXPECT_EQ(e.mode, static_cast<unsigned>(c.mode));
    EXPECT_EQ(e.size, static_cast<int64_t>(c.data.size()));
    EXPECT_EQ(e.mtime, 0);
    EXPECT_EQ(e.uid, 0);
    EXPECT_EQ(e.gid, 0);
    // ReadArchive turns an absent owner or group name into an empty string, so this holds for
    // either form.
    EXPECT_EQ(e.uname, "");
    EXPECT_EQ(e.gname, "");
    EXPECT_EQ(e.data, c.data);
  }
}

// The uncompressed archive: the header, the data padded to 512 bytes, two zero blocks, nothing after.
TEST_F(Archives, ArtifactEndsAfterTheTwoZeroBlocks) {
  const std::string bytes = Artifact(Write("model.bin", std::string(513, 'm')));
  // Unpacked without parsing the TAR: a TAR reader stops at the end mark and would hide bytes that
  // follow it.
  const std::string tar = test_support::Gunzip(bytes);
  // 513 bytes of data take two blocks, 1024 bytes; with the 512-byte header and the two closing
  // zero blocks that makes 2560.
  EXPECT_EQ(tar.size(), 512u + 1024u + 1024u);
  EXPECT_EQ(tar.substr(tar.size() - 1024), std::string(1024, '\0'));
  // The magic of a TAR header stands at offset 257. The length 6 is spelled out because the
  // literal holds a NUL that would otherwise end the string.
  EXPECT_EQ(tar.substr(257, 6), std::string("ustar\0", 6));
}

TEST_F(Archives, ArtifactWhoseSizeChangedFails) {
  const std::string path = Write("grew.txt", "0123456789");
  // The file holds 10 bytes: announcing 4 makes it look grown, announcing 20 makes it look cut,
  // and both must fail.
  for (int64_t announced : {4, 20}) {
    SCOPED_TRACE(announced);
    Status st;
    (void)Artifact(path, announced, &st);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message().find("the file changed while it was read"), std::string::npos);
  }
}

// Each entry of a log stream: its "log" text.
std::vector<std::string> Logs(const std::string& log, std::vector<std::string>* stamps = nullptr) {
  auto entries = ReadBack(log, true);
  EXPECT_TRUE(entries);
  // An empty log unpacks to a list without entries, which is a success and not nullopt, so it
  // becomes empty text here.
  std::string text = entries && !entries->empty() ? entries->front().data : "";
  std::vector<std::string> lines;
  // The objects follow each other without separators; each is {"log":"...","timestamp":"..."}.
  for (size_t at = 0; at < text.size();) {
    // The end of an object is found by its last two characters, so the logs given here must hold
    // no quote directly before a closing brace: its escaped form contains the same pair and would
    // end the object early.
    const size_t end = text.find("\"}", at);
    if (end == std::string::npos) break;
    std::string object = text.substr(at, end + 2 - at);
    const std::string head = "{\"log\":\"";
    // Quotes within the text are escaped, so this sequence first occurs at the real border between
    // the two members.
    const size_t mid = object.find("\",\"timestamp\":\"");
    EXPECT_EQ(object.substr(0, head.size()), head);
    lines.push_back(object.substr(head.size(), mid - head.size()));
    if (stamps) stamps->push_back(object.substr(mid + 15, object.size() - mid - 17));
    at = end + 2;
  }
  return lines;
}

std::string LogStream(const std::string& path, const WallClock& clock) {
  auto temp = TempFile::Create("kfp-log");
  EXPECT_TRUE(temp);
  int fd = ::open(path.c_str(), O_RDONLY);
  Status st = CompressLog(fd, temp->fd(), clock);
  ::close(fd);
  EXPECT_TRUE(st) << st.error().message();
  EXPECT_TRUE(temp->Close());
  return ReadAll(temp->path());
}

TEST_F(Archives, LogLinesBecomeEntries) {
  const auto clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)); };
  const std::string big(100 * 1024, 'L');
  struct Case {
    std::string what, content;
    // The texts as they stand in the JSON, still escaped, because Logs cuts them out without
    // decoding: a tab is a backslash and a t here.
    std::vector<std::string> logs;
  } cases[] = {
      {"CR-LF, and a last line without LF", "a\r\nb", {"a", "b"}},
      {"an empty file: no entry", "", {}},
      {"an empty line", "a\n\nb\n", {"a", "", "b"}},
      {"invalid UTF-8 becomes U+FFFD, quotes and controls escaped", "x\xff\"\t<\n", {"x\\ufffd\\\"\\t\\u003c"}},
      {"a line of 100 KiB, across read blocks", big + "\n" + big + "\nend", {big, big, "end"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string log = LogStream(Write("step.log", c.content), clock);
    // Always one gzip member, an empty one for an empty log.
    EXPECT_EQ(log.substr(0, 3), std::string("\x1f\x8b\x08", 3));
    EXPECT_EQ(Logs(log), c.logs);
  }
}

// Each line's record is written as the line is read: the stream of a log read in pieces of any
// size (a pipe given one piece at a time, each read once the one before was taken) is the one
// the whole lines make, each line written as one object (the plain road). The generated logs
// cut sequences, line ends and carriage returns at every place: well-formed sequences of each
// length, separators, bad and cut sequences, escapes, empty lines and a last line without end.
TEST_F(Archives, LogRecordsAsReadAreTheWholeLines) {
  const auto clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)); };
  const std::vector<std::string> bits = {
      "a",        "\r",           "\n",           "\r\n",         "\xc3\xa9",    "\xe2\x82\xac", "\xf0\x9f\x98\x80",
      "\xe2\x80\xa8", "\xc2\x9b",    "\xe2\x82",     "\xf0\x9f",     "\xff",       "\xc0\xaf",      "\xed\xa0\x80",
      "\x80",     "<&\"\\",      "\t\x1b",       "",
  };
  // The reference result: splits the complete log at its line feeds and lets the JSON writer make
  // one object per line.
  auto whole = [&](const std::string& log) {
    std::string out;
    std::string_view rest = log;
    auto line = [&](std::string_view l) {
      // Drops one carriage return, not a run of them: "\r\r\n" gives a record whose text is a
      // single "\r".
      if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
      json::Object o;
      o.Set("log", json::Value(std::string(l)));
      o.Set("timestamp", json::Value(FormatTimestamp(clock())));
      out += json::Write(json::Value(std::move(o)));
    };
    for (size_t nl; (nl = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(nl + 1)) line(rest.substr(0, nl));
    // What follows the last line feed counts when it is not empty: "a\n" makes one record, ""
    // none, and "\r" one with empty text.
    if (!rest.empty()) line(rest);
    return out;
  };
  auto in_pieces = [&](const std::string& log, size_t piece) {
    int p[2];
    EXPECT_EQ(::pipe(p), 0);
    // The writer needs its own thread because CompressLog blocks on the pipe. Closing the write
    // end is what lets the reader see the end of the log.
    std::thread writer([&, w = p[1]] {
      for (size_t at = 0; at < log.size(); at += piece) {
        if (::write(w, log.data() + at, std::min(piece, log.size() - at)) < 0) break;
        // Waits until the pipe is drained, so that two pieces cannot merge into one read and the
        // cuts fall where the piece size puts them.
        for (int queued = 1; ::ioctl(w, FIONREAD, &queued) == 0 && queued > 0;) std::this_thread::yield();
      }
      ::close(w);
    });
    auto temp = TempFile::Create("kfp-log");
    EXPECT_TRUE(temp);
    Status st = CompressLog(p[0], temp->fd(), clock);
    // Joined before the read end is closed, since a write to a pipe without a reader raises
    // SIGPIPE.
    writer.join();
    ::close(p[0]);
    EXPECT_TRUE(st) << st.error().message();
    EXPECT_TRUE(temp->Close());
    auto entries = ReadBack(ReadAll(temp->path()), true);
    EXPECT_TRUE(entries);
    return entries && !entries->empty() ? entries->front().data : std::string();
  };
  // A fixed seed repeats the same logs from run to run with the same standard library, so a
  // failure can be reproduced.
  std::mt19937 gen(170);
  // In the last log the three-byte sequence follows 1000 single bytes: pieces of 2 or 3 cut it
  // before its final byte.
  std::vector<std::string> logs = {"", "\n", "\r", "\r\r\n", "x\r", "\xe2\x82", std::string(1000, 'y') + "\xe2\x82\xac"};
  for (int i = 0; i < 40; ++i) {
    std::string log;
    for (int n = std::uniform_int_distribution<int>(1, 10)(gen); n > 0; --n)
      log += bits[std::uniform_int_distribution<size_t>(0, bits.size() - 1)(gen)];
    logs.push_back(log);
  }
  for (const std::string& log : logs) {
    const std::string want = whole(log);
    // The last size is larger than the log, which then goes through in one write.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, log.size() + 1}) {
      SCOPED_TRACE(::testing::PrintToString(log) + " in pieces of " + std::to_string(piece));
      EXPECT_EQ(in_pieces(log, piece), want);
    }
  }
}

TEST(Timestamps, LocalZoneAndTrimmedFraction) {
  const char* old = std::getenv("TZ");
  // Copied, since setenv may invalidate the pointer from getenv. Unset is kept apart from empty so
  // that it can be put back as unset.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  using namespace std::chrono;
  const auto t = system_clock::time_point(seconds(1700000000));
  struct Case {
    std::string zone;
    system_clock::time_point at;
    std::string text;
  } cases[] = {
      {"UTC", t, "2023-11-14T22:13:20Z"},
      {"UTC", t + nanoseconds(120000000), "2023-11-14T22:13:20.12Z"},
      {"UTC", t + nanoseconds(1), "2023-11-14T22:13:20.000000001Z"},
      {"Asia/Kolkata", t, "2023-11-15T03:43:20+05:30"},
      {"America/New_York", t + milliseconds(5), "2023-11-14T17:13:20.005-05:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    ::setenv("TZ", c.zone.c_str(), 1);
    ::tzset();
    EXPECT_EQ(FormatTimestamp(c.at), c.text);
  }
  if (saved) {
    ::setenv("TZ", saved->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(TempFiles, OwnerOnlyAndRemovedWhenDropped) {
  fake::TempHome home;
  const std::string dir = home.path() + "/tmp";
  std::filesystem::create_directory(dir);
  const char* old = std::getenv("TMPDIR");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("TMPDIR", dir.c_str(), 1);
  std::string path;
  {
    auto temp = TempFile::Create("kfp-artifact");
    ASSERT_TRUE(temp);
    // Kept outside the block, because the path is still needed once the TempFile is gone.
    path = temp->path();
    EXPECT_EQ(path.rfind(dir + "/kfp-artifact", 0), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  // One that cannot be made is named by its pattern, not the name mkstemp filled in.
  ::setenv("TMPDIR", (dir + "/missing").c_str(), 1);
  auto failed = TempFile::Create("kfp-log");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "open " + dir + "/missing/kfp-logXXXXXX: no such file or directory");
  if (saved) {
    ::setenv("TMPDIR", saved->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

TEST(BaseNames, LastElement) {
  EXPECT_EQ(BaseName("out/metrics.json"), "metrics.json");
  EXPECT_EQ(BaseName("metrics.json"), "metrics.json");
  // The trailing slash is ignored, where filename() of std::filesystem would give an empty name.
  EXPECT_EQ(BaseName("out/dir/"), "dir");
}

}  // namespace
}  // namespace tessel::plugin::commands::orchestration
