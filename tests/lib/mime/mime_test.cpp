// The media type of sample files, read from their content alone.
#include "lib/mime/mime.h"

#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakeplatform/test_env.h"

namespace tessel::lib::mime {
namespace {

using namespace std::string_literals;

struct Sample {
  std::string name;  // the file name says nothing: every sample is called "x.bin"
  std::string content;
  std::string type;
};

// Each sample is written to a file with the same .bin extension, so only the bytes can tell the
// types apart.
TEST(DetectFileType, SampleFiles) {
  fake::TempHome home;
  // The s suffix keeps the embedded zero bytes; a plain literal converted to std::string would end
  // at the first one, right after the 8-byte signature.
  const std::string png = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x06\0\0\0\x1f\x15\xc4\x89"s;
  const std::string zip = "PK\x03\x04\x14\0\0\0\0\0\0\0!\0\0\0\0\0\0\0\0\0\0\0\0\0\1\0\0\0a"s +
                          "PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"s;
  const Sample samples[] = {
      {"text", "Hello, this is plain text.\nA second line.\n", "text/plain"},
      {"csv", "id,name,amount\n1,alice,10\n2,bob,20\n3,carol,30\n", "text/csv"},
      {"pdf", "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n",
       "application/pdf"},
      {"png", png, "image/png"},
      {"zip", zip, "application/zip"},
      {"empty", "", "application/x-empty"},
  };
  for (const Sample& s : samples) {
    const std::string path = home.File(s.name + ".bin");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before detection opens it. For the empty sample, opening alone creates the file.
    std::ofstream(path, std::ios::binary) << s.content;
    auto type = DetectFileType(path);
    ASSERT_TRUE(type.has_value()) << s.name << ": " << type.error().message();
    EXPECT_EQ(*type, s.type) << s.name;
  }
}

// The path is never written to. Only the end of the message is matched, since the temporary
// directory before the name varies.
TEST(DetectFileType, AMissingFileIsTheError) {
  fake::TempHome home;
  auto type = DetectFileType(home.File("none.csv"));
  ASSERT_FALSE(type.has_value());
  EXPECT_THAT(type.error().message(), ::testing::HasSubstr("none.csv: no such file or directory"));
}

}  // namespace
}  // namespace tessel::lib::mime
