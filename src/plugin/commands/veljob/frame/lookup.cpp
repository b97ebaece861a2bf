/*
 * Finds the entries of a project or space (environments, hardware specifications, exports, assets,
 * flows, subflows, table definitions, connections, parameter sets), and projects themselves, by
 * name or as whole listings. For each sort of entry a request function sends one page's call, a
 * List function turns the answer into a Page with its next-page links, and a constant LookupRow
 * ties that to how a name and an id are read and what a failure says. The find functions pass a
 * row and a LookupArgs to utils::FindByName, which gives an id, or utils::FindAll, whose matches
 * ListedMatches turns into an OrielList. A next link that cannot be followed arrives apart from
 * the main error, and each FindAll caller settles it before converting the matches, either by
 * returning it or by printing it.
 */
#include "plugin/commands/veljob/frame/lookup.h"

#include <fmt/format.h>
#include <strings.h>

#include <optional>

#include "plugin/commands/veljob/frame/catalog.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "plugin/commands/veljob/frame/deadline.h"
#include "plugin/commands/veljob/frame/walk.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "sdk/connectionv2/connectionv2.h"
#include "sdk/environmentv2/environmentv2.h"
#include "sdk/parametersetv2/parametersetv2.h"
#include "sdk/projectv2/projectv2.h"
#include "sdk/spacev2/spacev2.h"
#include "sdk/velderv3/velderv3.h"

namespace tessel::plugin::commands::veljob {
namespace {

namespace env = sdk::environmentv2;
namespace v3 = sdk::velderv3;
namespace conn = sdk::connectionv2;
namespace ps = sdk::parametersetv2;
using utils::LookupArgs;
using utils::LookupRow;
using utils::Page;
using utils::PageToken;
using utils::TokenRule;

// Reads the name of an entry that keeps it in its metadata. Without metadata there is no name at
// all, which stays distinct from an empty one. Types that keep the name elsewhere have their own
// reader, such as ConnName and ProjectName.
template <class T>
std::optional<std::string> MetaName(const T& e) {
  return e.Metadata ? e.Metadata->Name : std::nullopt;
}
// Gives an empty string both when the metadata is absent and when it holds no asset id, so a
// caller cannot tell the two apart.
template <class T>
std::string MetaAssetID(const T& e) {
  return e.Metadata && e.Metadata->AssetID ? *e.Metadata->AssetID : std::string();
}

// Rows.

Page<env::EnvironmentEmbedded> ListEnvs(const LookupArgs& a, const PageToken&) {
  return utils::PageOf<env::EnvironmentEmbedded>(getEnvs(utils::ContextOf(a), a.project_id, a.space_id, a.type),
                                                 &env::EnvironmentsList::Resources);
}

// Like ListEnvs, it ignores the page token and hands PageOf no link reader, which is why both rows
// use TokenRule::kNone: the one answer is the whole listing.
Page<env::HardwareSpecification> ListHws(const LookupArgs& a, const PageToken&) {
  return utils::PageOf<env::HardwareSpecification>(getHws(utils::ContextOf(a), a.project_id, a.space_id),
                                                   &env::HardwareSpecificationsList::Resources);
}

// The answer's Next link is put into the page's links by HrefLinks, and the text of the token made
// from it comes back here as the `start` of the following request. The row's rule, kNextHrefStart,
// has to agree with this; the other listings with that rule work the same way.
Page<sdk::spacev2::ExportResource> ListExports(const LookupArgs& a, const PageToken& token) {
  return utils::PageOf<sdk::spacev2::ExportResource>(
      getExports(utils::ContextOf(a), a.project_id, a.space_id, token.text), &sdk::spacev2::ExportResources::Resources,
      [](const sdk::spacev2::ExportResources& l, utils::PageLinks& links) { utils::HrefLinks(l.Next, links); });
}

// An export carries its id in Metadata->ID, not in AssetID, so MetaAssetID does not fit it.
std::string ExportID(const sdk::spacev2::ExportResource& e) {
  return e.Metadata && e.Metadata->ID ? *e.Metadata->ID : std::string();
}

// Unlike the listings that pass token.text on, this one pages by a number: getProjectPage uses
// token.skip.
Page<sdk::projectv2::Project> ListProjects(const LookupArgs& a, const PageToken& token) {
  return getProjectPage(utils::ContextOf(a), token);
}

// A project is named in its entity while its guid stands in its metadata, so either can be absent
// without the other.
std::optional<std::string> ProjectName(const sdk::projectv2::Project& p) {
  return p.Entity ? p.Entity->Name : std::nullopt;
}
// Projects are counted by guid: two projects of one name are two projects.
std::string ProjectGuid(const sdk::projectv2::Project& p) {
  // An absent guid becomes an empty string, the same convention as MetaAssetID.
  return p.Metadata && p.Metadata->Guid ? *p.Metadata->Guid : std::string();
}

const LookupRow<env::EnvironmentEmbedded> kEnvironmentRow{
    .catalog_type = "environment",
    .fast_path = nullptr,
    .list = ListEnvs,
    .rule = TokenRule::kNone,
    .name = MetaName<env::EnvironmentEmbedded>,
    .id = MetaAssetID<env::EnvironmentEmbedded>,
    .not_found = "Failed to find the Environment",
};

const LookupRow<env::HardwareSpecification> kHardwareRow{
    .catalog_type = "hardware_specification",
    .fast_path = nullptr,
    .list = ListHws,
    .rule = TokenRule::kNone,
    .name = MetaName<env::HardwareSpecification>,
    .id = MetaAssetID<env::HardwareSpecification>,
    .not_found = "Failed to find the Hardware Specification",
};

// The not_found text ends in a blank because not_found_names is set and the name follows it. Rows
// without that flag end their text without a blank, so the flag and the blank have to be changed
// together.
const LookupRow<sdk::spacev2::ExportResource> kExportRow{
    .catalog_type = "",
    .fast_path = nullptr,
    .list = ListExports,
    .rule = TokenRule::kNextHrefStart,
    .name = MetaName<sdk::spacev2::ExportResource>,
    .id = ExportID,
    .not_found = "Failed to find the Export ",
    .not_found_names = true,
};

// kSkipWithTotal works from counts and not from a link: getProjectPage fills links.total and
// links.page_size for it. A list function put here that left them unset would give the rule
// nothing to page by.
const LookupRow<sdk::projectv2::Project> kProjectRow{
    .catalog_type = "",
    .fast_path = nullptr,
    .list = ListProjects,
    .rule = TokenRule::kSkipWithTotal,
    .name = ProjectName,
    .id = ProjectGuid,
    .not_found = "Failed to find the Project",
};

// A data-integration entry as a listed asset.
template <class T>
OrielObject ListedAsset(const T& e) {
  OrielObject o;
  // An entry without metadata still yields an object, with nothing filled in, so the number of
  // items stays equal to the number of matches.
  if (!e.Metadata) return o;
  o.ID = e.Metadata->AssetID.value_or("");
  o.Name = e.Metadata->Name.value_or("");
  o.CreatedAt = utils::ptrValue(e.Metadata->CreateTime);
  // The update time shown is the last access time of the usage record, and it stays unset when the
  // entry has no usage.
  if (e.Metadata->Usage) o.UpdatedAt = utils::ptrValue(e.Metadata->Usage->LastAccessTime);
  return o;
}

// A connection is named in its entity; one without an entity is skipped.
OrielObject ListedAsset(const conn::Connection& c) {
  // Entity and metadata are checked separately, so a connection with only one of them gives a
  // partly filled object. As a plain function this overload is preferred to the template above,
  // which would look for the name in the metadata.
  OrielObject o;
  if (c.Entity) o.Name = c.Entity->Name.value_or("");
  if (c.Metadata) {
    o.ID = c.Metadata->AssetID.value_or("");
    o.CreatedAt = utils::ptrValue(c.Metadata->CreateTime);
    if (c.Metadata->Usage) o.UpdatedAt = utils::ptrValue(c.Metadata->Usage->LastAccessTime);
  }
  return o;
}
std::optional<std::string> ConnName(const conn::Connection& c) {
  return c.Entity ? c.Entity->Name : std::nullopt;
}
std::string ConnID(const conn::Connection& c) {
  return c.Metadata && c.Metadata->AssetID ? *c.Metadata->AssetID : std::string();
}

// Parameter sets need their own overload because their usage record gives the update time as
// LastUpdatedAt, an optional taken over directly, where the template reads LastAccessTime through
// ptrValue.
OrielObject ListedAsset(const ps::ParameterSet& p) {
  OrielObject o;
  if (!p.Metadata) return o;
  o.ID = p.Metadata->AssetID.value_or("");
  o.Name = p.Metadata->Name.value_or("");
  o.CreatedAt = utils::ptrValue(p.Metadata->CreateTime);
  if (p.Metadata->Usage) o.UpdatedAt = p.Metadata->Usage->LastUpdatedAt.value_or("");
  return o;
}

// The catalog is asked only for a name of two characters or more.
bool LongName(const LookupArgs& a) { return a.name.size() > 1; }

// A connection without an entity is no entry of the listing.
Page<conn::Connection> ListConns(const LookupArgs& a, const PageToken& token) {
  // The page is kept in a variable, not returned at once, because its entries are still to be
  // filtered.
  auto page = utils::PageOf<conn::Connection>(
      getConns(utils::ContextOf(a), a.project_id, a.space_id, token.text), &conn::ConnectionCollection::Resources,
      [](const conn::ConnectionCollection& l, utils::PageLinks& links) { utils::HrefLinks(l.Next, links); });
  // Only the entries are filtered; page.links stays as it was read. A page whose connections all
  // lack an entity therefore becomes empty but still carries its link to the next page.
  std::erase_if(page.entries, [](const conn::Connection& c) { return c.Entity == nullptr; });
  return page;
}

Page<ps::ParameterSet> ListParamsets(const LookupArgs& a, const PageToken& token) {
  return utils::PageOf<ps::ParameterSet>(
      getParamsets(utils::ContextOf(a), a.project_id, a.space_id, token.text),
      &ps::ParameterSetPagedCollection::ParameterSets,
      [](const ps::ParameterSetPagedCollection& l, utils::PageLinks& links) { utils::HrefLinks(l.Next, links); });
}

// ListConns has already dropped connections without an entity, so ConnName meets a null entity
// only if it is used outside this listing. LongName keeps a one-character name such as "a" off the
// catalog, while "ab" passes.
const LookupRow<conn::Connection> kConnRow{
    .catalog_type = "connection",
    .fast_path = LongName,
    .list = ListConns,
    .rule = TokenRule::kNextHrefStart,
    .name = ConnName,
    .id = ConnID,
    .not_found = "Failed to find the Connection ",
    .not_found_names = true,
};

const LookupRow<ps::ParameterSet> kParamsetRow{
    .catalog_type = "parameter_set",
    .fast_path = LongName,
    .list = ListParamsets,
    .rule = TokenRule::kNextHrefStart,
    .name = MetaName<ps::ParameterSet>,
    .id = MetaAssetID<ps::ParameterSet>,
    .not_found = "Failed to find the parameter set ",
    .not_found_names = true,
};

// The one listing here that uses both a.type and a.sort, so one row serves every asset type. A
// caller that leaves `sort` out sends an empty sort.
Page<v3::VelAsset> ListAssets(const LookupArgs& a, const PageToken& token) {
  return utils::PageOf<v3::VelAsset>(
      callAssets(utils::ContextOf(a), a.project_id, a.space_id, a.type, a.sort, token.text),
      &v3::VelAssetPagedCollection::Assets,
      [](const v3::VelAssetPagedCollection& l, utils::PageLinks& links) { utils::HrefLinks(l.Next, links); });
}

Page<v3::DataIntgFlow> ListFlows(const LookupArgs& a, const PageToken& token) {
  return utils::PageOf<v3::DataIntgFlow>(
      getFlows(utils::ContextOf(a), a.project_id, a.space_id, token.text), &v3::DataFlowPagedCollection::DataFlows,
      [](const v3::DataFlowPagedCollection& l, utils::PageLinks& links) { utils::HrefLinks(l.Next, links); });
}

// The row has no catalog type of its own, since the asset type varies from call to call and
// travels in LookupArgs::type.
const LookupRow<v3::VelAsset> kAssetRow{
    .catalog_type = "",
    .fast_path = nullptr,
    .list = ListAssets,
    .rule = TokenRule::kNextHrefStart,
    .name = MetaName<v3::VelAsset>,
    .id = MetaAssetID<v3::VelAsset>,
    .not_found = "Failed to find the Velder Asset ",
    .not_found_names = true,
};

// Flows and subflows share the entry type DataIntgFlow, so the compiler would accept one row in
// place of the other. What keeps them apart is the list function, the catalog type and the failure
// text.
const LookupRow<v3::DataIntgFlow> kFlowRow{
    .catalog_type = "data_intg_flow",
    .fast_path = nullptr,
    .list = ListFlows,
    .rule = TokenRule::kNextHrefStart,
    .name = MetaName<v3::DataIntgFlow>,
    .id = MetaAssetID<v3::DataIntgFlow>,
    .not_found = "Failed to find the Flow ",
    .not_found_names = true,
};

Page<v3::DataIntgFlow> ListSubflows(const LookupArgs& a, const PageToken& token) {
  return utils::PageOf<v3::DataIntgFlow>(
      getSubflows(utils::ContextOf(a), a.project_id, a.space_id, token.text), &v3::DataFlowPagedCollection::DataFlows,
      [](const v3::DataFlowPagedCollection& l, utils::PageLinks& links) { utils::HrefLinks(l.Next, links); });
}

Page<v3::TableDefinition> ListTabledefs(const LookupArgs& a, const PageToken& token) {
  return utils::PageOf<v3::TableDefinition>(
      getTabledefs(utils::ContextOf(a), a.project_id, a.space_id, token.text),
      &v3::TableDefinitionPagedCollection::TableDefinitions,
      [](const v3::TableDefinitionPagedCollection& l, utils::PageLinks& links) { utils::HrefLinks(l.Next, links); });
}

const LookupRow<v3::DataIntgFlow> kSubflowRow{
    .catalog_type = "data_intg_subflow",
    .fast_path = nullptr,
    .list = ListSubflows,
    .rule = TokenRule::kNextHrefStart,
    .name = MetaName<v3::DataIntgFlow>,
    .id = MetaAssetID<v3::DataIntgFlow>,
    .not_found = "Failed to find the Subflow ",
    .not_found_names = true,
};

const LookupRow<v3::TableDefinition> kTabledefRow{
    .catalog_type = "data_definition",
    .fast_path = LongName,
    .list = ListTabledefs,
    .rule = TokenRule::kNextHrefStart,
    .name = MetaName<v3::TableDefinition>,
    .id = MetaAssetID<v3::TableDefinition>,
    .not_found = "Failed to find the Table Definition ",
    .not_found_names = true,
};


// The matches as listed assets; one the catalog found carries its id and name only.
template <class Entry>
OrielList ListedMatches(utils::Matches<Entry>&& found) {
  // The conversion takes over the error and the not_found mark but not link_error. A caller has to
  // return or print link_error before calling this, or it is lost with `found`.
  OrielList out;
  out.items.reserve(found.list.size());
  for (const auto& m : found.list) {
    // `entry` is null for a match that came from the catalog, so it must be tested before
    // ListedAsset reads through it.
    if (m.entry) {
      out.items.push_back(ListedAsset(*m.entry));
    } else {
      // The creation and update times stay unset here, so code that reads them from a listed asset
      // has to allow for that.
      OrielObject o;
      o.ID = m.id;
      o.Name = m.name;
      out.items.push_back(std::move(o));
    }
  }
  out.error = std::move(found.error);
  out.not_found = found.not_found;
  return out;
}

}  // namespace

// Chooses the line for a failed lookup; `missing` is the ready-made text for an entry that is not
// there. With "Failed to find Flow: f1" as `missing` and "f1" as `name`, no error or a
// missing-entry error returns that text as it is, an unjoinable one adds its message in
// parentheses, and another error with the message "timeout" gives "Failed to look up f1: timeout".
std::string UnfoundLine(std::string missing, std::string_view name, const std::optional<Error>& error) {
  // An absent error counts as not found. Testing this first also makes it valid to read
  // error->message() in the lines below.
  if (!error || utils::IsMissing(error)) return missing;
  // The entry is there but cannot be named: the line of a name not found, with why.
  if (utils::IsUnjoinable(error)) return fmt::format("{} ({})", missing, error->message());
  return fmt::format("Failed to look up {}: {}", name, error->message());
}

// Used both for the Limit of the request and for the page_size noted on the page. The two have to
// come from the same value, or the skip count would move by a different step than the pages have.
int64_t getProjectLimit() { return utils::PageLimit(utils::PageSize::kProject); }

// `skip` counts projects, not pages: with a limit of 100, a skip of 200 asks for the 201st to the
// 300th project. The client is built with kProjectListingRetry, a retry setting for this listing.
sdk::runtime::Response<sdk::projectv2::Projects> getProjects(const ContextPtr& ctx, int64_t skip) {
  sdk::projectv2::ProjectsListOptions o;
  o.Limit = getProjectLimit();
  o.Skip = skip;
  return Projects(kProjectListingRetry)->ProjectsListWithContext(ctx, &o);
}

Page<sdk::projectv2::Project> getProjectPage(const ContextPtr& ctx, const PageToken& token) {
  // An answer without a total leaves links.total at 0.
  auto page = utils::PageOf<sdk::projectv2::Project>(
      getProjects(ctx, token.skip), &sdk::projectv2::Projects::Resources,
      [](const sdk::projectv2::Projects& l, utils::PageLinks& links) { links.total = l.TotalResults.value_or(0); });
  // This is the size asked for, not the number of entries that came back, which can be smaller on
  // the last page. PageOf does not know the limit, so it is set afterwards.
  page.links.page_size = getProjectLimit();
  return page;
}

// Gives the guid of the project with this name, under a time limit of its own taken from the
// project_lookup setting. A non-empty `only` asks that the name stand for a single project, and
// since ids are guids, two projects sharing a name count as two.
Result<std::string> findProject(const ContextPtr& ctx, std::string_view name, std::string_view only) {
  // The lookup gets both the deadline's own context and a pointer to the deadline. The object must
  // therefore outlive the FindByName call, and passing the caller's `ctx` instead would leave the
  // requests outside the limit.
  utils::ClockDeadline deadline(*GetSettings().clock, GetSettings().project_lookup, ctx);
  auto found = utils::FindByName(kProjectRow, {.name = name, .ctx = deadline.ctx(), .deadline = &deadline, .only = only}, getObjectID);
  // Explain gets the error while the deadline still exists, so that a failure caused by the time
  // limit can be told as such.
  if (!found) return std::unexpected(deadline.Explain(std::move(found.error())));
  return found;
}

sdk::runtime::Response<env::EnvironmentsList> getEnvs(const ContextPtr& ctx, std::string_view project_id,
                                                      std::string_view space_id, std::string_view env_type) {
  env::EnvironmentsListOptions o;
  SetScope(o, project_id, space_id);
  // The length 4 takes in the terminating zero of "all", so only the whole word matches, in any
  // letter case: "ALL" leaves Types unset and lists every type, while "allx" is sent as a type.
  // The copy into a std::string is needed because a string_view need not end in a zero.
  if (!env_type.empty() && ::strncasecmp(std::string(env_type).c_str(), "all", 4) != 0)
    o.Types = std::string(env_type);
  return Environments()->EnvironmentsListWithContext(ctx, &o);
}

// `env_type` narrows the listing that is searched, through LookupArgs::type and ListEnvs to
// getEnvs, so an environment of another type is not found even if its name matches.
Result<std::string> findEnv(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                            std::string_view name, std::string_view env_type, std::string_view only) {
  return utils::FindByName(
      kEnvironmentRow,
      {.project_id = project_id, .space_id = space_id, .name = name, .type = env_type, .ctx = ctx, .only = only},
      getObjectID);
}

sdk::runtime::Response<env::HardwareSpecificationsList> getHws(const ContextPtr& ctx, std::string_view project_id,
                                                               std::string_view space_id) {
  env::HardwareSpecificationsListOptions o;
  SetScope(o, project_id, space_id);
  return Environments()->HardwareSpecificationsListWithContext(ctx, &o);
}

Result<std::string> findHws(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                            std::string_view name, std::string_view only) {
  return utils::FindByName(kHardwareRow,
                           {.project_id = project_id, .space_id = space_id, .name = name, .ctx = ctx, .only = only},
                           getObjectID);
}

// Sets the scope by hand where the other scoped requests use SetScope, because the project id is
// sent in either case here.
sdk::runtime::Response<sdk::spacev2::ExportResources> getExports(const ContextPtr& ctx, std::string_view project_id,
                                                                std::string_view space_id, std::string_view start) {
  sdk::spacev2::ExportsListOptions o;
  // Exports have no page size of their own and share that of connections, so changing that setting
  // changes both listings. The cast is there because this request takes its limit as a double.
  o.Limit = static_cast<double>(utils::PageLimit(utils::PageSize::kConnection));
  o.Start = std::string(start);
  // Sent also when empty, that is for a space.
  o.ProjectID = std::string(project_id);
  // A project wins over a space: with both given, only the project id is sent. With an empty
  // project id and space "s1", the request carries an empty project id and the space id "s1".
  if (project_id.empty()) o.SpaceID = std::string(space_id);
  return Spaces()->ExportsListWithContext(ctx, &o);
}

Result<std::string> findExport(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                               std::string_view name, std::string_view only) {
  return utils::FindByName(kExportRow,
                           {.project_id = project_id, .space_id = space_id, .name = name, .ctx = ctx, .only = only},
                           getObjectID);
}

// Goes through the exports page by page without looking for a name, for callers that need the
// entries themselves and not an id. It takes the rule and the list function from kExportRow, so it
// pages exactly as findExport does.
utils::WalkEnd WalkExports(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                           const std::function<bool(const utils::Page<sdk::spacev2::ExportResource>&)>& visit) {
  // `args` holds views of the caller's strings and the lambda below refers to it, which is fine
  // because both are used only until Walk returns.
  const LookupArgs args{.project_id = project_id, .space_id = space_id, .ctx = ctx};
  return utils::Walk<sdk::spacev2::ExportResource>(
      kExportRow.rule, [&](const PageToken& token) { return kExportRow.list(args, token); }, visit);
}

sdk::runtime::Response<v3::VelAssetPagedCollection> callAssets(const ContextPtr& ctx, std::string_view project_id,
                                                                std::string_view space_id,
                                                                std::string_view asset_type, std::string_view sort,
                                                                std::string_view start) {
  v3::FindAssetsOptions o;
  SetScope(o, project_id, space_id);
  o.AssetType = std::string(asset_type);
  o.Sort = std::string(sort);
  o.Start = std::string(start);
  o.Limit = utils::PageLimit(utils::PageSize::kAsset);
  return VelderV3()->FindAssetsWithContext(ctx, &o);
}

// Leaves the name out of the arguments, which makes FindAll return every asset of the type, in the
// order `sort` asks for.
OrielList getAssets(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                    std::string_view asset_type, std::string_view sort) {
  auto found = utils::FindAll(
      kAssetRow, {.project_id = project_id, .space_id = space_id, .type = asset_type, .sort = sort, .ctx = ctx},
      getObjectID);
  // The listing ends at a link it cannot follow; what came before is kept with the link's error.
  if (!found.error && found.link_error) found.error = std::move(found.link_error);
  return ListedMatches(std::move(found));
}

// Returns one asset as a full object, where the FindByName lookups return just an id. With several
// assets of the same name the first in the listing is taken, unless `only` is given, which turns
// that case into a failure.
Result<OrielObject> findAsset(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                              std::string_view name, std::string_view asset_type, std::string_view only) {
  // No asset has an empty name: nothing to list.
  if (name.empty()) return Fail(utils::NotFound(kAssetRow, name));
  // Without the check above, an empty name would match the whole listing, as it does for
  // getAssets, and the first asset of the type would be returned as if it had been asked for.
  auto found = utils::FindAll(kAssetRow,
                              {.project_id = project_id,
                               .space_id = space_id,
                               .name = name,
                               .type = asset_type,
                               .sort = "+asset.name",
                               .ctx = ctx,
                               .only = only},
                              getObjectID);
  // An error of the lookup itself takes precedence; the link's error is used only when there is no
  // other.
  if (!found.error && found.link_error) found.error = std::move(found.link_error);
  OrielList listed = ListedMatches(std::move(found));
  // This has to come before front(), which needs a list with at least one item. An error returned
  // here drops whatever was read before it.
  if (listed.error) return std::unexpected(std::move(*listed.error));
  return std::move(listed.items.front());
}

// Flows and subflows take their page size from the same setting, kVelder.
sdk::runtime::Response<v3::DataFlowPagedCollection> getFlows(const ContextPtr& ctx, std::string_view project_id,
                                                            std::string_view space_id, std::string_view start) {
  v3::ListVelderFlowsOptions o;
  SetScope(o, project_id, space_id);
  o.Start = std::string(start);
  o.Limit = utils::PageLimit(utils::PageSize::kVelder);
  return VelderV3()->ListVelderFlowsWithContext(ctx, &o);
}

// The one lookup here with `pattern`: when it is true, `name` is matched as a pattern and may give
// several flows. The result's error does not show a listing cut short by a bad next link, since
// that is only printed.
OrielList findFlows(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                    std::string_view name, bool pattern, std::string_view only) {
  auto found = utils::FindAll(
      kFlowRow,
      {.project_id = project_id, .space_id = space_id, .name = name, .pattern = pattern, .ctx = ctx, .only = only},
      getObjectID);
  // Printed and not stored in `error`, so the flows read up to that point still count as a
  // successful result. It has to happen before the matches are moved into ListedMatches.
  if (found.link_error) utils::PrintLine(found.link_error->message());
  return ListedMatches(std::move(found));
}

sdk::runtime::Response<conn::ConnectionCollection> getConns(const ContextPtr& ctx, std::string_view project_id,
                                                            std::string_view space_id, std::string_view start) {
  auto client = getConnV2();
  // Making the client can itself fail. That failure is returned in the error slot of the response
  // with the other two left null, so callers handle it like a failed request and need no second
  // path.
  if (!client) return {nullptr, nullptr, client.error()};
  conn::ListConnectionsOptions o;
  SetScope(o, project_id, space_id);
  o.Start = std::string(start);
  o.Limit = utils::PageLimit(utils::PageSize::kConnection);
  o.EntityFlags = "personal_credentials";
  return (*client)->ListConnectionsWithContext(ctx, &o);
}

// Unlike findFlows, a next link that cannot be followed is returned as the error here, beside the
// connections already read. A caller that looks only at the items would take a partial listing for
// the whole one.
OrielList findConn(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                   std::string_view name, std::string_view only) {
  auto found = utils::FindAll(
      kConnRow, {.project_id = project_id, .space_id = space_id, .name = name, .ctx = ctx, .only = only}, getObjectID);
  if (!found.error && found.link_error) found.error = std::move(found.link_error);
  return ListedMatches(std::move(found));
}

sdk::runtime::Response<ps::ParameterSetPagedCollection> getParamsets(const ContextPtr& ctx,
                                                                     std::string_view project_id,
                                                                     std::string_view space_id,
                                                                     std::string_view start) {
  auto client = getPSV3();
  if (!client) return {nullptr, nullptr, client.error()};
  ps::GetParameterSetsOptions o;
  SetScope(o, project_id, space_id);
  o.Start = std::string(start);
  o.Limit = utils::PageLimit(utils::PageSize::kParameterSet);
  return (*client)->GetParameterSetsWithContext(ctx, &o);
}

// Reads a single parameter set by id, without a lookup row or paging. A client that cannot be made
// is reported through the response, as in getParamsets.
sdk::runtime::Response<ps::ParameterSet> GetParameterSet(const ContextPtr& ctx, std::string_view project_id,
                                                         std::string_view space_id, std::string_view id) {
  auto client = getPSV3();
  if (!client) return {nullptr, nullptr, client.error()};
  ps::GetParameterSetOptions o;
  o.ParameterSetID = std::string(id);
  SetScope(o, project_id, space_id);
  return (*client)->GetParameterSetWithContext(ctx, &o);
}

OrielList findParamset(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                       std::string_view name, std::string_view only) {
  auto found = utils::FindAll(
      kParamsetRow, {.project_id = project_id, .space_id = space_id, .name = name, .ctx = ctx, .only = only},
      getObjectID);
  // The items read before the bad link are kept next to the error, as in findConn.
  if (!found.error && found.link_error) found.error = std::move(found.link_error);
  return ListedMatches(std::move(found));
}

sdk::runtime::Response<v3::DataFlowPagedCollection> getSubflows(const ContextPtr& ctx, std::string_view project_id,
                                                               std::string_view space_id, std::string_view start) {
  v3::ListVelderSubflowsOptions o;
  SetScope(o, project_id, space_id);
  o.Start = std::string(start);
  o.Limit = utils::PageLimit(utils::PageSize::kVelder);
  return VelderV3()->ListVelderSubflowsWithContext(ctx, &o);
}

sdk::runtime::Response<v3::TableDefinitionPagedCollection> getTabledefs(const ContextPtr& ctx,
                                                                       std::string_view project_id,
                                                                       std::string_view space_id,
                                                                       std::string_view start) {
  v3::GetTableDefinitionsOptions o;
  SetScope(o, project_id, space_id);
  o.Start = std::string(start);
  o.Limit = utils::PageLimit(utils::PageSize::kTableDefinition);
  return VelderV3()->GetTableDefinitionsWithContext(ctx, &o);
}

// A next link that does not parse ends these listings with what they read, printed, not
// returned.
OrielList findSubflow(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                      std::string_view name, std::string_view only) {
  auto found = utils::FindAll(
      kSubflowRow, {.project_id = project_id, .space_id = space_id, .name = name, .ctx = ctx, .only = only},
      getObjectID);
  if (found.link_error) utils::PrintLine(found.link_error->message());
  return ListedMatches(std::move(found));
}

// Table definitions treat a bad next link as subflows do, although their row, like those of
// connections and parameter sets, has LongName as its condition for the catalog.
OrielList findTabledef(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                       std::string_view name, std::string_view only) {
  auto found = utils::FindAll(
      kTabledefRow, {.project_id = project_id, .space_id = space_id, .name = name, .ctx = ctx, .only = only},
      getObjectID);
  if (found.link_error) utils::PrintLine(found.link_error->message());
  return ListedMatches(std::move(found));
}

}  // namespace tessel::plugin::commands::veljob
