/*
 * Holds the process-wide credential settings as one shared snapshot that is replaced whole under a
 * mutex, so a reader keeps the values it fetched whatever is set later.
 */
#include "objstore/sorvane/credentials/settings.h"

#include <mutex>

#include "core/auth/auth_settings.h"
#include "core/auth/iam_token_operation.h"

namespace tessel::objstore::credentials {
namespace {

std::mutex g_mu;
// Call with g_mu held: the returned reference is the slot that SetCredentialSettings overwrites.
std::shared_ptr<const CredentialSettings>& Current() {
  static std::shared_ptr<const CredentialSettings> s = std::make_shared<CredentialSettings>();
  return s;
}

}  // namespace

std::shared_ptr<const CredentialSettings> GetCredentialSettings() {
  std::lock_guard lk(g_mu);
  return Current();
}

void SetCredentialSettings(CredentialSettings settings) {
  std::lock_guard lk(g_mu);
  Current() = std::make_shared<CredentialSettings>(std::move(settings));
}

void ResetCredentialSettings() { SetCredentialSettings(CredentialSettings{}); }

std::string DefaultAuthEndpoint() {
  auto s = GetCredentialSettings();
  if (!s->auth_endpoint.empty()) return s->auth_endpoint;
  return core::GetAuthSettings()->iam_url + core::kIamTokenPath;
}

}  // namespace tessel::objstore::credentials
