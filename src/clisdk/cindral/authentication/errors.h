#pragma once
// Typed failures of the identity services; their texts come from the frame's catalogue.
#include <string>

#include "lib/base/error.h"

namespace tessel::clisdk::authentication {

struct InvalidTokenError : ErrorDetail {
  std::string Description;
};
struct InvalidGrantTypeError : ErrorDetail {
  std::string Description;
};
struct SessionInactiveError : ErrorDetail {
  std::string Description;
};
struct RefreshTokenExpiryError : ErrorDetail {
  std::string Description;
};
struct ServerError : ErrorDetail {
  int StatusCode = 0;
  std::string ErrorCode;
  std::string Description;
};
struct ExternalAuthenticationError : ErrorDetail {
  std::string ErrorCode;
  std::string ErrorMessage;
};

// "Invalid token: " and the description.
Error NewInvalidTokenError(std::string description);
// "Invalid grant type: " and the description.
Error NewInvalidGrantTypeError(std::string description);
// "Session inactive: " and the description.
Error NewSessionInactiveError(std::string description);
// The description alone.
Error NewRefreshTokenExpiryError(std::string description);
// "Remote server error. Status code: {{.StatusCode}}, error code: {{.ErrorCode}}, message: {{.Message}}"
Error NewServerError(int status, std::string error_code, std::string description);
// "External authentication failed. Error code: {{.ErrorCode}}, message: {{.Message}}"
Error NewExternalAuthenticationError(std::string error_code, std::string error_message);

}  // namespace tessel::clisdk::authentication
