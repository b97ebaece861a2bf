#pragma once
// The host CLI's plug-in context as the shared utilities read it.
#include <memory>

#include "plugin/frame.h"
#include "utils/host_context.h"

namespace tessel::plugin::commands {

// A view of the context for the utilities; the context must outlive it.
std::shared_ptr<utils::HostContext> HostContextOf(frame::PluginContext& context);

}  // namespace tessel::plugin::commands
