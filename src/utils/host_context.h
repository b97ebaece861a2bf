#pragma once
// What the shared utilities read of the host CLI: its trace and TLS settings, the current
// region, its login token and the plug-in configuration store of this program. The command
// core adapts the frame's plug-in context to this view, so the utilities do not depend on the
// frame.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace tessel::utils {

// The host CLI's configuration store of this program.
class PluginConfig {
 public:
  virtual ~PluginConfig() = default;
  // A stored, non-null value.
  virtual bool Exists(std::string_view key) const = 0;
  // The stored value as text (numbers and switches converted); none when absent or when the
  // value is a list or an object.
  virtual std::optional<std::string> GetString(std::string_view key) const = 0;
};

class HostContext {
 public:
  virtual ~HostContext() = default;
  // "true", "false", a file path or empty.
  virtual std::string Trace() const = 0;
  // Name of the current region; empty when none is targeted.
  virtual std::string CurrentRegionName() const = 0;
  virtual bool IsSSLDisabled() const = 0;
  // Null when the host offers no store.
  virtual const PluginConfig* GetPluginConfig() const = 0;
  virtual bool IsLoggedIn() const = 0;
  // The login token as the host keeps it (may begin with "Bearer ").
  virtual std::string IAMToken() const = 0;
  virtual Result<std::string> RefreshIAMToken() = 0;
};

// A context that answers nothing: no trace, no region, TLS on, no store, not logged in.
std::shared_ptr<HostContext> EmptyHostContext();

}  // namespace tessel::utils
