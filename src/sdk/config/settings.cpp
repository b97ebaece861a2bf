/*
 * Holds the process-wide configuration settings and answers questions that depend on them or on a
 * URL's host. NowSeconds prefers the settings' clock to the system clock, and HostInDomain
 * compares names that HostOf has cut out.
 */
#include "sdk/config/settings.h"

#include <cctype>

#include "lib/base/shared_settings.h"
#include "lib/text/fold.h"

namespace tessel::sdk::config {
namespace {

SharedSettings<ConfigSettings>& Holder() {
  static SharedSettings<ConfigSettings> holder;
  return holder;
}

}  // namespace

const char* BuiltinPassphrase() { return TESSEL_CONFIG_PASSPHRASE; }

std::shared_ptr<const ConfigSettings> GetConfigSettings() { return Holder().Get(); }

void SetConfigSettings(ConfigSettings settings) { Holder().Set(std::move(settings)); }

void ResetConfigSettings() { SetConfigSettings(ConfigSettings{}); }

int64_t NowSeconds() {
  auto s = GetConfigSettings();
  if (s->clock) return s->clock();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string HostOf(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string host = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (size_t at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
  // A bracketed IPv6 address has its own colons: "[::1]:443" gives "::1".
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    return close == std::string::npos ? host : host.substr(1, close - 1);
  }
  if (size_t colon = host.find(':'); colon != std::string::npos) host = host.substr(0, colon);
  return host;
}

bool HostInDomain(const std::string& url, std::string_view domain) {
  if (domain.empty()) return false;
  const std::string host = lib::text::LowerAscii(HostOf(url));
  const std::string want = lib::text::LowerAscii(domain);
  if (host == want) return true;
  // The dot check accepts "a.x.y" for "x.y" but refuses "ax.y".
  return host.size() > want.size() && host.ends_with(want) && host[host.size() - want.size() - 1] == '.';
}

}  // namespace tessel::sdk::config
