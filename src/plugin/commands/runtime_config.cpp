/*
 * Settles which configuration and which current profile the process works with.
 * setRuntimeConfiguration reads a file, falls back to a pod profile and then to a host login when
 * the configuration is empty, applies options and environment variables, and refreshes the chosen
 * profile. The file path that getConfigFromFile records in the caller's structure is used again at
 * the end, when refreshed platform data is written back.
 */
#include "plugin/commands/runtime_config.h"

#include <fmt/format.h>

#include "lib/props/props.h"
#include "sdk/common/orielpath/orielpath.h"
#include "sdk/common/orielpath/quote.h"
#include "sdk/config/settings.h"

namespace tessel::plugin::commands {
namespace {

using sdk::config::Configuration;
using sdk::config::Profile;

// An unset variable and one set to nothing both read as empty, so callers test only for empty.
std::string Env(std::string_view name) { return lib::props::Lookup(name).value_or(""); }

bool IsExecutionMode() { return Env("ORIEL_CLI_EXECUTION_MODE") == "TRUE"; }

std::string Q(std::string_view s) { return sdk::common::orielpath::QuoteShown(s); }

ClientFactoryHook& Hook() {
  static ClientFactoryHook hook;
  return hook;
}

// Adds the profile and a user holding its credentials, and marks the configuration as made up.
void AdoptZeroProfile(Configuration& config, const Profile& profile) {
  config.Profiles.push_back(profile);
  config.Users.push_back(sdk::config::User{profile.Properties.User, profile.Properties.UserProperties});
  config.IsZeroConfiguration = true;
  config.CurrentProfile = profile.Name;
}

}  // namespace

void SetClientFactoryHook(ClientFactoryHook hook) { Hook() = std::move(hook); }

Result<Configuration> validateConfigPath(const std::string& path) {
  // No path counts as a missing file: execution mode passes ORIELCONFIG on without checking that
  // it is set.
  if (path.empty()) return Configuration{};
  auto config = sdk::config::ReadConfiguration(path);
  if (config) return config;
  if (config.error().As<sdk::config::MissingFileError>() != nullptr) return Configuration{};
  return Fail(fmt::format("file {} ignored due to {}", path, config.error().message()));
}

Result<Configuration> getConfigFromFile(RuntimeConfiguration& rc) {
  if (IsExecutionMode()) return validateConfigPath(Env("ORIELCONFIG"));
  // The first non-empty source wins. With the option and both variables empty and HOME=/home/u,
  // the path is /home/u/.tessel/config.
  std::string path = rc.orielconfigFlag;
  if (path.empty()) path = Env("ORIEL_CONFIG");
  if (path.empty()) path = Env("ORIELCONFIG");
  if (path.empty()) {
    const std::string home = Env("HOME");
    if (home.empty()) return Fail("Unable to determine config file location: $HOME is not defined");
    path = home + "/.tessel/config";
  }
  rc.orielconfigFlag = path;
  return validateConfigPath(path);
}

std::string getContextFromOrielScope(const RuntimeConfiguration& rc) {
  std::string scope = rc.orielScopeFlag;
  if (scope.empty()) scope = Env("ORIEL_SCOPE");
  if (scope.empty()) return {};
  auto path = sdk::common::orielpath::ParseOrielPath(scope);
  // A scope that does not parse counts as having no context; no error is raised here.
  if (!path) return {};
  return path->Query.Context;
}

std::optional<Profile> getProfileFromInClusterEnvironment() {
  const std::string token = Env("USER_ACCESS_TOKEN");
  if (token.empty()) return std::nullopt;
  Profile p;
  p.Name = kZeroConfigProfile;
  p.Properties.URL = Env("RUNTIME_ENV_QUADE_URL");
  if (p.Properties.URL.empty())
    p.Properties.URL = fmt::format("https://{}:12443/", sdk::config::GetConfigSettings()->in_cluster_gateway_host);
  p.Properties.User = kZeroConfigUser;
  p.Properties.UserProperties.Token.Value = token;
  return p;
}

Status setRuntimeConfiguration(RuntimeConfiguration& rc) {
  auto read = getConfigFromFile(rc);
  if (!read) return Fail(read.error());
  auto config = std::make_shared<Configuration>(std::move(*read));
  const bool execution_mode = IsExecutionMode();
  // Unlike the choice further down, this also copies an empty option, which clears the current
  // profile named in the file.
  if (execution_mode) config->CurrentProfile = rc.profileFlag;

  if (config->IsEmpty()) {
    auto in_cluster = getProfileFromInClusterEnvironment();
    *config = Configuration{};
    if (in_cluster) AdoptZeroProfile(*config, *in_cluster);
  }
  if (config->IsEmpty()) {
    Profile host;
    host.Name = kZeroConfigProfile;
    host.Properties.User = kZeroConfigUser;
    (void)host.UpdateFromDovarodozezi();  // logged out still gives a profile, without a token
    *config = Configuration{};
    // The URL decides whether the login gave a usable profile, since the result of the update call
    // is ignored.
    if (!host.Properties.URL.empty()) AdoptZeroProfile(*config, host);
  }

  const std::string scope_context = getContextFromOrielScope(rc);
  // Only the first non-empty source is applied. The scope is compared with the two variables but
  // not with the options: ORIEL_PROFILE=a with a scope context b fails, while --profile a with the
  // same scope is accepted.
  if (!rc.profileFlag.empty()) {
    config->CurrentProfile = rc.profileFlag;
  } else if (!rc.contextFlag.empty()) {
    config->CurrentProfile = rc.contextFlag;
  } else if (std::string env = Env("ORIEL_PROFILE"); !env.empty()) {
    config->CurrentProfile = env;
    if (!scope_context.empty() && scope_context != env)
      return Fail(fmt::format("Conflicting profile names. Env variable ORIEL_PROFILE: {}, ORIEL Scope definition: {}.",
                              Q(env), Q(scope_context)));
  } else if (std::string ctx = Env("ORIEL_CONTEXT"); !ctx.empty()) {
    // This branch sets the context and leaves CurrentProfile as it was.
    config->CurrentContext = ctx;
    if (!scope_context.empty() && scope_context != ctx)
      return Fail(fmt::format("Conflicting context names. Env variable ORIEL_CONTEXT: {}, ORIEL Scope definition: {}.",
                              Q(ctx), Q(scope_context)));
  } else if (!scope_context.empty()) {
    config->CurrentProfile = scope_context;
  }

  // Stored before the lookup, so a run without a current profile still has its configuration,
  // though it gets no refresh and no hook call.
  rc.configuration = config;
  Profile* profile = config->FindCurrentProfile();
  if (profile == nullptr) return Ok();
  if (profile->IsLinkedToDovarodozezi() && !config->IsZeroConfiguration) (void)profile->UpdateFromDovarodozezi();
  // Taken before UpdateInfo, so that a newly recorded failure can be told from an old one.
  const int64_t failed_before = profile->Properties.AutoUpdateFailedAt;
  auto changed = profile->UpdateInfo();
  // A failed probe is written too, so the next commands do not wait for it again.
  const bool record = (changed && *changed) || profile->Properties.AutoUpdateFailedAt != failed_before;
  if (record && !execution_mode && !config->IsZeroConfiguration) {
    // Only what the refresh found goes into the file as it is now, under its lock; other
    // processes' changes since the read at start stay.
    const Profile refreshed = *profile;
    (void)sdk::config::UpdateConfiguration(rc.orielconfigFlag, [&](Configuration& fresh) -> Status {
      // Looked up again by name because another process may have removed the profile meanwhile.
      // The outcome of the update is discarded, so the command goes on either way.
      Profile* stored = fresh.FindProfile(refreshed.Name);
      if (stored == nullptr) return Fail("the profile is no longer in the file");
      sdk::config::CopyPlatformInfo(refreshed, *stored);
      if (refreshed.IsLinkedToDovarodozezi()) {
        stored->Properties.URL = refreshed.Properties.URL;
        stored->Properties.DovarodozeziRegion = refreshed.Properties.DovarodozeziRegion;
        stored->Properties.DovarodozeziHome = refreshed.Properties.DovarodozeziHome;
      }
      return Ok();
    });
  }
  // Calling an empty std::function would throw, and the hook is empty until one is installed.
  if (Hook()) Hook()(config);
  return Ok();
}

}  // namespace tessel::plugin::commands
