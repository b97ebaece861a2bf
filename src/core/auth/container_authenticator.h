#pragma once
// The container authenticator: reads a compute-resource token from a file and exchanges it at
// the identity service for an access token of a trusted profile.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/auth/token_lifecycle.h"
#include "core/auth_tokens.h"
#include "core/authenticators.h"

namespace tessel::core {

inline constexpr const char* kAuthTypeContainer = "container";

class ContainerAuthenticator final : public LifecycleAuthenticator {
 public:
  ContainerAuthenticator();
  ~ContainerAuthenticator() override;

  std::string AuthenticationType() const override { return kAuthTypeContainer; }
  Status Validate() const override;

  // One exchange, without caching. Every failure is an AuthenticationError.
  Result<IamTokenServerResponse> RequestToken(const std::shared_ptr<Context>& ctx = nullptr);
  // The compute-resource token, read anew each time and unaltered.
  Result<std::string> retrieveCRToken() const;

  std::string CRTokenFilename;  // empty: the platform's standard token file (a setting)
  // What named CRTokenFilename ("PROJECT_CR_TOKEN_FILENAME"), for the texts of a failed read.
  std::string CRTokenFilenameNamedBy = "CR_TOKEN_FILENAME";
  std::string IAMProfileName;
  std::string IAMProfileID;
  std::string URL;
  std::string ClientID;
  std::string ClientSecret;
  bool DisableSSLVerification = false;
  std::string Scope;
  std::map<std::string, std::string> Headers;

 private:
  const std::string& url();

  std::once_flag url_once_;
};

// `service_name`: the service the properties are of, so that a failure names the variable
// ("<NAME>_CR_TOKEN_FILENAME"); empty: the key alone.
Result<std::shared_ptr<ContainerAuthenticator>> NewContainerAuthenticatorFromMap(const PropertyMap* properties,
                                                                                 std::string_view service_name = {});

}  // namespace tessel::core
