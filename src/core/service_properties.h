#pragma once
// External configuration of a service by its name: a credentials file, the property store and
// environment, or VCAP_SERVICES; the first source that holds any property of the service is used.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace tessel::core {

using ServiceProperties = std::map<std::string, std::string>;

// None when no source holds a property of the service. Nothing is held: every call reads.
Result<std::optional<ServiceProperties>> GetServiceProperties(std::string_view service_name);
// How often GetServiceProperties read the sources so far.
std::size_t ServicePropertyReadings();

// "ASSET_FILES_" for "asset-files".
std::string ServicePrefix(std::string_view service_name);

// The line rule shared by the credentials file and the environment.
std::optional<ServiceProperties> ParsePropertyStrings(std::string_view service_name,
                                                      const std::vector<std::string>& lines);

// "1", "t", "T", "TRUE", "true", "True" and their false twins; anything else is none.
std::optional<bool> ParseTruthValue(std::string_view v);
// A decimal integer of at most 32 bits; anything else reads as 0.
int ParseInt32OrZero(std::string_view v);

}  // namespace tessel::core
