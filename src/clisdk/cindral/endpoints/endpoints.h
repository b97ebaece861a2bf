#pragma once
// URLs of the public cloud's platform services by service name, for the cloud domain, region
// and network path the host CLI is set to. Built from a table of URL templates made once.
#include <map>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace tessel::clisdk::endpoints {

class Service {
 public:
  Service() = default;
  explicit Service(std::string name) : name_(std::move(name)) {}
  const std::string& String() const { return name_; }
  auto operator<=>(const Service&) const = default;

 private:
  std::string name_;
};

// One row: URL templates holding "<cloud_domain>" and, in the private ones, "<region>".
struct Endpoints {
  std::string PublicEndpoint;
  std::string PrivateEndpoint;
  std::string PrivateVPCEndpoint;
};

inline constexpr std::string_view kCloudDomainPlaceholder = "<cloud_domain>";
inline constexpr std::string_view kRegionPlaceholder = "<region>";

// The table, made from the settings' service host names on first use.
const std::map<Service, Endpoints>& endpointsMapping();
// The row of one host name, by the insertion rule of the private variants.
Endpoints TemplatesFor(std::string_view first_label, std::string_view host);

// The service's URL, or "the endpoint of service '%s' was unknown", "the cloud domain is
// empty", "region is required to get the endpoint of service '%s'".
Result<std::string> Endpoint(const Service& svc, std::string_view cloud_domain, std::string_view region, bool is_private,
                             bool is_vpc);

}  // namespace tessel::clisdk::endpoints
