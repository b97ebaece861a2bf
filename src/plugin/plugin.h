#pragma once
// The program as a host-CLI plug-in: its metadata, and the run of a command line.
#include <memory>
#include <string>
#include <vector>

#include "clisdk/cindral/terminal/ui.h"
#include "plugin/frame.h"

namespace tessel::plugin {

class Plugin : public frame::Plugin {
 public:
  // Name "tessel", the program version, the namespaces and commands of the tree built by
  // commands::Init, the hidden --version entry.
  frame::PluginMetadata GetMetadata() override;
  // "tessel", without building the tree for the metadata.
  std::string Name() override { return "tessel"; }
  // Makes the terminal and runs the command line.
  void Run(frame::PluginContext& context, const std::vector<std::string>& args) override;

 private:
  std::shared_ptr<clisdk::terminal::UI> ui_;
};

}  // namespace tessel::plugin
