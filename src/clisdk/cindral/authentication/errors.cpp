/*
 * Builds the typed failures of the token exchanges. Each function fills a detail record, derives
 * the message text from it and hands both to an Error, so a caller can show the text or look up
 * the record by type. MapIAMError picks among these functions by the service's error code.
 */
#include "clisdk/cindral/authentication/errors.h"

#include <memory>

#include "clisdk/i18n/i18n.h"

namespace tessel::clisdk::authentication {
namespace {

// D needs a Description member. Only the prefix goes through the catalogue; the description is
// appended untranslated, so "Invalid token: " with "expired" reads "Invalid token: expired" when
// the catalogue leaves the prefix as it is.
template <class D>
Error WithDescription(const char* id, std::string description) {
  auto d = std::make_shared<D>();
  d->Description = std::move(description);
  std::string text = i18n::T(id) + d->Description;
  return Error(std::move(text), std::move(d));
}

}  // namespace

Error NewInvalidTokenError(std::string description) {
  return WithDescription<InvalidTokenError>("Invalid token: ", std::move(description));
}

Error NewInvalidGrantTypeError(std::string description) {
  return WithDescription<InvalidGrantTypeError>("Invalid grant type: ", std::move(description));
}

Error NewSessionInactiveError(std::string description) {
  return WithDescription<SessionInactiveError>("Session inactive: ", std::move(description));
}

Error NewRefreshTokenExpiryError(std::string description) {
  auto d = std::make_shared<RefreshTokenExpiryError>();
  d->Description = std::move(description);
  // A copy, not a move: the detail must keep its description. There is no prefix here, hence no
  // use of WithDescription.
  std::string text = d->Description;
  return Error(std::move(text), std::move(d));
}

Error NewServerError(int status, std::string error_code, std::string description) {
  auto d = std::make_shared<ServerError>();
  d->StatusCode = status;
  d->ErrorCode = std::move(error_code);
  d->Description = std::move(description);
  // The values are read from the detail because the parameters have already been moved from.
  std::string text = i18n::T(
      "Remote server error. Status code: {{.StatusCode}}, error code: {{.ErrorCode}}, message: {{.Message}}",
      i18n::TemplateData{{"StatusCode", status}, {"ErrorCode", d->ErrorCode}, {"Message", d->Description}});
  return Error(std::move(text), std::move(d));
}

Error NewExternalAuthenticationError(std::string error_code, std::string error_message) {
  auto d = std::make_shared<ExternalAuthenticationError>();
  d->ErrorCode = std::move(error_code);
  d->ErrorMessage = std::move(error_message);
  std::string text = i18n::T("External authentication failed. Error code: {{.ErrorCode}}, message: {{.Message}}",
                             i18n::TemplateData{{"ErrorCode", d->ErrorCode}, {"Message", d->ErrorMessage}});
  return Error(std::move(text), std::move(d));
}

}  // namespace tessel::clisdk::authentication
