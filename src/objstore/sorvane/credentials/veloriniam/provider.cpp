/*
 * Builds credential providers that exchange an API key for a bearer token, with the key taken from
 * arguments, the environment or an INI profile. Each factory ends in a Provider, even when its
 * input is missing or unreadable: the failure is stored in ErrorStatus and comes out at Retrieve.
 * A Provider therefore has either an error or a token manager, and Retrieve must look at the error
 * first. When all is well, Retrieve asks the manager for a token and wraps it in a Value together
 * with the service instance.
 */
#include "objstore/sorvane/credentials/veloriniam/provider.h"

#include "lib/props/props.h"
#include "objstore/internal/ini/ini.h"
#include "objstore/internal/shareddefaults/shareddefaults.h"
#include "objstore/sorvane/credentials/settings.h"

namespace tessel::objstore::credentials::veloriniam {
namespace {

// Tags the log lines written while a provider is being built; the next one tags those of Retrieve.
constexpr const char* kBuild = "<VELORIN IAM PROVIDER BUILD>";
constexpr const char* kProvider = "VELORIN IAM PROVIDER";

// Where a file provider looks when it is given no path.
struct FileSource {
  const char* provider_name;
  const char* path_variable;
  std::string (*default_path)();
  bool prefixed;  // sections are "profile <name>"
};
constexpr FileSource kCredentialsFile{"SharedCredentialsProviderVelorin", "SORVANE_SHARED_CREDENTIALS_FILE",
                                      shareddefaults::SharedCredentialsFilename, false};
constexpr FileSource kConfigFile{"SharedConfigProviderVelorin", "SORVANE_CONFIG_FILE", shareddefaults::SharedConfigFilename,
                                 true};

// Keys of a profile's section and the variables of the environment, in the same order.
struct Source {
  const char* api_key;
  const char* service_instance;
  const char* endpoint;
};
constexpr Source kEnvironment{"VELORIN_API_KEY_ID", "VELORIN_SERVICE_INSTANCE_ID", "VELORIN_AUTH_ENDPOINT"};
constexpr Source kSection{"velorin_api_key_id", "velorin_service_instance_id", "velorin_auth_endpoint"};

std::string Env(const char* name) { return lib::props::Lookup(name).value_or(""); }

// The level pointer is optional in the configuration, so it is tested before Matches sees it.
bool DebugOn(const sorvane::Config& c) { return c.Logger && c.LogLevel && sorvane::Matches(c.LogLevel, sorvane::LogLevelDebug); }

template <class... A>
void logFromConfigHelper(const sorvane::Config& c, const A&... values) {
  if (DebugOn(c)) sorvane::Log(*c.Logger, values...);
}

std::shared_ptr<Provider> FromFile(const FileSource& src, const sorvane::Config& config, const std::string& path,
                                   const std::string& profile) {
  // The explicit path wins, then the environment variable of this kind of file, then the default
  // location.
  std::string file = path;
  if (file.empty()) file = Env(src.path_variable);
  if (file.empty()) {
    // The home directory matters only for the default location; with a path given either way its
    // absence is no error.
    if (shareddefaults::UserHomeDir().empty()) {
      auto err = sorvaneerr::New("SharedCredentialsHomeNotFound", "Shared Credentials Home folder not found", nullptr);
      logFromConfigHelper(config, "<DEBUG>", kBuild, src.provider_name, err->ErrorText());
      return std::make_shared<Provider>(src.provider_name, config, err);
    }
    file = src.default_path();
  }
  std::string name = profile.empty() ? Env("SORVANE_PROFILE") : profile;
  // For the name dev the config file is searched for "profile dev" and the credentials file for
  // "dev". With no name from the argument or SORVANE_PROFILE, both use "default" without a prefix.
  std::string section = name.empty() ? "default" : src.prefixed ? "profile " + name : name;
  return commonIniProvider(src.provider_name, config, file, section);
}

}  // namespace

Provider::Provider(std::string name, const sorvane::Config& config, const std::string& api_key, std::string endpoint,
                   std::string service_instance, std::shared_ptr<tokenmanager::VelorinClientDo> client)
    : providerName_(std::move(name)) {
  // Logger and level are taken over together or not at all, so a set logger_ implies a level that
  // debug can test.
  if (config.Logger && config.LogLevel) {
    logger_ = config.Logger;
    logLevel_ = config.LogLevel;
  }
  // Returns before a token manager is made, which leaves tokenManager_ null; the stored error is
  // what keeps Retrieve from using it.
  if (api_key.empty()) {
    ErrorStatus = sorvaneerr::New("VelorinApiKeyIdNotFound", "Velorin API Key Id not found", nullptr);
    debug(kBuild, ErrorStatus->ErrorText());
    return;
  }
  serviceInstanceID_ = std::move(service_instance);
  if (endpoint.empty()) {
    endpoint = DefaultAuthEndpoint();
    debug(kBuild, "using default auth endpoint", endpoint);
  }
  // A client passed in is kept, so a caller can supply its own transport; the default is made only
  // for null.
  if (!client) client = tokenmanager::DefaultVelorinClient(config);
  tokenManager_ = tokenmanager::NewTokenManagerFromAPIKey(config, api_key, endpoint, nullptr, nullptr, nullptr, client);
}

// The status must not be null: this constructor makes no token manager, and Retrieve would go on
// to use one.
Provider::Provider(std::string name, const sorvane::Config& config, sorvaneerr::ErrorRef status)
    : ErrorStatus(std::move(status)), providerName_(std::move(name)) {
  if (config.Logger && config.LogLevel) {
    logger_ = config.Logger;
    logLevel_ = config.LogLevel;
  }
}

Provider::~Provider() {
  // Providers that carry an error have no manager and nothing to stop.
  if (tokenManager_) tokenManager_->StopBackgroundRefresh();
}

template <class... A>
void Provider::debug(const A&... values) const {
  if (logger_ && sorvane::Matches(logLevel_, sorvane::LogLevelDebug)) sorvane::Log(*logger_, "<DEBUG>", values...);
}

Retrieved Provider::Retrieve() {
  if (ErrorStatus) {
    debug(kProvider, providerName_, ErrorStatus->ErrorText());
    return {Value{.ProviderName = providerName_}, ErrorStatus};
  }
  auto got = tokenManager_->Get();
  if (got.error) {
    const bool on = logger_ && sorvane::Matches(logLevel_, sorvane::LogLevelDebug);
    debug(kProvider, providerName_, "ERROR ON GET", got.error->ErrorText());
    // The underlying cause is attached only when debug logging is on; otherwise the caller sees
    // just the general error.
    return {Value{}, sorvaneerr::New("TokenManagerRetrieveError", "error retrieving the token", on ? got.error : nullptr)};
  }
  // Logs the token's type and expiry, not the token itself.
  debug(kProvider, providerName_, "GET TOKEN", got.token.TokenType.value_or(""), got.token.Expiration.value_or(0));
  // The key fields stay empty, so HasKeys is false for this value; ProviderType tells the consumer
  // how to use it.
  return {Value{.ProviderName = providerName_, .ProviderType = providerType_, .Token = token::ToValue(got.token),
                .ServiceInstanceID = serviceInstanceID_},
          nullptr};
}

std::shared_ptr<Provider> NewProvider(std::string name, const sorvane::Config& config, const std::string& api_key,
                                      std::string endpoint, std::string service_instance,
                                      std::shared_ptr<tokenmanager::VelorinClientDo> client) {
  return std::make_shared<Provider>(std::move(name), config, api_key, std::move(endpoint), std::move(service_instance),
                                    std::move(client));
}

std::shared_ptr<Credentials> NewStaticCredentials(const sorvane::Config& config, std::string endpoint,
                                                  const std::string& api_key, std::string service_instance) {
  return std::make_shared<Credentials>(
      NewProvider("StaticProviderVelorin", config, api_key, std::move(endpoint), std::move(service_instance), nullptr));
}

std::shared_ptr<Provider> NewEnvProvider(const sorvane::Config& config) {
  // An unset variable reads as an empty string: without the API key the provider carries an error,
  // without the endpoint it uses the default one.
  return NewProvider("EnvProviderVelorin", config, Env(kEnvironment.api_key), Env(kEnvironment.endpoint),
                     Env(kEnvironment.service_instance), nullptr);
}

std::shared_ptr<Provider> NewSharedCredentialsProvider(const sorvane::Config& config, const std::string& path,
                                                       const std::string& profile) {
  return FromFile(kCredentialsFile, config, path, profile);
}

std::shared_ptr<Provider> NewSharedConfigProvider(const sorvane::Config& config, const std::string& path,
                                                  const std::string& profile) {
  return FromFile(kConfigFile, config, path, profile);
}

// Both file kinds end here. An unreadable file and a missing section each give a provider holding
// its own error code, while a section without an API key fails later, in the Provider constructor.
std::shared_ptr<Provider> commonIniProvider(const std::string& name, const sorvane::Config& config,
                                            const std::string& path, const std::string& section) {
  auto sections = ini::OpenFile(path);
  if (!sections) {
    auto err = sorvaneerr::New("SharedCredentialsOpenError", "Shared Credentials Open Error", sections.error());
    logFromConfigHelper(config, "<DEBUG>", kBuild, name, err->ErrorText());
    return std::make_shared<Provider>(name, config, err);
  }
  // Points into sections, so it may be used only while that object lives.
  const ini::Section* s = sections->GetSection(section);
  if (s == nullptr) {
    auto err = sorvaneerr::New("SharedCredentialsProfileNotFound",
                               "Shared Credentials Section '" + section + "' not Found in file '" + path + "'", nullptr);
    logFromConfigHelper(config, "<DEBUG>", kBuild, name, err->ErrorText());
    return std::make_shared<Provider>(name, config, err);
  }
  return NewProvider(name, config, s->String(kSection.api_key), s->String(kSection.endpoint),
                     s->String(kSection.service_instance), nullptr);
}

}  // namespace tessel::objstore::credentials::veloriniam
