#pragma once
// The host-CLI plug-in frame as the program sees it: frame::PluginContext, frame::Plugin,
// the metadata records, the flag conversion and StartWithArgs. The program names the frame
// through this one header.
#include "clisdk/plugin/plugin.h"

namespace tessel::plugin {
namespace frame = ::tessel::clisdk::plugin;
}
