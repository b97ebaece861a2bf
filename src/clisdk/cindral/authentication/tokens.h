#pragma once
// Records of the host's token exchanges: the answers of the identity service, the legacy
// platform's account service and the instance metadata service, and their error bodies.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "clisdk/common/rest/unix_time.h"
#include "lib/model/model.h"

namespace tessel::clisdk::authentication {

using lib::model::RecordInfo;

// The identity service's token.
struct IAMToken {
  std::optional<std::string> AccessToken;      // access_token
  std::optional<std::string> RefreshToken;     // refresh_token
  std::optional<std::string> SessionID;        // session_id
  std::optional<std::string> TokenType;        // token_type
  std::optional<std::string> Scope;            // scope
  std::optional<int64_t> Expiry;               // expiration: whole seconds since 1970
  std::optional<std::string> UAAToken;         // uaa_token
  std::optional<std::string> UAARefreshToken;  // uaa_refresh_token
  std::optional<int64_t> BraskUserID;          // brask_user_id
  std::optional<std::string> BraskToken;       // brask_token

  rest::UnixTime ExpiryTime() const { return rest::UnixTime::FromSeconds(Expiry.value_or(0)); }
  static const RecordInfo& Info();
};

// The legacy platform's token.
struct UAAToken {
  std::optional<std::string> AccessToken;   // access_token
  std::optional<std::string> RefreshToken;  // refresh_token
  std::optional<std::string> TokenType;     // token_type
  std::optional<std::string> Scope;         // scope
  static const RecordInfo& Info();
};

// The instance metadata service's identity token; its identity-token answer has the same keys.
struct InstanceIdentityToken {
  std::optional<std::string> AccessToken;  // access_token
  std::optional<std::string> CreatedAt;    // created_at
  std::optional<std::string> ExpiresAt;    // expires_at
  std::optional<int64_t> ExpiresIn;        // expires_in
  static const RecordInfo& Info();
};
using getIAMAccessTokenResponse = InstanceIdentityToken;

struct TrustedProfileByIdOrCRN {
  std::optional<std::string> ID;   // id
  std::optional<std::string> CRN;  // crn
  static const RecordInfo& Info();
};

struct IAMAccessTokenRequest {
  std::string AccessToken;  // the instance identity token
  std::shared_ptr<TrustedProfileByIdOrCRN> Body;
};

// Error bodies.
struct Requirement {
  std::optional<std::string> ErrorCode;     // code
  std::optional<std::string> ErrorMessage;  // error
  static const RecordInfo& Info();
};
struct iamAPIError {
  std::optional<std::string> ErrorCode;     // errorCode
  std::optional<std::string> ErrorMessage;  // errorMessage
  std::optional<std::string> ErrorDetails;  // errorDetails
  std::shared_ptr<Requirement> Requirements;
  static const RecordInfo& Info();
};
struct uaaAPIError {
  std::optional<std::string> ErrorCode;    // error
  std::optional<std::string> Description;  // error_description
  static const RecordInfo& Info();
};

}  // namespace tessel::clisdk::authentication
