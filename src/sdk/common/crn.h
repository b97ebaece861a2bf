#pragma once
// Cloud resource names and the machine-learning URL of an instance given by its CRN.
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace tessel::sdk::common {

// crn:version:cloud-name:cloud-type:service-name:location:scope:service-instance:resource-type:resource
struct Crn {
  std::string Location;         // section 5
  std::string ServiceName;      // section 4
  std::string CType;            // section 3
  std::string CName;            // section 2
  std::string ServiceInstance;  // section 7

  // Anything but exactly 10 sections fails and leaves the record unchanged.
  Status SetFromString(std::string_view crn);
};

inline constexpr const char* kKestrelServiceName = "kv-31";
inline constexpr const char* kKestrelDevopsServiceName = "kv-31-devops";

// The public-cloud URL of the machine-learning service of the instance named by the CRN.
Result<std::string> GetKestrelUrlFromInstanceCrn(std::string_view platformURL, std::string_view instanceCrn);

}  // namespace tessel::sdk::common
