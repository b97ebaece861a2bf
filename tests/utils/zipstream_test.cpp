// The streamed ZIP writer, checked by reading its archives back with libzip and unzip -t.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "utils/zipstream.h"

namespace tessel::utils {
namespace {

namespace fs = std::filesystem;

// Writes small source files into a temporary directory, streams them through `ZipStreamReader` and
// checks the bytes with two independent readers, libzip and the unzip program. `ReadWith` drains a
// reader in chunks of a chosen size, and `ListArchive` turns the bytes into entries to compare
// with the sources. `ListArchive` writes its error text only on failure, so callers pass in an
// empty string. Further tests cover empty archives, rewinding and closing, and sources replaced
// between listing and reading.
struct Entry {
  std::string name;
  std::string data;
  int method = 0;
  uint32_t mode = 0;
};

// The entries of an archive in memory, in archive order.
std::vector<Entry> ListArchive(const std::string& bytes, std::string* error) {
  zip_error_t zerr;
  zip_error_init(&zerr);
  // The 0 tells libzip not to free the buffer, so `bytes` must stay alive until the archive is
  // discarded. The entries returned are copies and do not depend on it.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &zerr);
  // ZIP_CHECKCONS adds consistency checks on the archive's headers, so a mismatch fails here. A
  // successful open takes over `src`; after a failed one it is still ours, hence the free below.
  zip_t* z = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &zerr) : nullptr;
  std::vector<Entry> out;
  if (z == nullptr) {
    *error = zip_error_strerror(&zerr);
    if (src) zip_source_free(src);
    zip_error_fini(&zerr);
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    Entry e{st.name, std::string(st.size, '\0'), st.comp_method, 0};
    zip_uint8_t os = 0;
    zip_uint32_t attr = 0;
    zip_file_get_external_attributes(z, static_cast<zip_uint64_t>(i), 0, &os, &attr);
    // The Unix mode sits in the upper 16 bits. The mask drops the file type and keeps the
    // permissions: 0100600 becomes 0600.
    e.mode = (attr >> 16) & 07777;
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    if (f == nullptr || zip_fread(f, e.data.data(), st.size) != static_cast<zip_int64_t>(st.size)) {
      *error = "cannot read " + e.name + ": " + zip_strerror(z);
    }
    if (f) zip_fclose(f);
    out.push_back(std::move(e));
  }
  // Closes the archive without writing anything back and releases the source with it.
  zip_discard(z);
  zip_error_fini(&zerr);
  return out;
}

// Reads until a read returns 0 bytes. A failed read is recorded as a test failure and ends the
// loop too, so the result may then be only the front part of the archive.
std::string ReadWith(core::Reader& r, size_t chunk) {
  std::string all, buf(chunk, '\0');
  for (;;) {
    auto n = r.Read(buf.data(), chunk);
    EXPECT_TRUE(n.has_value()) << (n ? "" : n.error().message());
    if (!n || *n == 0) break;
    all.append(buf.data(), *n);
  }
  return all;
}

class ZipStream : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` replaces the X characters in place, so the string has to be writable, and it holds
    // the real directory name afterwards.
    std::string tmpl = (fs::temp_directory_path() / "tessel-zip-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The entry name goes only into the archive. On disk the file gets a numbered path, so
  // "sub/y.txt" needs no directory and equal names would not collide.
  ZipSource File(const std::string& name, const std::string& data, uint32_t mode = 0644) {
    std::string path = dir_ + "/src-" + std::to_string(counter_++);
    // The temporary stream is closed at the end of the statement, so the data is on file before
    // anything reads it.
    std::ofstream(path, std::ios::binary) << data;
    ::chmod(path.c_str(), mode);
    return ZipSource{name, path, static_cast<int64_t>(data.size()), 1700000000, mode};
  }

  // unzip -t over the archive written to disk: empty when it passes.
  std::string UnzipTest(const std::string& bytes) {
    const std::string path = dir_ + "/test.zip";
    std::ofstream(path, std::ios::binary) << bytes;
    // Output of both kinds goes to a log, which becomes the returned text when unzip reports a
    // problem.
    const std::string cmd = "unzip -tq '" + path + "' > '" + dir_ + "/unzip.log' 2>&1";
    if (std::system(cmd.c_str()) == 0) return {};
    std::ifstream log(dir_ + "/unzip.log");
    return std::string(std::istreambuf_iterator<char>(log), {});
  }

  std::string dir_;
  int counter_ = 0;
};

// The fixed seed gives the same bytes on every run. Random bytes hardly compress, so the archive
// stays about as large as its input.
std::string Noise(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

TEST_F(ZipStream, ArchivesReadBack) {
  struct Case {
    const char* what;
    bool zip64;
    // Reads of 1 and 7 bytes split headers and data at awkward places, which must not change the
    // archive.
    size_t chunk;
  } cases[] = {{"plain", false, 64 * 1024}, {"zip64", true, 64 * 1024}, {"byte by byte", false, 1},
               {"zip64 odd reads", true, 7}};
  // 1300 KiB in all: a part that hardly compresses, then a run that compresses to almost nothing.
  const std::string big = Noise(700 * 1024, 1) + std::string(600 * 1024, 'a');
  for (const auto& c : cases) {
    std::vector<ZipSource> sources = {File("sub/y.txt", "why\n"), File("x.txt", "ex\n", 0600),
                                      File("empty", ""), File("big.bin", big), File("naïve.txt", "utf-8 name")};
    ZipStreamReader reader(sources, {.force_zip64 = c.zip64});
    const std::string bytes = ReadWith(reader, c.chunk);
    std::string error;
    auto entries = ListArchive(bytes, &error);
    ASSERT_EQ(error, "") << c.what;
    ASSERT_EQ(entries.size(), 5u) << c.what;
    const std::vector<std::pair<std::string, std::string>> want = {
        {"sub/y.txt", "why\n"}, {"x.txt", "ex\n"}, {"empty", ""}, {"big.bin", big}, {"naïve.txt", "utf-8 name"}};
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(entries[i].name, want[i].first) << c.what;
      // Compared inside EXPECT_TRUE so that a mismatch does not print more than a megabyte of
      // binary data.
      EXPECT_TRUE(entries[i].data == want[i].second) << c.what << " " << want[i].first;
      EXPECT_EQ(entries[i].method, ZIP_CM_DEFLATE) << c.what;
    }
    EXPECT_EQ(entries[1].mode, 0600u);
    EXPECT_EQ(entries[0].mode, 0644u);
    EXPECT_EQ(UnzipTest(bytes), "") << c.what;
  }
}

TEST_F(ZipStream, EmptyArchive) {
  for (bool zip64 : {false, true}) {
    ZipStreamReader reader({}, {.force_zip64 = zip64});
    const std::string bytes = ReadWith(reader, 4096);
    // An empty archive is just its end records: 22 bytes for the plain one, and with ZIP64 another
    // 56 for its end record and 20 for the locator, 98 together.
    EXPECT_EQ(bytes.size(), zip64 ? 22u + 56u + 20u : 22u);
    std::string error;
    EXPECT_TRUE(ListArchive(bytes, &error).empty());
    EXPECT_EQ(error, "");
  }
}

TEST_F(ZipStream, RewindStartsOver) {
  // Large enough that the producer is several chunks ahead and waits when stopped.
  const std::vector<ZipSource> sources = {File("a", Noise(4 << 20, 2)), File("b", "bee")};
  {
    // Dropped after ten bytes: the destructor has to stop a producer that still has most of 4 MiB
    // to deliver, or the test would hang here.
    ZipStreamReader dropped(sources);
    char some[10];
    ASSERT_TRUE(dropped.Read(some, sizeof some).has_value());
  }
  ZipStreamReader reader(sources);
  const std::string first = ReadWith(reader, 1000);
  ASSERT_TRUE(reader.Rewind());
  char head[10];
  ASSERT_TRUE(reader.Read(head, sizeof head).has_value());
  ASSERT_TRUE(reader.Rewind());  // also in the middle of an entry
  // The chunk size differs from the first pass on purpose; the bytes must depend on the sources
  // alone.
  EXPECT_EQ(ReadWith(reader, 4096), first);
  reader.Close();
  // After `Close` a read is an error, not the 0 that marks a normal end.
  EXPECT_FALSE(reader.Read(head, sizeof head).has_value());
}

TEST_F(ZipStream, SourcesThatAreNoLongerPlainFilesFail) {
  // The walk saw plain files; by the time they are read they were replaced.
  struct Case {
    const char* what;
    // Runs after the `ZipSource` was filled in, so the recorded details no longer fit the path. A
    // plain blocking open of the fifo would wait for a writer, so that case also shows that the
    // reader does not hang.
    std::function<void(const std::string&)> replace;
    std::string error;
  } cases[] = {
      {"link", [&](const std::string& p) { fs::remove(p); fs::create_symlink("/etc/hostname", p); }, "too many levels"},
      {"fifo", [](const std::string& p) { fs::remove(p); ::mkfifo(p.c_str(), 0644); }, "not a regular file"},
      {"gone", [](const std::string& p) { fs::remove(p); }, "no such file"},
  };
  for (const auto& c : cases) {
    ZipSource ok = File("ok", "fine");
    ZipSource bad = File("bad", "x");
    c.replace(bad.path);
    ZipStreamReader reader({ok, bad});
    // Large enough for the whole first entry, yet its bytes must be delivered and not lost to the
    // error that follows.
    std::string buf(1 << 20, '\0');
    size_t total = 0;
    Status failure;
    for (;;) {
      auto n = reader.Read(buf.data(), buf.size());
      if (!n) {
        failure = std::unexpected(n.error());
        break;
      }
      if (*n == 0) break;
      total += *n;
    }
    // Must be an ASSERT: the lines below call `error()`, which is undefined on a `Status` that
    // holds no error.
    ASSERT_FALSE(failure.has_value()) << c.what;
    EXPECT_NE(failure.error().message().find(c.error), std::string::npos) << c.what << ": " << failure.error().message();
    EXPECT_NE(failure.error().message().find(bad.path), std::string::npos) << c.what;
    EXPECT_GT(total, 0u) << c.what;  // the first entry went out before the failure
  }
}

}  // namespace
}  // namespace tessel::utils
