#pragma once
// Settings of the object-storage credential providers: the identity service's client pair and
// token endpoint, and the clocks and waits of the token client and the credential process. One
// place, so tests point the endpoint at 127.0.0.1 and replace the waits; the defaults are the
// product's.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "objstore/internal/sync/timer/timer.h"

namespace tessel::objstore::credentials {

struct CredentialSettings {
  // Basic authorisation of every token request.
  std::string client_id = "tc";
  std::string client_secret = "tc";
  // Token endpoint when none is given; empty: the token path of the identity host of the core
  // authentication settings.
  std::string auth_endpoint;
  // The back-off wait of the token client between attempts; empty: a real sleep.
  std::function<void(std::chrono::nanoseconds)> sleep;
  // The background-refresh timer of the token manager; empty: a thread timer.
  timer::Factory timer;
  // Defaults of the credential process: time limit of each wait and the most output read.
  std::chrono::milliseconds process_timeout{60000};
  size_t process_max_output = 8192;
};

std::shared_ptr<const CredentialSettings> GetCredentialSettings();
void SetCredentialSettings(CredentialSettings settings);
void ResetCredentialSettings();

// The token endpoint used when none is given.
std::string DefaultAuthEndpoint();

}  // namespace tessel::objstore::credentials
