// The `ml` group's hand-written adjustments of its generated commands.
#include "plugin/commands/haldenmachinelearningv4/haldenmachinelearningv4_commands.h"

namespace tessel::plugin::commands::haldenmachinelearningv4 {

// The groups built so far run as declared; the waiting commands join here.
void ApplyWrappers(pattern::ServiceRuntime&) {}

}  // namespace tessel::plugin::commands::haldenmachinelearningv4
