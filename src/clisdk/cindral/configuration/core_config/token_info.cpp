#include "clisdk/cindral/configuration/core_config/token_info.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "lib/json/json.h"
#include "lib/jwt/jwt.h"

namespace tessel::clisdk::coreconfig {
namespace {

using json::Value;

// Reads one claim into a field; a claim of the wrong kind fails the whole decoding.
Status ReadString(const json::Object& o, std::string_view key, std::string* out) {
  const Value* v = o.Find(key);
  if (!v || v->is_null()) return Ok();
  if (!v->is_string()) return Fail(fmt::format("claim \"{}\" must be a string, not {}", key, v->TypeName()));
  *out = v->as_string();
  return Ok();
}

Status ReadBool(const json::Object& o, std::string_view key, bool* out) {
  const Value* v = o.Find(key);
  if (!v || v->is_null()) return Ok();
  if (!v->is_bool()) return Fail(fmt::format("claim \"{}\" must be a boolean, not {}", key, v->TypeName()));
  *out = v->as_bool();
  return Ok();
}

Status ReadTime(const json::Object& o, std::string_view key, TokenTime* out) {
  const Value* v = o.Find(key);
  if (!v || v->is_null()) return Ok();
  int64_t seconds = 0;
  if (v->type() == json::Type::Int) {
    seconds = v->as_int();
  } else if (v->type() == json::Type::UInt) {
    return Fail(fmt::format("claim \"{}\" is out of range", key));
  } else if (v->type() == json::Type::Double) {
    double d = v->as_double();
    // Integers written with an exponent ("1.7e9") still count as integers.
    if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 9.2e18)
      return Fail(fmt::format("claim \"{}\" must be an integer number of seconds", key));
    seconds = static_cast<int64_t>(d);
  } else {
    return Fail(fmt::format("claim \"{}\" must be a number, not {}", key, v->TypeName()));
  }
  // Keep far dates representable as time points.
  constexpr int64_t kLimit = int64_t{1} << 40;
  if (seconds > kLimit || seconds < -kLimit) return Fail(fmt::format("claim \"{}\" is out of range", key));
  *out = std::chrono::sys_seconds(std::chrono::seconds(seconds));
  return Ok();
}

Result<json::Object> ClaimsObject(std::string_view token) {
  auto bytes = DecodeAccessToken(token);
  if (!bytes) return std::unexpected(bytes.error());
  auto doc = json::Parse(*bytes);
  if (!doc) return Fail("invalid token claims: " + doc.error().message());
  if (!doc->is_object()) return Fail(fmt::format("invalid token claims: a JSON object is expected, not {}", doc->TypeName()));
  return std::move(doc->as_object());
}

bool Expired(bool exists, const TokenTime& expiry, std::chrono::system_clock::time_point now) {
  if (!exists) return true;
  if (!expiry) return false;
  return *expiry < now + std::chrono::seconds(10);
}

#define TRY(expr)                 \
  do {                            \
    if (auto _s = (expr); !_s) return std::unexpected(_s.error()); \
  } while (0)

}  // namespace

Result<std::string> DecodeBase64URL(std::string_view text) {
  return lib::jwt::decodeSegment(text, lib::jwt::Fill::kRefused);
}

Result<std::string> DecodeAccessToken(std::string_view token) {
  const auto parts = lib::jwt::Segments(token);
  if (parts.size() < 3) return Fail("invalid token: a token has three parts separated by \".\"");
  auto bytes = DecodeBase64URL(parts[1]);
  if (!bytes) return Fail("invalid token claims: " + bytes.error().message());
  return bytes;
}

Result<IAMTokenInfo> ParseIAMTokenInfo(std::string_view token) {
  auto claims = ClaimsObject(token);
  if (!claims) return std::unexpected(claims.error());
  const json::Object& o = *claims;
  IAMTokenInfo t;
  TRY(ReadString(o, "iam_id", &t.IAMID));
  TRY(ReadString(o, "id", &t.ID));
  TRY(ReadString(o, "realmid", &t.RealmID));
  TRY(ReadString(o, "session_id", &t.SessionID));
  TRY(ReadString(o, "identifier", &t.Identifier));
  TRY(ReadString(o, "given_name", &t.Firstname));
  TRY(ReadString(o, "family_name", &t.Lastname));
  TRY(ReadString(o, "name", &t.Fullname));
  TRY(ReadString(o, "email", &t.UserEmail));
  if (const Value* a = o.Find("account"); a && !a->is_null()) {
    if (!a->is_object()) return Fail(fmt::format("claim \"account\" must be an object, not {}", a->TypeName()));
    TRY(ReadString(a->as_object(), "bss", &t.Accounts.AccountID));
    TRY(ReadString(a->as_object(), "brask", &t.Accounts.BraskAccountID));
    TRY(ReadBool(a->as_object(), "valid", &t.Accounts.Valid));
  }
  TRY(ReadString(o, "sub", &t.Subject));
  TRY(ReadString(o, "sub_type", &t.SubjectType));
  TRY(ReadString(o, "iss", &t.Issuer));
  TRY(ReadString(o, "grant_type", &t.GrantType));
  TRY(ReadString(o, "scope", &t.Scope));
  if (const Value* a = o.Find("authn"); a && !a->is_null()) {
    if (!a->is_object()) return Fail(fmt::format("claim \"authn\" must be an object, not {}", a->TypeName()));
    const json::Object& n = a->as_object();
    TRY(ReadString(n, "sub", &t.Authn.Subject));
    TRY(ReadString(n, "iam_id", &t.Authn.IAMID));
    TRY(ReadString(n, "name", &t.Authn.Name));
    TRY(ReadString(n, "given_name", &t.Authn.Firstname));
    TRY(ReadString(n, "family_name", &t.Authn.Lastname));
    TRY(ReadString(n, "email", &t.Authn.Email));
  }
  TRY(ReadTime(o, "exp", &t.Expiry));
  TRY(ReadTime(o, "iat", &t.IssueAt));
  return t;
}

Result<UAATokenInfo> ParseUAATokenInfo(std::string_view token) {
  auto claims = ClaimsObject(token);
  if (!claims) return std::unexpected(claims.error());
  const json::Object& o = *claims;
  UAATokenInfo t;
  TRY(ReadString(o, "user_name", &t.Username));
  TRY(ReadString(o, "email", &t.Email));
  TRY(ReadString(o, "user_id", &t.UserGUID));
  TRY(ReadTime(o, "exp", &t.Expiry));
  TRY(ReadTime(o, "iat", &t.IssueAt));
  return t;
}

IAMTokenInfo NewIAMTokenInfo(std::string_view token) {
  auto t = ParseIAMTokenInfo(token);
  return t ? *t : IAMTokenInfo{};
}

UAATokenInfo NewUAATokenInfo(std::string_view token) {
  auto t = ParseUAATokenInfo(token);
  return t ? *t : UAATokenInfo{};
}

bool IAMTokenInfo::hasExpired() const { return hasExpired(std::chrono::system_clock::now()); }
bool IAMTokenInfo::hasExpired(std::chrono::system_clock::time_point now) const {
  return Expired(exists(), Expiry, now);
}
bool UAATokenInfo::hasExpired() const { return hasExpired(std::chrono::system_clock::now()); }
bool UAATokenInfo::hasExpired(std::chrono::system_clock::time_point now) const {
  return Expired(exists(), Expiry, now);
}

}  // namespace tessel::clisdk::coreconfig
