// Standard base64 both ways: the library's block coder behind the codec keeps the codec's own
// rules (padding only at the end, line breaks skipped, the offset of the first fault).
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "lib/codec/codec.h"

namespace tessel::lib::codec {
namespace {

std::string Random(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

// Every length around the group sizes and one large text: the text has the encoded length, no
// trailing NUL of the block coder, and decodes back.
TEST(Base64, EveryLengthRoundTrips) {
  for (size_t n : {0, 1, 2, 3, 4, 5, 6, 7, 31, 32, 33, 64, 65, 66, 1000, (1 << 20) + 1}) {
    SCOPED_TRACE(n);
    const std::string bytes = Random(n, static_cast<unsigned>(n));
    const std::string text = Base64Encode(bytes);
    EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
    EXPECT_EQ(text.find('\0'), std::string::npos);
    std::string back = "stale";
    EXPECT_EQ(Base64Decode(text, back), std::nullopt);
    EXPECT_EQ(back, bytes);
  }
}

TEST(Base64, KnownTexts) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},     {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"},
      {std::string("\xfb\xef", 2), "++8="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(Base64Encode(bytes), text);
    std::string back;
    EXPECT_EQ(Base64Decode(text, back), std::nullopt) << text;
    EXPECT_EQ(back, bytes) << text;
  }
}

// The offset of the first byte that cannot stand where it is, counted without the line breaks;
// none for a text that reads.
TEST(Base64, FaultOffsets) {
  struct Case {
    std::string text;
    std::optional<size_t> fault;
    std::string bytes;  // when it reads
  } cases[] = {
      {"Zm9v\nYmFy", std::nullopt, "foobar"},
      {"Zm9v\r\nYg==\r\n", std::nullopt, "foob"},
      {"\nZg==", std::nullopt, "f"},
      {"Zm9", 3},             // cut short
      {"Zm*", 2},             // a bad byte in the short tail comes first
      {"Zm=", 2},             // "=" in a short tail
      {"Zm9vY", 5},
      {"Zm\n9", 3},           // the line break is not counted
      {"Z===", 1},            // "=" only as the third or fourth of a group
      {"====", 0},
      {"Zg=v", 3},            // nothing but "=" after "="
      {"Zg==Zm9v", 4},        // padding in a group that is not the last
      {"Zm8=Zg", 4},
      {"Zm9v Zg==", 4},       // blanks are no part of base64, at the ends neither
      {" Zm9v", 0},
      {"Zm9v ", 4},
      {"Zm-v", 2},            // the URL alphabet is not this one
      {"Zm_v", 2},
      {std::string("Zm\0v", 4), 2},
      {"Zm9\xc3", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out;
    EXPECT_EQ(Base64Decode(c.text, out), c.fault);
    if (!c.fault) { EXPECT_EQ(out, c.bytes); }
  }
  EXPECT_EQ(Base64FaultText(7), "illegal base64 data at input byte 7");
}

}  // namespace
}  // namespace tessel::lib::codec
