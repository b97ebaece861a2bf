// The libzip the program is linked with (the one built here or Debian's shared one) must read
// what Debian's reads: stored, deflate and bzip2 entries, and know encrypted ones (an entry
// whose method the library lacks reads as "Compression method not supported" or "Encryption
// method not supported" instead).
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdio>
#include <string>

#include "lib/zip/archive.h"

namespace tessel::lib::zip {
namespace {

struct Method {
  const char* name;
  zip_int32_t compression;
  zip_uint16_t encryption;
  const char* error;  // expected when the entry is read, or nullptr for the content
};

// One entry, written with the method and, when given, encrypted with a password.
std::string MakeArchive(const Method& m, const std::string& content, const char* name = "a.txt",
                        zip_flags_t name_flags = ZIP_FL_ENC_GUESS) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* buf = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_source_keep(buf);
  zip_t* z = zip_open_from_source(buf, ZIP_TRUNCATE, &err);
  zip_source_t* s = zip_source_buffer(z, content.data(), content.size(), 0);
  const zip_int64_t index = zip_file_add(z, name, s, ZIP_FL_OVERWRITE | name_flags);
  EXPECT_EQ(zip_set_file_compression(z, index, m.compression, 0), 0) << zip_strerror(z);
  if (m.encryption != ZIP_EM_NONE) {
    EXPECT_EQ(zip_file_set_encryption(z, index, m.encryption, "secret"), 0) << zip_strerror(z);
  }
  EXPECT_EQ(zip_close(z), 0);
  zip_source_open(buf);
  zip_source_seek(buf, 0, SEEK_END);
  std::string out(static_cast<size_t>(zip_source_tell(buf)), '\0');
  zip_source_seek(buf, 0, SEEK_SET);
  zip_source_read(buf, out.data(), out.size());
  zip_source_close(buf);
  zip_source_free(buf);
  zip_error_fini(&err);
  return out;
}

TEST(LinkedLibzip, ReadsTheMethodsOfDebiansLibzip) {
  const Method methods[] = {
      {"stored", ZIP_CM_STORE, ZIP_EM_NONE, nullptr},
      {"deflate", ZIP_CM_DEFLATE, ZIP_EM_NONE, nullptr},
      {"bzip2", ZIP_CM_BZIP2, ZIP_EM_NONE, nullptr},
      {"AES-256", ZIP_CM_DEFLATE, ZIP_EM_AES_256, "zip: No password provided"},
      {"PKWARE", ZIP_CM_DEFLATE, ZIP_EM_TRAD_PKWARE, "zip: No password provided"},
  };
  const std::string content(5000, 'x');
  for (const Method& m : methods) {
    SCOPED_TRACE(m.name);
    const std::string bytes = MakeArchive(m, content + m.name);
    auto archive = Archive::FromBuffer(bytes);
    ASSERT_TRUE(archive) << archive.error().message();
    ASSERT_EQ(archive->Count(), 1u);
    auto stream = archive->Open(0);
    if (m.error != nullptr) {
      ASSERT_FALSE(stream);
      EXPECT_EQ(stream.error().message(), m.error);
      continue;
    }
    ASSERT_TRUE(stream) << stream.error().message();
    std::string got(content.size() + 64, '\0');
    size_t n = 0;
    for (;;) {
      auto r = (*stream)->Read(got.data() + n, got.size() - n);
      ASSERT_TRUE(r) << r.error().message();
      if (*r == 0) break;
      n += *r;
    }
    got.resize(n);
    EXPECT_EQ(got, content + m.name);
  }
}

// A name not marked UTF-8 keeps its bytes: no code page is guessed (CP437 0x82 would become "é").
TEST(LinkedLibzip, NamesKeepTheirBytes) {
  const Method stored{"stored", ZIP_CM_STORE, ZIP_EM_NONE, nullptr};
  const std::pair<const char*, zip_flags_t> names[] = {
      {"caf\x82.json", ZIP_FL_ENC_CP437},
      {"caf\xc3\xa9.json", ZIP_FL_ENC_UTF_8},
  };
  for (const auto& [name, flags] : names) {
    auto archive = Archive::FromBuffer(MakeArchive(stored, "x", name, flags));
    ASSERT_TRUE(archive) << archive.error().message();
    auto entry = archive->At(0);
    ASSERT_TRUE(entry) << entry.error().message();
    EXPECT_EQ(entry->name, name);
  }
}

}  // namespace
}  // namespace tessel::lib::zip
