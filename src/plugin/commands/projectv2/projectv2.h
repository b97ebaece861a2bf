#pragma once
// The `project` command group: the generated commands of the projects service and the
// hand-written adaptation of `project create`.
#include <memory>

#include "core/context.h"
#include "plugin/commands/projectv2/projectv2_commands.h"

namespace tessel::plugin::commands::projectv2 {

// Sent as the generator of every project that `project create` makes.
inline constexpr std::string_view GENERATOR = "TESSEL-CLI";

// The storage `project create` sends off the public cloud.
const sdk::projectv2::TransactionalProjectStorageObject& OrielStorage();

// False without a current profile; else whether its URL is empty or on the public cloud.
bool isPublicCloud();

// `project create` sends the fixed generator and, off the public cloud, the fixed storage.
pattern::SendOutcome ProjectCreateCustomSend(void* options);

}  // namespace tessel::plugin::commands::projectv2
