#pragma once
// The claims of a bearer token, read without checking its signature, so that the program knows
// whose token it holds; the per-user caches key on them.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base_service.h"
#include "core/context.h"
#include "lib/base/error.h"
#include "lib/json/json.h"
#include "lib/model/model.h"

namespace tessel::sdk::common {

enum class TokenKind : int {
  IAM = 0,    // public-cloud identity-service access token
  Oriel = 1,  // platform token
};

// The registered claims, held apart: present only when the token carries one of them.
struct JwtStandardClaims {
  std::optional<json::Value> Audience;  // "aud": a text or a list of texts
  std::optional<int64_t> ExpiresAt;     // "exp"
  std::optional<std::string> Id;        // "jti"
  std::optional<int64_t> IssuedAt;      // "iat"
  std::optional<std::string> Issuer;    // "iss"
  std::optional<int64_t> NotBefore;     // "nbf"
  static const lib::model::RecordInfo& Info();
};

struct IAMAccountClaims {
  std::optional<bool> Valid;
  std::optional<std::string> Bss;
  std::optional<std::string> Boundary;
  std::optional<bool> Frozen;
  static const lib::model::RecordInfo& Info();
};

struct IAMAuthnClaims {
  std::optional<std::string> IamID;
  std::optional<std::string> Name;
  std::optional<std::string> Sub;
  std::optional<std::string> SubType;
  std::optional<std::string> IPAddress;
  static const lib::model::RecordInfo& Info();
};

struct IAMAccessTokenClaims {
  std::shared_ptr<JwtStandardClaims> StandardClaims;
  std::optional<std::string> IamID;
  std::optional<std::string> ID;
  std::optional<std::string> RealmID;
  std::optional<std::string> Identifier;
  std::optional<std::string> GivenName;
  std::optional<std::string> FamilyName;
  std::optional<std::string> Name;
  std::optional<std::string> Email;
  std::shared_ptr<IAMAccountClaims> Account;
  std::optional<std::string> GrantType;
  std::optional<std::string> Scope;
  std::optional<std::string> ClientID;
  std::optional<int64_t> Acr;
  std::optional<std::vector<std::string>> Amr;
  std::optional<std::string> Sub;
  std::optional<std::string> SubType;
  std::optional<std::vector<std::string>> UniqueInstanceCrns;
  std::shared_ptr<IAMAuthnClaims> Authn;

  // The validity test the JWT interface asks for; the program's own flows never verify tokens.
  Status Valid() const;
  static const lib::model::RecordInfo& Info();
};

struct PrivateCloudTokenClaims {
  std::shared_ptr<JwtStandardClaims> RegisteredClaims;
  std::optional<std::string> Username;
  std::optional<std::string> Sub;
  std::optional<std::string> Uid;
  std::optional<std::string> DisplayName;
  static const lib::model::RecordInfo& Info();
};

// Marks the failures of IAMAccessTokenClaims::Valid.
struct TokenValidationError : ErrorDetail {
  enum class Kind { kExpired, kClaimsInvalid };
  Kind kind = Kind::kClaimsInvalid;
};

struct TokenData {
  TokenKind kind = TokenKind::IAM;
  std::string token;
  std::shared_ptr<IAMAccessTokenClaims> iamClaims;
  std::shared_ptr<PrivateCloudTokenClaims> orielClaims;

  const std::string& GetToken() const { return token; }
  std::optional<std::chrono::sys_seconds> GetExpiresAt() const;
  std::string GetUserID() const;
  std::string GetAccountID() const;
  std::string GetUsername() const;
};

Result<std::shared_ptr<TokenData>> NewTokenData(const std::string& token, bool isPublicCloud);
Result<std::shared_ptr<TokenData>> NewIamTokenData(const std::string& token);
Result<std::shared_ptr<TokenData>> NewOrielTokenData(const std::string& token);

// An authenticator that can give the claims of its token.
class AuthenticatorWithTokenData {
 public:
  virtual ~AuthenticatorWithTokenData() = default;
  virtual Result<std::shared_ptr<TokenData>> GetTokenData(const std::shared_ptr<core::Context>& ctx) = 0;
};

inline const tessel::Error NoBearerTokenInContextError{"bearer token not provided in request context"};

// The token data of the service's authenticator, or NoBearerTokenInContextError when it offers none.
Result<std::shared_ptr<TokenData>> GetTokenData(const std::shared_ptr<core::Context>& ctx,
                                                const core::BaseService& service);

}  // namespace tessel::sdk::common
