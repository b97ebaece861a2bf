#pragma once
// The instance-metadata authenticator: on a virtual server instance, asks the instance metadata
// service for an instance identity token and exchanges it there for an identity-service access
// token, optionally of a trusted profile.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/auth/token_lifecycle.h"
#include "core/auth_tokens.h"
#include "core/authenticators.h"

namespace tessel::core {

inline constexpr const char* kAuthTypeVpc = "vpc";
inline constexpr const char* kVpcMetadataVersion = "2022-03-01";
inline constexpr int kVpcIdentityTokenLifetime = 300;

class VpcInstanceAuthenticator final : public LifecycleAuthenticator {
 public:
  VpcInstanceAuthenticator();
  ~VpcInstanceAuthenticator() override;

  std::string AuthenticationType() const override { return kAuthTypeVpc; }
  Status Validate() const override;

  // One complete fetch: the identity token, then the access token.
  Result<IamTokenServerResponse> RequestToken(const std::shared_ptr<Context>& ctx = nullptr);
  Result<std::string> retrieveInstanceIdentityToken(const std::shared_ptr<Context>& ctx = nullptr);
  Result<IamTokenServerResponse> retrieveIamAccessToken(const std::string& identity_token,
                                                        const std::shared_ptr<Context>& ctx = nullptr);

  std::string IAMProfileCRN;
  std::string IAMProfileID;
  std::string URL;  // empty: the metadata service's link-local address (a setting), filled at first use

 private:
  const std::string& url();

  std::once_flag urlInit_;
};

class VpcInstanceAuthenticatorBuilder {
 public:
  VpcInstanceAuthenticatorBuilder() : authenticator_(std::make_shared<VpcInstanceAuthenticator>()) {}
  VpcInstanceAuthenticatorBuilder& SetIAMProfileCRN(std::string crn);
  VpcInstanceAuthenticatorBuilder& SetIAMProfileID(std::string id);
  VpcInstanceAuthenticatorBuilder& SetURL(std::string url);
  // Checks the authenticator and hands it out.
  Result<std::shared_ptr<VpcInstanceAuthenticator>> Build();

 private:
  std::shared_ptr<VpcInstanceAuthenticator> authenticator_;
};

Result<std::shared_ptr<VpcInstanceAuthenticator>> NewVpcInstanceAuthenticatorFromMap(const PropertyMap* properties);

}  // namespace tessel::core
