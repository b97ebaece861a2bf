#pragma once
// Lookups by name of the job tool's kinds: environments and hardware specifications
// (environments service), asset exports (spaces service), projects, and the data-integration
// service's assets and flows. Each kind is a row of one lookup table over the walk of
// utils/lookup.h: the catalog fast path, then the owning service's listing. Every request runs
// under the caller's context.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.h"
#include "lib/base/error.h"
#include "plugin/commands/veljob/frame/commands.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "plugin/commands/veljob/frame/walk.h"
#include "sdk/runtime/operation.h"

// The answers are named only: a unit that reads one includes its service's header, so a new
// operation of a service rebuilds the units that use it, not every unit that looks a name up.
namespace tessel::sdk {
namespace connectionv2 {
struct ConnectionCollection;
}
namespace environmentv2 {
struct EnvironmentsList;
struct HardwareSpecificationsList;
}  // namespace environmentv2
namespace parametersetv2 {
struct ParameterSet;
struct ParameterSetPagedCollection;
}  // namespace parametersetv2
namespace projectv2 {
struct Project;
struct Projects;
}  // namespace projectv2
namespace spacev2 {
struct ExportResource;
struct ExportResources;
}  // namespace spacev2
namespace velderv3 {
struct DataFlowPagedCollection;
struct TableDefinitionPagedCollection;
struct VelAssetPagedCollection;
}  // namespace velderv3
}  // namespace tessel::sdk

namespace tessel::plugin::commands::veljob {

// Page size of the project listing: ProjectLimit when it is a whole number of 1 or more, else 100.
int64_t getProjectLimit();

// One page of the project listing (limit getProjectLimit(), the given skip) under `ctx`. The
// first call in a process that makes the projects client gives it the listing's retries.
sdk::runtime::Response<sdk::projectv2::Projects> getProjects(const ContextPtr& ctx, int64_t skip);

// A page of the project listing as a page of the walk: the page's total and the size asked for
// as its links; usable when the answer's status is 200.
utils::Page<sdk::projectv2::Project> getProjectPage(const ContextPtr& ctx, const utils::PageToken& token);

// The guid of the first project named exactly `name`, within the project lookup's deadline
// (and the caller's context); "Failed to find the Project" when there is none. `only`: as findAsset's.
Result<std::string> findProject(const ContextPtr& ctx, std::string_view name, std::string_view only = {});

// The project's environments of one type ("" or "all" in any case: every type); one answer.
sdk::runtime::Response<sdk::environmentv2::EnvironmentsList> getEnvs(const ContextPtr& ctx,
                                                                    std::string_view project_id,
                                                                    std::string_view space_id,
                                                                    std::string_view env_type);
// The id of the environment named exactly `name`: the catalog first, then getEnvs;
// "Failed to find the Environment".
Result<std::string> findEnv(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                            std::string_view name, std::string_view env_type, std::string_view only = {});

sdk::runtime::Response<sdk::environmentv2::HardwareSpecificationsList> getHws(const ContextPtr& ctx,
                                                                             std::string_view project_id,
                                                                             std::string_view space_id);
// As findEnv; "Failed to find the Hardware Specification".
Result<std::string> findHws(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                            std::string_view name, std::string_view only = {});

// One page of the asset exports (ConnectionLimit a page) from `start`.
sdk::runtime::Response<sdk::spacev2::ExportResources> getExports(const ContextPtr& ctx, std::string_view project_id,
                                                                std::string_view space_id, std::string_view start);
// The id of the export named exactly `name`, page by page; "Failed to find the Export <name>".
// `only`: as findAsset's.
Result<std::string> findExport(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                               std::string_view name, std::string_view only = {});
// Every page of the asset exports, through the walk findExport takes; `visit` returns true to stop.
utils::WalkEnd WalkExports(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                           const std::function<bool(const utils::Page<sdk::spacev2::ExportResource>&)>& visit);

// The data-integration service's listings. Their entries become listed assets: ID and Name
// from the metadata, CreatedAt its creation time, UpdatedAt its last access (absent: empty).

// One page of the assets of a type (AssetLimit a page); sort and start are sent also when empty.
sdk::runtime::Response<sdk::velderv3::VelAssetPagedCollection> callAssets(const ContextPtr& ctx,
                                                                         std::string_view project_id,
                                                                         std::string_view space_id,
                                                                         std::string_view asset_type,
                                                                         std::string_view sort, std::string_view start);
// Every asset of the type, page after page by the "start" of each page's next link; pages not
// answered 200 add nothing. A failed page, or a next link that does not parse, ends the list
// with that error.
OrielList getAssets(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                    std::string_view asset_type, std::string_view sort);
// The first asset of the type named exactly `name` (listed by name); "Failed to find the Velder
// Asset <name>" when there is none (an empty name names none).
// `only` (utils::LookupArgs): the name must name one asset, so called in the failure.
Result<OrielObject> findAsset(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                              std::string_view name, std::string_view asset_type, std::string_view only = {});

// One page of the flows (VelderLimit a page); start is sent also when empty.
sdk::runtime::Response<sdk::velderv3::DataFlowPagedCollection> getFlows(const ContextPtr& ctx,
                                                                       std::string_view project_id,
                                                                       std::string_view space_id,
                                                                       std::string_view start);
// The flows named by `name`: with `pattern`, every flow whose name the pattern is found in (a
// plain name the catalog knows is that one flow; a pattern that does not compile fails before
// any listing); without, the one flow of exactly that name (the catalog first). An empty name
// gives every flow. "Failed to find the Flow <name>" when none is found; a next link that does
// not parse is printed and ends the listing.
OrielList findFlows(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                    std::string_view name, bool pattern, std::string_view only = {});

// One page of the connections (ConnectionLimit a page, entity.flags "personal_credentials");
// start is sent also when empty.
sdk::runtime::Response<sdk::connectionv2::ConnectionCollection> getConns(const ContextPtr& ctx,
                                                                         std::string_view project_id,
                                                                         std::string_view space_id,
                                                                         std::string_view start);
// The connection of exactly that name (the catalog first for a name of two characters or more);
// an empty name gives every connection. Not found: every connection read, with "Failed to find
// the Connection <name>".
// `only`: as findAsset's.
OrielList findConn(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                   std::string_view name, std::string_view only = {});

// The line a command that goes on past a name it could not use prints for it: `missing` (the
// kind's "Failed to find ..." line) when the lookup says the name is missing (utils::IsMissing),
// else the lookup's own failure, "Failed to look up <name>: <error>", so that a listing that
// failed never reads as a name that is not there; a name whose entry came without its id
// (utils::IsUnjoinable) is `missing` with the reason in parentheses.
std::string UnfoundLine(std::string missing, std::string_view name, const std::optional<Error>& error);

// One page of the parameter sets (ParameterSetLimit a page); start is sent also when empty.
sdk::runtime::Response<sdk::parametersetv2::ParameterSetPagedCollection> getParamsets(const ContextPtr& ctx,
                                                                                      std::string_view project_id,
                                                                                      std::string_view space_id,
                                                                                      std::string_view start);
// As findConn, for parameter sets: "Failed to find the parameter set <name>".
OrielList findParamset(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                       std::string_view name, std::string_view only = {});
// One parameter set by id.
sdk::runtime::Response<sdk::parametersetv2::ParameterSet> GetParameterSet(const ContextPtr& ctx,
                                                                          std::string_view project_id,
                                                                          std::string_view space_id,
                                                                          std::string_view id);

// One page of the subflows (VelderLimit a page); start is sent also when empty.
sdk::runtime::Response<sdk::velderv3::DataFlowPagedCollection> getSubflows(const ContextPtr& ctx,
                                                                          std::string_view project_id,
                                                                          std::string_view space_id,
                                                                          std::string_view start);
// Every subflow for an empty name; else the one named exactly (the catalog first, its answer
// holding ID and Name only). Not found: every subflow read, with "Failed to find the Subflow
// <name>". A failed page: what came before, with its error; a next link that does not parse is
// printed and ends the listing. `only`: as findAsset's.
OrielList findSubflow(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                      std::string_view name, std::string_view only = {});

// One page of the table definitions (TableDefinitionLimit a page); start is sent also when empty.
sdk::runtime::Response<sdk::velderv3::TableDefinitionPagedCollection> getTabledefs(const ContextPtr& ctx,
                                                                                  std::string_view project_id,
                                                                                  std::string_view space_id,
                                                                                  std::string_view start);
// Every table definition for an empty name; else the one named exactly (the catalog first for a
// name of two characters or more, its answer holding ID and Name only). Not found: every table
// definition read, with "Failed to find the Table Definition <name>". A failed page: what came
// before, with its error; a next link that does not parse is printed and ends the listing.
// `only`: as findAsset's.
OrielList findTabledef(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                       std::string_view name, std::string_view only = {});

}  // namespace tessel::plugin::commands::veljob
