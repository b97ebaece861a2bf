#pragma once
// The one utilities object of the process: the base utilities plus the authenticator built
// from the exported service variables, file and ZIP answers written to disk with an optional
// progress bar, the terminal of --output-file, the platform client facade, the tests of the
// current profile, the host context, the checks commands run before a request, and the
// grafting of hand-written commands into generated trees.
//
// Command packages reach the optional parts by asking the object for them:
// dynamic_cast<utils::ProgressUtils*>(&u) and so on.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clisdk/cindral/terminal/prompt.h"
#include "core/io.h"
#include "core/service_properties.h"
#include "lib/base/error.h"
#include "sdk/common/orielpath/orielpath.h"
#include "sdk/config/config.h"
#include "utils/host_context.h"
#include "utils/utils.h"
#include "utils/wait.h"

namespace tessel::core {
class Authenticator;
class BaseService;
}  // namespace tessel::core

namespace tessel::lib::cli {
class Command;
}

namespace tessel::sdk::client {
class Client;
class Config;
}  // namespace tessel::sdk::client

namespace tessel::utils {

class ExtendedUtils;

using sdk::common::orielpath::OrielPath;
using sdk::common::orielpath::OrielScope;

// ---- the optional parts ----

// --progress: transfers show a progress bar on standard error.
class ProgressUtils {
 public:
  virtual ~ProgressUtils() = default;
  bool* ExposeShowProgressVar() { return &show_progress_; }
  void SetShowProgress(bool show) { show_progress_ = show; }
  bool GetShowProgress() const { return show_progress_; }
  // A stream that counts what is read through it on a bar of `size` bytes (negative: unknown).
  // Closing it finishes the bar and closes `stream`.
  std::shared_ptr<core::Reader> ReaderWithProgress(std::shared_ptr<core::Reader> stream, int64_t size);
  // Copies the stream into the file at `path` through a bar; the stream is closed afterwards.
  // The file is written whole or not at all.
  Status WriteFileWithProgress(const std::shared_ptr<core::Reader>& stream, const std::string& path, int64_t size);

 private:
  bool show_progress_ = false;
};

// --output-file / --output-path.
class OutputUtils {
 public:
  virtual ~OutputUtils() = default;
  std::string* ExposeOutputFilenameVar() { return &output_filename_; }
  const std::string& GetOutputFilename() const { return output_filename_; }

 private:
  std::string output_filename_;
};

// The scope of the running command, absent until the scope step stores one.
class OrielScopeUtils {
 public:
  virtual ~OrielScopeUtils() = default;
  void SetOrielScope(std::optional<OrielScope> scope) { scope_ = std::move(scope); }
  const OrielScope* GetOrielScope() const { return scope_ ? &*scope_ : nullptr; }
  // Gives the scope option matching the path's scope type the path's id (marked as given) and
  // takes the other scope options (--space-id, --project-id, --catalog-id) out of the command.
  Status SetScopeFlagValue(lib::cli::Command& command, const OrielPath* path);

 private:
  std::optional<OrielScope> scope_;
};

// The tests of the current profile. Each ends the command ("Error finding current profile" /
// "no current profile") when there is none; a failed release probe ends it with
// "Configuration error".
class ActiveProfile {
 public:
  ActiveProfile(sdk::config::Profile* profile, ExtendedUtils& u) : profile_(profile), u_(&u) {}
  bool IsPublicCloud();
  bool IsOriel301();
  bool IsOriel35OrEarlier();
  sdk::config::Profile* profile() const { return profile_; }

 private:
  sdk::config::Profile& Require();
  sdk::config::Profile* profile_;
  ExtendedUtils* u_;
};

// Maker and cache of the platform client facade (sdk/client); made by StartClientFactory.
class ClientFactory {
 public:
  ClientFactory(std::shared_ptr<sdk::config::Configuration> configuration, ExtendedUtils& u);
  ~ClientFactory();
  sdk::client::Client& GetClient();
  // Builds the facade configuration when absent; true when it has no platform version and its
  // URL lies under the public cloud's domain.
  bool IsConfiguredForPublicCloud();

 private:
  const sdk::client::Config& buildClientConfig();
  void createClient();
  std::shared_ptr<sdk::client::Client> apiClient_;
  std::unique_ptr<sdk::client::Config> clientCfg_;
  std::shared_ptr<sdk::config::Configuration> configuration_;
  ExtendedUtils* u_;
};

// The allowed keys of a JSON value (see ValidateJSON): the path of the first key found that
// is not allowed, empty when every key is.
std::string FindDisallowedKey(const json::Value& value, const json::Value& allowed);

// The value or, after an at sign, the whole content of the named file. On failure `context`
// receives "Error reading file '<path>'".
Result<std::string> GetJsonStringAsBytes(std::string_view value, std::string* context = nullptr);

// True when the current value of any of the named options of the command, as text, is not
// empty (a switch counts as set even at false). Every name must be an option of the command.
bool AnyFlagIsSet(const lib::cli::Command& command, std::span<const std::string_view> names);
bool AnyFlagIsSet(const lib::cli::Command& command, std::initializer_list<std::string_view> names);

// A region name to the service's URL for it.
using URLForRegionFunc = std::function<Result<std::string>(std::string_view region)>;

// A pre-run step injected in front of the generated ones.
using PreRunStep = std::function<Status(lib::cli::Command& command, const std::vector<std::string>& args)>;
using GitBasedProjectCallback = std::function<Status(lib::cli::Command& command)>;

// Settings of the extended utilities; tests shorten the pauses.
struct ExtendedSettings {
  // Tries and pause of the retrying wrapper GetAuthenticator puts around every authenticator.
  int authenticator_retries = 5;
  std::chrono::milliseconds authenticator_retry_pause{1000};
  // Largest file an "@file" value may name.
  size_t max_file_value_bytes = size_t{64} << 20;
  // Whole-request limit of the platform facade's clients; body transfers lift it.
  std::chrono::milliseconds facade_request_limit{180000};
};
ExtendedSettings& GetExtendedSettings();

class ExtendedUtils : public Utils,
                      public ProgressUtils,
                      public OutputUtils,
                      public WaitUtils,
                      public OrielScopeUtils,
                      public sdk::config::AuthenticatorProviderUtils {
 public:
  // Installs the typed-table printer and the JSON printer of this object.
  explicit ExtendedUtils(std::shared_ptr<clisdk::terminal::UI> ui);
  ~ExtendedUtils() override;

  // ---- authenticators ----
  // From the exported variables of the name alone (<NAME>_AUTH_TYPE bearerToken: the
  // refreshable token authenticator; <NAME>_IAM_INTEGRATION true: the identity-integrated
  // login), else the HTTP core's factory; wrapped for 5 tries 1 s apart. No property anywhere:
  // the error "No credentials provided." (never a wrapper around nothing).
  Result<std::shared_ptr<core::Authenticator>> GetAuthenticator(std::string_view service_name) override;
  // The same over the service's properties already read (the factory's source).
  Result<std::shared_ptr<core::Authenticator>> GetAuthenticator(std::string_view service_name,
                                                                const core::ServiceProperties& properties);
  Result<std::shared_ptr<core::Authenticator>> AuthenticatorFor(std::string_view service_name,
                                                                const core::ServiceProperties& properties) override {
    return GetAuthenticator(service_name, properties);
  }

  // ---- file and ZIP answers ----
  // "OK", then "Output written to <path>" in table mode, or an empty string in JSON/YAML.
  void ProcessBinaryResponse(const Response& response, const OptError& error, const std::string& path) override;
  // With progress on, WriteFileWithProgress; otherwise WriteFile. A failure ends the command
  // ("Error writing response to '<path>'").
  void WriteBinaryFile(const std::shared_ptr<core::Reader>& stream, const std::string& path, int64_t size);
  // Unpacks a ZIP answer into the directory. Entries that would land outside it (absolute
  // names, "..") and links are not written.
  void UnzipResponse(const Response& response, const OptError& error, const std::string& directory);

  // ---- --output-file ----
  // A terminal writing its output to OutputFilename through a temporary file beside it (parent
  // folders made first, mode 0744), error output to standard error; a text (Holds::kText) that
  // every result printed into it is judged for too. The file takes its place
  // only when CommitOutputFile runs with status 0; otherwise it is dropped.
  std::shared_ptr<clisdk::terminal::UI> NewOutputFileUI();
  // Called once at the end of the process with its exit status.
  Status CommitOutputFile(int exit_status);

  // ---- platform client facade ----
  // Ends the command ("Failed to create API client") before StartClientFactory ran.
  sdk::client::Client& GetClient();
  void StartClientFactory(std::shared_ptr<sdk::config::Configuration> configuration);
  ClientFactory* GetClientFactory() const { return client_factory_.get(); }
  bool IsConfiguredForPublicCloud();

  // ---- confirmation, required flags, JSON checks ----
  // Force: true without asking. Otherwise asks "Are you sure you want to delete?"; an
  // unreadable input ends the command ("Could not resolve confirmation.").
  bool ConfirmDelete(bool force);
  clisdk::terminal::Prompt Prompt(std::string_view message,
                                  std::optional<clisdk::terminal::PromptOptions> options = std::nullopt);
  // A flag counts as set when given, or when the host's plug-in configuration holds
  // "<service>-<flag>"; such a value is copied into the flag so the request carries it.
  // Missing ones: "required flag(s) "a", "b" not set".
  Status ValidateRequiredFlags(std::span<const std::string> names, lib::cli::Command& flag_set,
                               std::string_view service_name);
  Status ValidateRequiredFlags(std::initializer_list<std::string_view> names, lib::cli::Command& flag_set,
                               std::string_view service_name);
  // "<message>:\n<error text>"; an absent error stays absent.
  static OptError CreateErrorWithMessage(const OptError& error, std::string_view message);
  static Error CreateErrorWithMessage(const Error& error, std::string_view message);
  // The path of the first key not allowed by the allowed-keys list (empty when all are); a
  // parse error of either text is returned. A file after an at sign that cannot be read ends
  // the command ("Error reading file '<path>'").
  Result<std::string> ValidateJSON(std::string_view json_text, std::string_view allowed_keys);

  // ---- host context, service configuration, logging ----
  void SetContext(std::shared_ptr<HostContext> context);
  HostContext& GetContext() const;
  void SetCommandName(std::span<const std::string> args);
  const std::string& GetCommandName() const { return command_name_; }
  // Null when the host offers none.
  const PluginConfig* GetPluginConfig() const;
  std::string GetRegionFromContext() const;
  // The URL for the host's region, else for "private.<region>"; may be empty, never fails.
  std::string GetServiceURL(const URLForRegionFunc& url_for_region) const;
  // The service's URL property and the host's TLS setting applied to a service client.
  Status PostProcessServiceConfiguration(core::BaseService& service, std::string_view service_name);
  Status PostProcessServiceConfiguration(core::BaseService& service, const core::ServiceProperties& properties);
  // Quiet mode and the HTTP core's logger from --quiet and the host's trace setting.
  void InitializeLogger(bool quiet);
  // The base form: the HTTP core's authenticator from the service's properties, else the
  // host's login token.
  Result<std::shared_ptr<core::Authenticator>> GetBaseAuthenticator(std::string_view service_name);

  // ---- command-tree injection ----
  // Each key is a path of command names split at blanks; a wrong path ends start-up
  // ("Init error").
  void InjectCommands(lib::cli::Command& root, std::map<std::string, std::unique_ptr<lib::cli::Command>> commands);
  void InjectCommand(lib::cli::Command& command, std::span<const std::string> path,
                     std::unique_ptr<lib::cli::Command> new_command);
  lib::cli::Command& FindSubCommand(lib::cli::Command& command, std::string_view name);
  // Chains the step in front of the pre-run of every leaf below the command, skipping the
  // children named in `excluded` at every level.
  void InjectPreRunE(lib::cli::Command& command, PreRunStep step, std::span<const std::string> excluded = {});
  // Runs the callback before a command with --project-id of a project whose storage is
  // "local_git_storage" (never against the public cloud).
  void RegisterGitBasedProjectCallback(lib::cli::Command& command, GitBasedProjectCallback callback,
                                       std::span<const std::string> excluded = {});

 private:
  Result<std::shared_ptr<core::Authenticator>> ServiceAuthenticator(std::string_view service_name,
                                                                    const core::ServiceProperties* resolved);

  std::shared_ptr<HostContext> context_;
  std::string command_name_;
  std::unique_ptr<ClientFactory> client_factory_;
  struct OutputFile;
  std::unique_ptr<OutputFile> output_file_;
};

}  // namespace tessel::utils
