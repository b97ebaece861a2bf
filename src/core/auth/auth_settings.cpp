#include "core/auth/auth_settings.h"

#include "lib/base/shared_settings.h"

namespace tessel::core {
namespace {

SharedSettings<AuthSettings>& Holder() {
  static SharedSettings<AuthSettings> holder;
  return holder;
}

}  // namespace

std::shared_ptr<const AuthSettings> GetAuthSettings() { return Holder().Get(); }

void SetAuthSettings(AuthSettings settings) { Holder().Set(std::move(settings)); }

void ResetAuthSettings() { SetAuthSettings(AuthSettings{}); }

std::chrono::system_clock::time_point AuthNow() {
  auto s = GetAuthSettings();
  return s->clock ? s->clock() : std::chrono::system_clock::now();
}

int64_t AuthNowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(AuthNow().time_since_epoch()).count();
}

}  // namespace tessel::core
