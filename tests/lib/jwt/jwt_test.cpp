/*
 * Checks how a dotted token is split and how its base64url segments are decoded, down to the exact
 * error texts. ReadSegment requires three segments before it decodes the one asked for, and a bad
 * segment elsewhere does not matter. The decodeSegment tests cover the digits and the fill on
 * their own, where an error names the byte at which decoding stopped. Segments is the plain split,
 * which accepts any number of dots.
 */
#include "lib/jwt/jwt.h"

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace tessel::lib::jwt {
namespace {

// {"alg":"HS256"} and {"exp":1}
constexpr const char* kHeader = "eyJhbGciOiJIUzI1NiJ9";
// The JSON texts are 15 and 9 bytes long, both multiples of 3, so their encodings need no fill.
constexpr const char* kClaims = "eyJleHAiOjF9";

// The count is checked first: a token with a fourth segment fails even when its claims could be
// read. Error offsets count from the start of the segment, not of the token, so the '+' in
// "h.ab+/.s" is at byte 2.
TEST(JwtSegments, ReadSegment) {
  struct Case {
    const char* name;
    std::string token;
    Segment which;
    std::string want;  // the decoded bytes, or the error text
    bool ok;
  };
  const std::string token = std::string(kHeader) + "." + kClaims + ".sig";
  const Case cases[] = {
      {"header", token, Segment::kHeader, R"({"alg":"HS256"})", true},
      {"claims", token, Segment::kClaims, R"({"exp":1})", true},
      {"signature neither read nor checked", std::string(kHeader) + "." + kClaims + ".!!", Segment::kClaims,
       R"({"exp":1})", true},
      {"empty segments are empty texts", "..", Segment::kClaims, "", true},
      {"claims fill added", ".YWI.", Segment::kClaims, "ab", true},
      {"claims fill given", ".YQ==.", Segment::kClaims, "a", true},
      {"no dot", "plain-token", Segment::kClaims, "token contains an invalid number of segments", false},
      {"empty token", "", Segment::kHeader, "token contains an invalid number of segments", false},
      {"two segments", "a.b", Segment::kClaims, "token contains an invalid number of segments", false},
      {"four segments", "a.b.c.d", Segment::kClaims, "token contains an invalid number of segments", false},
      {"four with the claims readable", token + ".x", Segment::kClaims, "token contains an invalid number of segments",
       false},
      {"header not base64", "!!." + std::string(kClaims) + ".s", Segment::kHeader,
       "error decoding token header: illegal base64 data at input byte 0", false},
      {"header error not read for the claims", "!!." + std::string(kClaims) + ".s", Segment::kClaims, R"({"exp":1})",
       true},
      {"standard alphabet", "h.ab+/.s", Segment::kClaims, "error decoding claims segment: illegal base64 data at input byte 2",
       false},
      {"fill beyond a multiple of 4", "h.YWI==.s", Segment::kClaims,
       "error decoding claims segment: illegal base64 data at input byte 3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ReadSegment(c.token, c.which);
    ASSERT_EQ(got.has_value(), c.ok) << (got ? *got : got.error().message());
    // One field serves both outcomes, so a failing case must match the whole error text, including
    // which segment was being decoded.
    EXPECT_EQ(got ? *got : got.error().message(), c.want);
  }
}

// Called without a fill rule, decodeSegment takes text with its fill or without it. Whitespace is
// not skipped: a trailing line break is illegal at its own position.
TEST(JwtSegments, DecodeSegment) {
  struct Case {
    const char* text;
    const char* want;  // null: illegal, at byte `at`
    size_t at;
  };
  // In "-_8" the digits are 62, 63 and 60, or 111110 111111 111100 in bits; the first 16 make the
  // bytes fb ff and the two left over are zero.
  const Case cases[] = {
      {"", "", 0},        {"YQ", "a", 0},     {"YWI", "ab", 0},   {"YWJj", "abc", 0}, {"YQ==", "a", 0},
      {"YWI=", "ab", 0},  {"-_8", "\xfb\xff", 0},
      {"Y", nullptr, 1},  // one character: "Y===" puts fill where a digit must be
      {"Y=Q=", nullptr, 1}, {"YQ==YQ", nullptr, 2}, {"YW+J", nullptr, 2}, {"YW/J", nullptr, 2},
      {"YW J", nullptr, 2}, {"YWI\n", nullptr, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = decodeSegment(c.text);
    // The test is on the pointer, not the text: the empty input expects "", which is a successful
    // decoding.
    if (c.want != nullptr) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error().message(), "illegal base64 data at input byte " + std::to_string(c.at));
    }
  }
}

// The two fill rules read the same digits alike; only the fill tells them apart. Bits left
// below the last byte fail in both, so a text has one decoding.
TEST(JwtSegments, FillRulesAndTrailingBits) {
  struct Case {
    const char* text;
    const char* added;    // with the fill added: the bytes, or null for illegal at `added_at`
    size_t added_at;
    const char* refused;  // with the fill refused
    size_t refused_at;
  };
  // "YQ" and "YR" share the first eight bits, 01100001 or "a", but leave 0000 and 0001 behind.
  // Accepting both would give one byte two spellings, so "YR" fails at its last digit, byte 1.
  // With fill refused, "YR==" fails at byte 2 instead, because the '=' is reported ahead of the
  // leftover bits.
  const Case cases[] = {
      {"", "", 0, "", 0},
      {"YQ", "a", 0, "a", 0},
      {"YWJj", "abc", 0, "abc", 0},
      {"YWJjZA", "abcd", 0, "abcd", 0},
      {"YQ==", "a", 0, nullptr, 2},
      {"YWI=", "ab", 0, nullptr, 3},
      {"YR", nullptr, 1, nullptr, 1},      // 4 bits left over, not zero
      {"YWJ", nullptr, 2, nullptr, 2},     // 2 bits left over, not zero
      {"YR==", nullptr, 1, nullptr, 2},
      {"YWJjZ", nullptr, 5, nullptr, 5},   // one digit too many for a byte
      {"YW+J", nullptr, 2, nullptr, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each text runs under both rules, with the rule passed explicitly, so a row shows side by
    // side where they part.
    for (auto [fill, want, at] :
         {std::tuple{Fill::kAdded, c.added, c.added_at}, std::tuple{Fill::kRefused, c.refused, c.refused_at}}) {
      auto got = decodeSegment(c.text, fill);
      if (want != nullptr) {
        ASSERT_TRUE(got.has_value()) << got.error().message();
        EXPECT_EQ(*got, want);
      } else {
        ASSERT_FALSE(got.has_value()) << *got;
        EXPECT_EQ(got.error().message(), "illegal base64 data at input byte " + std::to_string(at));
      }
    }
  }
}

// A text with n dots gives n + 1 pieces and empty ones are kept, so "" gives one empty piece and
// ".." gives three. Nothing is stripped: "Bearer " stays in the first piece.
TEST(JwtSegments, SegmentsSplitAtEveryDot) {
  const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> cases = {
      {"", {""}},
      {"a", {"a"}},
      {"a.b", {"a", "b"}},
      {"..", {"", "", ""}},
      {"Bearer x.y.z.w", {"Bearer x", "y", "z", "w"}},
  };
  for (const auto& [token, want] : cases) EXPECT_EQ(Segments(token), want) << token;
}

}  // namespace
}  // namespace tessel::lib::jwt
