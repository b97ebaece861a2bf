// Connections: the shared reads, the connection kind's row functions, create-connection and
// update-connection.
#include "plugin/commands/veljob/design/connections.h"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/context.h"
#include "i18n/i18n.h"
#include "lib/io/stdio.h"
#include "lib/json/json.h"
#include "lib/text/fold.h"
#include "plugin/commands/veljob/frame/export-archive.h"
#include "plugin/commands/veljob/frame/lookup.h"
#include "plugin/commands/veljob/frame/params.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/shapes.h"
#include "plugin/commands/veljob/frame/walk.h"
#include "plugin/commands/veljob/frame/patch.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/veljob_commands_design.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

namespace conn = sdk::connectionv2;

// Reads, deletes, creates and updates connections through the connection client, and registers the
// read, remove and entry functions of the "connection" kind. GetConnection is the single read
// beneath ReadConnection, ConnectionEntry and the update. Create checks the name, the data source
// type and the property file, in that order, before it saves. Update resolves the id, reads the
// parameters and then the stored connection, and sends a patch built against the stored
// properties. The shared functions return their errors, while the two Run functions report them
// through the runner's Utilities.
constexpr std::string_view kClientFailed = "Error creating connectionv2 service";
// Serves both as the limit sent with each request and as the page size reported to the walk, so
// the two cannot drift apart.
constexpr int64_t kTypePage = 20;

// The properties as one JSON object; null when the connection has none.
json::Value PropertiesOf(const std::shared_ptr<conn::ConnectionEntity>& entity) {
  // Null stands for a missing property map only; an entity whose map is present but empty gives an
  // empty object.
  if (!entity || !entity->Properties) return json::Value();
  json::Object o;
  for (const auto& [k, v] : *entity->Properties) o.Set(k, v);
  return json::Value(std::move(o));
}

}  // namespace

sdk::runtime::Response<conn::Connection> GetConnection(const ContextPtr& ctx, std::string_view project_id,
                                                       std::string_view space_id, std::string_view connection_id) {
  auto client = getConnV2();
  // A client that cannot be had is reported in the response's error slot with no result and no
  // response, so callers handle it like a failed request.
  if (!client) return {nullptr, nullptr, client.error()};
  conn::GetConnectionOptions o;
  o.ConnectionID = std::string(connection_id);
  SetScope(o, project_id, space_id);
  return (*client)->GetConnectionWithContext(ctx, &o);
}

Status deleteConnection(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                        std::string_view connection_id) {
  auto client = getConnV2();
  // The client's own message comes first and the line about the service second, both in one new
  // error.
  if (!client) return Fail(fmt::format("{}:\n{}", client.error().message(), kClientFailed));
  conn::DeleteConnectionOptions o;
  o.ConnectionID = std::string(connection_id);
  SetScope(o, project_id, space_id);
  auto r = (*client)->DeleteConnectionWithContext(ctx, &o);
  if (r.error) return std::unexpected(std::move(*r.error));
  return Ok();
}

// Turns the type name a user typed into the asset id that the save request needs. Names are
// compared with EqualFold, not byte for byte.
Result<std::string> validateDSType(const ContextPtr& ctx, std::string_view name) {
  auto client = getConnV2();
  if (!client) return std::unexpected(client.error());
  auto list = [&](const utils::PageToken& token) {
    conn::ListDatasourceTypesOptions o;
    o.Offset = token.skip;
    o.Limit = kTypePage;
    return utils::PageOf<conn::DatasourceType>(
        (*client)->ListDatasourceTypesWithContext(ctx, &o), &conn::DatasourceTypeCollection::Resources,
        [](const conn::DatasourceTypeCollection& c, utils::PageLinks& links) {
          links.has_next = c.Next != nullptr;
          links.total = c.TotalCount.value_or(0);
          links.page_size = kTypePage;
        });
  };
  // Gathers the names passed over, for the message below. It is printed only when the walk ended
  // without error or match, so it then covers the pages walked.
  std::vector<std::string> names;
  std::optional<std::string> found;
  // Returning true ends the walk at the match, so later pages are not requested; false asks for
  // the next one.
  auto visit = [&](const utils::Page<conn::DatasourceType>& page) {
    for (const auto& t : page.entries) {
      const std::string type_name = t.Entity ? t.Entity->Name.value_or("") : std::string();
      if (lib::text::EqualFold(type_name, name)) {
        // `found` is an optional so that a matching type without an asset id still counts as
        // found, with an empty id.
        found = t.Metadata ? t.Metadata->AssetID.value_or("") : std::string();
        return true;
      }
      names.push_back(type_name);
    }
    return false;
  };
  utils::WalkEnd end = utils::Walk<conn::DatasourceType>(utils::TokenRule::kOffsetWithTotal, list, visit);
  // The error is looked at before the match and before the list of names, which would be
  // incomplete after a failed page.
  if (end.error) return std::unexpected(std::move(*end.error));
  if (found) return *found;
  utils::PrintOperands({"DataSource type should be one of ", fmt::format("[{}]", fmt::join(names, " "))});
  return Fail(fmt::format("Failed to find DataSource {}", name));
}

ReadRecord ReadConnection(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                          std::string_view connection_id, RecordPart part) {
  // The callback renders the properties alone, whereas ConnectionEntry renders the whole entity.
  return RecordPartOf(GetConnection(ctx, project_id, space_id, connection_id), part,
                      [](const auto& c) { return utils::IndentedJSON(PropertiesOf(c.Entity)); });
}

EntryRead ConnectionEntry(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                          std::string_view connection_id) {
  // The second callback dereferences Entity without a test and so depends on the first one having
  // confirmed it.
  return EntryOf(
      GetConnection(ctx, project_id, space_id, connection_id), "entity",
      [](const sdk::connectionv2::Connection& r) { return r.Entity != nullptr; },
      [](const sdk::connectionv2::Connection& r) { return utils::IndentedJSON(*r.Entity); });
}

Status DeleteConnections(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                         std::span<const std::string> ids) {
  // Stops at the first failure without undoing anything: with ids a, b and c and a failure on b, a
  // is already deleted and c is not tried. An empty list succeeds.
  for (const auto& id : ids)
    if (Status st = deleteConnection(ctx, project_id, space_id, id); !st) return st;
  return Ok();
}

Status RunConnCreate(ConnCreateCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  const ContextPtr ctx = core::Context::Background();
  OrielList existing = findConn(ctx, scope.ProjectID, scope.SpaceID, runner.Name);
  // A lookup without an error means the name is taken; the command says so and returns Ok without
  // saving anything.
  if (!existing.error) {
    utils::PrintOperands({"Error running veljob: Connection ", runner.Name, " already exists"});
    return Ok();
  }
  // Only a name that is not there lets the creation go on: after any other failure of the
  // lookup the name may well exist.
  if (!existing.not_found) u.Fail(*existing.error, "Error fetching Connections");
  // Resolved before the property file is opened, so an unknown type is reported first.
  auto type_id = validateDSType(ctx, runner.DatasourceType);
  if (!type_id) u.Fail(type_id.error(), "Error running veljob: Invalid DataSource Type.");
  conn::SaveConnectionOptions o;
  SetScope(o, scope);
  o.Name = runner.Name;
  o.Description = runner.Description;
  o.OriginCountry = runner.Country;
  o.DatasourceType = *type_id;
  // The option is the reverse of the flag: the test is requested unless the user turned it off.
  o.Test = !runner.NoTest;
  auto text = utils::ReadFile(runner.PropertyFile);
  if (!text) u.Fail(text.error(), i18n::T("file-opening-error", {{"FILENAME", runner.PropertyFile}}));
  auto doc = json::Parse(*text);
  if (!doc) u.Fail(doc.error(), "Error marshaling the file content");
  // Valid JSON such as a list or a number gets this far, and as_object() below needs an object.
  if (!doc->is_object()) u.Fail(Error("the property file holds no JSON object"), "Error marshaling the file content");
  std::map<std::string, json::Value> properties;
  // The values are moved out of the parsed document, which is not used afterwards.
  for (auto& [k, v] : doc->as_object()) properties[k] = std::move(v);
  o.Properties = std::move(properties);
  auto client = getConnV2();
  if (!client) u.Fail(client.error(), kClientFailed);
  auto created = (*client)->SaveConnectionWithContext(ctx, &o);
  u.HandleError(created.error, "Error creating Connection");
  utils::PrintLine(created.result && created.result->Metadata ? created.result->Metadata->AssetID.value_or("")
                                                              : std::string());
  utils::PrintStatus(0);
  return Ok();
}

Status RunConnUpdate(ConnUpdateCommandRunner& runner, const AssetKind& kind, lib::cli::Command&,
                     const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  const ContextPtr ctx = core::Context::Background();
  // Resolved once, so the read and the patch below address the same connection.
  const std::string id = DesignID(u, kind, scope, runner.ID, runner.Name, true);
  auto client = getConnV2();
  if (!client) u.Fail(client.error(), kClientFailed);
  // Parameters are read before the connection is requested, so unusable ones fail without that
  // request.
  auto values = readParams(runner.Properties, runner.Filename);
  if (!values) u.Fail(values.error(), "Error reading params");
  auto current = GetConnection(ctx, scope.ProjectID, scope.SpaceID, id);
  u.HandleError(current.error, "Failed to get Connection");
  utils::JSONPatch patch;
  // An empty new name means no renaming, so no name operation goes into the patch.
  if (!runner.ToName.empty()) patch.ReplaceName(runner.ToName);
  if (runner.MakePersonal) patch.AddFlags({"personal_credentials"});
  // Null when the connection stores no properties. The patch is handed this beside the new values,
  // which is why the connection had to be read first.
  const json::Value held = PropertiesOf(current.result ? current.result->Entity : nullptr);
  std::vector<std::pair<std::string, json::Value>> changes(values->begin(), values->end());
  patch.Properties(&held, std::move(changes));
  conn::UpdateConnectionOptions o;
  o.ConnectionID = id;
  SetScope(o, scope);
  // An update never asks for the connection test, unlike create, where it is on by default.
  o.Test = false;
  // Take is called on the moved patch, so every operation must have been added before this line.
  o.PatchRequest = sdk::runtime::PatchOperations<conn::JSONPatchOperation>(std::move(patch).Take());
  auto updated = (*client)->UpdateConnectionWithContext(ctx, &o);
  u.HandleError(updated.error, "Failed to update Connection");
  (void)lib::io::Print(utils::IndentedJSON(PropertiesOf(updated.result)) + "\n");
  utils::PrintStatus(0);
  return Ok();
}

// The connection kind's row reads, deletes and exports through this file.
void RegisterConnectionParts() { RegisterKindParts("connection", {.read = ReadConnection, .remove = DeleteConnections, .entry = ConnectionEntry}); }

}  // namespace tessel::plugin::commands::veljob
