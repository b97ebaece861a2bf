// The environment variables and the profile keys a session reads, each list declared once as a
// table and read by one loader.
#include "objstore/sorvane/session/shared_config.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "lib/props/props.h"
#include "lib/text/fold.h"
#include "objstore/internal/shareddefaults/shareddefaults.h"
#include "objstore/sorvane/endpoints/endpoints.h"

namespace tessel::objstore::session {
namespace {

using endpoints::S3UsEast1RegionalEndpoint;

// ---- environment ----

struct EnvLoad {
  envConfig& cfg;
  std::string access, secret, token;
};
using EnvApply = ErrorRef (*)(EnvLoad&, std::string_view name, const std::string& value);

template <std::string EnvLoad::*M>
ErrorRef EnvScratch(EnvLoad& l, std::string_view, const std::string& v) {
  l.*M = v;
  return nullptr;
}
template <std::string envConfig::*M>
ErrorRef EnvText(EnvLoad& l, std::string_view, const std::string& v) {
  l.cfg.*M = v;
  return nullptr;
}
ErrorRef EnvDiscovery(EnvLoad& l, std::string_view, const std::string& v) {
  l.cfg.enableEndpointDiscovery = v;
  l.cfg.EnableEndpointDiscovery = v != "false";
  return nullptr;
}
ErrorRef EnvUsEast1(EnvLoad& l, std::string_view name, const std::string& v) {
  auto [value, err] = endpoints::GetS3UsEast1RegionalEndpoint(v);
  if (err) return sorvaneerr::Plain("failed to load, " + std::string(name) + " from env config, " + err->ErrorText());
  l.cfg.S3UsEast1RegionalEndpoint = value;
  return nullptr;
}
ErrorRef EnvARNRegion(EnvLoad& l, std::string_view name, const std::string& v) {
  const std::string lower = lib::text::LowerAscii(v);
  if (lower != "true" && lower != "false")
    return sorvaneerr::Plain("invalid value for environment variable, " + std::string(name) + "=" + v +
                             ", need true or false");
  l.cfg.S3UseARNRegion = lower == "true";
  return nullptr;
}

// The first variable of a row whose value is not empty wins; a second variable that needs
// shared-config mode is passed over outside it.
struct EnvVar {
  std::array<const char*, 2> names;
  bool second_needs_shared_mode;
  EnvApply apply;  // null: read before the others, by loadEnvConfig
};
constexpr std::array<EnvVar, 14> kEnvVars{{
    {{"SORVANE_SDK_LOAD_CONFIG", nullptr}, false, nullptr},
    {{"SORVANE_ACCESS_KEY_ID", "SORVANE_ACCESS_KEY"}, false, EnvScratch<&EnvLoad::access>},
    {{"SORVANE_SECRET_ACCESS_KEY", "SORVANE_SECRET_KEY"}, false, EnvScratch<&EnvLoad::secret>},
    {{"SORVANE_SESSION_TOKEN", nullptr}, false, EnvScratch<&EnvLoad::token>},
    {{"SORVANE_REGION", "SORVANE_DEFAULT_REGION"}, true, EnvText<&envConfig::Region>},
    {{"SORVANE_PROFILE", "SORVANE_DEFAULT_PROFILE"}, true, EnvText<&envConfig::Profile>},
    {{"SORVANE_ENABLE_ENDPOINT_DISCOVERY", nullptr}, false, EnvDiscovery},
    {{"SORVANE_SHARED_CREDENTIALS_FILE", nullptr}, false, EnvText<&envConfig::SharedCredentialsFile>},
    {{"SORVANE_CONFIG_FILE", nullptr}, false, EnvText<&envConfig::SharedConfigFile>},
    {{"SORVANE_CA_BUNDLE", nullptr}, false, EnvText<&envConfig::CustomCABundle>},
    {{"SORVANE_CLIENT_TLS_CERT", nullptr}, false, EnvText<&envConfig::ClientTLSCert>},
    {{"SORVANE_CLIENT_TLS_KEY", nullptr}, false, EnvText<&envConfig::ClientTLSKey>},
    {{"SORVANE_S3_US_EAST_1_REGIONAL_ENDPOINT", nullptr}, false, EnvUsEast1},
    {{"SORVANE_S3_USE_ARN_REGION", nullptr}, false, EnvARNRegion},
}};

// The first non-empty value of a row, with the name it came from.
std::optional<std::pair<const char*, std::string>> EnvValue(const EnvVar& row, bool shared_mode) {
  for (size_t i = 0; i < row.names.size(); ++i) {
    const char* name = row.names[i];
    if (name == nullptr || (i > 0 && row.second_needs_shared_mode && !shared_mode)) continue;
    if (auto v = lib::props::Lookup(name); v && !v->empty()) return std::make_pair(name, *v);
  }
  return std::nullopt;
}

// A default file lies under the home directory; without one no default file is read, so that
// the working directory cannot plant a configuration.
std::string DefaultFile(std::string (*path)()) { return shareddefaults::UserHomeDir().empty() ? std::string() : path(); }

// ---- profile keys ----

struct ProfileLoad {
  sharedConfig& cfg;
  const ini::Section& section;
  const std::string& profile;
  const std::string& file;
  std::string access, secret, token;
};
using KeyApply = ErrorRef (*)(ProfileLoad&, const char* key);

template <std::string sharedConfig::*M>
ErrorRef KeyText(ProfileLoad& l, const char* key) {
  l.cfg.*M = l.section.String(key);
  return nullptr;
}
template <std::string ProfileLoad::*M>
ErrorRef KeyScratch(ProfileLoad& l, const char* key) {
  l.*M = l.section.String(key);
  return nullptr;
}
// A file the profile names: the failure of its read names the key, the profile and the file.
ErrorRef KeyCABundle(ProfileLoad& l, const char* key) {
  l.cfg.CustomCABundle = l.section.String(key);
  l.cfg.CustomCABundleNamedBy = std::string(key) + " of profile " + l.profile + " in " + l.file;
  return nullptr;
}
ErrorRef KeyUsEast1(ProfileLoad& l, const char* key) {
  auto [value, err] = endpoints::GetS3UsEast1RegionalEndpoint(l.section.String(key));
  if (err)
    return sorvaneerr::Plain("failed to load " + std::string(key) + " from shared config, " + l.file + ", " +
                             err->ErrorText());
  l.cfg.S3UsEast1RegionalEndpoint = value;
  return nullptr;
}
ErrorRef KeyDiscovery(ProfileLoad& l, const char* key) {
  l.cfg.EnableEndpointDiscovery = l.section.Bool(key);
  return nullptr;
}

enum class Read { SharedModeWhenPresent, SharedModeWhenNotEmpty, WhenPresent, WhenNotEmpty };
struct ProfileKey {
  const char* key;
  Read read;
  KeyApply apply;
};
// In the order they are read.
constexpr std::array<ProfileKey, 12> kProfileKeys{{
    {"source_profile", Read::SharedModeWhenPresent, KeyText<&sharedConfig::SourceProfileName>},
    {"credential_source", Read::SharedModeWhenPresent, KeyText<&sharedConfig::CredentialSource>},
    {"region", Read::SharedModeWhenPresent, KeyText<&sharedConfig::Region>},
    {"ca_bundle", Read::SharedModeWhenPresent, KeyCABundle},
    {"s3_us_east_1_regional_endpoint", Read::SharedModeWhenNotEmpty, KeyUsEast1},
    {"credential_process", Read::WhenPresent, KeyText<&sharedConfig::CredentialProcess>},
    {"sorvane_access_key_id", Read::WhenPresent, KeyScratch<&ProfileLoad::access>},
    {"sorvane_secret_access_key", Read::WhenPresent, KeyScratch<&ProfileLoad::secret>},
    {"sorvane_session_token", Read::WhenPresent, KeyScratch<&ProfileLoad::token>},
    {"credential_process", Read::WhenNotEmpty, KeyText<&sharedConfig::CredentialProcess>},
    {"region", Read::WhenNotEmpty, KeyText<&sharedConfig::Region>},
    {"endpoint_discovery_enabled", Read::WhenPresent, KeyDiscovery},
}};

bool Applies(const ProfileKey& k, const ini::Section& s, bool shared_mode) {
  const bool shared_only = k.read == Read::SharedModeWhenPresent || k.read == Read::SharedModeWhenNotEmpty;
  if (shared_only && !shared_mode) return false;
  if (!s.Has(k.key)) return false;
  const bool needs_text = k.read == Read::SharedModeWhenNotEmpty || k.read == Read::WhenNotEmpty;
  return !needs_text || !s.String(k.key).empty();
}

}  // namespace

const std::shared_ptr<const sorvaneerr::Error>& ErrSharedConfigSourceCollision() {
  static const auto e = sorvaneerr::New("SharedConfigErr",
                                        "only one credential type may be specified per profile: source profile, credential "
                                        "source, credential process, web identity token, or sso",
                                        nullptr);
  return e;
}

const std::shared_ptr<const sorvaneerr::Error>& ErrSharedConfigInvalidCredSource() {
  static const auto e =
      sorvaneerr::New("SharedConfigErr", "credential_source must be Environment, the only source accepted", nullptr);
  return e;
}

std::pair<envConfig, ErrorRef> loadEnvConfig() {
  const auto v = EnvValue(kEnvVars[0], false);
  static constexpr std::array<std::string_view, 6> kTrue{"1", "t", "T", "TRUE", "true", "True"};
  const bool on = v && std::find(kTrue.begin(), kTrue.end(), v->second) != kTrue.end();
  return envConfigLoad(on);
}

std::pair<envConfig, ErrorRef> envConfigLoad(bool shared_mode) {
  envConfig cfg;
  cfg.EnableSharedConfig = shared_mode;
  EnvLoad load{cfg, {}, {}, {}};
  for (const EnvVar& row : kEnvVars) {
    if (!row.apply) continue;
    if (auto v = EnvValue(row, shared_mode)) {
      if (ErrorRef err = row.apply(load, v->first, v->second)) return {envConfig{}, err};
    }
  }
  if (!load.access.empty() && !load.secret.empty())
    cfg.Creds = credentials::Value{.AccessKeyID = load.access,
                                   .SecretAccessKey = load.secret,
                                   .SessionToken = load.token,
                                   .ProviderName = "EnvConfigCredentials"};
  if (cfg.SharedCredentialsFile.empty()) cfg.SharedCredentialsFile = DefaultFile(shareddefaults::SharedCredentialsFilename);
  if (cfg.SharedConfigFile.empty()) cfg.SharedConfigFile = DefaultFile(shareddefaults::SharedConfigFilename);
  return {cfg, nullptr};
}

std::pair<std::vector<sharedConfigFile>, ErrorRef> loadSharedConfigIniFiles(const std::vector<std::string>& files) {
  std::vector<sharedConfigFile> out;
  for (const auto& name : files) {
    if (name.empty()) continue;
    auto sections = ini::OpenFile(name);
    if (!sections) {
      auto* e = sorvaneerr::AsError(sections.error());
      if (e != nullptr && e->Code() == "FailedRead") continue;
      return {{}, std::make_shared<SharedConfigLoadError>(name, sections.error())};
    }
    out.push_back({name, std::move(*sections)});
  }
  return {std::move(out), nullptr};
}

ErrorRef sharedConfig::setFromIniFile(const std::string& profile, const sharedConfigFile& file, bool shared_mode) {
  const ini::Section* section = file.IniData.GetSection(profile);
  if (section == nullptr) section = file.IniData.GetSection("profile " + profile);
  if (section == nullptr) return std::make_shared<SharedConfigProfileNotExistsError>(profile);
  ProfileLoad load{*this, *section, profile, file.Filename, {}, {}, {}};
  for (const ProfileKey& k : kProfileKeys)
    if (Applies(k, *section, shared_mode))
      if (ErrorRef err = k.apply(load, k.key)) return err;
  if (!load.access.empty() && !load.secret.empty())
    Creds = credentials::Value{.AccessKeyID = load.access,
                               .SecretAccessKey = load.secret,
                               .SessionToken = load.token,
                               .ProviderName = "SharedConfigCredentials: " + file.Filename};
  return nullptr;
}

ErrorRef sharedConfig::setFromIniFiles(std::set<std::string>& visited, const std::string& profile,
                                       const std::vector<sharedConfigFile>& files, bool shared_mode) {
  Profile = profile;
  bool found = false;
  ErrorRef missing;
  for (const auto& f : files) {
    ErrorRef err = setFromIniFile(profile, f, shared_mode);
    if (dynamic_cast<const SharedConfigProfileNotExistsError*>(err.get()) != nullptr) {
      missing = err;
      continue;
    }
    if (err) return err;
    found = true;
  }
  if (!found) return missing;
  visited.insert(profile);
  const int kinds = !SourceProfileName.empty() + !CredentialSource.empty() + !CredentialProcess.empty();
  if (kinds > 1) return ErrSharedConfigSourceCollision();
  if (SourceProfileName.empty()) return nullptr;
  Creds = credentials::Value{};
  CredentialSource.clear();
  CredentialProcess.clear();
  if (visited.contains(SourceProfileName))
    return sorvaneerr::New("SharedConfigErr", "source_profile of " + profile + " leads back to profile " + SourceProfileName,
                           nullptr);
  SourceProfile = std::make_shared<sharedConfig>();
  return SourceProfile->setFromIniFiles(visited, SourceProfileName, files, shared_mode);
}

std::pair<sharedConfig, ErrorRef> loadSharedConfig(const std::string& profile, const std::vector<std::string>& files,
                                                   bool shared_mode) {
  auto [parsed, err] = loadSharedConfigIniFiles(files);
  if (err) return {sharedConfig{}, err};
  sharedConfig cfg;
  std::set<std::string> visited;
  if (ErrorRef e = cfg.setFromIniFiles(visited, profile.empty() ? "default" : profile, parsed, shared_mode))
    return {sharedConfig{}, e};
  return {std::move(cfg), nullptr};
}

}  // namespace tessel::objstore::session
