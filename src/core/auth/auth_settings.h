#pragma once
// Settings of the token authenticators: the hosts they talk to by default and the times that
// govern the token lifecycle. One place, so tests point the hosts at 127.0.0.1 and shrink the
// waiting times; the defaults are the product's.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tessel::core {

struct AuthSettings {
  // Base URL of the public identity service (its token path is appended).
  std::string iam_url = "https://iam.cindral.cloud";
  // Plain-HTTP link-local address of the instance metadata service.
  std::string vpc_metadata_url = "http://169.254.169.254";
  // Token file of a compute resource when none is configured.
  std::string cr_token_file = "/var/run/secrets/tokens/vault-token";
  // A claimed refresh moves the refresh time this far ahead.
  std::chrono::seconds refresh_claim_window{60};
  // Least time between two looks at a bearer-token file.
  std::chrono::seconds token_file_check_interval{60};
  // Limit of one token request.
  std::chrono::milliseconds token_timeout{30000};
  // Limit of the identity-integration probe.
  std::chrono::milliseconds probe_timeout{30000};
  // The clock of the lifecycle; empty: the system clock.
  std::function<std::chrono::system_clock::time_point()> clock;
};

std::shared_ptr<const AuthSettings> GetAuthSettings();
void SetAuthSettings(AuthSettings settings);
// Back to the defaults.
void ResetAuthSettings();

// Now by the settings' clock.
std::chrono::system_clock::time_point AuthNow();
// Whole Unix seconds by the settings' clock.
int64_t AuthNowSeconds();

}  // namespace tessel::core
