// The resource finder: a path that names a scope or a resource by id, by name or by a query
// becomes the one object it designates, asked of the service that owns it. Which lookup runs
// is one table, keyed by the lookup's mode, the path's scope or resource type and the query's
// asset type; each lookup is a short function over the facade's getters.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/context.h"
#include "core/logger.h"
#include "core/walk.h"
#include "lib/text/quote.h"
#include "sdk/client/ask.h"
#include "sdk/client/client.h"
#include "sdk/connectionv2/connectionv2.h"
#include "sdk/environmentv2/environmentv2.h"
#include "sdk/haldenmachinelearningv4/haldenmachinelearningv4.h"
#include "sdk/jobv2/jobv2.h"
#include "sdk/notebookv2/notebookv2.h"
#include "sdk/projectv2/projectv2.h"
#include "sdk/spacev2/spacev2.h"
#include "sdk/tovrinv2/tovrinv2.h"

namespace tessel::sdk::client {

FindSettings& GetFindSettings() {
  static FindSettings settings;
  return settings;
}

namespace {

using Ctx = std::shared_ptr<core::Context>;
using common::orielpath::Segment;
using lib::text::QuoteShown;
using lib::text::QuoteWhole;
namespace env = environmentv2;
namespace kestrel = haldenmachinelearningv4;

// The catalog search syntax's special characters; each is escaped with a backslash in a tag term.
constexpr std::string_view kQueryEscapeChars = "+-&|!(){}[]^\"~*?:\\/ ";

// Environments answered without asking the environments service.
struct SpecialEnvironment {
  std::string_view id;
  std::string_view name;
  std::string_view display_name;
};
constexpr SpecialEnvironment kSpecialEnvironments[] = {{"quorm_rruntime", "quorm_rruntime", "Default Siftworks XS"}};

// What a lookup works on. `own_path` set: the result carries a path of its own (a notebook
// found by id), which is resolved instead of the caller's.
struct Lookup {
  Client& facade;
  Ctx ctx;
  OrielPath& path;
  bool own_path = false;
};

// ---- helpers every lookup shares ----

// The path's scope id goes to the request's space, project or catalog id by the scope type,
// where the request has that member; any other type sends none.
template <class O>
void SetScopeID(O& o, const Segment& scope) {
  if (scope.Type == "spaces") {
    if constexpr (requires { o.SpaceID; }) o.SpaceID = scope.ID;
  } else if (scope.Type == "projects") {
    if constexpr (requires { o.ProjectID; }) o.ProjectID = scope.ID;
  } else if (scope.Type == "catalogs") {
    if constexpr (requires { o.CatalogID; }) o.CatalogID = scope.ID;
  }
}

template <class O>
O ScopedOptions(const Lookup& l) {
  O o;
  SetScopeID(o, l.path.Scope);
  return o;
}

// The found record (kept alive by `owner`, which may be the list it came from), its name and
// its tags.
template <class T>
FindResult Hit(std::shared_ptr<const void> owner, const T& record, const std::optional<std::string>& name,
               const std::vector<std::string>& tags = {}) {
  FindResult r;
  r.Name = name;
  r.Tags = tags;
  r.Result = FoundObject{&T::Info(), std::shared_ptr<const void>(std::move(owner), &record)};
  return r;
}

template <class T>
FindResult Hit(const std::shared_ptr<T>& record, const std::optional<std::string>& name,
               const std::vector<std::string>& tags = {}) {
  return Hit(std::shared_ptr<const void>(record), *record, name, tags);
}

// Metadata members, when the record and its metadata are there.
template <class T>
auto MetaName(const T* record) -> std::optional<std::string> {
  if (record == nullptr || !record->Metadata) return std::nullopt;
  return record->Metadata->Name;
}
// A list member's elements; none when it is absent.
template <class T>
const std::vector<T>& Items(const std::optional<std::vector<T>>& list) {
  static const std::vector<T> none;
  return list ? *list : none;
}

template <class T>
std::vector<std::string> MetaTags(const T* record) {
  if (record == nullptr || !record->Metadata) return {};
  return Items(record->Metadata->Tags);
}
void SetIfPresent(std::string& into, const std::optional<std::string>& value) {
  if (value) into = *value;
}

// Exactly one element, else "unable to find <noun> with query: <query>" or "found more than
// one <noun> with query: <query>".
template <class T>
Result<const T*> OnlyOne(const std::vector<T>& list, std::string_view noun, const std::string& query) {
  if (list.empty()) return Fail(fmt::format("unable to find {} with query: {}", noun, query));
  if (list.size() > 1) return Fail(fmt::format("found more than one {} with query: {}", noun, query));
  return &list.front();
}

template <class L>
const auto& ResourcesOf(const std::shared_ptr<L>& list) {
  static const typename decltype(L::Resources)::value_type none;
  return list && list->Resources ? *list->Resources : none;
}

// {"id" "type" "path"}: the scope segment as the messages print it.
std::string SegmentText(const Segment& s) {
  return fmt::format("{{{} {} {}}}", QuoteShown(s.ID), QuoteShown(s.Type), QuoteShown(s.Path));
}

// [a b]: a list of texts as the messages print it.
std::string ListText(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i > 0 ? " " : "") + items[i];
  return out + "]";
}

// ---- scopes ----

// A space or project by the path's scope id; its entity's name, no tags.
template <class C, class O, class M, class T>
Result<FindResult> ScopeRecordByID(Lookup& l, const Result<std::shared_ptr<C>>& client,
                                   runtime::Response<T> (C::*get)(std::shared_ptr<core::Context>, const O*), M O::*id) {
  O o;
  o.*id = l.path.Scope.ID;
  auto got = Ask(client, get, l.ctx, o);
  if (!got) return std::unexpected(got.error());
  if (!*got) return FindResult{};
  return Hit(*got, (*got)->Entity ? (*got)->Entity->Name : std::nullopt);
}

Result<FindResult> SpaceByID(Lookup& l) {
  return ScopeRecordByID(l, l.facade.SpaceClient(l.ctx), &spacev2::Client::SpacesGetWithContext,
                         &spacev2::SpacesGetOptions::SpaceID);
}

Result<FindResult> ProjectByID(Lookup& l) {
  return ScopeRecordByID(l, l.facade.ProjectClient(l.ctx), &projectv2::Client::ProjectGetWithContext,
                         &projectv2::ProjectGetOptions::ProjectID);
}

Result<FindResult> SpaceByName(Lookup& l) {
  auto old = l.facade.GetConfig().IsOriel301();
  if (!old) return std::unexpected(old.error());
  if (*old) return Fail("command not supported in Oriel v3.0.1");
  const std::string& name = l.path.Query.Name;
  spacev2::SpacesListOptions o;
  o.Name = name;
  auto got = Ask(l.facade.SpaceClient(l.ctx), &spacev2::Client::SpacesListWithContext, l.ctx, o);
  if (!got) return std::unexpected(got.error());
  // The service's name filter need not be exact: only a space of exactly that name will do.
  const auto& spaces = ResourcesOf(*got);
  auto space = std::find_if(spaces.begin(), spaces.end(),
                            [&](const auto& s) { return s.Entity && s.Entity->Name.value_or("") == name; });
  if (space == spaces.end()) return Fail(fmt::format("unable to find space with name: {}", QuoteShown(name)));
  if (space->Metadata) SetIfPresent(l.path.Scope.ID, space->Metadata->ID);
  return Hit(*got, *space, space->Entity->Name, Items(space->Entity->Tags));
}

// Pages of 100 until a page holds the name exactly (bytes and case), on the program's walk: a
// page without projects ends the search; a page of projects all seen before (a service that
// ignores `skip`) and the page bound fail it.
Result<FindResult> ProjectByName(Lookup& l) {
  const std::string& name = l.path.Query.Name;
  auto projects = l.facade.ProjectClient(l.ctx);
  if (!projects) return std::unexpected(projects.error());
  constexpr int64_t kLimit = 100;
  core::WalkSettings limits = core::GetWalkSettings();
  limits.max_pages = GetFindSettings().max_project_pages;
  core::PageWalk walk(limits);
  walk.EmptyPageEnds().First("0");
  std::optional<FindResult> hit;
  std::optional<int64_t> seen_skip;  // the skip of a page of projects all seen before
  bool asked_failed = false;         // a request failed: its own error
  auto read = [&](const std::optional<std::string>& token, core::PageRead& page) -> Status {
    const int64_t skip = token ? std::stoll(*token) : 0;
    projectv2::ProjectsListOptions o;
    o.Limit = kLimit;
    o.Skip = skip;
    auto got = Ask(projects, &projectv2::Client::ProjectsListWithContext, l.ctx, o);
    if (!got) {
      asked_failed = true;
      return std::unexpected(got.error());
    }
    const auto& list = ResourcesOf(*got);
    for (const auto& p : list) walk.Entry(p.Metadata ? p.Metadata->Guid.value_or("") : "");
    if (walk.PageSeen()) {
      seen_skip = skip;
      return {};
    }
    for (const auto& p : list) {
      if (p.Entity && p.Entity->Name.value_or("") == name) {
        if (p.Metadata) SetIfPresent(l.path.Scope.ID, p.Metadata->Guid);
        hit = Hit(*got, p, p.Entity->Name);
        page.stop = true;
        return {};
      }
    }
    page.next = std::to_string(skip + kLimit);
    return {};
  };
  auto step = walk.Run(read);
  if (!step) {
    if (asked_failed) return std::unexpected(std::move(step.error()));
    return Fail(fmt::format("unable to find project with name: {}: {}", name, step.error().message()));
  }
  if (hit) return std::move(*hit);
  if (seen_skip)
    return Fail(fmt::format("unable to find project with name: {}: the service sent the same projects for skip {} "
                            "as for a page before",
                            name, *seen_skip));
  return Fail(fmt::format("unable to find project with name: {}", name));
}

// ---- resources by id ----

Result<FindResult> AssetByID(Lookup& l) {
  auto o = ScopedOptions<tovrinv2::RetrieveNewAssetV2Options>(l);
  o.AssetID = l.path.Resource.ID;
  if (!l.path.Query.Revision.empty()) o.RevisionID = l.path.Query.Revision;
  auto got = Ask(l.facade.TovrinClient(l.ctx), &tovrinv2::Client::RetrieveNewAssetV2WithContext, l.ctx, o);
  if (!got) return std::unexpected(got.error());
  if (!*got) return FindResult{};
  if ((*got)->Metadata) SetIfPresent(l.path.Resource.ID, (*got)->Metadata->AssetID);
  return Hit(*got, MetaName(got->get()), MetaTags(got->get()));
}

Result<FindResult> JobByID(Lookup& l) {
  if (l.path.Scope.Type != "spaces" && l.path.Scope.Type != "projects")
    return Fail(fmt::format("unable to find job in scope: {}", l.path.Scope.Type));
  auto o = ScopedOptions<jobv2::JobsGetOptions>(l);
  o.JobID = l.path.Resource.ID;
  auto got = Ask(l.facade.JobClient(l.ctx), &jobv2::Client::JobsGetWithContext, l.ctx, o);
  if (!got) return std::unexpected(got.error());
  if (!*got) return FindResult{};
  return Hit(*got, MetaName(got->get()), MetaTags(got->get()));
}

std::shared_ptr<env::EnvironmentEmbedded> SpecialEnvironmentRecord(const SpecialEnvironment& s) {
  auto e = std::make_shared<env::EnvironmentEmbedded>();
  e->Metadata = std::make_shared<env::EnvironmentMetadata>();
  e->Metadata->AssetID = std::string(s.id);
  e->Metadata->Name = std::string(s.name);
  e->Entity = std::make_shared<env::EnvironmentEmbeddedEntityContainer>();
  e->Entity->Environment = std::make_shared<env::EnvironmentEmbeddedEntity>();
  e->Entity->Environment->DisplayName = std::string(s.display_name);
  return e;
}

// An environment or a specification by its guid, asked of the environments service.
template <class O, class M, class T>
Result<FindResult> EnvironmentRecordByID(Lookup& l, runtime::Response<T> (env::Client::*get)(std::shared_ptr<core::Context>,
                                                                                          const O*),
                                         M O::*guid) {
  auto o = ScopedOptions<O>(l);
  o.*guid = l.path.Resource.ID;
  auto got = Ask(l.facade.EnvironmentClient(l.ctx), get, l.ctx, o);
  if (!got) return std::unexpected(got.error());
  if (!*got) return FindResult{};
  return Hit(*got, MetaName(got->get()));
}

Result<FindResult> EnvironmentByID(Lookup& l) {
  // The built-in ones need no client, so no request at all.
  for (const auto& special : kSpecialEnvironments)
    if (special.id == l.path.Resource.ID) {
      auto e = SpecialEnvironmentRecord(special);
      return Hit(e, MetaName(e.get()));
    }
  return EnvironmentRecordByID(l, &env::Client::EnvironmentsGetWithContext, &env::EnvironmentsGetOptions::EnvironmentGuid);
}

Result<FindResult> HardwareSpecByID(Lookup& l) {
  return EnvironmentRecordByID(l, &env::Client::HardwareSpecificationsGetWithContext,
                               &env::HardwareSpecificationsGetOptions::HardwareSpecificationGuid);
}

Result<FindResult> SoftwareSpecByID(Lookup& l) {
  return EnvironmentRecordByID(l, &env::Client::SoftwareSpecificationsGetWithContext,
                               &env::SoftwareSpecificationsGetOptions::SoftwareSpecificationGuid);
}

Status RequireSpaceScope(const Lookup& l) {
  if (l.path.Scope.Type == "spaces") return Ok();
  return Fail(fmt::format("the scope: {} is not supported for Kestrel deployments", SegmentText(l.path.Scope)));
}

Result<FindResult> DeploymentByID(Lookup& l) {
  if (auto st = RequireSpaceScope(l); !st) return std::unexpected(st.error());
  kestrel::DeploymentsGetOptions o;
  o.DeploymentID = l.path.Resource.ID;
  o.SpaceID = l.path.Scope.ID;
  auto got = Ask(l.facade.KestrelClient(l.ctx), &kestrel::Client::DeploymentsGetWithContext, l.ctx, o);
  if (!got) return std::unexpected(got.error());
  if (!*got) return FindResult{};
  if ((*got)->Metadata) SetIfPresent(l.path.Resource.ID, (*got)->Metadata->ID);
  return Hit(*got, MetaName(got->get()), MetaTags(got->get()));
}

// The notebook's version: the one of the query's revision, else the first listed (a failed
// or empty listing means none). The path then carries the version and the master notebook.
Status FindNotebookVersion(Lookup& l) {
  auto notebooks = l.facade.NotebookClient(l.ctx);
  std::shared_ptr<notebookv2::NotebookVersion> version;
  std::shared_ptr<notebookv2::NotebookVersionList> listed;
  if (!l.path.Query.Revision.empty()) {
    notebookv2::VersionsGetOptions o;
    o.NotebookGuid = l.path.Resource.ID;
    o.VersionGuid = l.path.Query.Revision;
    auto got = Ask(notebooks, &notebookv2::Client::VersionsGetWithContext, l.ctx, o);
    if (!got) return std::unexpected(got.error());
    version = *got;
  } else {
    notebookv2::VersionsListOptions o;
    o.NotebookGuid = l.path.Resource.ID;
    auto got = Ask(notebooks, &notebookv2::Client::VersionsListWithContext, l.ctx, o);
    if (got && !ResourcesOf(*got).empty())
      version = std::shared_ptr<notebookv2::NotebookVersion>(*got, &(*got)->Resources->front());
  }
  if (!version) return Ok();
  if (version->Metadata) SetIfPresent(l.path.Query.Revision, version->Metadata->Guid);
  if (version->Entity) SetIfPresent(l.path.Resource.ID, version->Entity->MasterNotebookGuid);
  return Ok();
}

// The asset of the master notebook, on a copy of the path without the revision.
Result<FindResult> NotebookByID(Lookup& l) {
  if (auto st = FindNotebookVersion(l); !st) return std::unexpected(st.error());
  OrielPath copy = l.path;
  copy.Query.Revision.clear();
  Lookup on_copy{l.facade, l.ctx, copy};
  auto found = AssetByID(on_copy);
  if (!found) return found;
  found->Path = std::move(copy);
  l.own_path = true;
  return found;
}

// ---- resources by query ----

std::string TagTerm(std::string_view tag) {
  std::string out = "+";
  for (char c : tag) {
    if (kQueryEscapeChars.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// asset.name:"<name>" AND asset.tags:(+<tag> +<tag>), or "*:*" with neither.
std::string CatalogQuery(const common::orielpath::Query& q) {
  std::vector<std::string> conditions;
  if (!q.Name.empty()) conditions.push_back("asset.name:" + QuoteWhole(q.Name));
  if (!q.Tags.empty()) {
    std::vector<std::string> terms;
    for (const auto& t : q.Tags) terms.push_back(TagTerm(t));
    conditions.push_back(fmt::format("asset.tags:({})", fmt::join(terms, " ")));
  }
  if (conditions.empty()) return "*:*";
  return fmt::format("{}", fmt::join(conditions, " AND "));
}

Result<FindResult> AssetByQuery(Lookup& l) {
  if (l.path.Query.AssetType.empty()) return Fail("asset type not specified in the query");
  auto tovrin = l.facade.TovrinClient(l.ctx);
  if (!tovrin) return std::unexpected(tovrin.error());
  auto o = ScopedOptions<tovrinv2::SearchNewAssetV2Options>(l);
  o.TypeName = l.path.Query.AssetType;
  o.Query = CatalogQuery(l.path.Query);
  auto got = Ask(tovrin, &tovrinv2::Client::SearchNewAssetV2WithContext, l.ctx, o);
  if (!got) return std::unexpected(got.error());
  auto one = OnlyOne(*got ? Items((*got)->Results) : Items<tovrinv2::CatalogSearchResult>({}), "asset",
                     QuoteShown(l.path.Query.String()));
  if (!one) return std::unexpected(one.error());
  if ((*one)->Metadata) SetIfPresent(l.path.Resource.ID, (*one)->Metadata->AssetID);
  return Hit(*got, **one, MetaName(*one), MetaTags(*one));
}

Result<FindResult> NotebookByQuery(Lookup& l) {
  auto found = AssetByQuery(l);
  if (!found) return found;
  if (auto st = FindNotebookVersion(l); !st) return std::unexpected(st.error());
  return found;
}

Status ValidateNameOnlyQuery(const common::orielpath::Query& q) {
  if (!q.Tags.empty()) return Fail("query by tags not supported");
  if (!q.Revision.empty()) return Fail("query by revision not supported");
  if (q.Name.empty()) return Fail("empty query not supported");
  return Ok();
}

// A specification listed by name: exactly one, its asset id into the path.
template <class O, class L>
Result<FindResult> SpecByQuery(Lookup& l, runtime::Response<L> (env::Client::*list)(std::shared_ptr<core::Context>, const O*),
                               std::string_view noun) {
  if (auto st = ValidateNameOnlyQuery(l.path.Query); !st) return std::unexpected(st.error());
  auto o = ScopedOptions<O>(l);
  o.Name = l.path.Query.Name;
  auto got = Ask(l.facade.EnvironmentClient(l.ctx), list, l.ctx, o);
  if (!got) return std::unexpected(got.error());
  auto one = OnlyOne(ResourcesOf(*got), noun, l.path.Query.String());
  if (!one) return std::unexpected(one.error());
  if ((*one)->Metadata) SetIfPresent(l.path.Resource.ID, (*one)->Metadata->AssetID);
  return Hit(*got, **one, MetaName(*one));
}

Result<FindResult> HardwareSpecByQuery(Lookup& l) {
  return SpecByQuery(l, &env::Client::HardwareSpecificationsListWithContext, "hardware specification");
}

Result<FindResult> SoftwareSpecByQuery(Lookup& l) {
  return SpecByQuery(l, &env::Client::SoftwareSpecificationsListWithContext, "software specification");
}

// No name filter is sent: the first environment of exactly the query's name.
Result<FindResult> EnvironmentByQuery(Lookup& l) {
  if (auto st = ValidateNameOnlyQuery(l.path.Query); !st) return std::unexpected(st.error());
  auto o = ScopedOptions<env::EnvironmentsListOptions>(l);
  auto got = Ask(l.facade.EnvironmentClient(l.ctx), &env::Client::EnvironmentsListWithContext, l.ctx, o);
  if (!got) return std::unexpected(got.error());
  for (const auto& e : ResourcesOf(*got))
    if (MetaName(&e).value_or("") == l.path.Query.Name) {
      SetIfPresent(l.path.Resource.ID, e.Metadata->AssetID);
      return Hit(*got, e, e.Metadata->Name);
    }
  return Fail(fmt::format("unable to find environment with query: {}", l.path.Query.String()));
}

Result<FindResult> ConnectionByQuery(Lookup& l) {
  auto connections = l.facade.ConnectionClient(l.ctx);
  if (!connections) return std::unexpected(connections.error());
  auto o = ScopedOptions<connectionv2::ListConnectionsOptions>(l);
  o.EntityName = QuoteWhole(l.path.Query.Name);
  const auto* made = dynamic_cast<const connectionv2::ConnectionV2*>(connections->get());
  if (made != nullptr && made->Userfs.value_or(false)) o.EntityFlags = "+personal_credentials";
  if (const std::string& type = l.path.Query.DatasourceType; !type.empty()) {
    connectionv2::GetDatasourceTypeOptions t;
    t.DatasourceType = type;
    auto got = Ask(connections, &connectionv2::Client::GetDatasourceTypeWithContext, l.ctx, t);
    if (!got) return std::unexpected(got.error());
    if (!*got) return Fail(fmt::format("unable to find data source of name: {}", type));
    if ((*got)->Metadata) o.EntityDatasourceType = (*got)->Metadata->AssetID;
  }
  auto got = Ask(connections, &connectionv2::Client::ListConnectionsWithContext, l.ctx, o);
  if (!got) return std::unexpected(got.error());
  auto one = OnlyOne(ResourcesOf(*got), "connection", l.path.Query.String());
  if (!one) return std::unexpected(one.error());
  if ((*one)->Metadata) SetIfPresent(l.path.Resource.ID, (*one)->Metadata->AssetID);
  return Hit(*got, **one, (*one)->Entity ? (*one)->Entity->Name : std::nullopt, MetaTags(*one));
}

Result<FindResult> DeploymentByQuery(Lookup& l) {
  if (auto st = RequireSpaceScope(l); !st) return std::unexpected(st.error());
  auto client = l.facade.KestrelClient(l.ctx);
  if (!client) return std::unexpected(client.error());
  const auto& tags = l.path.Query.Tags;
  if (tags.size() > 1)
    return Fail(fmt::format("deployments support query by single tag only, got: {}", ListText(tags)));
  kestrel::DeploymentsListOptions o;
  o.SpaceID = l.path.Scope.ID;
  if (!l.path.Query.Name.empty()) o.Name = l.path.Query.Name;
  if (tags.size() == 1) o.TagValue = tags.front();
  auto got = Ask(client, &kestrel::Client::DeploymentsListWithContext, l.ctx, o);
  if (!got) return std::unexpected(got.error());
  auto one = OnlyOne(ResourcesOf(*got), "deployment", l.path.Query.String());
  if (!one) return std::unexpected(one.error());
  if ((*one)->Metadata) SetIfPresent(l.path.Resource.ID, (*one)->Metadata->ID);
  return Hit(*got, **one, MetaName(*one), MetaTags(*one));
}

// ---- the dispatch table ----

enum class Mode { kScopeByName, kScopeByID, kResourceByID, kResourceByQuery };

constexpr std::string_view kAnyAssetType = "*";

struct Row {
  Mode mode;
  std::string_view type;        // the scope type (scope modes) or the resource type
  std::string_view asset_type;  // the query's asset type; kAnyAssetType: any other, the empty one too
  Result<FindResult> (*run)(Lookup&);
};

constexpr Row kLookups[] = {
    {Mode::kScopeByName, "spaces", kAnyAssetType, &SpaceByName},
    {Mode::kScopeByName, "projects", kAnyAssetType, &ProjectByName},
    {Mode::kScopeByID, "spaces", kAnyAssetType, &SpaceByID},
    {Mode::kScopeByID, "projects", kAnyAssetType, &ProjectByID},
    {Mode::kResourceByID, "assets", "job", &JobByID},
    {Mode::kResourceByID, "assets", "notebook", &NotebookByID},
    {Mode::kResourceByID, "assets", "environment", &EnvironmentByID},
    {Mode::kResourceByID, "assets", "hardware_specification", &HardwareSpecByID},
    {Mode::kResourceByID, "assets", "software_specification", &SoftwareSpecByID},
    {Mode::kResourceByID, "assets", kAnyAssetType, &AssetByID},
    {Mode::kResourceByID, "deployments", kAnyAssetType, &DeploymentByID},
    {Mode::kResourceByQuery, "assets", "notebook", &NotebookByQuery},
    {Mode::kResourceByQuery, "assets", "connection", &ConnectionByQuery},
    {Mode::kResourceByQuery, "assets", "environment", &EnvironmentByQuery},
    {Mode::kResourceByQuery, "assets", "hardware_specification", &HardwareSpecByQuery},
    {Mode::kResourceByQuery, "assets", "software_specification", &SoftwareSpecByQuery},
    {Mode::kResourceByQuery, "assets", kAnyAssetType, &AssetByQuery},
    {Mode::kResourceByQuery, "deployments", kAnyAssetType, &DeploymentByQuery},
};

// The failure of a type no row takes, per mode.
Error Unsupported(Mode mode, const OrielPath& path) {
  switch (mode) {
    case Mode::kScopeByName:
    case Mode::kScopeByID:
      return Error(fmt::format("unsupported scope: {}", SegmentText(path.Scope)));
    case Mode::kResourceByID:
      return Error(fmt::format("unsupported resource type: {}", QuoteShown(path.Resource.Type)));
    case Mode::kResourceByQuery:
      break;
  }
  return Error(fmt::format("unspported resource type: {}", QuoteShown(path.Resource.Type)));
}

Mode ChooseMode(const OrielPath& path) {
  if (path.Scope.ID.empty() && !path.Query.Name.empty()) return Mode::kScopeByName;
  if (path.Resource.Type.empty()) return Mode::kScopeByID;
  if (!path.Resource.ID.empty()) return Mode::kResourceByID;
  return Mode::kResourceByQuery;
}

Result<FindResult> Dispatch(Mode mode, Lookup& l) {
  const bool scope = mode == Mode::kScopeByName || mode == Mode::kScopeByID;
  const std::string& type = scope ? l.path.Scope.Type : l.path.Resource.Type;
  const Row* fallback = nullptr;
  for (const auto& row : kLookups) {
    if (row.mode != mode || row.type != type) continue;
    if (row.asset_type == l.path.Query.AssetType) return row.run(l);
    if (row.asset_type == kAnyAssetType) fallback = &row;
  }
  if (fallback != nullptr) return fallback->run(l);
  return std::unexpected(Unsupported(mode, l.path));
}

// The facade configuration with its field names, for the log.
std::string ConfigText(const Config& c) {
  return fmt::format(
      "{{URL:{} Scope:{{SpaceID:{} ProjectID:{} CatalogID:{}}} OrielVersion:{} CACertPath:{} SkipTLSVerify:{} "
      "MaxIdleConnsPerHost:{} MaxConnsPerHost:{} ClientTimeout:{}ms}}",
      c.URL, c.Scope.SpaceID, c.Scope.ProjectID, c.Scope.CatalogID, c.OrielVersion, c.CACertPath, c.SkipTLSVerify,
      c.MaxIdleConnsPerHost, c.MaxConnsPerHost, c.ClientTimeout.count());
}

}  // namespace

Result<FindResult> FindWithFacade(Client& facade, const std::shared_ptr<core::Context>& ctx, OrielPath& path) {
  auto parent = ctx ? ctx : core::Context::Background();
  auto logger = core::NamedLogger(parent->Logger(), "go-sdk/client");
  auto scoped = core::Context::WithLogger(logger, parent);
  if (logger->IsLogLevelEnabled(core::LevelInfo))
    logger->Info(fmt::format("FindWithContext path: {}, config: {}", path.String(), ConfigText(facade.GetConfig())));
  // Resolve refuses a "NA" resource with NotApplicableResourceError and changes nothing.
  if (path.Resource.ID == "NA") return std::unexpected(path.Resolve().error());
  Lookup lookup{facade, scoped, path};
  auto found = Dispatch(ChooseMode(path), lookup);
  if (!found) return found;
  if (!lookup.own_path) {
    if (auto st = path.Resolve(); !st) return std::unexpected(st.error());
    found->Path = path;
    return found;
  }
  if (auto st = found->Path.Resolve(); !st) return std::unexpected(st.error());
  return found;
}

}  // namespace tessel::sdk::client
