#include "core/auth/auth_settings.h"

#include <mutex>

namespace tessel::core {
namespace {

std::mutex g_mu;

std::shared_ptr<const AuthSettings>& Current() {
  static std::shared_ptr<const AuthSettings> current = std::make_shared<const AuthSettings>();
  return current;
}

}  // namespace

std::shared_ptr<const AuthSettings> GetAuthSettings() {
  std::lock_guard<std::mutex> lock(g_mu);
  return Current();
}

void SetAuthSettings(AuthSettings settings) {
  auto next = std::make_shared<const AuthSettings>(std::move(settings));
  std::lock_guard<std::mutex> lock(g_mu);
  Current() = std::move(next);
}

void ResetAuthSettings() { SetAuthSettings(AuthSettings{}); }

std::chrono::system_clock::time_point AuthNow() {
  auto s = GetAuthSettings();
  return s->clock ? s->clock() : std::chrono::system_clock::now();
}

int64_t AuthNowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(AuthNow().time_since_epoch()).count();
}

}  // namespace tessel::core
