#pragma once
// Stand-in for the shared utilities object (the extended utilities) until it is built: the
// plain utilities plus the holders that the per-command options bind to, the scope of the
// running command, the host context and the output-file terminal. Reached only through
// shared_utils.h.
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "clisdk/cindral/terminal/ui.h"
#include "lib/base/error.h"
#include "sdk/common/orielpath/orielpath.h"
#include "utils/utils.h"

namespace tessel::lib::cli {
class Command;
}

namespace tessel::plugin::frame {
class PluginContext;
}

namespace tessel::plugin::commands {

using sdk::common::orielpath::OrielPath;
using sdk::common::orielpath::OrielScope;

class ExtendedUtilsStandIn : public utils::Utils {
 public:
  explicit ExtendedUtilsStandIn(std::shared_ptr<clisdk::terminal::UI> ui);
  ~ExtendedUtilsStandIn() override;

  // --output-file / --output-path
  std::string* ExposeOutputFilenameVar() { return &output_filename_; }
  const std::string& GetOutputFilename() const { return output_filename_; }
  // --async
  bool* ExposeAsyncVar() { return &async_; }
  bool GetAsync() const { return async_; }

  // The scope of the running command, absent until the scope step stores one.
  void SetOrielScope(std::optional<OrielScope> scope) { scope_ = std::move(scope); }
  const OrielScope* GetOrielScope() const { return scope_ ? &*scope_ : nullptr; }
  Status SetScopeFlagValue(lib::cli::Command& command, const OrielPath* path);

  // The host context and the first word of the command line, kept for later steps.
  void SetContext(frame::PluginContext* context) { context_ = context; }
  frame::PluginContext* GetContext() const { return context_; }
  void SetCommandName(std::string name) { command_name_ = std::move(name); }
  const std::string& GetCommandName() const { return command_name_; }

  // A terminal writing its output to OutputFilename (parent folders made first) and its
  // error output to standard error. A failure ends the command.
  std::shared_ptr<clisdk::terminal::UI> NewOutputFileUI();

 private:
  std::string output_filename_;
  bool async_ = false;
  std::optional<OrielScope> scope_;
  frame::PluginContext* context_ = nullptr;
  std::string command_name_;
  std::unique_ptr<std::ofstream> output_file_;
};

}  // namespace tessel::plugin::commands
