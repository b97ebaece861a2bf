#pragma once
// Settings of the configuration model: the public cloud's hosts and endpoints, the in-cluster
// gateway, the built-in passphrase and the clock. One place, so tests point every host at
// 127.0.0.1 and freeze the time; the defaults are the product's.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tessel::sdk::config {

// The passphrase fixed when the program is built (TESSEL_CONFIG_PASSPHRASE in CMake).
const char* BuiltinPassphrase();

struct ConfigSettings {
  // Host-name suffixes of the public cloud and of its test and development stages (the stages'
  // hosts lie under the public cloud's domain).
  std::string public_cloud_domain = "oriel.cindral.cloud";
  std::string test_cloud_domain = "test.oriel.cindral.cloud";
  std::string dev_cloud_domain = "dev.oriel.cindral.cloud";
  // Token URLs of the public identity service and of its test stage.
  std::string iam_token_url = "https://iam.cindral.cloud/identity/token";
  std::string iam_test_token_url = "https://iam.test.cindral.cloud/identity/token";
  // Studio API endpoints of the public cloud and of its development stage (hosts begin with "api.").
  std::string studio_endpoint = "https://api.oriel.cindral.cloud";
  std::string studio_dev_endpoint = "https://api.dev.oriel.cindral.cloud";
  // Monitoring API endpoints of the public cloud's stages.
  std::string gaugewell_endpoint = "https://api.gaugewell.oriel.cindral.cloud";
  std::string gaugewell_test_endpoint = "https://api.gaugewell.test.oriel.cindral.cloud";
  std::string gaugewell_dev_endpoint = "https://api.gaugewell.dev.oriel.cindral.cloud";
  // Host name of the gateway service inside the cluster (https, port 12443).
  std::string in_cluster_gateway_host = "oriel-gateway-svc";
  // Passphrase of the stored secrets when TESSEL_ENCRYPTION_KEY_PATH names no file. Files
  // encrypted under one value read only under the same value.
  std::string builtin_passphrase = BuiltinPassphrase();
  // Limit of the monitoring entitlements lookup.
  std::chrono::milliseconds entitlements_timeout{30000};
  // A platform release older than this many seconds is probed again.
  int64_t info_max_age_seconds = 86400;
  // Limit of each request of that probe, so a platform that never answers costs a start no more.
  std::chrono::milliseconds refresh_probe_timeout{10000};
  // A failed probe is not tried again for this many seconds.
  int64_t failed_refresh_pause_seconds = 3600;
  // Unix time in seconds; empty: the system clock.
  std::function<int64_t()> clock;
};

std::shared_ptr<const ConfigSettings> GetConfigSettings();
void SetConfigSettings(ConfigSettings settings);
void ResetConfigSettings();

// Unix seconds by the settings' clock.
int64_t NowSeconds();

// Host name of a URL ("api.x.y" of "https://api.x.y:443/p"), empty when there is none.
std::string HostOf(const std::string& url);
// Whether the URL's host is the domain or a name below it (letter case ignored); the rest of
// the URL (path, query, user information) never counts.
bool HostInDomain(const std::string& url, std::string_view domain);

}  // namespace tessel::sdk::config
