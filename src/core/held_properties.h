#pragma once
// A service's external properties read once per command: the activation, the command's record
// and every client made for it take the same reading. A reading is held while the command's
// hold is open and the property store's entries it depends on stand as they stood (an
// activation writes its service's, so the next reading of that service is fresh); outside a
// command every call reads afresh.
#include <cstddef>
#include <optional>
#include <string_view>

#include "core/service_properties.h"
#include "lib/base/error.h"

namespace tessel::core {

// The service's properties, as GetServiceProperties reads them.
Result<std::optional<ServiceProperties>> ReadServiceProperties(std::string_view service_name);

// Opens a command's hold, forgetting every earlier reading; closing it forgets them too.
void OpenPropertyHold();
void ClosePropertyHold();

// How often the sources were read so far (the readings made, not the ones served held).
std::size_t ServicePropertyReadings();

}  // namespace tessel::core
