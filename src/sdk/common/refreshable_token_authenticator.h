#pragma once
// A bearer token given directly or kept in a file that another process may rewrite; the file
// is looked at no more than once per check interval, and read again only when it changed.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "core/authenticators.h"
#include "sdk/common/token_data.h"

namespace tessel::sdk::common {

class RefreshableTokenAuthenticator final : public core::Authenticator, public AuthenticatorWithTokenData {
 public:
  Status Authenticate(core::HttpRequest& request) override;
  std::string AuthenticationType() const override { return core::kAuthTypeBearerToken; }
  Status Validate() const override;
  Result<std::shared_ptr<common::TokenData>> GetTokenData(const std::shared_ptr<core::Context>& ctx) override;
  // Decodes BearerToken again; with an empty token, nothing.
  Status UpdateTokenData();
  // The token, read under the lock.
  std::string GetBearerToken() const;

  std::string BearerToken;
  std::string FileName;
  std::filesystem::file_time_type FileModificationTime{};
  std::chrono::system_clock::time_point StatTime{};
  bool IsPublicCloud = false;
  std::shared_ptr<common::TokenData> TokenData;

 private:
  mutable std::mutex mu_;
};

Result<std::shared_ptr<RefreshableTokenAuthenticator>> NewRefreshableTokenAuthenticator(std::string token,
                                                                                        std::string fileName,
                                                                                        bool isPublicCloud);
Result<std::shared_ptr<RefreshableTokenAuthenticator>> NewRefreshableTokenAuthenticatorFromMap(
    const core::PropertyMap* properties);

}  // namespace tessel::sdk::common
