#include "core/auth/vpc_authenticator.h"

#include <fmt/format.h>

#include "core/auth/auth_settings.h"
#include "core/auth/iam_authenticator.h"
#include "core/auth/token_request.h"
#include "core/request_builder.h"
#include "lib/json/json.h"

namespace tessel::core {
namespace {

Error MetadataError(const TokenAnswer& answer, std::string_view operation) {
  const std::string detail =
      answer.body.empty() ? fmt::format("Operation '{}' error response not available", operation) : answer.body;
  return AnswerError(answer, fmt::format("VPC metadata service error, status code {} received from '{}': {}",
                                         answer.status, answer.url, detail));
}

Result<TokenAnswer> SendMetadataRequest(HttpClient& client, RequestBuilder& builder, std::string_view operation) {
  auto built = builder.Build();
  if (!built) return Fail(EmptyResponseError(built.error()));
  // The metadata service is plain HTTP on a link-local address by design.
  if (auto st = CheckCredentialURL(built->url, true); !st) return Fail(EmptyResponseError(st.error()));
  auto answer = SendTokenRequest(client, *built, fmt::format("VPC '{}'", operation));
  if (!answer) return Fail(EmptyResponseError(answer.error()));
  if (!answer->ok()) return Fail(MetadataError(*answer, operation));
  return answer;
}

Result<vpcTokenResponse> DecodeMetadataAnswer(const TokenAnswer& answer, std::string_view operation) {
  vpcTokenResponse response;
  if (auto st = DecodeRecordBody(answer.body, response); !st)
    return Fail(fmt::format("error unmarshalling VPC '{}' response: {}", operation, st.error().message()));
  if (!response.AccessToken || response.AccessToken->empty())
    return Fail(fmt::format("VPC '{}' response lacks \"access_token\"", operation));
  return response;
}

}  // namespace

VpcInstanceAuthenticator::VpcInstanceAuthenticator()
    : LifecycleAuthenticator(
          VpcTokenKind(),
          [this](const std::shared_ptr<Context>& ctx) -> Result<std::shared_ptr<TokenRecord>> {
            auto response = RequestToken(ctx);
            if (!response) return Fail(response.error());
            return newIamTokenData(&*response);
          }) {}

VpcInstanceAuthenticator::~VpcInstanceAuthenticator() { lifecycle_.Shutdown(); }

Status VpcInstanceAuthenticator::Validate() const {
  if (!IAMProfileCRN.empty() && !IAMProfileID.empty())
    return Fail(AtMostOneOfMessage("IAMProfileCRN", "IAMProfileID"));
  return Ok();
}

const std::string& VpcInstanceAuthenticator::url() {
  std::call_once(urlInit_, [this] {
    if (URL.empty()) URL = GetAuthSettings()->vpc_metadata_url;
  });
  return URL;
}

Result<std::string> VpcInstanceAuthenticator::retrieveInstanceIdentityToken(const std::shared_ptr<Context>& ctx) {
  constexpr std::string_view op = "create_access_token";
  RequestBuilder builder("PUT");
  builder.WithContext(ctx);
  if (auto st = builder.ResolveRequestURL(url(), "/instance_identity/v1/token"); !st)
    return Fail(EmptyResponseError(st.error()));
  builder.AddQuery("version", kVpcMetadataVersion);
  builder.AddHeader("Content-Type", "application/json");
  builder.AddHeader("Accept", "application/json");
  builder.AddHeader("Metadata-Flavor", "velorin");
  builder.SetBodyContentString(fmt::format("{{\"expires_in\": {}}}", kVpcIdentityTokenLifetime));
  auto answer = SendMetadataRequest(tokenClient(false), builder, op);
  if (!answer) return Fail(answer.error());
  auto response = DecodeMetadataAnswer(*answer, op);
  if (!response) return Fail(response.error());
  return *response->AccessToken;
}

Result<IamTokenServerResponse> VpcInstanceAuthenticator::retrieveIamAccessToken(const std::string& identity_token,
                                                                                const std::shared_ptr<Context>& ctx) {
  constexpr std::string_view op = "create_iam_token";
  RequestBuilder builder("POST");
  builder.WithContext(ctx);
  if (auto st = builder.ResolveRequestURL(url(), "/instance_identity/v1/iam_token"); !st)
    return Fail(EmptyResponseError(st.error()));
  builder.AddQuery("version", kVpcMetadataVersion);
  builder.AddHeader("Content-Type", "application/json");
  builder.AddHeader("Accept", "application/json");
  builder.AddHeader("Authorization", "Bearer " + identity_token);
  // The profile values are escaped, so a quote in them cannot change the body's shape.
  auto member = [](std::string_view name, const std::string& value) {
    std::string body = fmt::format("{{\"trusted_profile\": {{\"{}\": ", name);
    json::WriteString(body, value);
    return body + "}}";
  };
  if (!IAMProfileCRN.empty())
    builder.SetBodyContentString(member("crn", IAMProfileCRN));
  else if (!IAMProfileID.empty())
    builder.SetBodyContentString(member("id", IAMProfileID));
  auto answer = SendMetadataRequest(tokenClient(false), builder, op);
  if (!answer) return Fail(answer.error());
  auto response = DecodeMetadataAnswer(*answer, op);
  if (!response) return Fail(response.error());
  if (!response->ExpiresIn || !response->ExpiresAt)
    return Fail(fmt::format("VPC '{}' response lacks \"expires_in\" or \"expires_at\"", op));
  IamTokenServerResponse out;
  out.AccessToken = *response->AccessToken;
  out.ExpiresIn = *response->ExpiresIn;
  out.Expiration = response->ExpiresAt->seconds;
  out.RefreshToken = "";
  return out;
}

Result<IamTokenServerResponse> VpcInstanceAuthenticator::RequestToken(const std::shared_ptr<Context>& ctx) {
  auto identity = retrieveInstanceIdentityToken(ctx);
  if (!identity) return Fail(identity.error());
  return retrieveIamAccessToken(*identity, ctx);
}

VpcInstanceAuthenticatorBuilder& VpcInstanceAuthenticatorBuilder::SetIAMProfileCRN(std::string crn) {
  authenticator_->IAMProfileCRN = std::move(crn);
  return *this;
}
VpcInstanceAuthenticatorBuilder& VpcInstanceAuthenticatorBuilder::SetIAMProfileID(std::string id) {
  authenticator_->IAMProfileID = std::move(id);
  return *this;
}
VpcInstanceAuthenticatorBuilder& VpcInstanceAuthenticatorBuilder::SetURL(std::string url) {
  authenticator_->URL = std::move(url);
  return *this;
}

Result<std::shared_ptr<VpcInstanceAuthenticator>> VpcInstanceAuthenticatorBuilder::Build() {
  if (auto st = authenticator_->Validate(); !st) return Fail(st.error());
  return authenticator_;
}

Result<std::shared_ptr<VpcInstanceAuthenticator>> NewVpcInstanceAuthenticatorFromMap(const PropertyMap* properties) {
  if (properties == nullptr) return Fail(kNilPropertiesMessage);
  return VpcInstanceAuthenticatorBuilder()
      .SetIAMProfileCRN(PropertyValue(*properties, "IAM_PROFILE_CRN"))
      .SetIAMProfileID(PropertyValue(*properties, "IAM_PROFILE_ID"))
      .SetURL(PropertyValue(*properties, "AUTH_URL"))
      .Build();
}

}  // namespace tessel::core
