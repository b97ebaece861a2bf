#include "clisdk/common/settings/settings.h"

#include <mutex>
#include <utility>

namespace tessel::clisdk::settings {
namespace {

std::mutex& Mutex() {
  static std::mutex m;
  return m;
}

HostSettings& Current() {
  static HostSettings s;
  return s;
}

}  // namespace

std::vector<ServiceHost> HostSettings::DefaultServiceHosts() {
  return {
      {"catalog", "", "catalog"},
      {"accounts", "", "accounts"},
      {"users", "", "users.accounts"},
      {"resources", "", "resources"},
      {"resource-groups", "", "resource-groups"},
      {"identity", "", "identity"},
      {"search", "search", "api"},
      {"tagging", "tags", "api"},
  };
}

HostSettings Get() {
  std::lock_guard lock(Mutex());
  return Current();
}

void Set(HostSettings s) {
  std::lock_guard lock(Mutex());
  Current() = std::move(s);
}

}  // namespace tessel::clisdk::settings
