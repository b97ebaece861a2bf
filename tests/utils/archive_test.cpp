// The one archive writer: ZIP entry names are UTF-8 and marked so in every header.
#include <zip.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace tessel::utils
