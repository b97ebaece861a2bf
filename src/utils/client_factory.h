#pragma once
// The platform client facade as the shared utilities hand it out: one authenticator, one
// shared transport, and the projects client made from them. A stand-in with only what the
// command core needs (the projects client) until the facade of the client layer exists; it
// then replaces PlatformClient and ClientConfig here.
#include <chrono>
#include <memory>
#include <string>

#include "lib/base/error.h"

namespace tessel::core {
class Authenticator;
class HttpClient;
}  // namespace tessel::core

namespace tessel::sdk::projectv2 {
class Client;
}

namespace tessel::utils {

struct ClientConfig {
  std::string URL;
  std::string OrielVersion;
  // One transport shared by every client the facade hands out.
  std::shared_ptr<core::HttpClient> HTTPClient;
};

// The facade configuration: a pooled transport with the given limits, certificate checks as
// asked (CA file: empty for the process default).
Result<ClientConfig> NewConfigWithLimits(std::string url, std::string oriel_version, std::string ca_file,
                                         bool skip_verify, int connections_per_host, int idle_per_host,
                                         std::chrono::milliseconds timeout);

class PlatformClient {
 public:
  PlatformClient(std::shared_ptr<core::Authenticator> authenticator, ClientConfig config);
  ~PlatformClient();
  // Made on first use and kept.
  Result<std::shared_ptr<sdk::projectv2::Client>> ProjectClient();
  const ClientConfig& config() const { return config_; }

 private:
  std::shared_ptr<core::Authenticator> authenticator_;
  ClientConfig config_;
  std::shared_ptr<sdk::projectv2::Client> projects_;
};

Result<std::unique_ptr<PlatformClient>> NewClient(std::shared_ptr<core::Authenticator> authenticator,
                                                  ClientConfig config);

}  // namespace tessel::utils
