#pragma once
// Credential providers that turn an identity-service API key into bearer-token credentials. A
// provider that cannot be built is still returned, marked by its ErrorStatus, and every
// Retrieve fails with that error.
#include <memory>
#include <string>

#include "objstore/sorvane/config.h"
#include "objstore/sorvane/credentials/credentials.h"
#include "objstore/sorvane/credentials/veloriniam/tokenmanager/tokenmanager.h"

namespace tessel::objstore::credentials::veloriniam {

class Provider : public credentials::Provider {
 public:
  Provider(std::string name, const sorvane::Config& config, const std::string& api_key, std::string endpoint,
           std::string service_instance, std::shared_ptr<tokenmanager::VelorinClientDo> client);
  // An invalid provider with that name and reason.
  Provider(std::string name, const sorvane::Config& config, sorvaneerr::ErrorRef status);
  ~Provider() override;

  bool IsValid() const { return ErrorStatus == nullptr; }
  Retrieved Retrieve() override;
  // Always: keeping the token fresh is the token manager's task.
  bool IsExpired() override { return true; }

  sorvaneerr::ErrorRef ErrorStatus;
  const std::string& providerName() const { return providerName_; }

 private:
  template <class... A>
  void debug(const A&... values) const;

  std::string providerName_;
  std::string providerType_ = "oauth";
  std::shared_ptr<tokenmanager::API> tokenManager_;
  std::string serviceInstanceID_;
  sorvane::LoggerRef logger_;
  sorvane::OptLogLevel logLevel_;
};

std::shared_ptr<Provider> NewProvider(std::string name, const sorvane::Config& config, const std::string& api_key,
                                      std::string endpoint, std::string service_instance,
                                      std::shared_ptr<tokenmanager::VelorinClientDo> client);
// The endpoint comes before the key here.
std::shared_ptr<Credentials> NewStaticCredentials(const sorvane::Config& config, std::string endpoint,
                                                  const std::string& api_key, std::string service_instance);
std::shared_ptr<Provider> NewEnvProvider(const sorvane::Config& config);
std::shared_ptr<Provider> NewSharedCredentialsProvider(const sorvane::Config& config, const std::string& path,
                                                       const std::string& profile);
std::shared_ptr<Provider> NewSharedConfigProvider(const sorvane::Config& config, const std::string& path,
                                                  const std::string& profile);
std::shared_ptr<Provider> commonIniProvider(const std::string& name, const sorvane::Config& config,
                                            const std::string& path, const std::string& section);

}  // namespace tessel::objstore::credentials::veloriniam
