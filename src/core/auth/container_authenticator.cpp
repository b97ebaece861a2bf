#include "core/auth/container_authenticator.h"

#include <fmt/format.h>

#include "core/auth/auth_settings.h"
#include "core/auth/iam_authenticator.h"
#include "core/auth/iam_token_operation.h"
#include "core/auth/token_request.h"
#include "core/logger.h"
#include "core/service_properties.h"
#include "core/utils.h"
#include "lib/files/files.h"

namespace tessel::core {
namespace {

Error CRTokenError(std::string_view reason) {
  return Error(fmt::format("unable to retrieve compute resource token value: {}", reason));
}

}  // namespace

ContainerAuthenticator::ContainerAuthenticator()
    : LifecycleAuthenticator(
          ContainerTokenKind(),
          [this](const std::shared_ptr<Context>& ctx) -> Result<std::shared_ptr<TokenRecord>> {
            auto response = RequestToken(ctx);
            if (!response) return Fail(response.error());
            return newIamTokenData(&*response);
          }) {}

ContainerAuthenticator::~ContainerAuthenticator() { lifecycle_.Shutdown(); }

Status ContainerAuthenticator::Validate() const {
  if (IAMProfileName.empty() && IAMProfileID.empty())
    return Fail(AtLeastOneOfMessage("IAMProfileName", "IAMProfileID"));
  if (ClientID.empty() && !ClientSecret.empty()) return Fail(RequiredPropertyMessage("ClientID"));
  if (!ClientID.empty() && ClientSecret.empty()) return Fail(RequiredPropertyMessage("ClientSecret"));
  return Ok();
}

const std::string& ContainerAuthenticator::url() {
  std::call_once(url_once_, [this] { URL = NormalizeIamURL(URL); });
  return URL;
}

Result<std::string> ContainerAuthenticator::retrieveCRToken() const {
  const std::string path = CRTokenFilename.empty() ? GetAuthSettings()->cr_token_file : CRTokenFilename;
  LogDebug("Attempting to read CR token from file: {}\n", path);
  // Under the file bound: a token file on a device must fail, not fill memory, nor be sent whole.
  Result<std::string> content = CRTokenFilename.empty()
                                    ? lib::files::ReadBoundedFile(path)
                                    : lib::files::ReadNamedFile(path, "the token file", CRTokenFilenameNamedBy);
  if (!content) {
    Error err = CRTokenError(content.error().message());
    LogDebug("{}", err.message());
    return Fail(err);
  }
  LogDebug("Successfully read CR token from file: {}\n", path);
  return std::move(*content);
}

Result<IamTokenServerResponse> ContainerAuthenticator::RequestToken(const std::shared_ptr<Context>& ctx) {
  auto cr_token = retrieveCRToken();
  if (!cr_token) return Fail(EmptyResponseError(cr_token.error()));
  if (cr_token->empty()) return Fail(EmptyResponseError(CRTokenError("reason unknown")));

  IamTokenRequest req;
  req.base_url = url();
  req.form.emplace_back("grant_type", kGrantTypeCRToken);
  req.form.emplace_back("cr_token", *cr_token);
  if (!IAMProfileID.empty()) req.form.emplace_back("profile_id", IAMProfileID);
  if (!IAMProfileName.empty()) req.form.emplace_back("profile_name", IAMProfileName);
  if (!Scope.empty()) req.form.emplace_back("scope", Scope);
  req.headers = Headers;
  req.client_id = ClientID;
  req.client_secret = ClientSecret;
  req.ctx = ctx;

  auto answer = SendIamTokenRequest(tokenClient(DisableSSLVerification), req);
  if (!answer) return Fail(EmptyResponseError(answer.error()));
  if (answer->ok()) {
    IamTokenServerResponse response;
    (void)DecodeRecordBody(answer->body, response);
    return response;
  }
  const std::string detail = answer->body.empty() ? std::string("IAM error response not available") : answer->body;
  return Fail(AnswerError(*answer, fmt::format("IAM 'get token' error, status code {} received from '{}': {}",
                                               answer->status, answer->url, detail)));
}

Result<std::shared_ptr<ContainerAuthenticator>> NewContainerAuthenticatorFromMap(const PropertyMap* properties,
                                                                                 std::string_view service_name) {
  if (properties == nullptr) return Fail(kNilPropertiesMessage);
  auto a = std::make_shared<ContainerAuthenticator>();
  a->CRTokenFilename = PropertyValue(*properties, "CR_TOKEN_FILENAME");
  if (!service_name.empty()) a->CRTokenFilenameNamedBy = ServicePrefix(service_name) + "CR_TOKEN_FILENAME";
  a->IAMProfileName = PropertyValue(*properties, "IAM_PROFILE_NAME");
  a->IAMProfileID = PropertyValue(*properties, "IAM_PROFILE_ID");
  a->URL = PropertyValue(*properties, "AUTH_URL");
  a->ClientID = PropertyValue(*properties, "CLIENT_ID");
  a->ClientSecret = PropertyValue(*properties, "CLIENT_SECRET");
  a->DisableSSLVerification = PropertyFlag(*properties, "AUTH_DISABLE_SSL");
  a->Scope = PropertyValue(*properties, "SCOPE");
  if (auto st = a->Validate(); !st) return Fail(st.error());
  return a;
}

}  // namespace tessel::core
