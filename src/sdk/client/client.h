#pragma once
// The platform client facade: one object that hands out a client for
// each platform REST service and a files back-end for its scope, all over one authenticator and
// one shared transport. The command-line core makes one per process (utils::ClientFactory); each
// user narrows it with WithScope.
//
// The service getters are rows of one table (client.cpp, kGetters): the slot, the record built,
// the URL rule, the Userfs switch and the response-cache slot; a new service adds one row and
// one method.
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "sdk/common/orielpath/orielpath.h"
#include "sdk/common/response_cache.h"

namespace tessel::core {
class Authenticator;
class Context;
class CurlTransport;
class HttpClient;
}  // namespace tessel::core

namespace tessel::lib::model {
struct RecordInfo;
}

namespace tessel::sdk {
namespace haldenmachinelearningv4 { class Client; }
namespace projectv2 { class Client; }
namespace spacev2 { class Client; }
namespace tovrinv2 { class Client; }
namespace connectionv2 { class Client; }
namespace environmentv2 { class Client; }
namespace jobv2 { class Client; }
namespace notebookv2 { class Client; }
namespace parametersetv2 { class Client; }
namespace credentialv2 { class Client; }
namespace pipelinev1 { class Client; }
namespace client::files {
class Files;
class AssetFiles;
class QuarnelClientCache;
}  // namespace client::files
}  // namespace tessel::sdk

namespace tessel::sdk::client {

using common::orielpath::OrielPath;
using common::orielpath::OrielScope;
using Duration = std::chrono::milliseconds;

// Cache slots: 1 the projects client's responses, 2 the object-storage client cache, 3 the
// environments client's responses; no getter reads slot 0.
enum class CacheType : int { kUnused = 0, kProjects = 1, kQuarnelClients = 2, kEnvironments = 3 };
inline constexpr size_t kCacheTypes = 4;

// The object a lookup found, as its service returned it: the record and its declaration, so
// it can be printed or encoded without knowing its C++ type.
struct FoundObject {
  const lib::model::RecordInfo* info = nullptr;
  std::shared_ptr<const void> record;
  explicit operator bool() const { return info != nullptr && record != nullptr; }
};

// The finder's answer: the path with the ids it learnt, resolved; the found object's name and
// tags (where its kind has them) and the object itself.
struct FindResult {
  OrielPath Path;
  std::optional<std::string> Name;
  std::vector<std::string> Tags;
  FoundObject Result;
};

// The user agent of every client the facade builds.
inline constexpr const char* kUserAgent = "go-oriel-client";
// The API version date of the facade's machine-learning client.
inline constexpr const char* HaldenMachineLearningAPIVersionDate = "2021-12-01";

inline constexpr std::string_view kTransportInitialized = "default transport already initialized";
inline constexpr std::string_view kNoCertificates = "unable to setup CA cert in the cert pool";

class Config {
 public:
  std::string URL;
  OrielScope Scope;
  std::string OrielVersion;
  std::string CACertPath;
  bool SkipTLSVerify = false;
  int MaxIdleConnsPerHost = 0;
  int MaxConnsPerHost = 0;
  Duration ClientTimeout{0};

  // No platform release and a URL whose host lies under the public cloud's domain (a setting).
  bool IsPublicCloud() const;
  void EnableCache(CacheType type, Duration expiration, Duration cleanup);
  void EnableAllCaches(Duration expiration, Duration cleanup);
  void DisableCache(CacheType type);
  void DisableAllCaches();
  std::shared_ptr<const common::CacheConfig> GetCacheConfig(CacheType type) const;
  bool IsCacheEnabled(CacheType type) const;
  // A copy with the scope and no git-based answer; it shares the transport and the CA pool.
  Config WithScope(const OrielScope& scope) const;
  // False without a release; else whether the release is at most "3.0.1.0".
  Result<bool> IsOriel301() const;
  // The shared transport, built first when absent.
  Result<std::shared_ptr<core::CurlTransport>> GetDefaultTransport(const std::shared_ptr<core::Context>& ctx);
  // A new HTTP client over the shared transport with the time-out ClientTimeout (null without
  // a transport).
  std::shared_ptr<core::HttpClient> NewHTTPClient() const;

  // Builds the shared transport once ("default transport already initialized" the second time).
  Status initDefaultTransport(const std::shared_ptr<core::Context>& ctx);
  // The trusted roots of CACertPath: the system bundle and the file's certificates, as PEM
  // text; null for no file.
  Result<std::shared_ptr<const std::string>> prepareCertPoolForCA();

  std::shared_ptr<const std::string> caCertPool;
  std::shared_ptr<core::CurlTransport> defaultRoundTripper;
  std::optional<bool> scopeIsGitBased;
  std::array<std::shared_ptr<const common::CacheConfig>, kCacheTypes> cacheConfigs;
};

// The configuration with its transport built (connections per host come before idle ones).
Result<Config> NewConfigWithLimits(const std::shared_ptr<core::Context>& ctx, std::string url, std::string oriel_version,
                                   std::string ca_cert_path, bool skip_tls_verify, int max_conns_per_host,
                                   int max_idle_conns_per_host, Duration client_timeout);

class Client {
 public:
  virtual ~Client() = default;
  virtual Result<std::shared_ptr<tovrinv2::Client>> TovrinClient(const std::shared_ptr<core::Context>& ctx) = 0;
  virtual Result<std::shared_ptr<connectionv2::Client>> ConnectionClient(const std::shared_ptr<core::Context>& ctx) = 0;
  // A back-end for the connection the path names; may shorten the path's file path.
  virtual Result<std::shared_ptr<files::Files>> ConnectionFilesClient(const std::shared_ptr<core::Context>& ctx,
                                                                      OrielPath& path) = 0;
  virtual Result<std::shared_ptr<credentialv2::Client>> CredentialClient(const std::shared_ptr<core::Context>& ctx) = 0;
  virtual Result<std::shared_ptr<environmentv2::Client>> EnvironmentClient(const std::shared_ptr<core::Context>& ctx) = 0;
  virtual Result<std::shared_ptr<files::Files>> FilesClient(const std::shared_ptr<core::Context>& ctx) = 0;
  // Looks up what the path names and writes the ids it learns into the path, which is
  // changed even when the lookup fails part way (find.cpp).
  virtual Result<FindResult> Find(OrielPath& path) = 0;
  virtual Result<FindResult> FindWithContext(const std::shared_ptr<core::Context>& ctx, OrielPath& path) = 0;
  virtual std::optional<OrielScope> GetScope() const = 0;
  virtual Result<std::shared_ptr<jobv2::Client>> JobClient(const std::shared_ptr<core::Context>& ctx) = 0;
  virtual Result<std::shared_ptr<notebookv2::Client>> NotebookClient(const std::shared_ptr<core::Context>& ctx) = 0;
  virtual Result<std::shared_ptr<parametersetv2::Client>> ParameterSetClient(
      const std::shared_ptr<core::Context>& ctx) = 0;
  virtual Result<std::shared_ptr<pipelinev1::Client>> PipelineClient(const std::shared_ptr<core::Context>& ctx) = 0;
  virtual Result<std::shared_ptr<projectv2::Client>> ProjectClient(const std::shared_ptr<core::Context>& ctx) = 0;
  virtual Result<std::shared_ptr<spacev2::Client>> SpaceClient(const std::shared_ptr<core::Context>& ctx) = 0;
  // Addressed at the machine-learning instance of the scope on the public cloud, else at URL
  // + "/ml"; kept by WithScope.
  virtual Result<std::shared_ptr<haldenmachinelearningv4::Client>> KestrelClient(
      const std::shared_ptr<core::Context>& ctx) = 0;
  virtual std::shared_ptr<Client> WithScope(const OrielScope& scope) = 0;

  // Beyond the service getters: the configuration, and the git-based test of the scope (a
  // project kept in a git repository, off the public cloud). A failed probe is kept as no
  // answer: it fails here and is asked again next time.
  virtual const Config& GetConfig() const = 0;
  virtual Result<bool> IsScopeGitBased(const std::shared_ptr<core::Context>& ctx) = 0;
};

// Never fails but without an authenticator.
Result<std::shared_ptr<Client>> NewClient(std::shared_ptr<core::Authenticator> authenticator, Config config);

// The finder's bounds (tests lower them).
struct FindSettings {
  // Pages of 100 projects a search by name reads at most.
  int max_project_pages = 1000;
};
FindSettings& GetFindSettings();

// The resource finder over any facade: what Find and FindWithContext run.
Result<FindResult> FindWithFacade(Client& facade, const std::shared_ptr<core::Context>& ctx, OrielPath& path);

// The scope's asset-files back-end (an operation of the facade record, not of the interface).
Result<std::shared_ptr<files::AssetFiles>> AssetFilesClient(Client& facade, const std::shared_ptr<core::Context>& ctx);

}  // namespace tessel::sdk::client
