// Fuzz entry of the token answers and the claims read from their tokens. The bytes are taken
// as a token service's answer (each kind's record and the token record made from it), as the
// claims and as the header of a token, and as a token text. Whatever they hold, the segment
// reader gives back what was encoded, a token record keeps the answer's expiry and refreshes
// within the token's lifetime, and every failure is worded by the reader that failed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/auth/iam_authenticator.h"
#include "core/auth/jwt.h"
#include "core/auth/platform_authenticator.h"
#include "core/auth/token_request.h"
#include "lib/jwt/jwt.h"
#include "sdk/common/platform_iam_authenticator.h"
#include "sdk/common/token_data.h"

namespace {

using namespace tessel;

[[noreturn]] void Die(const char* what, std::string_view input, const std::string& detail) {
  std::fprintf(stderr, "token fuzz check failed: %s\ninput (%zu bytes): %.*s\ndetail: %s\n", what, input.size(),
               static_cast<int>(input.size() > 2000 ? 2000 : input.size()), input.data(), detail.c_str());
  std::abort();
}

std::string Base64Url(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t v = 0;
    for (size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (size_t k = 0; k <= n; ++k) out += kDigits[(v >> (18 - 6 * k)) & 63];
  }
  return out;
}

bool StartsWithAny(const std::string& text, std::initializer_list<std::string_view> prefixes) {
  for (auto p : prefixes)
    if (text.starts_with(p)) return true;
  return false;
}

// A record made from a token whose claims say exp and iat.
void CheckRefreshWithin(std::string_view input, const core::TokenRecord& r, int64_t exp, int64_t iat) {
  if (r.Expiration != exp) Die("the record's expiry is not the token's", input, std::to_string(r.Expiration));
  if (iat <= exp && (r.RefreshTime > exp || r.RefreshTime < iat))
    Die("the refresh falls outside the token's lifetime", input, std::to_string(r.RefreshTime));
}

void AsAnswer(std::string_view input) {
  core::IamTokenServerResponse iam;
  if (core::DecodeRecordBody(input, iam)) {
    auto record = core::newIamTokenData(&iam);
    if (!record) Die("no record from a read answer", input, record.error().message());
    const int64_t expiration = iam.Expiration.value_or(0);
    if ((*record)->Expiration != expiration) Die("the record's expiry is not the answer's", input, "");
    if (iam.ExpiresIn.value_or(0) >= 0 && (*record)->RefreshTime > expiration)
      Die("the refresh comes after the expiry", input, std::to_string((*record)->RefreshTime.load()));
  }
  core::orielTokenServerResponse oriel;
  if (core::DecodeRecordBody(input, oriel) && oriel.Token) {
    auto record = core::newOrielTokenData(*oriel.Token);
    auto claims = core::parseJWT(*oriel.Token);
    if (record.has_value() != claims.has_value()) Die("the record and the claims disagree", input, "");
    if (record) CheckRefreshWithin(input, **record, claims->ExpiresAt.value_or(0), claims->IssuedAt.value_or(0));
  }
  sdk::common::IamTokenServerResponse identity;
  sdk::common::AccessTokenResponse platform;
  if (core::DecodeRecordBody(input, identity) && core::DecodeRecordBody(input, platform)) {
    auto record = sdk::common::newIamTokenData(&identity, &platform);
    if (!record) Die("no record from a read answer", input, record.error().message());
    if (identity.ExpiresIn.value_or(0) >= 0 && (*record)->RefreshTime > (*record)->Expiration)
      Die("the refresh comes after the expiry", input, std::to_string((*record)->RefreshTime.load()));
  }
}

void ReadTokenData(std::string_view input, const std::string& token) {
  for (bool public_cloud : {true, false}) {
    auto data = sdk::common::NewTokenData(token, public_cloud);
    if (!data) {
      if (!StartsWithAny(data.error().message(),
                         {"token contains an invalid number of segments", "error decoding token header: ",
                          "error unmarshalling token header: ", "error decoding claims segment: ",
                          "error unmarshalling token: ", "signing method "}))
        Die("a failure worded by no reader", input, data.error().message());
      continue;
    }
    (void)(*data)->GetExpiresAt();
    (void)(*data)->GetUserID();
    (void)(*data)->GetAccountID();
    (void)(*data)->GetUsername();
    if ((*data)->iamClaims) (void)(*data)->iamClaims->Valid();
  }
}

void AsClaims(std::string_view input) {
  const std::string token = Base64Url(R"({"alg":"HS256","typ":"JWT"})") + "." + Base64Url(input) + ".sig";
  auto back = lib::jwt::ReadSegment(token, lib::jwt::Segment::kClaims);
  if (!back || *back != input) Die("the claims segment does not read back", input, back ? *back : back.error().message());
  auto claims = core::parseJWT(token);
  auto record = core::newOrielTokenData(token);
  if (claims.has_value() != record.has_value()) Die("the record and the claims disagree", input, "");
  if (claims) {
    CheckRefreshWithin(input, **record, claims->ExpiresAt.value_or(0), claims->IssuedAt.value_or(0));
  } else if (!claims.error().message().starts_with("error unmarshalling token: ")) {
    Die("claims that decode failed otherwise", input, claims.error().message());
  }
  ReadTokenData(input, token);
  // The bytes as the header.
  ReadTokenData(input, Base64Url(input) + "." + Base64Url(R"({"exp":1})") + ".sig");
}

void AsToken(std::string_view input) {
  const std::string token(input);
  size_t dots = 0;
  for (char c : input) dots += c == '.';
  for (auto which : {lib::jwt::Segment::kHeader, lib::jwt::Segment::kClaims}) {
    auto segment = lib::jwt::ReadSegment(token, which);
    if (segment && dots != 2) Die("a segment of a token without three", input, *segment);
  }
  auto claims = core::parseJWT(token);
  if (!claims && !StartsWithAny(claims.error().message(), {"token contains an invalid number of segments",
                                                            "error decoding claims segment: ", "error unmarshalling token: "}))
    Die("a failure worded by no reader", input, claims.error().message());
  ReadTokenData(input, token);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  AsAnswer(input);
  AsClaims(input);
  AsToken(input);
  return 0;
}
