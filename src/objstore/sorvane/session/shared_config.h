#pragma once
// What a session takes from the process environment (`envConfig`) and from the shared
// configuration and credentials files (`sharedConfig`, one resolved profile).
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "objstore/internal/ini/ini.h"
#include "objstore/sorvane/config.h"
#include "objstore/sorvane/credentials/credentials.h"
#include "objstore/sorvane/sorvaneerr/errors.h"

namespace tessel::objstore::session {

using sorvaneerr::ErrorRef;

struct sharedConfigFile;

struct envConfig {
  credentials::Value Creds;  // "EnvConfigCredentials"; empty unless both keys are given
  std::string Region;
  std::string Profile;
  bool EnableSharedConfig = false;
  std::string SharedCredentialsFile;
  std::string SharedConfigFile;
  std::string CustomCABundle;
  std::string ClientTLSCert;
  std::string ClientTLSKey;
  std::optional<bool> EnableEndpointDiscovery;
  std::string enableEndpointDiscovery;  // the variable's text
  endpoints::S3UsEast1RegionalEndpoint S3UsEast1RegionalEndpoint = endpoints::S3UsEast1RegionalEndpoint::kUnset;
  bool S3UseARNRegion = false;
};

struct sharedConfig {
  std::string Profile;
  credentials::Value Creds;  // "SharedConfigCredentials: <file>"
  std::string CredentialSource;
  std::string CredentialProcess;
  std::string SourceProfileName;
  std::shared_ptr<sharedConfig> SourceProfile;  // set only with SourceProfileName
  std::string Region;
  std::string CustomCABundle;
  std::string CustomCABundleNamedBy;  // "ca_bundle of profile <name> in <file>"
  std::optional<bool> EnableEndpointDiscovery;
  endpoints::S3UsEast1RegionalEndpoint S3UsEast1RegionalEndpoint = endpoints::S3UsEast1RegionalEndpoint::kUnset;

  // Applies the profile from every file in order, then resolves its source profile.
  ErrorRef setFromIniFiles(std::set<std::string>& visited, const std::string& profile,
                           const std::vector<sharedConfigFile>& files, bool shared_mode);
  ErrorRef setFromIniFile(const std::string& profile, const sharedConfigFile& file, bool shared_mode);
};

struct sharedConfigFile {
  std::string Filename;
  ini::Sections IniData;
};

// The environment with shared-config mode as SORVANE_SDK_LOAD_CONFIG says.
std::pair<envConfig, ErrorRef> loadEnvConfig();
std::pair<envConfig, ErrorRef> envConfigLoad(bool shared_mode);
// One profile ("default" when empty) resolved over the files; an empty record on error.
std::pair<sharedConfig, ErrorRef> loadSharedConfig(const std::string& profile, const std::vector<std::string>& files,
                                                   bool shared_mode);
// The files that can be read, in order; a missing or unreadable one is passed over.
std::pair<std::vector<sharedConfigFile>, ErrorRef> loadSharedConfigIniFiles(const std::vector<std::string>& files);

class SharedConfigLoadError : public sorvaneerr::Error {
 public:
  SharedConfigLoadError(std::string filename, ErrorRef err) : Filename(std::move(filename)), Err(std::move(err)) {}
  std::string Code() const override { return "SharedConfigLoadError"; }
  std::string Message() const override { return "failed to load config file, " + Filename; }
  ErrorRef OrigErr() const override { return Err; }
  std::string ErrorText() const override { return sorvaneerr::SprintError(Code(), Message(), "", Err); }
  std::string Filename;
  ErrorRef Err;
};

class SharedConfigProfileNotExistsError : public sorvaneerr::Error {
 public:
  explicit SharedConfigProfileNotExistsError(std::string profile, ErrorRef err = nullptr)
      : Profile(std::move(profile)), Err(std::move(err)) {}
  std::string Code() const override { return "SharedConfigProfileNotExistsError"; }
  std::string Message() const override { return "failed to get profile, " + Profile; }
  ErrorRef OrigErr() const override { return Err; }
  std::string ErrorText() const override { return sorvaneerr::SprintError(Code(), Message(), "", Err); }
  std::string Profile;
  ErrorRef Err;
};

const std::shared_ptr<const sorvaneerr::Error>& ErrSharedConfigSourceCollision();
const std::shared_ptr<const sorvaneerr::Error>& ErrSharedConfigInvalidCredSource();

}  // namespace tessel::objstore::session
