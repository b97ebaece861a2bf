#pragma once
// The configuration file in memory: profiles (platform installations), users (credentials)
// and the legacy contexts, services and clusters of older file versions; editing, lookups,
// the platform information of a profile, the host-login import and service activation.
// One Configuration exists per process (see runtime_config.h).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/service_properties.h"
#include "lib/base/error.h"
#include "lib/datetime/datetime.h"
#include "lib/json/json.h"
#include "sdk/config/secret.h"

namespace tessel::core {
class Authenticator;
}

namespace tessel::sdk::config {

inline constexpr std::string_view kCurrentAPIVersion = "v4";
inline constexpr std::string_view kKind = "Config";
// The value a flag with an optional value holds when given without one.
inline constexpr std::string_view kNoOptDefVal = "#NoOptDefVal#";

// Service types: keys of a profile's service URLs and fields of a legacy context's services.
inline constexpr std::string_view kTypeBrennar = "bn";
inline constexpr std::string_view kTypeHaldenStudio = "halden_studio";
inline constexpr std::string_view kTypeHaldenGaugewell = "halden_gaugewell";
inline constexpr std::string_view kTypeHaldenMachineLearning = "halden_machine_learning";
inline constexpr std::string_view kPrivateGaugewellInstance = "00000000-0000-0000-0000-000000000000";

struct Configuration;

struct UserProperties {
  UserSecret Password;
  std::string Username;
  UserSecret Apikey;
  UserSecret Token;
  UserSecret Basic;  // "<username>:<password>"

  bool operator==(const UserProperties&) const = default;
};

struct User {
  std::string Name;
  config::UserProperties User;

  void SetId(std::string name) { Name = std::move(name); }
  // A password, API key, token or basic pair in any form; a user name alone does not count.
  bool IsValid() const;
  bool operator==(const config::User&) const = default;
};

struct ProfileProperties {
  std::string Type;  // "public" or "private"
  std::string Version;
  std::string URL;
  std::string CommonServicesURL;
  std::map<std::string, std::string> ServiceURLs;
  std::string HaldenStudioUrl;  // never stored; Set moves it into ServiceURLs
  bool IamIntegration = false;
  int64_t AutoUpdatedAt = 0;
  int64_t AutoUpdateFailedAt = 0;  // Unix seconds of the last failed refresh; 0: none since
  std::vector<std::string> UsedInContexts;
  std::string User;
  config::UserProperties UserProperties;  // inline credentials, never stored
  std::string DovarodozeziHome;
  std::string DovarodozeziRegion;

  bool operator==(const ProfileProperties&) const = default;
};

struct ResolvedProfile;

// Answers the body of a successful GET of a path relative to the profile URL.
using QueryFunc = std::function<Result<std::string>(std::string_view relative_path)>;

struct Profile {
  std::string Name;
  ProfileProperties Properties;

  void SetId(std::string name) { Name = std::move(name); }
  bool IsValid() const { return !Properties.URL.empty() && !Properties.Type.empty(); }
  bool IsIamIntegrationEnabled() const { return Properties.IamIntegration; }
  bool operator==(const Profile&) const = default;

  // ---- platform information ----
  // Empty URL, or one containing the public-cloud domain.
  bool IsPublicCloud() const;
  void UpdateType();
  // Releases up to 3.0.1.0 / 3.5.0.0; false without probing on the public cloud; a missing
  // Version is probed first.
  Result<bool> IsOriel301();
  Result<bool> IsOriel35OrEarlier();
  bool IsInfoOutdatedOrMissing() const;
  // Refreshes release and identity integration when due and no probe failed within the pause;
  // answers whether the profile changed. A failure is recorded in AutoUpdateFailedAt.
  Result<bool> UpdateInfo();
  Status UpdateOrielVersion();
  Status UpdateOrielVersionUsingQueryFunc(const QueryFunc& query);
  Result<std::string> queryEndpoint(std::string_view relative_path) const;
  void UpdateIamIntegration();
  void SetAutoUpdatedAt();

  // ---- host login ----
  // Fills URL, region, home and the inline token from the host CLI's login under
  // DovarodozeziHome (the host's default home when empty).
  Status UpdateFromDovarodozezi();
  bool IsLinkedToDovarodozezi() const { return !Properties.DovarodozeziHome.empty(); }

  // ---- services ----
  // The profile's service URL for a type of the service-type table (empty when not set).
  Result<std::string> GetServiceByType(std::string_view type) const;
  Result<ResolvedProfile> Resolve(const Configuration& config) const;
};

struct ContextPropertiesServices {
  std::string HaldenMachineLearning;
  std::string HaldenGaugewell;
  std::string HaldenStudio;
  std::string Brennar;

  bool operator==(const ContextPropertiesServices&) const = default;
};

struct ContextProperties {
  std::string Profile;
  std::string Cluster;
  std::string User;
  config::UserProperties UserProperties;  // inline credentials, never stored
  std::string Url;
  ContextPropertiesServices Services;

  bool operator==(const ContextProperties&) const = default;
};

struct ResolvedContext;

struct Context {
  std::string Name;
  ContextProperties Properties;

  void SetId(std::string name) { Name = std::move(name); }
  bool operator==(const Context&) const = default;
  // The name of the service the context lists for the type.
  Result<std::string> GetServiceByType(std::string_view type) const;
  Result<ResolvedContext> Resolve(const Configuration& config) const;
};

struct ServiceProperties {
  std::string URL;
  std::string Profile;
  std::string Cluster;
  std::string Instance;
  std::string User;
  json::Object Credentials;  // free mapping

  bool operator==(const ServiceProperties&) const = default;
};

struct Service {
  std::string Name;
  std::string Type;
  ServiceProperties Service;

  void SetId(std::string name) { Name = std::move(name); }
  bool IsValid() const { return !Service.URL.empty(); }
  bool operator==(const config::Service&) const = default;

  // The service's URL, else its profile's URL, else empty.
  std::string FindURL(const Configuration& config) const;
  // Contains the public-cloud domain or the host of the monitoring development endpoint.
  bool IsPublic(const Configuration& config) const;
  // The named profile, or the current one when the service names none. Null when not found.
  const Profile* FindProfile(const Configuration& config) const;
  // The service's user, else the current profile's, else its own profile's. Null when none.
  const config::User* FindUser(const Configuration& config) const;
};

struct Cluster {
  std::string Name;
  ProfileProperties Cluster;

  bool operator==(const config::Cluster&) const = default;
};

// Pointers refer to entries of the configuration they were made from; valid until its lists change.
struct ResolvedContext {
  config::Context Context;
  const config::Profile* Profile = nullptr;
  const config::User* User = nullptr;
  bool IsCurrent = false;
};

struct ResolvedProfile {
  config::Profile Profile;
  const config::User* User = nullptr;
  bool IsCurrent = false;
};

struct ContextWithCurrent {
  config::Context Context;
  std::string CurrentMarker;  // "*" for the current entry
};

struct ProfileWithCurrent {
  config::Profile Profile;
  std::string CurrentMarker;
};

// "Provided <name> configuration is incomplete. Set additional parameters and retry."
struct ConfigurationParameterError : ErrorDetail {
  std::string Name;  // "service", "user" or "profile"
  std::string Text() const;
};
Error NewConfigurationParameterError(std::string name);

// "Service of type '<type>' is not configured and couldn't be discovered from command
// parameters passed." and, with a cause, "\nReason <cause>".
struct DefaultServiceNotFoundError : ErrorDetail {
  std::string ServiceType;
  std::optional<Error> Cause;
  std::string Text() const;
  // The cause is the client facade's NotAssociatedWithKestrelError.
  bool IsNotAssociatedKestrelError() const;
  bool operator==(const DefaultServiceNotFoundError& o) const;
};
Error NewDefaultServiceNotFoundError(std::string service_type, std::optional<Error> cause = std::nullopt);

// Stand-in of the client facade's error for a scope without a machine-learning instance.
struct NotAssociatedWithKestrelError : ErrorDetail {
  std::string ScopeType;
  std::string ScopeID;
  std::string Text() const;  // "<type> '<id>' is not associated with Kestrel instance"
};
Error NewNotAssociatedWithKestrelError(std::string scope_type, std::string scope_id);

// Met by the shared utilities: an authenticator built from the exported variables of a name.
class AuthenticatorProviderUtils {
 public:
  virtual ~AuthenticatorProviderUtils() = default;
  virtual Result<std::shared_ptr<core::Authenticator>> GetAuthenticator(std::string_view service_name) = 0;
  // The same from the service's properties the activation read; by default from the name alone.
  virtual Result<std::shared_ptr<core::Authenticator>> AuthenticatorFor(std::string_view service_name,
                                                                        const core::ServiceProperties& properties) {
    (void)properties;
    return GetAuthenticator(service_name);
  }
};

// The record of a service for the command that activated it, made once: the hook's clients
// and the command's own client are all made from its URL, authenticator and `Properties` (the
// one reading of the service's external properties, taken right after the export).
struct ActiveService {
  std::string Name;
  std::string Type;
  std::string URL;
  std::string Instance;
  json::Object Credentials;
  std::shared_ptr<core::Authenticator> Authenticator;
  core::ServiceProperties Properties;  // empty when no source holds one

  // The URL of the one reading, where the command's client goes: the properties' URL when they
  // name one (it wins over the others), else the record's.
  const std::string& ReadingURL() const;
  // Moves every client of the record to `url`: its own URL and its properties' change, the
  // rest of the reading and the authenticator read with it stay (a second reading could pair
  // another file's host with this one's token).
  void MoveTo(std::string url);
};

// The date the orchestration and backup commands pass as the machine-learning version:
// 2020-12-01, midnight UTC.
inline constexpr std::string_view kKestrelVersionText = "2020-12-01";
const lib::datetime::DateTime& KestrelVersion();

struct ServiceEnvironment {
  std::string URL;                     // the exported <NAME>_URL
  const config::User* User = nullptr;  // the user found for the service
};

struct Configuration {
  std::vector<config::Context> Contexts;
  std::vector<config::Service> Services;
  std::vector<config::User> Users;
  std::vector<config::Profile> Profiles;
  std::vector<config::Cluster> Clusters;
  std::string APIVersion{kCurrentAPIVersion};
  std::string Kind{kKind};
  std::string DefaultContext;
  std::string CurrentContext;  // read, never written
  std::string DefaultProfile;
  std::string CurrentProfile;        // not stored
  bool IsZeroConfiguration = false;  // made up in memory; never written

  // The five lists are all empty.
  bool IsEmpty() const;

  // Writes the file atomically (temporary file beside it, renamed into place) with mode 0600;
  // a failed write leaves the previous file whole. Nothing is written for a zero configuration.
  // A secret that cannot be encrypted ends the process ("error: <cause>").
  Status WriteConfiguration(const std::string& path) const;

  // ---- lookups: the first entry of the name ----
  config::Service* FindService(std::string_view name);
  const config::Service* FindService(std::string_view name) const;
  config::User* FindUser(std::string_view name);
  const config::User* FindUser(std::string_view name) const;
  config::Profile* FindProfile(std::string_view name);
  const config::Profile* FindProfile(std::string_view name) const;
  // An empty name means CurrentContext.
  const config::Context* FindContext(std::string_view name) const;
  config::Profile* FindProfileByContextName(std::string_view context_name);
  const config::Profile* FindProfileByContextName(std::string_view context_name) const;
  // By CurrentProfile: the profile of that name, else the one that lists it as a folded context.
  config::Profile* FindCurrentProfile();
  const config::Profile* FindCurrentProfile() const;

  // ---- editing ----
  // The prototype's type chooses the kind of entry.
  Result<config::Service> Get(const config::Service& prototype, std::string_view name) const;
  Result<ResolvedContext> Get(const config::Context& prototype, std::string_view name) const;
  Result<config::User> Get(const config::User& prototype, std::string_view name) const;
  Result<config::Profile> Get(const config::Profile& prototype, std::string_view name) const;
  // Creates or merges an entry (a context is folded into profiles).
  Status Set(const config::Service& service);
  Status Set(const config::User& user);
  Status Set(const config::Profile& profile);
  Status Set(const config::Context& context);
  // Removes the first entry of the record's name; nothing when there is none.
  Status Unset(const config::Service& service);
  Status Unset(const config::User& user);
  Status Unset(const config::Profile& profile);
  Status Unset(const config::Context& context);

  std::vector<ContextWithCurrent> GetContextsWithCurrent() const;
  std::vector<ProfileWithCurrent> GetProfilesWithCurrent() const;
  // Legacy exports, JSON indented by four spaces. An undefined name ends the process.
  std::string ExportContextsAsJSON(std::string_view name) const;
  std::string ExportServicesAsJSON(std::string_view name) const;

  // ---- services and activation ----
  // A service of the type for the current profile (not stored).
  Result<config::Service> FindServiceByType(std::string_view type);
  Result<config::Service> GetDefaultServiceByType(std::string_view type, std::string_view profile_name);
  // Exports the activation variables of the name into the property store.
  Result<ServiceEnvironment> ActivateServiceEnvironment(std::string_view name, const config::Service& service);
  Result<ActiveService> ActivateServiceByTypeAndName(std::string_view type, std::string_view name,
                                                     AuthenticatorProviderUtils& provider);
  Result<ActiveService> ActivateServiceByType(std::string_view type, AuthenticatorProviderUtils& provider) {
    return ActivateServiceByTypeAndName(type, type, provider);
  }

  // ---- reading ----
  // Brings the configuration to apiVersion "v4".
  Status Migrate();

 private:
  Status autogenerateUser(const std::string& name, const config::UserProperties& credentials);
  Result<config::Profile> autogenerateProfile(const config::Context& context);
  void DropZeroConfiguration();
};

// A migration step: from one apiVersion to the next, with actions that cannot fail.
struct MigrationStep {
  std::string Source;
  std::string Target;
  std::vector<void (*)(Configuration&)> Actions;
};
const std::vector<MigrationStep>& MigrationSteps();
Status doMigration(Configuration& config, const std::vector<MigrationStep>& steps);
void migrateClustersToProfiles(Configuration& config);
void migrateCurrentContextToDefaultContext(Configuration& config);
void deprecateContextsAndServices(Configuration& config);
void encryptSecrets(Configuration& config);

// Reads and migrates the file. A missing file gives an error with MissingFileError attached.
Result<Configuration> ReadConfiguration(const std::string& path);
// Read, change and write under the file's lock, so that writers in other processes lose none of
// each other's changes: reads the file as it is now (a missing one as empty), applies the change
// and writes the result (unless the change failed or left a zero configuration). Returns the
// configuration as written.
Result<Configuration> UpdateConfiguration(const std::string& path, const std::function<Status(Configuration&)>& change);
// The platform information a probe found (release, identity integration, time of the update),
// copied from one profile to another.
void CopyPlatformInfo(const Profile& from, Profile& to);
struct MissingFileError : ErrorDetail {};

// The YAML text of the configuration as written (current context blanked); fails when a secret
// cannot be encrypted.
Result<std::string> MarshalConfiguration(const Configuration& config);
// Decodes one YAML text onto the configuration (keys the text lacks keep their values).
Status UnmarshalConfiguration(std::string_view text, Configuration& config);

// Field-by-field merge: non-empty fields of src replace those of dst; mappings entry by entry.
void Merge(config::Service& dst, const config::Service& src);
void Merge(config::User& dst, const config::User& src);
void Merge(config::Profile& dst, const config::Profile& src);

// Discovery of public-cloud services for a profile.
Result<config::Service> getPublicHaldenStudioService(const Profile& profile, const Configuration& config);
Result<config::Service> getDefaultPublicGaugewellService(const Profile& profile, Configuration& config);
// The monitoring endpoint of the stage that the studio URL and the profile URL point to.
std::string GetGaugewellUrl(std::string_view studio_url, std::string_view profile_url);
// The monitoring instance from the entitlements of the service's user.
Result<std::string> GetGaugewellServiceInstanceID(const config::Service& service, const config::User* user,
                                                  const Profile& profile);

// Release comparison; an unparsable release ends the process ("Malformed version: <text>").
bool isVersionLessThanOrEqual(std::string_view a, std::string_view b);
// The same comparison with the failure returned.
Result<bool> VersionLessThanOrEqual(std::string_view a, std::string_view b);

// The suffix-free activation names of each service type.
const std::vector<std::string>& ActivationNames(std::string_view type);

// What exports and listings show in place of a secret's text.
inline constexpr std::string_view kRedacted = "********";
// The same shape with every text, number and flag replaced by kRedacted (service credentials).
json::Value RedactLeaves(const json::Value& v);

}  // namespace tessel::sdk::config
