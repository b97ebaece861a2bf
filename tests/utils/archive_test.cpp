// The one archive writer: ZIP entry names are UTF-8 and marked so in every header, a name that is
// no UTF-8 refused; the names an archive holds; an entry's body gathered before the entry begins.
#include <zip.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fakeplatform/test_env.h"
#include "utils/archive.h"

namespace tessel::utils {
namespace {

uint16_t Le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

// The general-purpose flags of every local (PK\3\4) and central (PK\1\2) header, in order.
std::vector<uint16_t> HeaderFlags(const std::string& bytes, const std::string& signature, size_t flags_at) {
  std::vector<uint16_t> flags;
  for (size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4))
    flags.push_back(Le16(bytes, at + flags_at));
  return flags;
}

TEST(ArchiveWriter, ZipNamesAreMarkedUTF8) {
  std::string bytes;
  auto w = ArchiveWriter::Open(ArchiveFormat::kZip, [&](std::string_view b) {
    bytes.append(b);
    return Ok();
  });
  ASSERT_TRUE(w);
  for (const char* name : {"connection/caf\xc3\xa9.json", "connection/\xe6\x97\xa5\xe6\x9c\xac.json"}) {
    ASSERT_TRUE((*w)->Begin({.name = name}));
    ASSERT_TRUE((*w)->Write("{}"));
  }
  ASSERT_TRUE((*w)->Finish());
  constexpr uint16_t kUTF8 = 1u << 11;
  const auto local = HeaderFlags(bytes, std::string("PK\x03\x04", 4), 6);
  const auto central = HeaderFlags(bytes, std::string("PK\x01\x02", 4), 8);
  ASSERT_EQ(local.size(), 2u);
  ASSERT_EQ(central.size(), 2u);
  for (uint16_t f : local) EXPECT_TRUE(f & kUTF8) << f;
  for (uint16_t f : central) EXPECT_TRUE(f & kUTF8) << f;

  // A reader that trusts the flag sees the bytes written.
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  ASSERT_NE(z, nullptr);
  EXPECT_STREQ(zip_get_name(z, 0, ZIP_FL_ENC_STRICT), "connection/caf\xc3\xa9.json");
  EXPECT_STREQ(zip_get_name(z, 1, ZIP_FL_ENC_STRICT), "connection/\xe6\x97\xa5\xe6\x9c\xac.json");
  zip_close(z);
}

// A name that is no UTF-8 (a code-page byte) would be flagged UTF-8 with every other name, and no
// reader could open the archive: it is refused, and the archive goes on.
TEST(ArchiveWriter, ZipNameThatIsNoUTF8IsRefused) {
  std::string bytes;
  auto w = ArchiveWriter::Open(ArchiveFormat::kZip, [&](std::string_view b) {
    bytes.append(b);
    return Ok();
  });
  ASSERT_TRUE(w);
  Status refused = (*w)->Begin({.name = "data_intg_flow/caf\x82.json"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "the entry name \"data_intg_flow/caf\\x82.json\" is no UTF-8");
  // A refused name is a path the program names: shown whole far past the cut of other values.
  const std::string deep = std::string(600, 'd') + "/caf\x82.json";
  refused = (*w)->Begin({.name = deep});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "the entry name \"" + std::string(600, 'd') + "/caf\\x82.json\" is no UTF-8");
  ASSERT_TRUE((*w)->Begin({.name = "plain.json"}));
  ASSERT_TRUE((*w)->Write("{}"));
  ASSERT_TRUE((*w)->Finish());
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(zip_get_num_entries(z, 0), 1);
  zip_close(z);
}

// Reads the archive file back: its names and bodies in order.
std::vector<std::pair<std::string, std::string>> ZipEntries(const std::string& path) {
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &error);
  EXPECT_NE(z, nullptr) << error;
  std::vector<std::pair<std::string, std::string>> out;
  if (z == nullptr) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    std::string body;
    char buf[4096];
    for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;) body.append(buf, static_cast<size_t>(n));
    zip_fclose(f);
    out.emplace_back(zip_get_name(z, static_cast<zip_uint64_t>(i), 0), std::move(body));
  }
  zip_close(z);
  return out;
}

// The archive knows the names it holds, so that a writer that must write a name once can ask.
TEST(ArchiveFile, KnowsTheNamesItHolds) {
  fake::TempHome home;
  const std::string path = home.path() + "/one.zip";
  auto zip = ArchiveFile::Create(path, ArchiveFormat::kZip);
  ASSERT_TRUE(zip);
  EXPECT_FALSE((*zip)->Holds("custom_stage_library/n-1"));
  ASSERT_TRUE((*zip)->Add({.name = "custom_stage_library/n-1"}, "first"));
  EXPECT_TRUE((*zip)->Holds("custom_stage_library/n-1"));
  EXPECT_FALSE((*zip)->Holds("custom_stage_library/n-2"));
  ASSERT_TRUE((*zip)->Close());
  EXPECT_EQ(ZipEntries(path), (std::vector<std::pair<std::string, std::string>>{{"custom_stage_library/n-1", "first"}}));
}

// A body gathered in memory or, past its size, in a temporary file goes whole into the entry;
// a body that was never added leaves no entry and no file.
TEST(EntrySpool, TheEntryBeginsOnceTheBodyIsWhole) {
  fake::TempHome home;
  setenv("TMPDIR", home.path().c_str(), 1);
  const std::string path = home.path() + "/spooled.zip";
  auto zip = ArchiveFile::Create(path, ArchiveFormat::kZip);
  ASSERT_TRUE(zip);
  const std::string big(200000, 'b');
  {
    EntrySpool small(1024);
    ASSERT_TRUE(small.Write("in "));
    ASSERT_TRUE(small.Write("memory"));
    EXPECT_FALSE((*zip)->Holds("small"));
    ASSERT_TRUE(small.AddTo(**zip, {.name = "small"}));
  }
  {
    EntrySpool large(1024);
    for (size_t at = 0; at < big.size(); at += 7000) ASSERT_TRUE(large.Write(std::string_view(big).substr(at, 7000)));
    size_t spooled = 0;
    for (const auto& e : std::filesystem::directory_iterator(home.path())) spooled += e.path().filename().string().starts_with("tessel-entry");
    EXPECT_EQ(spooled, 1u);
    ASSERT_TRUE(large.AddTo(**zip, {.name = "large"}));
  }
  {
    EntrySpool cut(1024);
    ASSERT_TRUE(cut.Write(std::string_view(big).substr(0, 5000)));
  }
  ASSERT_TRUE((*zip)->Close());
  for (const auto& e : std::filesystem::directory_iterator(home.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with("tessel-entry")) << e.path();
  EXPECT_EQ(ZipEntries(path), (std::vector<std::pair<std::string, std::string>>{{"small", "in memory"}, {"large", big}}));
  unsetenv("TMPDIR");
}

}  // namespace
}  // namespace tessel::utils
