/*
 * Builds tokens from literal claims and checks how they decode into identity and legacy platform
 * records, when those records count as expired, and which base64url text is refused. Base64URL and
 * Token make the input, so each case shows its claims as readable JSON. Parsing is checked through
 * two routes: ParseIAMTokenInfo reports the reason for a failure, while the New... functions hand
 * back an empty record. Expiry cases near the present are built from Now, the others from fixed
 * numbers.
 */
#include "clisdk/cindral/configuration/core_config/token_info.h"

#include <gtest/gtest.h>

#include <string>

namespace tessel::clisdk::coreconfig {
namespace {

using std::chrono::seconds;
using std::chrono::sys_seconds;
using std::chrono::system_clock;

// Encodes without padding, which is the form the decoder under test accepts; the padded case has
// to add "==" by hand.
std::string Base64URL(std::string_view bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    // acc is never masked. Old bits fall off the top of the unsigned value, and at most 12 low
    // bits are pending at a time, so the result is unaffected.
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(acc >> bits) & 63];
    }
  }
  // Leftover bits are moved to the top of a last character and filled with zeros. For "f" (0x66)
  // the loop emits 25, 'Z', and keeps the bits 10; shifted by 4 they give 32, 'g', hence "Zg".
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
  return out;
}

// The third part is the same text whatever the claims, so these tests rely on parsing not checking
// it against the first two.
std::string Token(std::string_view claims) {
  return Base64URL(R"({"alg":"RS256"})") + "." + Base64URL(claims) + ".c2lnbmF0dXJl";
}

int64_t Now() { return std::chrono::duration_cast<seconds>(system_clock::now().time_since_epoch()).count(); }

TEST(TokenInfo, DecodesEveryClaimOfAnIdentityToken) {
  // The claims "unknown" and "extra" have no field in the record; they are here to show that
  // unrecognised members, nested ones included, do not make parsing fail.
  const std::string claims = R"({
    "iam_id": "IBMid-1", "id": "id-1", "realmid": "IBMid", "session_id": "s-1", "identifier": "ident",
    "given_name": "Ada", "family_name": "Lovelace", "name": "Ada Lovelace", "email": "ada@example.com",
    "account": {"bss": "acc-1", "brask": "b-1", "valid": true, "extra": 1},
    "sub": "ada@example.com", "sub_type": "ServiceId", "iss": "https://iam.example", "grant_type": "apikey",
    "scope": "openid", "authn": {"sub": "a", "iam_id": "i", "name": "n", "given_name": "g", "family_name": "f",
    "email": "e"}, "exp": 1700000000, "iat": 1699990000, "unknown": [1, {"x": null}]})";
  auto t = ParseIAMTokenInfo(Token(claims));
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(t->IAMID, "IBMid-1");
  EXPECT_EQ(t->ID, "id-1");
  EXPECT_EQ(t->RealmID, "IBMid");
  EXPECT_EQ(t->SessionID, "s-1");
  EXPECT_EQ(t->Identifier, "ident");
  EXPECT_EQ(t->Firstname, "Ada");
  EXPECT_EQ(t->Lastname, "Lovelace");
  EXPECT_EQ(t->Fullname, "Ada Lovelace");
  EXPECT_EQ(t->UserEmail, "ada@example.com");
  EXPECT_EQ(t->Accounts.AccountID, "acc-1");
  EXPECT_EQ(t->Accounts.BraskAccountID, "b-1");
  EXPECT_TRUE(t->Accounts.Valid);
  EXPECT_EQ(t->Subject, "ada@example.com");
  EXPECT_EQ(t->SubjectType, "ServiceId");
  EXPECT_EQ(t->Issuer, "https://iam.example");
  EXPECT_EQ(t->GrantType, "apikey");
  EXPECT_EQ(t->Scope, "openid");
  EXPECT_EQ(t->Authn.Subject, "a");
  EXPECT_EQ(t->Authn.IAMID, "i");
  EXPECT_EQ(t->Authn.Name, "n");
  EXPECT_EQ(t->Authn.Firstname, "g");
  EXPECT_EQ(t->Authn.Lastname, "f");
  EXPECT_EQ(t->Authn.Email, "e");
  EXPECT_EQ(t->Expiry, sys_seconds(seconds(1700000000)));
  EXPECT_EQ(t->IssueAt, sys_seconds(seconds(1699990000)));
  EXPECT_TRUE(t->hasExpired());
  // The argument replaces the current time: the same token is still valid at a moment before its
  // exp.
  EXPECT_FALSE(t->hasExpired(sys_seconds(seconds(1600000000))));

  // The stored form "Bearer <token>" decodes alike.
  auto bearer = NewIAMTokenInfo("Bearer " + Token(claims));
  EXPECT_EQ(bearer.ID, "id-1");
  EXPECT_EQ(bearer.Expiry, t->Expiry);
}

TEST(TokenInfo, MalformedTokensGiveAnEmptyRecordWithAReason) {
  const std::string good = Base64URL(R"({"id":"x"})");
  struct Case {
    const char* name;
    std::string token;
    std::string error;
  };
  // Each error is a prefix, so entries ending in ": " leave the rest of the wording open. In
  // "abcde" four characters make three bytes and the fifth carries only six bits, too few for
  // another. The "far exp" value fits a signed 64-bit integer and must still be refused, while
  // "unsigned exp" is beyond that type altogether.
  const Case cases[] = {
      {"empty text", "", "invalid token: a token has three parts separated by \".\""},
      {"two parts", "a." + good, "invalid token: a token has three parts separated by \".\""},
      {"three empty parts", "..", "invalid token claims: "},
      {"padding", "a." + Base64URL(R"({"id":"xy"})") + "==.c", "invalid token claims: illegal base64 data"},
      {"standard alphabet", "a.ab+/.c", "invalid token claims: illegal base64 data"},
      {"blank inside", "a.ey J9.c", "invalid token claims: illegal base64 data"},
      {"length", "a.abcde.c", "invalid token claims: illegal base64 data at input byte 5"},
      {"not JSON", "a." + Base64URL("not json") + ".c", "invalid token claims: "},
      {"JSON array", "a." + Base64URL("[1]") + ".c", "invalid token claims: a JSON object is expected, not array"},
      {"trailing garbage", "a." + Base64URL(R"({"id":"x"} x)") + ".c", "invalid token claims: "},
      {"fractional exp", Token(R"({"id":"x","exp":1.5})"), "claim \"exp\" must be an integer number of seconds"},
      {"exp as text", Token(R"({"id":"x","exp":"1700000000"})"), "claim \"exp\" must be a number, not string"},
      {"huge exp", Token(R"({"id":"x","exp":1e300})"), "claim \"exp\" must be an integer number of seconds"},
      {"unsigned exp", Token(R"({"id":"x","exp":18446744073709551615})"), "claim \"exp\" is out of range"},
      {"far exp", Token(R"({"id":"x","exp":9000000000000000000})"), "claim \"exp\" is out of range"},
      {"id as number", Token(R"({"id":7})"), "claim \"id\" must be a string, not number"},
      {"account as text", Token(R"({"id":"x","account":"acc"})"), "claim \"account\" must be an object, not string"},
      {"valid as text", Token(R"({"id":"x","account":{"valid":"yes"}})"), "claim \"valid\" must be a boolean"},
      {"deep nesting", Token(std::string(5000, '[') + std::string(5000, ']')), "invalid token claims: "},
      {"invalid UTF-8 after decoding", "a." + Base64URL("{\"id\":\"\xff\"}") + ".c", "invalid token claims: "},
  };
  for (const auto& c : cases) {
    auto parsed = ParseIAMTokenInfo(c.token);
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_TRUE(parsed.error().message().starts_with(c.error)) << c.name << ": " << parsed.error().message();
    IAMTokenInfo empty = NewIAMTokenInfo(c.token);
    EXPECT_TRUE(empty.ID.empty()) << c.name;
    EXPECT_FALSE(empty.Expiry.has_value()) << c.name;
    // A missing expiry alone would mean "never expires"; the empty record counts as expired
    // because its ID is empty too.
    EXPECT_TRUE(empty.hasExpired()) << c.name;
    EXPECT_TRUE(NewUAATokenInfo(c.token).UserGUID.empty()) << c.name;
  }
}

// An empty or missing id decides first, whatever exp says. After that a missing or null exp means
// no expiry, whereas 0 is a real time in the past. A token with five seconds left already counts
// as expired, so the check keeps a margin, which must stay below an hour. The value 4.1e9 is
// accepted because it is a whole number despite its exponent.
TEST(TokenInfo, ExpiryTest) {
  const int64_t now = Now();
  struct Case {
    const char* name;
    std::string claims;
    bool expired;
  };
  const Case cases[] = {
      {"no id", R"({"exp":)" + std::to_string(now + 3600) + "}", true},
      {"empty id", R"({"id":"","exp":)" + std::to_string(now + 3600) + "}", true},
      {"no exp never expires", R"({"id":"x"})", false},
      {"null exp never expires", R"({"id":"x","exp":null})", false},
      {"five seconds left", R"({"id":"x","exp":)" + std::to_string(now + 5) + "}", true},
      {"an hour left", R"({"id":"x","exp":)" + std::to_string(now + 3600) + "}", false},
      {"exp written with an exponent", R"({"id":"x","exp":4.1e9})", false},
      {"epoch", R"({"id":"x","exp":0})", true},
      {"before the epoch", R"({"id":"x","exp":-5})", true},
  };
  for (const auto& c : cases) {
    auto t = ParseIAMTokenInfo(Token(c.claims));
    ASSERT_TRUE(t) << c.name << ": " << t.error().message();
    EXPECT_EQ(t->hasExpired(), c.expired) << c.name;
  }
}

// Here user_id takes the part that id has in the identity token: without it the record is expired
// even when a user name is present, and with it a missing exp means no expiry. The five-second
// case shows that the margin applies here too.
TEST(TokenInfo, LegacyPlatformClaims) {
  const int64_t now = Now();
  auto t = NewUAATokenInfo(Token(R"({"user_name":"ada","email":"ada@example.com","user_id":"u-1","exp":)" +
                                 std::to_string(now + 3600) + R"(,"iat":)" + std::to_string(now) + "}"));
  EXPECT_EQ(t.Username, "ada");
  EXPECT_EQ(t.Email, "ada@example.com");
  EXPECT_EQ(t.UserGUID, "u-1");
  EXPECT_EQ(t.IssueAt, sys_seconds(seconds(now)));
  EXPECT_FALSE(t.hasExpired());
  EXPECT_TRUE(NewUAATokenInfo(Token(R"({"user_name":"ada"})")).hasExpired());
  EXPECT_FALSE(NewUAATokenInfo(Token(R"({"user_id":"u"})")).hasExpired());
  EXPECT_TRUE(NewUAATokenInfo(Token(R"({"user_id":"u","exp":)" + std::to_string(now + 5) + "}")).hasExpired());
}

TEST(Base64URL, DecodesStrictlyWithoutPadding) {
  struct Case {
    const char* in;
    bool ok;
    std::string out;
  };
  // "Zh" differs from "Zg" only in its last bits: 'g' is 100000 and leaves four zero bits after
  // the byte, 'h' is 100001 and leaves a one, so it is refused. A lone "Z" has six bits, less than
  // a byte. Line breaks, padding and '+' are refused as well.
  const Case cases[] = {
      {"", true, ""},       {"Zg", true, "f"},    {"Zm8", true, "fo"},  {"Zm9v", true, "foo"},
      {"-_8", true, "\xfb\xff"}, {"Zg==", false, ""}, {"Z", false, ""},    {"Zh", false, ""},
      {"Zm9v\n", false, ""}, {"Zm+v", false, ""},
  };
  for (const auto& c : cases) {
    auto r = DecodeBase64URL(c.in);
    EXPECT_EQ(r.has_value(), c.ok) << c.in;
    // A failed EXPECT_EQ does not stop the loop, so the result is dereferenced only when it holds
    // a value.
    if (r && c.ok) {
      EXPECT_EQ(*r, c.out) << c.in;
    }
  }
  // A fourth part is tolerated and the second is still the one decoded, so three parts are a
  // minimum.
  auto claims = DecodeAccessToken("Bearer x." + Base64URL("{}") + ".y.z");
  ASSERT_TRUE(claims);
  EXPECT_EQ(*claims, "{}");
}

}  // namespace
}  // namespace tessel::clisdk::coreconfig
