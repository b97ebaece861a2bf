#pragma once
// What other commands change in a scope's data-integration settings.
#include <memory>
#include <string_view>

#include "lib/base/error.h"
#include "plugin/commands/veljob/frame/scope.h"

namespace tessel::core {
class Authenticator;
}

namespace tessel::plugin::commands::veljob {

// Reads the settings, makes the handler the scope's run message handler and writes them back.
Status SetDefaultMessageHandler(const Scope& scope, const std::shared_ptr<core::Authenticator>& authenticator,
                                std::string_view handler_id);

}  // namespace tessel::plugin::commands::veljob
