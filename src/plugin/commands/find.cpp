// The find command. Its flags and texts are fixed, not from the catalogue.
#include "plugin/commands/find.h"

#include <algorithm>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "core/context.h"
#include "core/logger.h"
#include "lib/model/model.h"
#include "lib/props/props.h"
#include "lib/text/quote.h"
#include "plugin/commands/findview/find_records.h"
#include "plugin/commands/runtime.h"
#include "plugin/commands/shared_utils.h"
#include "sdk/client/client.h"
#include "sdk/common/orielpath/orielpath.h"
#include "template-resolver/resolver.h"
#include "utils/result.h"
#include "utils/table_fields.h"

namespace tessel::plugin::commands {
namespace {

namespace op = sdk::common::orielpath;
using lib::cli::Command;
using lib::cli::FlagKind;
using lib::cli::FlagSpec;
using lib::text::QuoteShown;

constexpr std::string_view kFindOutputUsage = "Choose an output format - can be `json`, `yaml`, or `table`.";
constexpr std::string_view kFindJmesUsage = "Provide a JMESPath query to customize output.";

// The columns of the printed record, each read by its member path.
constexpr std::pair<std::string_view, std::string_view> kColumns[] = {
    {"Scope Type", "Scope.Type"},     {"Scope ID", "Scope.ID"},       {"Scope Path", "Scope.Path"},
    {"File Path", "File.Path"},       {"Resource Type", "Resource.Type"}, {"Resource ID", "Resource.ID"},
    {"Resource Path", "Resource.Path"},
};

std::vector<utils::TableField> FindResultTableFields() {
  std::vector<utils::TableField> fields;
  for (const auto& [header, path] : kColumns) fields.push_back(utils::Column(std::string(header), {std::string(path)}));
  return fields;
}

void RegisterFindTableFields() {
  static const bool done = [] {
    (void)utils::TryRegisterCustomTableFieldsGetter(
        findview::FindResult::Info(), [](const std::vector<utils::TableField>&) { return FindResultTableFields(); });
    return true;
  }();
  (void)done;
}

// The table shows all seven columns, an empty path too; the JSON form leaves empty paths out.
json::Value TableForm(json::Value doc) {
  for (const char* segment : {"scope", "resource", "file"}) {
    json::Value* v = doc.as_object().Find(segment);
    if (v != nullptr && v->is_object() && v->as_object().Find("path") == nullptr) v->as_object().Append("path", "");
  }
  return doc;
}

// The scope a path names: its id as the space, catalog or project id by the scope type; any
// other type gives an empty scope.
op::OrielScope ScopeOf(const op::OrielPath& path) {
  op::OrielScope scope;
  if (path.Scope.Type == "spaces") {
    scope.SpaceID = path.Scope.ID;
  } else if (path.Scope.Type == "catalogs") {
    scope.CatalogID = path.Scope.ID;
  } else if (path.Scope.Type == "projects") {
    scope.ProjectID = path.Scope.ID;
  }
  return scope;
}

// The key gets the flag's value unless the path has one; two different values conflict.
Status addQueryParamToOrielPath(std::vector<op::QueryParam>& params, const std::string& key, const std::string& value) {
  auto it = std::find_if(params.begin(), params.end(), [&](const op::QueryParam& p) { return p.Key == key; });
  const std::string own = it != params.end() && !it->Values.empty() ? it->Values.front() : std::string();
  if (!own.empty() && !value.empty() && own != value)
    return Fail(fmt::format("value conflict for parameter {}. Value from Oriel Path: {}, other value: {}.", QuoteShown(key),
                            QuoteShown(own), QuoteShown(value)));
  if (own.empty()) {
    if (it == params.end()) {
      params.push_back({key, {value}});
    } else {
      it->Values = {value};
    }
  }
  return Ok();
}

// The environment's default scope, copied into a path that names none.
void ApplyOrielScope(SharedUtils& u, op::OrielPath& path) {
  if (!path.Scope.Type.empty()) return;
  const std::string value = lib::props::Lookup("ORIEL_SCOPE").value_or("");
  if (value.empty()) return;
  auto scope = op::ParseOrielPath(value);
  const std::string context = fmt::format("Invalid `ORIEL_SCOPE` environment variable value: {}", QuoteShown(value));
  if (!scope) u.Fail(scope.error(), context);
  if (scope->Scope.ID.empty()) u.Fail(Error("scope ID not specified"), context);
  path.Query.Context = scope->Query.Context;
  path.Scope.Type = scope->Scope.Type;
  path.Scope.ID = scope->Scope.ID;
}

// The lookup; false when it failed or found nothing and --ignore let the command end well.
bool FindResource(FindCommandRunner& r, op::OrielPath& path, sdk::client::FoundObject& found) {
  if (r.utils == nullptr) util().Fail(Error("Extended Utilities not available."), "Internal error");
  SharedUtils& u = *r.utils;
  auto facade = u.GetClient().WithScope(ScopeOf(path));
  auto ctx = core::Context::WithLogger(core::DiscardLogger());
  auto result = facade->FindWithContext(ctx, path);
  if ((!result || !result->Result) && r.IgnoreErrors) {
    if (u.OutputIsNotMachineReadable()) u.Say("Not found");
    return false;
  }
  if (!result) u.Fail(result.error(), "Unable to find a resource");
  found = result->Result;
  return true;
}

}  // namespace

Result<std::string> addQueryParamsToOrielPath(const std::string& text, const std::string& asset_type,
                                              const std::string& name, std::string* failure_context) {
  *failure_context = "Invalid OrielPath";
  auto url = op::ParseUrl(text);
  if (!url) return std::unexpected(url.error());
  std::string path = url->RawPath;
  if (path.ends_with('/')) path.pop_back();
  if (std::count(path.begin(), path.end(), '/') + 1 < 2) return text;
  auto params = op::ParseQuery(url->RawQuery);
  if (!params) return std::unexpected(params.error());
  *failure_context = "Invalid parameters";
  for (const auto& [key, value] : {std::pair{"asset_type", &asset_type}, std::pair{"name", &name}}) {
    if (value->empty()) continue;
    if (auto st = addQueryParamToOrielPath(*params, key, *value); !st) return std::unexpected(st.error());
  }
  std::map<std::string, std::vector<std::string>> sorted;
  for (auto& p : *params) sorted[p.Key] = std::move(p.Values);
  std::string query;
  for (const auto& [key, values] : sorted)
    for (const auto& v : values) query += (query.empty() ? "" : "&") + op::QueryEscape(key) + "=" + op::QueryEscape(v);
  url->RawQuery = query;
  url->HasQuery = !query.empty();
  url->RawPath = path;
  return url->String();
}

void RunFindCommand(FindCommandRunner& r) {
  SharedUtils& u = r.utils != nullptr ? *r.utils : util();
  auto text = templateresolver::Resolver{}.ResolveStr(r.OrielPath);
  if (!text) u.Fail(text.error(), "Unable to resolve OrielPath template");
  if (!r.AssetType.empty() || !r.Name.empty()) {
    std::string context;
    auto added = addQueryParamsToOrielPath(*text, r.AssetType, r.Name, &context);
    if (!added) u.Fail(added.error(), context);
    *text = std::move(*added);
  }
  auto parsed = op::ParseOrielPath(*text);
  if (!parsed) u.Fail(parsed.error(), "Unable to find a resource");
  op::OrielPath& path = *parsed;
  ApplyOrielScope(u, path);

  RuntimeConfiguration& rc = runtimeConfig();
  if (!rc.orielScope && !path.Scope.ID.empty() && !path.Scope.Type.empty()) rc.orielScope = ScopeOf(path);

  if (path.Resource.Type.empty()) {
    if (!r.AssetType.empty()) {
      path.Resource.Type = "assets";
      path.Query.AssetType = r.AssetType;
    } else if (!r.ResourceType.empty()) {
      path.Resource.Type = r.ResourceType;
    }
  }

  const bool needed = r.IncludeResult || (path.Resource.Type.empty() && path.Scope.ID.empty()) ||
                      (!path.Resource.Type.empty() && path.Resource.ID.empty());
  sdk::client::FoundObject found;
  if (needed && !FindResource(r, path, found)) return;

  if (auto st = path.Resolve(); !st) u.Fail(st.error(), "Error in resolving Oriel Path");

  json::Value doc = op::ToJson(path);
  if (found) doc.as_object().Append("result", lib::model::EncodeRecord(*found.info, found.record.get()));
  const bool table = u.OutputIsNotMachineReadable();
  u.PrintOutput(utils::ResultValue::Record(findview::FindResult::Info(), table ? TableForm(std::move(doc)) : std::move(doc)));
  if (table && r.IncludeResult && found)
    u.PrintOutput(utils::ResultValue::Held(*found.info, found.record));
}

std::unique_ptr<Command> GetFindCommand(const GroupSpec& spec, SharedUtils& u) {
  RegisterFindTableFields();
  auto runner = std::make_shared<FindCommandRunner>();
  runner->utils = &u;
  const FlagSpec flags[] = {
      {.name = "oriel-path", .shorthand = "p", .usage = "Oriel Path", .required = true, .target = &runner->OrielPath,
       .static_texts = true},
      {.name = "resource-type", .usage = "Resource type used when resolving paths with a resource ID only",
       .target = &runner->ResourceType, .static_texts = true},
      {.name = "asset-type", .usage = "Asset type used when resolving paths with an asset ID only",
       .target = &runner->AssetType, .static_texts = true},
      {.name = "name", .usage = "Resource name", .target = &runner->Name, .static_texts = true},
      {.kind = FlagKind::kBool, .name = "result", .usage = "Include result metadata in output (default: false)",
       .target = &runner->IncludeResult, .static_texts = true},
      {.kind = FlagKind::kBool, .name = "ignore", .usage = "Ignore errors and return empty result (default: false)",
       .target = &runner->IgnoreErrors, .static_texts = true},
      {.name = "output", .usage = kFindOutputUsage, .def = "table", .persistent = true,
       .target = u.ExposeOutputFormatVar(), .static_texts = true},
      {.name = "jmes-query", .shorthand = "j", .usage = kFindJmesUsage, .persistent = true,
       .target = u.ExposeJMESQueryVar(), .static_texts = true},
  };
  auto made = Command::Make({.use = spec.use, .short_desc = "Find a resource with Oriel Path", .flags = flags,
                             .static_texts = true});
  if (!made) u.Fail(made.error(), "Internal error");
  (*made)->SetRun([runner](Command&, const lib::cli::Args&) -> Status {
    RunFindCommand(*runner);
    return Ok();
  });
  return std::move(*made);
}

}  // namespace tessel::plugin::commands
