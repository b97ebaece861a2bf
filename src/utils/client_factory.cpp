#include "utils/client_factory.h"

#include <fmt/format.h>

#include "core/base_service.h"
#include "core/http.h"
#include "sdk/projectv2/projectv2.h"

namespace tessel::utils {

Result<ClientConfig> NewConfigWithLimits(std::string url, std::string oriel_version, std::string ca_file,
                                         bool skip_verify, int connections_per_host, int idle_per_host,
                                         std::chrono::milliseconds timeout) {
  core::TransportSettings settings;
  settings.verify_peer = !skip_verify;
  settings.ca_file = std::move(ca_file);
  settings.max_connections_per_host = connections_per_host;
  settings.max_idle_per_host = idle_per_host;
  ClientConfig config;
  config.URL = std::move(url);
  config.OrielVersion = std::move(oriel_version);
  config.HTTPClient = std::make_shared<core::HttpClient>(std::make_shared<core::CurlTransport>(settings), timeout);
  return config;
}

PlatformClient::PlatformClient(std::shared_ptr<core::Authenticator> authenticator, ClientConfig config)
    : authenticator_(std::move(authenticator)), config_(std::move(config)) {}
PlatformClient::~PlatformClient() = default;

Result<std::shared_ptr<sdk::projectv2::Client>> PlatformClient::ProjectClient() {
  if (projects_) return projects_;
  sdk::projectv2::ProjectV2Options options;
  options.URL = config_.URL;
  options.Authenticator = authenticator_;
  auto client = sdk::projectv2::NewProjectV2(options);
  if (!client) return std::unexpected(client.error());
  if (config_.HTTPClient) (*client)->Service->SetHTTPClient(config_.HTTPClient);
  projects_ = *client;
  return projects_;
}

Result<std::unique_ptr<PlatformClient>> NewClient(std::shared_ptr<core::Authenticator> authenticator,
                                                  ClientConfig config) {
  if (!authenticator) return Fail("authenticator not provided");
  return std::make_unique<PlatformClient>(std::move(authenticator), std::move(config));
}

}  // namespace tessel::utils
