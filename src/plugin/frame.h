#pragma once
// The host-CLI plug-in frame as the program sees it: namespace tessel::plugin::frame. The
// records, the flag conversion and the start-up are the frame's own (clisdk/plugin).
// PluginContext and Plugin are classes of this namespace in their own right, so that a
// forward declaration of frame::PluginContext names the very class used here; each passes
// straight through to the frame's.
#include <string>
#include <vector>

#include "clisdk/plugin/plugin.h"

namespace tessel::plugin::frame {

using clisdk::plugin::CFContext;
using clisdk::plugin::Command;
using clisdk::plugin::ConvertCobraFlagsToPluginFlags;
using clisdk::plugin::ConvertParserFlagsToPluginFlags;
using clisdk::plugin::Flag;
using clisdk::plugin::MetadataJson;
using clisdk::plugin::Namespace;
using clisdk::plugin::PluginConfig;
using clisdk::plugin::PluginMetadata;
using clisdk::plugin::StartWithArgs;
using clisdk::plugin::Typed;
using clisdk::plugin::Version;
using clisdk::plugin::VersionType;

// The frame's plug-in context under the program's name for it.
class PluginContext : public clisdk::plugin::PluginContext {
 public:
  explicit PluginContext(const clisdk::plugin::PluginContext& frame) : frame_(&frame) {}

#define TESSEL_FRAME_CONTEXT_FORWARD(R, N, P, A) \
  R N P const override { return frame_->N A; }
  TESSEL_PLUGIN_CONTEXT_OPERATIONS(TESSEL_FRAME_CONTEXT_FORWARD)
#undef TESSEL_FRAME_CONTEXT_FORWARD

 private:
  const clisdk::plugin::PluginContext* frame_;
};

// The program's plug-in object: it receives the context as frame::PluginContext.
class Plugin : public clisdk::plugin::Plugin {
 public:
  virtual void Run(PluginContext& context, const std::vector<std::string>& args) = 0;

  void Run(clisdk::plugin::PluginContext& context, const std::vector<std::string>& args) final {
    PluginContext seen(context);
    Run(seen, args);
  }
};

}  // namespace tessel::plugin::frame
