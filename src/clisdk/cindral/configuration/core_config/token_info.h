#pragma once
// Claims of the host CLI's stored tokens, decoded without any verification: to show the
// user's e-mail address, to tell service-id and trusted-profile logins from user logins, and
// to decide whether a stored token must be renewed.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace tessel::clisdk::coreconfig {

// Whole seconds since the epoch; absent when the token carries no such claim.
using TokenTime = std::optional<std::chrono::sys_seconds>;

struct AccountsInfo {
  std::string AccountID;       // bss
  std::string BraskAccountID;  // brask
  bool Valid = false;          // valid
};

struct AuthnInfo {
  std::string Subject;    // sub
  std::string IAMID;      // iam_id
  std::string Name;       // name
  std::string Firstname;  // given_name
  std::string Lastname;   // family_name
  std::string Email;      // email
};

// Claims of an identity-service access token.
struct IAMTokenInfo {
  std::string IAMID;       // iam_id
  std::string ID;          // id; a token without it counts as expired
  std::string RealmID;     // realmid
  std::string SessionID;   // session_id
  std::string Identifier;  // identifier
  std::string Firstname;   // given_name
  std::string Lastname;    // family_name
  std::string Fullname;    // name
  std::string UserEmail;   // email
  AccountsInfo Accounts;   // account
  std::string Subject;     // sub
  std::string SubjectType; // sub_type ("ServiceId", "Profile", ...)
  std::string Issuer;      // iss
  std::string GrantType;   // grant_type
  std::string Scope;       // scope
  AuthnInfo Authn;         // authn
  TokenTime Expiry;        // exp
  TokenTime IssueAt;       // iat

  bool exists() const { return !ID.empty(); }
  bool hasExpired() const;
  bool hasExpired(std::chrono::system_clock::time_point now) const;
};

// Claims of a legacy application-platform token.
struct UAATokenInfo {
  std::string Username;  // user_name
  std::string Email;     // email
  std::string UserGUID;  // user_id
  TokenTime Expiry;      // exp
  TokenTime IssueAt;     // iat

  bool exists() const { return !UserGUID.empty(); }
  bool hasExpired() const;
  bool hasExpired(std::chrono::system_clock::time_point now) const;
};

// The decoded bytes of the claims part (the second of the "."-separated parts, base64url
// without padding). "Bearer <token>" decodes like the bare token.
Result<std::string> DecodeAccessToken(std::string_view token);

// The claims, or the reason they cannot be read.
Result<IAMTokenInfo> ParseIAMTokenInfo(std::string_view token);
Result<UAATokenInfo> ParseUAATokenInfo(std::string_view token);

// The claims; an empty record when the token cannot be decoded.
IAMTokenInfo NewIAMTokenInfo(std::string_view token);
UAATokenInfo NewUAATokenInfo(std::string_view token);

// URL-safe base64 without any "=" fill (RFC 4648, section 5).
Result<std::string> DecodeBase64URL(std::string_view text);

}  // namespace tessel::clisdk::coreconfig
