/*
 * Turns the text of a JWT into typed claims and answers questions about its owner. NewTokenData
 * picks one of two builders by the cloud flag; both take the claims object from DecodeClaims, fill
 * a record through DecodeInto and store it in TokenData with the matching kind. The Info tables
 * tie each JSON key to a field for that decoding. The getters then read the one claims record that
 * belongs to the kind. GetTokenData starts at the other end and asks a service's authenticator for
 * claims it already holds.
 */
#include "sdk/common/token_data.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "core/auth/auth_settings.h"
#include "core/auth/token_lifecycle.h"
#include "core/retry.h"
#include "lib/jwt/jwt.h"
#include "lib/model/codec.h"
#include "lib/text/quote.h"

namespace tessel::sdk::common {
namespace {

using lib::model::F;

// Only decides whether a token is decoded at all; no signature is computed for any of these names.
// The comparison is exact, so "HS256" passes and "hs256" does not.
constexpr std::array<std::string_view, 14> kSigningMethods = {"HS256", "HS384", "HS512", "RS256", "RS384",
                                                              "RS512", "ES256", "ES384", "ES512", "PS256",
                                                              "PS384", "PS512", "EdDSA", "none"};
// Must name the same keys as JwtStandardClaims::Info. A key added only there would be decoded when
// one of these is also present, but would not bring the record into being by itself.
constexpr std::array<std::string_view, 6> kStandardKeys = {"aud", "exp", "jti", "iat", "iss", "nbf"};

// The claims object of a token whose header names a known signing method; nothing is verified.
Result<json::Value> DecodeClaims(std::string_view token) {
  auto header_text = lib::jwt::ReadSegment(token, lib::jwt::Segment::kHeader);
  if (!header_text) return Fail(header_text.error());
  auto header = json::Parse(*header_text);
  if (!header) return Fail(fmt::format("error unmarshalling token header: {}", header.error().message()));
  auto claims_text = lib::jwt::ReadSegment(token, lib::jwt::Segment::kClaims);
  if (!claims_text) return Fail(claims_text.error());
  auto claims = json::Parse(*claims_text);
  if (!claims) return Fail(fmt::format("error unmarshalling token: {}", claims.error().message()));
  if (!claims->is_object()) return Fail(fmt::format("error unmarshalling token: claims are a {}, not an object", claims->TypeName()));
  // The method is checked last, so a token with unreadable claims reports that error first. A
  // missing or non-text "alg" becomes an empty name, which matches nothing in the list and is
  // refused.
  const json::Value* alg = header->Find("alg");
  const std::string method = alg != nullptr && alg->is_string() ? alg->as_string() : std::string();
  bool known = false;
  for (auto m : kSigningMethods) known = known || m == method;
  if (!known) return Fail(fmt::format("signing method {} is not known", lib::text::QuoteShown(method)));
  return std::move(*claims);
}

// Decodes the same claims object twice: once into T, and once into the registered claims, which
// hang off T by the member pointer passed in. For {"sub":"a","exp":100} that member gets a record
// with ExpiresAt 100; for {"sub":"a"} it stays null, since "sub" is not among the standard keys.
template <class T>
Result<std::shared_ptr<T>> DecodeInto(const json::Value& claims, std::shared_ptr<JwtStandardClaims> T::*standard) {
  auto record = std::make_shared<T>();
  if (auto st = lib::model::DecodeFields(T::Info(), &claims, record.get()); !st)
    return Fail(fmt::format("error unmarshalling token: {}", st.error().message()));
  bool any = false;
  for (auto key : kStandardKeys) any = any || claims.Find(key) != nullptr;
  if (any) {
    auto std_claims = std::make_shared<JwtStandardClaims>();
    if (auto st = lib::model::DecodeFields(JwtStandardClaims::Info(), &claims, std_claims.get()); !st)
      return Fail(fmt::format("error unmarshalling token: {}", st.error().message()));
    (*record).*standard = std::move(std_claims);
  }
  return record;
}

}  // namespace

// The tables are function-local statics: built on the first call, by one thread even when several
// arrive together, and then shared by every later call. The other Info functions work the same
// way.
const lib::model::RecordInfo& JwtStandardClaims::Info() {
  static const lib::model::FieldInfo fields[] = {
      F<&JwtStandardClaims::Audience>("Audience", "aud"),  F<&JwtStandardClaims::ExpiresAt>("ExpiresAt", "exp"),
      F<&JwtStandardClaims::Id>("Id", "jti"),              F<&JwtStandardClaims::IssuedAt>("IssuedAt", "iat"),
      F<&JwtStandardClaims::Issuer>("Issuer", "iss"),      F<&JwtStandardClaims::NotBefore>("NotBefore", "nbf"),
  };
  static const auto info = lib::model::MakeRecordInfo<JwtStandardClaims>("StandardClaims", fields);
  return info;
}

// Describes the object nested under "account" in an IAM token; its "bss" is what GetAccountID
// returns.
const lib::model::RecordInfo& IAMAccountClaims::Info() {
  static const lib::model::FieldInfo fields[] = {
      F<&IAMAccountClaims::Valid>("Valid", "valid"),
      F<&IAMAccountClaims::Bss>("Bss", "bss"),
      F<&IAMAccountClaims::Boundary>("Boundary", "boundary"),
      F<&IAMAccountClaims::Frozen>("Frozen", "frozen"),
  };
  static const auto info = lib::model::MakeRecordInfo<IAMAccountClaims>("IAMAccountClaims", fields);
  return info;
}

// Describes the object nested under "authn". Its keys repeat some of the outer token's, such as
// "iam_id" and "sub", but fill this record only.
const lib::model::RecordInfo& IAMAuthnClaims::Info() {
  static const lib::model::FieldInfo fields[] = {
      F<&IAMAuthnClaims::IamID>("IamID", "iam_id"),  F<&IAMAuthnClaims::Name>("Name", "name"),
      F<&IAMAuthnClaims::Sub>("Sub", "sub"),         F<&IAMAuthnClaims::SubType>("SubType", "sub_type"),
      F<&IAMAuthnClaims::IPAddress>("IPAddress", "ip_address"),
  };
  static const auto info = lib::model::MakeRecordInfo<IAMAuthnClaims>("IAMAuthnClaims", fields);
  return info;
}

// StandardClaims has no row here, because its keys lie at the top level of the token and
// DecodeInto fills it separately. "iam_id" and "id" are distinct claims; GetUserID uses "id".
const lib::model::RecordInfo& IAMAccessTokenClaims::Info() {
  using C = IAMAccessTokenClaims;
  static const lib::model::FieldInfo fields[] = {
      F<&C::IamID>("IamID", "iam_id"),
      F<&C::ID>("ID", "id"),
      F<&C::RealmID>("RealmID", "realmid"),
      F<&C::Identifier>("Identifier", "identifier"),
      F<&C::GivenName>("GivenName", "given_name"),
      F<&C::FamilyName>("FamilyName", "family_name"),
      F<&C::Name>("Name", "name"),
      F<&C::Email>("Email", "email"),
      F<&C::Account>("Account", "account"),
      F<&C::GrantType>("GrantType", "grant_type"),
      F<&C::Scope>("Scope", "scope"),
      F<&C::ClientID>("ClientID", "client_id"),
      F<&C::Acr>("Acr", "acr"),
      F<&C::Amr>("Amr", "amr"),
      F<&C::Sub>("Sub", "sub"),
      F<&C::SubType>("SubType", "sub_type"),
      F<&C::UniqueInstanceCrns>("UniqueInstanceCrns", "unique_instance_crns"),
      F<&C::Authn>("Authn", "authn"),
  };
  static const auto info = lib::model::MakeRecordInfo<C>("IAMAccessTokenClaims", fields);
  return info;
}

// RegisteredClaims has no row, as DecodeInto sets it. GetUserID takes "uid" and GetUsername takes
// "username"; "sub" is decoded but used by neither.
const lib::model::RecordInfo& PrivateCloudTokenClaims::Info() {
  using C = PrivateCloudTokenClaims;
  static const lib::model::FieldInfo fields[] = {
      F<&C::Username>("Username", "username"),
      F<&C::Sub>("Sub", "sub"),
      F<&C::Uid>("Uid", "uid"),
      F<&C::DisplayName>("DisplayName", "display_name"),
  };
  static const auto info = lib::model::MakeRecordInfo<C>("PrivateCloudTokenClaims", fields);
  return info;
}

// Looks at the expiry alone; not-before and issued-at are not tested. The kind in the error detail
// lets callers tell an expired token from one without any registered claims.
Status IAMAccessTokenClaims::Valid() const {
  if (!StandardClaims) {
    auto detail = std::make_shared<TokenValidationError>();
    detail->kind = TokenValidationError::Kind::kClaimsInvalid;
    return Fail(Error("token is missing standard claims. Cannot verify ExpiryAt without 'ExpiresAt' field", detail));
  }
  // A missing "exp" is read as 0, and 0 means that the token does not expire.
  const int64_t exp = StandardClaims->ExpiresAt.value_or(0);
  const int64_t now = core::AuthNowSeconds();
  // The moment of expiry itself already counts as expired. With exp 1000, a call at 999 passes,
  // one at 1000 fails with an age of 0 s, and one at 1060 fails with 60 s.
  if (exp != 0 && exp <= now) {
    auto detail = std::make_shared<TokenValidationError>();
    detail->kind = TokenValidationError::Kind::kExpired;
    // within what the duration's milliseconds hold, however long ago the claims say
    const int64_t ago = std::min(core::SubSeconds(now, exp), INT64_MAX / 1000);
    return Fail(Error(fmt::format("token is expired by {}", core::FormatDuration(std::chrono::seconds(ago))), detail));
  }
  return Ok();
}

// Gives no value when the token carries no "exp" or the claims record for its kind is not set.
// Unlike Valid, it does not treat 0 specially: that comes back as the start of 1970.
std::optional<std::chrono::sys_seconds> TokenData::GetExpiresAt() const {
  const JwtStandardClaims* standard = nullptr;
  if (kind == TokenKind::IAM && iamClaims) standard = iamClaims->StandardClaims.get();
  if (kind == TokenKind::Oriel && orielClaims) standard = orielClaims->RegisteredClaims.get();
  if (standard == nullptr || !standard->ExpiresAt) return std::nullopt;
  return std::chrono::sys_seconds(std::chrono::seconds(*standard->ExpiresAt));
}

// Returns an empty text when the claim is absent. ServiceWithCache relies on this: with an empty
// id it skips the cache and fetches directly.
std::string TokenData::GetUserID() const {
  if (kind == TokenKind::IAM && iamClaims) return iamClaims->ID.value_or("");
  if (kind == TokenKind::Oriel && orielClaims) return orielClaims->Uid.value_or("");
  return {};
}

// Only IAM tokens carry an account, so a platform token always gives an empty text. The account
// pointer is tested as well, because a token may lack the "account" object.
std::string TokenData::GetAccountID() const {
  if (kind == TokenKind::IAM && iamClaims && iamClaims->Account) return iamClaims->Account->Bss.value_or("");
  return {};
}

// The source differs by kind: "sub" for an IAM token, "username" for a platform token.
std::string TokenData::GetUsername() const {
  if (kind == TokenKind::IAM && iamClaims) return iamClaims->Sub.value_or("");
  if (kind == TokenKind::Oriel && orielClaims) return orielClaims->Username.value_or("");
  return {};
}

// The result is created only after both decoding steps have succeeded, so a caller gets either an
// error or complete data, never a half-filled object.
Result<std::shared_ptr<TokenData>> NewIamTokenData(const std::string& token) {
  auto claims = DecodeClaims(token);
  if (!claims) return Fail(claims.error());
  auto decoded = DecodeInto<IAMAccessTokenClaims>(*claims, &IAMAccessTokenClaims::StandardClaims);
  if (!decoded) return Fail(decoded.error());
  auto data = std::make_shared<TokenData>();
  data->kind = TokenKind::IAM;
  data->token = token;
  data->iamClaims = std::move(*decoded);
  return data;
}

// Sets orielClaims and leaves iamClaims null. The kind must agree with the pointer that is set,
// since the getters test both and otherwise answer as if the claims were absent.
Result<std::shared_ptr<TokenData>> NewOrielTokenData(const std::string& token) {
  auto claims = DecodeClaims(token);
  if (!claims) return Fail(claims.error());
  auto decoded = DecodeInto<PrivateCloudTokenClaims>(*claims, &PrivateCloudTokenClaims::RegisteredClaims);
  if (!decoded) return Fail(decoded.error());
  auto data = std::make_shared<TokenData>();
  data->kind = TokenKind::Oriel;
  data->token = token;
  data->orielClaims = std::move(*decoded);
  return data;
}

// The flag alone chooses the claim set; the token's content is not used to guess it.
Result<std::shared_ptr<TokenData>> NewTokenData(const std::string& token, bool isPublicCloud) {
  return isPublicCloud ? NewIamTokenData(token) : NewOrielTokenData(token);
}

Result<std::shared_ptr<TokenData>> GetTokenData(const std::shared_ptr<core::Context>& ctx,
                                                const core::BaseService& service) {
  // The interface is looked up on the authenticator's run-time type. The cast gives null both for
  // an unset authenticator and for one that does not offer claims, so both end in the error below.
  if (service.Options)
    if (auto* holder = dynamic_cast<AuthenticatorWithTokenData*>(service.Options->Authenticator.get()))
      return holder->GetTokenData(ctx);
  return Fail(NoBearerTokenInContextError);
}

}  // namespace tessel::sdk::common
