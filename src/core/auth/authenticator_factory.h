#pragma once
// The authenticator of a service, built from the service's external properties alone.
#include <memory>
#include <string_view>

#include "core/authenticators.h"
#include "core/base_service.h"
#include "lib/base/error.h"

namespace tessel::core {

// No authenticator and no error when no source holds a property of the service.
Result<std::shared_ptr<Authenticator>> GetAuthenticatorFromEnvironment(std::string_view serviceName);
// The same from properties already read; none (empty): no authenticator and no error.
// `service_name`, when known, lets a failure name the variable it comes from.
Result<std::shared_ptr<Authenticator>> AuthenticatorFromProperties(const PropertyMap& props,
                                                                   std::string_view service_name = {});

}  // namespace tessel::core
