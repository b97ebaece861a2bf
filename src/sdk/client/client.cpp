/*
 * Builds and keeps the service clients for one project or space. Each getter passes a constant row
 * to Facade::Get, which picks the URL, makes the service and record, may wrap a response cache
 * around it and stores the result in the row's slot. Some URLs and switches need facts about the
 * scope, which the facade asks for through its own project and space clients. File access picks a
 * back-end by deployment or by connection type. Config must have its limits set before its
 * transport is made, and NewClient then copies it into the facade and sets up the caches that
 * facades derived by WithScope share.
 */
#include "sdk/client/client.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <tuple>

#include <fmt/format.h>

#include "lib/base/os_error.h"
#include "core/base_service.h"
#include "core/context.h"
#include "core/http.h"
#include "core/logger.h"
#include "core/url.h"
#include "lib/base/os_error.h"
#include "lib/codec/pem.h"
#include "lib/datetime/datetime.h"
#include "lib/files/files.h"
#include "lib/model/model.h"
#include "lib/text/quote.h"
#include "sdk/client/ask.h"
#include "sdk/client/files/asset_files.h"
#include "sdk/client/files/credentials.h"
#include "sdk/client/files/quarnel_files.h"
#include "sdk/client/files/volume_files.h"
#include "sdk/config/config.h"
#include "sdk/config/settings.h"
#include "sdk/connectionv2/connectionv2.h"
#include "sdk/credentialv2/credentialv2.h"
#include "sdk/common/crn.h"
#include "sdk/environmentv2/environment_v2_cache.h"
#include "sdk/haldenmachinelearningv4/haldenmachinelearningv4.h"
#include "sdk/jobv2/jobv2.h"
#include "sdk/notebookv2/notebookv2.h"
#include "sdk/parametersetv2/parametersetv2.h"
#include "sdk/pipelinev1/pipelinev1.h"
#include "sdk/projectv2/project_v2_with_cache.h"
#include "sdk/spacev2/spacev2.h"
#include "sdk/tovrinv2/tovrinv2.h"

namespace tessel::sdk::client {
namespace {

constexpr std::string_view kScopeNotSet = "Oriel scope not set in the client configuration";

// ---- certificates ----

// Certificate files are host files: read under the same bound.
std::optional<std::string> ReadFile(const std::string& path, Error* error = nullptr) {
  // Failure gives nullopt, and the reason is kept just for a caller that passes error:
  // prepareCertPoolForCA reports it, while SystemCertificates moves on to the next candidate.
  auto text = lib::files::ReadBoundedFile(path);
  if (!text) {
    if (error != nullptr) *error = text.error();
    return std::nullopt;
  }
  return std::move(*text);
}

// The system's roots, as the transport would find them: the process setting, else the roots of
// both CURL_CA_BUNDLE and SSL_CERT_FILE, else the first store found; empty when none can be had.
// A named file that cannot be read adds nothing here: the transport's request names it.
std::string SystemCertificates() {
  std::string joined;
  // Each named file is asked for in a list of its own, so a missing one cannot take the others
  // down with it: of two files with one unreadable, the other's roots are still used.
  for (const auto& named : core::NamedCAFiles())
    if (auto texts = core::ReadCAFiles({named})) {
      auto [pem, count] = lib::codec::UsableCertificates(texts->front());
      if (count > 0) joined += pem;
    }
  // Roots from named files replace the default stores rather than add to them; the candidates
  // below matter just when no named file gave a usable certificate.
  if (!joined.empty()) return joined;
  std::vector<std::string> candidates;
  if (const char* f = X509_get_default_cert_file(); f != nullptr) candidates.emplace_back(f);
  candidates.emplace_back("/etc/ssl/certs/ca-certificates.crt");
  // Order matters: the path built into OpenSSL is tried before the fixed one, and the first file
  // with a usable certificate is returned alone, not joined with the next. A file that exists but
  // holds none is passed over.
  for (const auto& path : candidates)
    if (auto text = ReadFile(path)) {
      auto [pem, count] = lib::codec::UsableCertificates(*text);
      if (count > 0) return pem;
    }
  return {};
}

// ---- the facade ----

enum class UrlRule {
  kBase,             // URL
  kUserfsWhenGit,    // URL; in a git-based scope its scheme and host with the path "/userfs"
  kKestrel,          // discoverKestrelURL
};

// Declared ahead of its definition because GetterRow holds a pointer to one of its members.
class Facade;

// One getter: the slot it fills, the record it builds, the URL rule, the Userfs switch (null:
// the record has none), the response-cache slot and the wrapper over that cache, and whether
// WithScope takes the client over.
template <class Made, class Interface>
struct GetterRow {
  std::shared_ptr<Interface> Facade::*slot;
  UrlRule url;
  std::optional<bool> Made::*userfs;
  // Get looks at this slot just when cached is set, so rows without a wrapper can name kUnused.
  CacheType cache;
  // Takes the concrete record and returns the interface, so the slot can hold either the plain
  // client or the wrapped one.
  std::shared_ptr<Interface> (*cached)(std::shared_ptr<Made>, std::shared_ptr<common::ResponseCache>);
  bool kept_by_with_scope;
  // Settings of the made record beyond its service (null: none).
  void (*finish)(Made&) = nullptr;
};

void SetKestrelVersion(haldenmachinelearningv4::HaldenMachineLearningV4& made) {
  // The constant must stay a date that ParseDate accepts, because a finish function has no way to
  // report an error to Get.
  made.Version = lib::datetime::ParseDate(HaldenMachineLearningAPIVersionDate).value();
}

// Gives the constructor the exact signature that GetterRow::cached asks for, with the result as
// the interface pointer the slot stores.
std::shared_ptr<projectv2::Client> ProjectsWithCache(std::shared_ptr<projectv2::ProjectV2> c,
                                                     std::shared_ptr<common::ResponseCache> cache) {
  return projectv2::NewProjectV2WithCache(std::move(c), std::move(cache));
}
std::shared_ptr<environmentv2::Client> EnvironmentsWithCache(std::shared_ptr<environmentv2::EnvironmentV2> c,
                                                             std::shared_ptr<common::ResponseCache> cache) {
  return environmentv2::NewEnvironmentV2WithCache(std::move(c), std::move(cache));
}

// Holds the clients of one scope. A slot is null until its getter first succeeds, and from then on
// the same object is handed out. The scope is fixed by the config copy taken at construction;
// another scope means another facade, made by WithScope.
class Facade : public Client, public std::enable_shared_from_this<Facade> {
 public:
  Facade(std::shared_ptr<core::Authenticator> authenticator, Config config)
      : config(std::move(config)), authenticator(std::move(authenticator)) {}

  Result<std::shared_ptr<tovrinv2::Client>> TovrinClient(const std::shared_ptr<core::Context>& ctx) override;
  Result<std::shared_ptr<connectionv2::Client>> ConnectionClient(const std::shared_ptr<core::Context>& ctx) override;
  Result<std::shared_ptr<files::Files>> ConnectionFilesClient(const std::shared_ptr<core::Context>& ctx,
                                                              OrielPath& path) override;
  Result<std::shared_ptr<credentialv2::Client>> CredentialClient(const std::shared_ptr<core::Context>& ctx) override;
  Result<std::shared_ptr<environmentv2::Client>> EnvironmentClient(const std::shared_ptr<core::Context>& ctx) override;
  Result<std::shared_ptr<files::Files>> FilesClient(const std::shared_ptr<core::Context>& ctx) override;
  std::optional<OrielScope> GetScope() const override;
  Result<std::shared_ptr<jobv2::Client>> JobClient(const std::shared_ptr<core::Context>& ctx) override;
  Result<std::shared_ptr<notebookv2::Client>> NotebookClient(const std::shared_ptr<core::Context>& ctx) override;
  Result<std::shared_ptr<parametersetv2::Client>> ParameterSetClient(const std::shared_ptr<core::Context>& ctx) override;
  Result<std::shared_ptr<pipelinev1::Client>> PipelineClient(const std::shared_ptr<core::Context>& ctx) override;
  Result<std::shared_ptr<projectv2::Client>> ProjectClient(const std::shared_ptr<core::Context>& ctx) override;
  Result<std::shared_ptr<spacev2::Client>> SpaceClient(const std::shared_ptr<core::Context>& ctx) override;
  Result<std::shared_ptr<haldenmachinelearningv4::Client>> KestrelClient(
      const std::shared_ptr<core::Context>& ctx) override;
  Result<FindResult> Find(OrielPath& path) override { return FindWithContext(core::Context::Background(), path); }
  Result<FindResult> FindWithContext(const std::shared_ptr<core::Context>& ctx, OrielPath& path) override {
    return FindWithFacade(*this, ctx, path);
  }
  std::shared_ptr<Client> WithScope(const OrielScope& scope) override;
  const Config& GetConfig() const override { return config; }
  Result<bool> IsScopeGitBased(const std::shared_ptr<core::Context>& ctx) override;

  Result<std::shared_ptr<files::AssetFiles>> AssetFilesClient(const std::shared_ptr<core::Context>& ctx);

  template <class Made, class Interface>
  Result<std::shared_ptr<Interface>> Get(const std::shared_ptr<core::Context>& ctx, const GetterRow<Made, Interface>& row);

  Result<std::string> getStorageCredentials(const std::shared_ptr<core::Context>& ctx);
  Result<std::shared_ptr<files::Files>> getQuarnelFilesClient(const std::shared_ptr<core::Context>& ctx,
                                                              const json::Value& credentials);
  Result<bool> isProjectBasedOnGit(const std::shared_ptr<core::Context>& ctx, const std::string& project_id);
  Result<std::string> discoverKestrelURL(const std::shared_ptr<core::Context>& ctx);
  Result<std::string> getKestrelInstanceCRNFromSpace(const std::shared_ptr<core::Context>& ctx,
                                                     const std::string& space_id);
  Result<std::string> getKestrelInstanceCRNFromProject(const std::shared_ptr<core::Context>& ctx,
                                                       const std::string& project_id);

  // Changes after construction in one respect: IsScopeGitBased stores its answer here.
  Config config;
  std::shared_ptr<projectv2::Client> project;
  std::shared_ptr<spacev2::Client> space;
  std::shared_ptr<tovrinv2::Client> tovrin;
  std::shared_ptr<connectionv2::Client> connection;
  std::shared_ptr<environmentv2::Client> environment;
  std::shared_ptr<jobv2::Client> job;
  std::shared_ptr<notebookv2::Client> notebook;
  std::shared_ptr<parametersetv2::Client> parameterset;
  std::shared_ptr<pipelinev1::Client> pipeline;
  std::shared_ptr<credentialv2::Client> credential;
  std::shared_ptr<haldenmachinelearningv4::Client> kestrel;
  // Filled by FilesClient, not through a row, so WithScope leaves it null and the new scope finds
  // its own storage.
  std::shared_ptr<files::Files> files;
  std::shared_ptr<files::QuarnelClientCache> quarnelClientCache;
  // One entry per cache type, null where that type is not enabled. NewClient makes the array, and
  // facades derived by WithScope point to the same one.
  std::shared_ptr<std::array<std::shared_ptr<common::ResponseCache>, kCacheTypes>> responseCache;
  std::shared_ptr<core::Authenticator> authenticator;
};

// The getters: slot, record, URL rule, Userfs, cache, kept by WithScope.
constexpr GetterRow<projectv2::ProjectV2, projectv2::Client> kProjectRow{
    &Facade::project, UrlRule::kBase, nullptr, CacheType::kProjects, &ProjectsWithCache, true};
constexpr GetterRow<spacev2::SpaceV2, spacev2::Client> kSpaceRow{
    &Facade::space, UrlRule::kBase, nullptr, CacheType::kUnused, nullptr, true};
// The URL itself depends on the git answer, so a client made for one scope may address the wrong
// path for another and is not carried over by WithScope.
constexpr GetterRow<tovrinv2::TovrinV2, tovrinv2::Client> kTovrinRow{
    &Facade::tovrin, UrlRule::kUserfsWhenGit, nullptr, CacheType::kUnused, nullptr, false};
// Userfs is written into the record when it is made. The flag belongs to the scope, so this row
// and the other Userfs rows are rebuilt for a new one.
constexpr GetterRow<connectionv2::ConnectionV2, connectionv2::Client> kConnectionRow{
    &Facade::connection, UrlRule::kBase, &connectionv2::ConnectionV2::Userfs, CacheType::kUnused, nullptr, false};
// The client is rebuilt for each scope because of Userfs, yet its response cache lives in the
// shared array, so a derived facade wraps its new client around the same cache.
constexpr GetterRow<environmentv2::EnvironmentV2, environmentv2::Client> kEnvironmentRow{
    &Facade::environment, UrlRule::kBase, &environmentv2::EnvironmentV2::Userfs, CacheType::kEnvironments,
    &EnvironmentsWithCache, false};
constexpr GetterRow<jobv2::JobV2, jobv2::Client> kJobRow{
    &Facade::job, UrlRule::kBase, &jobv2::JobV2::Userfs, CacheType::kUnused, nullptr, false};
// Neither the URL nor a switch depends on the scope here, so the same client can serve the facades
// derived from this one.
constexpr GetterRow<notebookv2::NotebookV2, notebookv2::Client> kNotebookRow{
    &Facade::notebook, UrlRule::kBase, nullptr, CacheType::kUnused, nullptr, true};
constexpr GetterRow<parametersetv2::ParameterSetV2, parametersetv2::Client> kParameterSetRow{
    &Facade::parameterset, UrlRule::kBase, nullptr, CacheType::kUnused, nullptr, false};
constexpr GetterRow<pipelinev1::PipelineV1, pipelinev1::Client> kPipelineRow{
    &Facade::pipeline, UrlRule::kBase, nullptr, CacheType::kUnused, nullptr, false};
constexpr GetterRow<credentialv2::CredentialV2, credentialv2::Client> kCredentialRow{
    &Facade::credential, UrlRule::kBase, nullptr, CacheType::kUnused, nullptr, false};

constexpr GetterRow<haldenmachinelearningv4::HaldenMachineLearningV4, haldenmachinelearningv4::Client> kKestrelRow{
    &Facade::kestrel, UrlRule::kKestrel, nullptr, CacheType::kUnused, nullptr, true, &SetKestrelVersion};

// A tuple, since the rows differ in type. WithScope walks it: a row left out would still work
// through its getter, but its client would not be carried over whatever its flag says.
constexpr auto kGetters = std::tuple{kProjectRow,  kSpaceRow,        kTovrinRow,    kConnectionRow, kEnvironmentRow,
                                     kJobRow,      kNotebookRow,     kParameterSetRow, kPipelineRow,
                                     kCredentialRow, kKestrelRow};

// The scheme, host and port of the URL with the path "/userfs".
Result<std::string> UserfsURL(const std::string& url) {
  auto parsed = core::URL::Parse(url);
  if (!parsed) return std::unexpected(parsed.error());
  // Text without a scheme or host may still parse; joining the empty parts below would give
  // ":///userfs".
  if (parsed->scheme.empty() || parsed->host.empty())
    return Fail(fmt::format("parse {}: the service URL has no scheme or host", lib::text::QuoteShown(url)));
  // The path of the service URL is replaced, not extended: host:8443 with the path /api becomes
  // host:8443 with /userfs.
  return parsed->scheme + "://" + parsed->host + "/userfs";
}

// The shared body of the getters. It settles everything that can fail first (the git answer, the
// URL), then builds service and record, and fills the slot last. An error on the way therefore
// leaves the slot null, and the next call starts over instead of finding a half-made client.
template <class Made, class Interface>
Result<std::shared_ptr<Interface>> Facade::Get(const std::shared_ptr<core::Context>& ctx,
                                               const GetterRow<Made, Interface>& row) {
  if (auto& kept = this->*row.slot) return kept;
  std::string url = config.URL;
  std::optional<bool> git;
  // The git answer is asked for just when the row uses it. This also prevents endless recursion:
  // IsScopeGitBased may call ProjectClient, which comes back here with kProjectRow, and that row
  // must therefore need neither Userfs nor the git URL.
  if (row.url == UrlRule::kUserfsWhenGit || row.userfs != nullptr) {
    auto answer = IsScopeGitBased(ctx);
    if (!answer) return std::unexpected(answer.error());
    git = *answer;
  }
  if (row.url == UrlRule::kUserfsWhenGit && *git) {
    auto userfs = UserfsURL(config.URL);
    if (!userfs) return std::unexpected(userfs.error());
    url = *userfs;
  }
  // Discovery may call the project or space getter on this same facade and so fill their slots as
  // a side effect. Those two rows must not use kKestrel themselves, or the calls would never end.
  if (row.url == UrlRule::kKestrel) {
    auto found = discoverKestrelURL(ctx);
    if (!found) return std::unexpected(found.error());
    url = std::move(*found);
  }
  // A base service made directly: no default headers, no external configuration.
  auto service = std::make_shared<core::BaseService>();
  service->Options = std::make_shared<core::ServiceOptions>();
  service->Options->URL = url;
  service->Options->Authenticator = authenticator;
  service->Client = config.NewHTTPClient();
  // NewHTTPClient gives null while the configuration has no transport, as with a Config filled in
  // by hand; the core's default client serves then.
  if (!service->Client) service->Client = core::DefaultHTTPClient();
  service->UserAgent = kUserAgent;
  auto made = std::make_shared<Made>();
  made->Service = std::move(service);
  // Reading git is valid here because a row with a Userfs member went through the branch that sets
  // it.
  if (row.userfs != nullptr) (*made).*row.userfs = *git;
  if (row.finish != nullptr) row.finish(*made);
  std::shared_ptr<Interface> out = made;
  // Wrapping comes after Userfs and finish, since both need the concrete record and the wrapper is
  // known only by its interface. With the cache type disabled the entry is null, and the plain
  // record is handed out.
  if (row.cached != nullptr && responseCache)
    if (const auto& cache = (*responseCache)[static_cast<size_t>(row.cache)]) out = row.cached(made, cache);
  this->*row.slot = out;
  return out;
}

Result<std::shared_ptr<projectv2::Client>> Facade::ProjectClient(const std::shared_ptr<core::Context>& ctx) {
  return Get(ctx, kProjectRow);
}
Result<std::shared_ptr<spacev2::Client>> Facade::SpaceClient(const std::shared_ptr<core::Context>& ctx) {
  return Get(ctx, kSpaceRow);
}
Result<std::shared_ptr<tovrinv2::Client>> Facade::TovrinClient(const std::shared_ptr<core::Context>& ctx) {
  return Get(ctx, kTovrinRow);
}
Result<std::shared_ptr<connectionv2::Client>> Facade::ConnectionClient(const std::shared_ptr<core::Context>& ctx) {
  return Get(ctx, kConnectionRow);
}
Result<std::shared_ptr<environmentv2::Client>> Facade::EnvironmentClient(const std::shared_ptr<core::Context>& ctx) {
  return Get(ctx, kEnvironmentRow);
}
Result<std::shared_ptr<jobv2::Client>> Facade::JobClient(const std::shared_ptr<core::Context>& ctx) {
  return Get(ctx, kJobRow);
}
Result<std::shared_ptr<notebookv2::Client>> Facade::NotebookClient(const std::shared_ptr<core::Context>& ctx) {
  return Get(ctx, kNotebookRow);
}
Result<std::shared_ptr<parametersetv2::Client>> Facade::ParameterSetClient(const std::shared_ptr<core::Context>& ctx) {
  return Get(ctx, kParameterSetRow);
}
Result<std::shared_ptr<pipelinev1::Client>> Facade::PipelineClient(const std::shared_ptr<core::Context>& ctx) {
  return Get(ctx, kPipelineRow);
}
Result<std::shared_ptr<credentialv2::Client>> Facade::CredentialClient(const std::shared_ptr<core::Context>& ctx) {
  return Get(ctx, kCredentialRow);
}

Result<std::shared_ptr<haldenmachinelearningv4::Client>> Facade::KestrelClient(
    const std::shared_ptr<core::Context>& ctx) {
  return Get(ctx, kKestrelRow);
}

// ---- machine-learning instance discovery ----

// The CRN of the first "machine_learning" compute entry that has one; entries without a CRN
// are passed over.
template <class Compute>
std::optional<std::string> KestrelCRN(const std::optional<std::vector<Compute>>* compute) {
  // Two kinds of absence end here: a null pointer when the record has no entity, and an empty
  // optional when the entity has no compute list.
  if (compute == nullptr || !*compute) return std::nullopt;
  // For example, a "machine_learning" entry without a CRN, then an entry of another type with CRN
  // "a", then a "machine_learning" entry with CRN "b" give "b".
  for (const auto& entry : **compute)
    if (entry.Type.value_or("") == "machine_learning" && entry.Crn) return *entry.Crn;
  return std::nullopt;
}

// The CRN of the fetched space or project, else NotAssociatedWithKestrelError of the scope.
template <class Record>
Result<std::string> KestrelCRNOf(const Result<std::shared_ptr<Record>>& got, std::string scope_type, std::string id) {
  // A failed request keeps its own error. NotAssociatedWithKestrelError is kept for a record that
  // was fetched but names no instance, so a caller can tell the two apart.
  if (!got) return std::unexpected(got.error());
  // Points into the record that got keeps alive, so it must not outlive this function; the CRN is
  // returned as a copy.
  const auto* compute = *got && (*got)->Entity ? &(*got)->Entity->Compute : nullptr;
  if (auto crn = KestrelCRN(compute)) return *crn;
  return std::unexpected(config::NewNotAssociatedWithKestrelError(std::move(scope_type), std::move(id)));
}

Result<std::string> Facade::getKestrelInstanceCRNFromSpace(const std::shared_ptr<core::Context>& ctx,
                                                           const std::string& space_id) {
  spacev2::SpacesGetOptions options;
  options.SpaceID = space_id;
  // Ask passes on a failure of the getter as well as one of the request, so neither needs a check
  // here.
  return KestrelCRNOf(Ask(Get(ctx, kSpaceRow), &spacev2::Client::SpacesGetWithContext, ctx, options), "Space", space_id);
}

Result<std::string> Facade::getKestrelInstanceCRNFromProject(const std::shared_ptr<core::Context>& ctx,
                                                             const std::string& project_id) {
  projectv2::ProjectGetOptions options;
  options.ProjectID = project_id;
  return KestrelCRNOf(Ask(ProjectClient(ctx), &projectv2::Client::ProjectGetWithContext, ctx, options), "Project",
                      project_id);
}

// Outside the public cloud the service URL is the base and no request is made. In the public cloud
// the base comes from the CRN of the instance tied to the scope, which costs a project or space
// lookup. The caller keeps the result indirectly, as Get stores the finished client.
Result<std::string> Facade::discoverKestrelURL(const std::shared_ptr<core::Context>& ctx) {
  std::string base = config.URL;
  if (config.IsPublicCloud()) {
    std::string crn;
    // A project id takes precedence when both ids are set. With neither, crn stays empty and the
    // mapping function decides what that means.
    if (!config.Scope.ProjectID.empty()) {
      auto found = getKestrelInstanceCRNFromProject(ctx, config.Scope.ProjectID);
      if (!found) return std::unexpected(found.error());
      crn = std::move(*found);
    } else if (!config.Scope.SpaceID.empty()) {
      auto found = getKestrelInstanceCRNFromSpace(ctx, config.Scope.SpaceID);
      if (!found) return std::unexpected(found.error());
      crn = std::move(*found);
    }
    auto url = common::GetKestrelUrlFromInstanceCrn(config.URL, crn);
    if (!url) return std::unexpected(url.error());
    base = std::move(*url);
  }
  // Avoids a doubled slash: a base ending in "/" gets "ml", any other gets "/ml".
  return base.ends_with('/') ? base + "ml" : base + "/ml";
}

std::optional<OrielScope> Facade::GetScope() const {
  if (config.Scope.IsEmpty()) return std::nullopt;
  return config.Scope;
}

// Leaves this facade as it is and returns a new one for the given scope. Clients whose rows allow
// it are shared, the rest start as null slots and are built on first use with the new
// configuration.
std::shared_ptr<Client> Facade::WithScope(const OrielScope& scope) {
  auto out = std::make_shared<Facade>(authenticator, config.WithScope(scope));
  // Both caches are shared by pointer, so what one facade has put in them is there for the other,
  // and separate expiry settings per scope are not possible.
  out->quarnelClientCache = quarnelClientCache;
  out->responseCache = responseCache;
  // The fold visits the rows one by one. Both arms are cast to void because a conditional needs
  // matching types. A slot that is still null is copied as null and filled later by the new facade
  // itself.
  std::apply(
      [&](const auto&... row) {
        ((row.kept_by_with_scope ? (void)(out.get()->*row.slot = this->*row.slot) : (void)0), ...);
      },
      kGetters);
  return out;
}

Result<bool> Facade::isProjectBasedOnGit(const std::shared_ptr<core::Context>& ctx, const std::string& project_id) {
  // No id means no request: the answer is simply false.
  if (project_id.empty()) return false;
  auto projects = ProjectClient(ctx);
  if (!projects) return std::unexpected(projects.error());
  projectv2::ProjectGetOptions options;
  options.ProjectID = project_id;
  auto [got, response, err] = (*projects)->ProjectGetWithContext(ctx, &options);
  if (err) return std::unexpected(*err);
  // A missing entity, storage or type counts as not git-based; just a failed request is an error.
  return got && got->Entity && got->Entity->Storage && got->Entity->Storage->Type.value_or("") == "local_git_storage";
}

// Finds out at most once whether the scope is a git-based project. Spaces, empty scopes and the
// public cloud answer false without a request; otherwise the project is fetched and its storage
// type compared.
Result<bool> Facade::IsScopeGitBased(const std::shared_ptr<core::Context>& ctx) {
  // The optional separates "not asked yet" from a known false, so a negative answer is reused too.
  if (config.scopeIsGitBased) return *config.scopeIsGitBased;
  bool answer = false;
  if (!config.Scope.ProjectID.empty() && !config.IsPublicCloud()) {
    auto probed = isProjectBasedOnGit(ctx, config.Scope.ProjectID);
    // A failed probe is no answer: nothing is kept, and the next call asks again.
    if (!probed) return std::unexpected(probed.error());
    answer = *probed;
  }
  config.scopeIsGitBased = answer;
  return answer;
}

// ---- files back-ends ----

Result<std::shared_ptr<files::AssetFiles>> Facade::AssetFilesClient(const std::shared_ptr<core::Context>& ctx) {
  // An error can come just from the project probe, so the scope has a project id whenever the
  // message below is built.
  auto git = IsScopeGitBased(ctx);
  if (!git)
    return Fail(fmt::format("Unable to retrieve project {}: {}", config.Scope.ProjectID, git.error().message()));
  auto made = files::NewAssetFiles(config.URL, authenticator, config.Scope, *git);
  if (!made) return std::unexpected(made.error());
  // The shared transport, under the facade's limit; body transfers lift it.
  if (auto http = config.NewHTTPClient()) (*made)->Client->Service->SetHTTPClient(std::move(http));
  return made;
}

// Returns the storage properties of the scope's project or space as compact JSON text, which
// FilesClient parses again. The project is preferred when both ids are set.
Result<std::string> Facade::getStorageCredentials(const std::shared_ptr<core::Context>& ctx) {
  if (!config.Scope.ProjectID.empty()) {
    auto projects = ProjectClient(ctx);
    if (!projects) return std::unexpected(projects.error());
    projectv2::ProjectGetOptions options;
    options.ProjectID = config.Scope.ProjectID;
    auto [got, response, err] = (*projects)->ProjectGetWithContext(ctx, &options);
    if (err) return std::unexpected(*err);
    const auto* storage = got && got->Entity && got->Entity->Storage ? got->Entity->Storage.get() : nullptr;
    // "null" is valid JSON, so the parse in FilesClient succeeds and the missing properties are
    // left for ParseQuarnelCredentialsDocument to judge. The space branch does the same.
    if (storage == nullptr || !storage->Properties) return std::string("null");
    return json::ToCompact(lib::model::EncodeRecord(projectv2::ProjectStorageProperties::Info(), storage->Properties.get()));
  }
  if (!config.Scope.SpaceID.empty()) {
    auto spaces = Get(ctx, kSpaceRow);
    if (!spaces) return std::unexpected(spaces.error());
    spacev2::SpacesGetOptions options;
    options.SpaceID = config.Scope.SpaceID;
    auto [got, response, err] = (*spaces)->SpacesGetWithContext(ctx, &options);
    if (err) return std::unexpected(*err);
    const auto* storage = got && got->Entity && got->Entity->Storage ? got->Entity->Storage.get() : nullptr;
    if (storage == nullptr || !storage->Properties) return std::string("null");
    return json::ToCompact(lib::model::EncodeRecord(spacev2::StorageProperties::Info(), storage->Properties.get()));
  }
  return Fail("only projects and spaces acts as a file storage");
}

Result<std::shared_ptr<files::Files>> Facade::getQuarnelFilesClient(const std::shared_ptr<core::Context>& ctx,
                                                                    const json::Value& doc) {
  // The document has two sources, the storage properties of the scope and the properties of a
  // connection, so both must suit this one parser.
  auto credentials = files::ParseQuarnelCredentialsDocument(doc);
  if (!credentials) return std::unexpected(credentials.error());
  const Config* cfg = &config;
  // The HTTP client is passed as a function, not as an object, which leaves it to the cache to ask
  // for one. The function may return null when the configuration has no transport.
  auto made = quarnelClientCache->NewClient(ctx, **credentials, [cfg] { return cfg->NewHTTPClient(); });
  if (!made) return std::unexpected(made.error());
  return std::shared_ptr<files::Files>(*made);
}

// Picks the storage of the scope itself: object storage with fetched credentials in the public
// cloud, the asset files service elsewhere. The first success is kept in files.
Result<std::shared_ptr<files::Files>> Facade::FilesClient(const std::shared_ptr<core::Context>& ctx) {
  if (config.Scope.IsEmpty()) return Fail(std::string(kScopeNotSet));
  if (files) return files;
  // The null is just a starting value; both branches below assign a result or return early.
  Result<std::shared_ptr<files::Files>> made = nullptr;
  if (config.IsPublicCloud()) {
    auto text = getStorageCredentials(ctx);
    if (!text) return std::unexpected(text.error());
    auto doc = json::Parse(*text);
    if (!doc) return std::unexpected(doc.error());
    made = getQuarnelFilesClient(ctx, *doc);
  } else {
    auto asset = AssetFilesClient(ctx);
    if (!asset) return std::unexpected(asset.error());
    made = std::shared_ptr<files::Files>(*asset);
  }
  if (!made) return made;
  files = *made;
  return files;
}

// Opens the storage behind a connection named by the path. The result is not kept in a slot,
// because it depends on the path and not on the scope alone. The caller's path may be changed on
// the way.
Result<std::shared_ptr<files::Files>> Facade::ConnectionFilesClient(const std::shared_ptr<core::Context>& ctx,
                                                                    OrielPath& path) {
  if (config.Scope.IsEmpty()) return Fail(std::string(kScopeNotSet));
  if (path.Query.AssetType != "connection")
    return Fail(fmt::format("Path type {} is not \"connection\".", lib::text::QuoteShown(path.Query.AssetType)));
  auto connections = ConnectionClient(ctx);
  if (!connections) return std::unexpected(connections.error());
  auto helper = files::NewConnectionHelper(ctx, path, **connections);
  if (!helper) return std::unexpected(helper.error());
  if (helper->datasourceType == "cindralquarnel") {
    // The check runs before the path is cut below, so when it fails this method has not yet
    // rewritten the path.
    if (auto st = helper->ValidateBucketNames(); !st) return std::unexpected(st.error());
    const std::string& file = path.File.Path;
    const size_t slash = file.find('/');
    // Drops the first segment, so the path becomes relative to the bucket: "b/dir/a.csv" turns
    // into "dir/a.csv", and "b" alone into an empty path. A second call with the same object would
    // cut another segment.
    path.File.Path = slash == std::string::npos ? std::string() : file.substr(slash + 1);
    // Without an entity or properties this stays an empty object, and the credentials parser
    // decides about it.
    json::Object props;
    if (helper->connection->Entity && helper->connection->Entity->Properties)
      for (const auto& [k, v] : *helper->connection->Entity->Properties) props.Set(k, v);
    return getQuarnelFilesClient(ctx, json::Value(std::move(props)));
  }
  if (helper->datasourceType == "volumes") {
    const auto* props = helper->connection->Entity && helper->connection->Entity->Properties
                            ? &*helper->connection->Entity->Properties
                            : nullptr;
    // Just the presence of the two keys is required here; their values are not looked at.
    if (props == nullptr || !props->contains("volume") || !props->contains("access_token"))
      return Fail("Properties \"volume\" and \"access_token\" must be set in the connection.");
    std::map<std::string, std::string> properties;
    // Strings go in without quotes, other values as their JSON text: the number 5 becomes "5" and
    // true becomes "true".
    for (const auto& [k, v] : *props) properties[k] = v.is_string() ? v.as_string() : json::ToCompact(v);
    return std::shared_ptr<files::Files>(std::make_shared<files::StorageVolumeFiles>(
        std::move(properties), config.URL, config.SkipTLSVerify, config.NewHTTPClient()));
  }
  return Fail(fmt::format("Unsupported connection datasource type: {}", lib::text::QuoteShown(helper->datasourceType)));
}

}  // namespace

// ---- Config ----

bool Config::IsPublicCloud() const {
  // A set OrielVersion rules the public cloud out whatever the host; the URL is looked at just
  // when the version is empty.
  return OrielVersion.empty() && config::HostInDomain(URL, config::GetConfigSettings()->public_cloud_domain);
}

// Must be called before NewClient, which reads these settings once from its own copy of the
// configuration; later changes do not reach an existing facade.
void Config::EnableCache(CacheType type, Duration expiration, Duration cleanup) {
  cacheConfigs[static_cast<size_t>(type)] = std::make_shared<const common::CacheConfig>(common::CacheConfig{expiration, cleanup});
}
void Config::EnableAllCaches(Duration expiration, Duration cleanup) {
  // One object can serve all types because it is const: EnableCache replaces a pointer and so
  // leaves the other types as they were.
  auto shared = std::make_shared<const common::CacheConfig>(common::CacheConfig{expiration, cleanup});
  cacheConfigs.fill(shared);
}
void Config::DisableCache(CacheType type) { cacheConfigs[static_cast<size_t>(type)].reset(); }
void Config::DisableAllCaches() { cacheConfigs.fill(nullptr); }
std::shared_ptr<const common::CacheConfig> Config::GetCacheConfig(CacheType type) const {
  return cacheConfigs[static_cast<size_t>(type)];
}
bool Config::IsCacheEnabled(CacheType type) const { return cacheConfigs[static_cast<size_t>(type)] != nullptr; }

Config Config::WithScope(const OrielScope& scope) const {
  Config c = *this;
  c.Scope = scope;
  // The stored answer belongs to the old scope. Without the reset, a space or a plain project
  // could inherit "git-based" from the project before it.
  c.scopeIsGitBased.reset();
  return c;
}

Result<bool> Config::IsOriel301() const {
  // Without a version there is nothing to compare, so the answer is false rather than an error.
  if (OrielVersion.empty()) return false;
  return config::VersionLessThanOrEqual(OrielVersion, "3.0.1.0");
}

// A null pointer as a successful result means that no extra certificate file is set and the
// transport finds its roots by itself. A made pool is kept, so the files are read once per
// configuration, and copies taken later share it.
Result<std::shared_ptr<const std::string>> Config::prepareCertPoolForCA() {
  if (caCertPool) return caCertPool;
  if (CACertPath.empty()) return std::shared_ptr<const std::string>();
  std::string pool = SystemCertificates();
  Error read_error;
  auto text = ReadFile(CACertPath, &read_error);
  if (!text) return std::unexpected(read_error);
  auto [added, count] = lib::codec::UsableCertificates(*text);
  // A readable file without a usable certificate is an error, so a wrong path shows up here and
  // not as a failed connection later.
  if (count == 0) return Fail(std::string(kNoCertificates));
  // The pool holds the system's roots as well as the added ones, so hosts that verified before the
  // extra file was set still do.
  caCertPool = std::make_shared<const std::string>(pool + added);
  return caCertPool;
}

// Makes the transport once; a second call is an error and leaves the existing one in place.
// GetDefaultTransport is the form that can be repeated.
Status Config::initDefaultTransport(const std::shared_ptr<core::Context>& ctx) {
  if (defaultRoundTripper) return Fail(std::string(kTransportInitialized));
  // A null context is allowed and just silences the log.
  auto logger = ctx ? ctx->Logger() : core::DiscardLogger();
  auto pool = prepareCertPoolForCA();
  if (!pool) {
    if (logger->IsLogLevelEnabled(core::LevelError))
      logger->Error(fmt::format("unable to prepare CA certificate pool: {}", pool.error().message()));
    return std::unexpected(pool.error());
  }
  core::TransportSettings s;
  s.verify_peer = !SkipTLSVerify;
  // ca_pem is left unset without an extra file, which tells the transport to use its own choice of
  // roots.
  if (*pool) s.ca_pem = **pool;
  s.proxy_from_environment = true;
  s.keep_alive = std::chrono::seconds(30);
  s.max_idle_connections = 100;
  s.idle_timeout = std::chrono::seconds(90);
  s.tls_handshake_timeout = std::chrono::seconds(10);
  s.expect_continue_timeout = std::chrono::seconds(1);
  s.http2 = true;
  // The limits are copied into the settings at this point, so changing the fields afterwards has
  // no effect on the transport.
  s.max_connections_per_host = MaxConnsPerHost;
  s.max_idle_per_host = MaxIdleConnsPerHost;
  defaultRoundTripper = std::make_shared<core::CurlTransport>(s);
  if (logger->IsLogLevelEnabled(core::LevelInfo))
    logger->Info(fmt::format("using TLS configuration: {{verify: {}, roots: {}}}", s.verify_peer,
                             *pool ? "the system's and " + CACertPath : std::string("the system's")));
  return Ok();
}

Result<std::shared_ptr<core::CurlTransport>> Config::GetDefaultTransport(const std::shared_ptr<core::Context>& ctx) {
  if (!defaultRoundTripper)
    if (auto st = initDefaultTransport(ctx); !st) return std::unexpected(st.error());
  return defaultRoundTripper;
}

// Each call makes a new client over the one shared transport, so the connection limits hold across
// them while each client carries its own timeout. Callers must handle the null given before a
// transport exists.
std::shared_ptr<core::HttpClient> Config::NewHTTPClient() const {
  if (!defaultRoundTripper) return nullptr;
  return std::make_shared<core::HttpClient>(defaultRoundTripper, ClientTimeout);
}

Result<Config> NewConfigWithLimits(const std::shared_ptr<core::Context>& ctx, std::string url, std::string oriel_version,
                                   std::string ca_cert_path, bool skip_tls_verify, int max_conns_per_host,
                                   int max_idle_conns_per_host, Duration client_timeout) {
  Config c;
  c.URL = std::move(url);
  c.OrielVersion = std::move(oriel_version);
  c.CACertPath = std::move(ca_cert_path);
  c.SkipTLSVerify = skip_tls_verify;
  c.MaxConnsPerHost = max_conns_per_host;
  c.MaxIdleConnsPerHost = max_idle_conns_per_host;
  c.ClientTimeout = client_timeout;
  // Runs after all the fields are set, since it reads the limits, the certificate path and the
  // verify switch.
  if (auto st = c.initDefaultTransport(ctx); !st) return std::unexpected(st.error());
  return c;
}

Result<std::shared_ptr<Client>> NewClient(std::shared_ptr<core::Authenticator> authenticator, Config config) {
  if (!authenticator) return Fail("authenticator not provided");
  auto facade = std::make_shared<Facade>(std::move(authenticator), std::move(config));
  // The array is made even when no cache is enabled; its entries are then null and Get hands out
  // plain clients.
  facade->responseCache = std::make_shared<std::array<std::shared_ptr<common::ResponseCache>, kCacheTypes>>();
  for (size_t i = 0; i < kCacheTypes; ++i)
    if (const auto& c = facade->config.cacheConfigs[i]) (*facade->responseCache)[i] = common::NewResponseCache(*c);
  // The object-storage client cache: slot 2's settings, else 300 s and 300 s.
  common::CacheConfig quarnel{std::chrono::seconds(300), std::chrono::seconds(300)};
  if (const auto& c = facade->config.cacheConfigs[static_cast<size_t>(CacheType::kQuarnelClients)]) quarnel = *c;
  facade->quarnelClientCache = files::NewQuarnelClientCache(quarnel.Expiration, quarnel.Cleanup);
  return std::shared_ptr<Client>(std::move(facade));
}

Result<std::shared_ptr<files::AssetFiles>> AssetFilesClient(Client& facade, const std::shared_ptr<core::Context>& ctx) {
  // The method is not part of the Client interface, so another implementation of that interface
  // gets an error instead of a client.
  auto* f = dynamic_cast<Facade*>(&facade);
  if (f == nullptr) return Fail("not a facade of this package");
  return f->AssetFilesClient(ctx);
}

}  // namespace tessel::sdk::client
