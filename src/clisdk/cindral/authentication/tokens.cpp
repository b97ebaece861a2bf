/*
 * Holds the field tables that tie the members of the token and error records to their keys in the
 * services' JSON. Each Info function builds its description once, on the first call, and returns
 * the same object afterwards. A key changed here changes what is read from an answer, while the
 * member name beside it can differ from the key.
 */
#include "clisdk/cindral/authentication/tokens.h"

#include "lib/model/codec.h"

namespace tessel::clisdk::authentication {

using lib::model::F;
using lib::model::FieldInfo;
using lib::model::MakeRecordInfo;

// The member Expiry is tied to the key "expiration", the one name here that is not just the key in
// another spelling.
const RecordInfo& IAMToken::Info() {
  static constexpr FieldInfo fields[] = {
      F<&IAMToken::AccessToken>("AccessToken", "access_token"),
      F<&IAMToken::RefreshToken>("RefreshToken", "refresh_token"),
      F<&IAMToken::SessionID>("SessionID", "session_id"),
      F<&IAMToken::TokenType>("TokenType", "token_type"),
      F<&IAMToken::Scope>("Scope", "scope"),
      F<&IAMToken::Expiry>("Expiry", "expiration"),
      F<&IAMToken::UAAToken>("UAAToken", "uaa_token"),
      F<&IAMToken::UAARefreshToken>("UAARefreshToken", "uaa_refresh_token"),
      F<&IAMToken::BraskUserID>("BraskUserID", "brask_user_id"),
      F<&IAMToken::BraskToken>("BraskToken", "brask_token"),
  };
  // A function-local static is initialised once even when threads race to the first call, and the
  // returned reference stays valid afterwards. The field array is static too, so it outlives the
  // call.
  static const RecordInfo info = MakeRecordInfo<IAMToken>("Token", fields);
  return info;
}

const RecordInfo& UAAToken::Info() {
  static constexpr FieldInfo fields[] = {
      F<&UAAToken::AccessToken>("AccessToken", "access_token"),
      F<&UAAToken::RefreshToken>("RefreshToken", "refresh_token"),
      F<&UAAToken::TokenType>("TokenType", "token_type"),
      F<&UAAToken::Scope>("Scope", "scope"),
  };
  // The record name "Token" is also that of IAMToken, so it does not tell the two types apart.
  static const RecordInfo info = MakeRecordInfo<UAAToken>("Token", fields);
  return info;
}

// Also describes getIAMAccessTokenResponse, which is an alias of this type: a changed key affects
// both answers. The two times are kept as text; only "expires_in" is a number.
const RecordInfo& InstanceIdentityToken::Info() {
  static constexpr FieldInfo fields[] = {
      F<&InstanceIdentityToken::AccessToken>("AccessToken", "access_token"),
      F<&InstanceIdentityToken::CreatedAt>("CreatedAt", "created_at"),
      F<&InstanceIdentityToken::ExpiresAt>("ExpiresAt", "expires_at"),
      F<&InstanceIdentityToken::ExpiresIn>("ExpiresIn", "expires_in"),
  };
  static const RecordInfo info = MakeRecordInfo<InstanceIdentityToken>("InstanceIdentityToken", fields);
  return info;
}

const RecordInfo& TrustedProfileByIdOrCRN::Info() {
  static constexpr FieldInfo fields[] = {
      F<&TrustedProfileByIdOrCRN::ID>("ID", "id"),
      F<&TrustedProfileByIdOrCRN::CRN>("CRN", "crn"),
  };
  static const RecordInfo info = MakeRecordInfo<TrustedProfileByIdOrCRN>("TrustedProfileByIdOrCRN", fields);
  return info;
}

// Here "error" holds the message and "code" the code, whereas in uaaAPIError "error" holds the
// code.
const RecordInfo& Requirement::Info() {
  static constexpr FieldInfo fields[] = {
      F<&Requirement::ErrorCode>("ErrorCode", "code"),
      F<&Requirement::ErrorMessage>("ErrorMessage", "error"),
  };
  static const RecordInfo info = MakeRecordInfo<Requirement>("Requirement", fields);
  return info;
}

// The body that MapIAMError decodes. Its keys are in camel case, unlike the tokens' keys.
// "requirements" is a nested record behind a pointer, which MapIAMError tests for null before use.
const RecordInfo& iamAPIError::Info() {
  static constexpr FieldInfo fields[] = {
      F<&iamAPIError::ErrorCode>("ErrorCode", "errorCode"),
      F<&iamAPIError::ErrorMessage>("ErrorMessage", "errorMessage"),
      F<&iamAPIError::ErrorDetails>("ErrorDetails", "errorDetails"),
      F<&iamAPIError::Requirements>("Requirements", "requirements"),
  };
  static const RecordInfo info = MakeRecordInfo<iamAPIError>("APIError", fields);
  return info;
}

const RecordInfo& uaaAPIError::Info() {
  static constexpr FieldInfo fields[] = {
      F<&uaaAPIError::ErrorCode>("ErrorCode", "error"),
      F<&uaaAPIError::Description>("Description", "error_description"),
  };
  // Shares the record name "APIError" with iamAPIError, though their keys have nothing in common.
  static const RecordInfo info = MakeRecordInfo<uaaAPIError>("APIError", fields);
  return info;
}

}  // namespace tessel::clisdk::authentication
