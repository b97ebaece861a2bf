// Data-quality rules and definitions: the readings and lookups of both families on the page walk,
// and the list, get, export, import and delete commands, each told once over a family's row.
#include "plugin/commands/veljob/assets/quality.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>
#include <type_traits>

#include "core/context.h"
#include "i18n/i18n.h"
#include "lib/io/stdio.h"
#include "lib/json/json.h"
#include "lib/json/reindent.h"
#include "lib/model/model.h"
#include "plugin/commands/veljob/frame/output.h"
#include "plugin/commands/veljob/frame/rest.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "plugin/commands/veljob/frame/walk.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/veljob_commands_assets.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

// The resources of a family; the project id and the record's id are each one path segment.
enum Resource { kPage, kOne, kExport, kImport };

// What differs between rules and definitions.
struct Family {
  std::array<std::string_view, 4> paths;
  std::string_view limit;  // the page size asked for; empty: the service's own
  std::string_view not_found;
  std::string_view find_context, delete_find_context;
  std::string_view get_context, export_context, delete_context, list_context, import_context;
  std::string_view name_title, id_title;
  size_t name_dashes, id_dashes;
  std::string_view total;
  std::string_view nouns;  // the records, as a name of two of them says
};

constexpr Family kRules{
    .paths = {"/data_quality/v3/projects/{project_id}/rules", "/data_quality/v3/projects/{project_id}/rules/{id}",
              "/data_quality/v3/projects/{project_id}/rules/{id}/export",
              "/data_quality/v3/projects/{project_id}/import_rule"},
    .limit = "",
    .not_found = "Failed to find the Velder Rule ",
    .find_context = "Failed to find Quality Rule",
    .delete_find_context = "Failed to find Quality Rule",
    .get_context = "Failed to get rule",
    .export_context = "Failed to export rule",
    .delete_context = "Failed to delete rule",
    .list_context = "Failed to list quality rules",
    .import_context = "Failed to import rule",
    .name_title = "PellamRule Name",
    .id_title = "PellamRule ID",
    .name_dashes = 12,
    .id_dashes = 10,
    .total = "Pellam Rules",
    .nouns = "quality rules",
};
constexpr Family kDefinitions{
    .paths = {"/data_quality/v3/projects/{project_id}/definitions",
              "/data_quality/v3/projects/{project_id}/definitions/{id}",
              "/data_quality/v3/projects/{project_id}/definitions/{id}/export",
              "/data_quality/v3/projects/{project_id}/import_definition"},
    .limit = "200",
    .not_found = "Failed to find the Velder Definition ",
    .find_context = "Failed to find Quality Definition",
    .delete_find_context = "Failed to read find Quality Definition",
    .get_context = "Failed to get definition",
    .export_context = "Failed to export definition",
    .delete_context = "Failed to delete definition",
    .list_context = "Failed to list quality definitions",
    .import_context = "Failed to import definition",
    .name_title = "PellamDefinition Name",
    .id_title = "PellamDefinition ID",
    .name_dashes = 18,
    .id_dashes = 16,
    .total = "Pellam Definitions",
    .nouns = "quality definitions",
};

// A family's page record and its list of records.
template <class Record>
struct FamilyOf;
template <>
struct FamilyOf<DataQualityRule> {
  using Resp = DataQualityRulesResp;
  static constexpr const Family& family = kRules;
  static constexpr auto items = &DataQualityRulesResp::Rules;
};
template <>
struct FamilyOf<DataQualityDefinition> {
  using Resp = DataQualityDefinitionResp;
  static constexpr const Family& family = kDefinitions;
  static constexpr auto items = &DataQualityDefinitionResp::Defintions;
};

TextMap PathValues(std::string_view project_id, std::string_view id = {}) {
  TextMap values{{"project_id", std::string(project_id)}};
  if (!id.empty()) values["id"] = std::string(id);
  return values;
}

template <class Record>
Result<typename FamilyOf<Record>::Resp> FetchPage(const ContextPtr& ctx,
                                                const std::shared_ptr<core::Authenticator>& authenticator,
                                                std::string_view project_id, std::string_view start) {
  const Family& f = FamilyOf<Record>::family;
  TextMap query;
  if (!f.limit.empty()) query["limit"] = std::string(f.limit);
  if (!start.empty()) query["start"] = std::string(start);
  RawRequest request = getBuilder("GET", JSONHeaders(), query, f.paths[kPage], PathValues(project_id));
  if (request.error) return std::unexpected(*request.error);
  RawAnswer answer = pipelineGetRestAPI(authenticator, request, ctx);
  if (!answer) return std::unexpected(*answer.error);
  typename FamilyOf<Record>::Resp page;
  if (auto st = DecodeAnswer(answer.body, page); !st) return std::unexpected(st.error());
  return page;
}

// The pages of a family from the first on; `visit` (bool(const Record&)) returns true to stop.
template <class Record, class Visit>
std::optional<Error> WalkRecords(const ContextPtr& ctx, const std::shared_ptr<core::Authenticator>& authenticator,
                                 std::string_view project_id, Visit&& visit) {
  auto list = [&](const utils::PageToken& token) {
    utils::Page<Record> page;
    auto got = FetchPage<Record>(ctx, authenticator, project_id, token.text);
    if (!got) {
      page.error = std::move(got.error());
      return page;
    }
    if (auto& items = (*got).*FamilyOf<Record>::items) page.entries = std::move(*items);
    if (got->Next) page.links.next_start = got->Next->Start;
    return page;
  };
  auto each = [&](const utils::Page<Record>& page) {
    return std::any_of(page.entries.begin(), page.entries.end(), visit);
  };
  return utils::Walk<Record>(utils::TokenRule::kNextStart, list, each).error;
}

template <class Record>
QualityList<Record> ReadAll(const ContextPtr& ctx, const std::shared_ptr<core::Authenticator>& authenticator,
                            std::string_view project_id) {
  QualityList<Record> all;
  all.error = WalkRecords<Record>(ctx, authenticator, project_id, [&](const Record& r) {
    all.items.push_back(r);
    return false;
  });
  return all;
}

// Only the value given is compared: an empty name or id never finds a record without one.
template <class Record>
bool Matches(const Record& r, std::string_view name, std::string_view id) {
  if (!id.empty()) return r.ID == id;
  return !name.empty() && r.Name == name;
}

template <class Record>
Result<Record> NotFound(std::string_view name) {
  return Fail(fmt::format("{}{}", FamilyOf<Record>::family.not_found, name));
}

// The one record of the name among those found; none: not found; two: utils::OnlyOneNamed.
template <class Record>
Result<Record> OnlyOne(std::vector<Record> found, std::string_view name, std::string_view nouns) {
  std::vector<std::string> ids;
  for (const Record& r : found)
    if (std::find(ids.begin(), ids.end(), r.ID) == ids.end()) ids.push_back(r.ID);
  if (ids.size() > 1) return std::unexpected(utils::OnlyOneNamed(name, nouns, ids));
  if (found.empty()) return NotFound<Record>(name);
  return std::move(found.front());
}

// Lookups run under the command's own (background) context.
ContextPtr CommandContext() { return core::Context::Background(); }

// The preamble of every command: "...", the project, the authenticator.
template <class Runner>
std::shared_ptr<core::Authenticator> Preamble(Runner& runner) {
  std::string space, space_id;  // these commands work in a project only
  ResolveScope(runner.Project, runner.ProjectID, space, space_id, *runner.utils);
  return VelJobAuthenticator(*runner.utils, "Error creating authenticator");
}

template <class Record>
Result<Record> Find(const std::shared_ptr<core::Authenticator>& authenticator, std::string_view project_id,
                    std::string_view name, std::string_view id, std::string_view only);
template <>
Result<DataQualityRule> Find(const std::shared_ptr<core::Authenticator>& authenticator, std::string_view project_id,
                             std::string_view name, std::string_view id, std::string_view only) {
  return findQualityRule(CommandContext(), authenticator, project_id, name, id, only);
}
template <>
Result<DataQualityDefinition> Find(const std::shared_ptr<core::Authenticator>& authenticator,
                                   std::string_view project_id, std::string_view name, std::string_view id,
                                   std::string_view only) {
  return findQualityDefinition(CommandContext(), authenticator, project_id, name, id, only);
}

// The id a command works on: the found record's, under the failure context given. `only`: as
// the lookups'.
template <class Record>
std::string FoundID(Utilities& u, const std::shared_ptr<core::Authenticator>& authenticator,
                    std::string_view project_id, std::string_view name, std::string_view id, std::string_view context,
                    std::string_view only = {}) {
  auto found = Find<Record>(authenticator, project_id, name, id, only);
  if (!found) u.Fail(found.error(), context);
  return found->ID;
}

RawRequest Build(Utilities& u, std::string_view method, const Family& f, Resource resource, std::string_view project_id,
                 std::string_view id, std::string_view context) {
  RawRequest request = getBuilder(method, JSONHeaders(), {}, f.paths[resource], PathValues(project_id, id));
  if (request.error) u.Fail(*request.error, context);
  return request;
}

std::string Send(Utilities& u, const std::shared_ptr<core::Authenticator>& authenticator, RawRequest& request,
                 std::string_view context) {
  RawAnswer answer = pipelineGetRestAPI(authenticator, request, CommandContext());
  if (!answer) u.Fail(*answer.error, context);
  return std::move(answer.body);
}

// An answer re-laid out with four blanks a level; one that is not JSON fails the command.
std::string Reindented(Utilities& u, std::string_view body, std::string_view context) {
  auto text = json::Reindent(body, "", "    ");
  if (!text) u.Fail(Error(fmt::format("the answer is not JSON: {}", text.error().message())), context);
  return std::move(*text);
}

template <class Record, class Runner>
Status List(Runner& runner) {
  Utilities& u = *runner.utils;
  const Family& f = FamilyOf<Record>::family;
  auto authenticator = Preamble(runner);
  QualityList<Record> all = ReadAll<Record>(CommandContext(), authenticator, runner.ProjectID);
  if (all.error) u.Fail(*all.error, f.list_context);
  if (!runner.Sort && !runner.SortByTime && !runner.WithID) {
    for (const Record& r : all.items) utils::PrintLine(r.Name);
  } else {
    // --sort-by-time only selects the table: the records carry no time.
    if (runner.Sort)
      std::stable_sort(all.items.begin(), all.items.end(),
                       [](const Record& a, const Record& b) { return a.Name < b.Name; });
    utils::Aligner table;
    if (runner.WithID) {
      table.Row({std::string(f.name_title), std::string(f.id_title)});
      table.Row({std::string(f.name_dashes, '-'), std::string(f.id_dashes, '-')});
      for (const Record& r : all.items) table.Row({r.Name, r.ID});
    } else {
      table.Row({std::string(f.name_title)});
      table.Row({std::string(f.name_dashes, '-')});
      for (const Record& r : all.items) table.Row({r.Name});
    }
    table.Print();
  }
  utils::PrintTotal(static_cast<int64_t>(all.items.size()), f.total);
  utils::PrintStatus(0);
  return Ok();
}

template <class Record, class Runner>
Status Get(Runner& runner) {
  Utilities& u = *runner.utils;
  const Family& f = FamilyOf<Record>::family;
  auto authenticator = Preamble(runner);
  std::string id = runner.ID;
  if (id.empty()) id = FoundID<Record>(u, authenticator, runner.ProjectID, runner.Name, "", f.find_context);
  RawRequest request = Build(u, "GET", f, kOne, runner.ProjectID, id, "Failed to build request");
  const std::string text = Reindented(u, Send(u, authenticator, request, f.get_context), f.get_context);
  // No table layout is given for these records: the table form prints the status line only.
  ShowRawGet(u, text, {.file_name = runner.Filename, .name = runner.Name, .id = id, .table_as_json = false},
             f.get_context);
  utils::PrintStatus(0);
  return Ok();
}

// Rules are looked up only without --id; definitions always, so an --id must be among them.
template <class Record, class Runner>
Status Export(Runner& runner, bool lookup_always) {
  Utilities& u = *runner.utils;
  const Family& f = FamilyOf<Record>::family;
  auto authenticator = Preamble(runner);
  std::string id = runner.ID;
  if (lookup_always || id.empty())
    id = FoundID<Record>(u, authenticator, runner.ProjectID, runner.Name, runner.ID, f.find_context);
  RawRequest request = Build(u, "GET", f, kExport, runner.ProjectID, id, "Failed to build request");
  std::string body = Send(u, authenticator, request, f.export_context);
  // A rule's export is re-laid out; a definition's is written as it came.
  if constexpr (std::is_same_v<Record, DataQualityRule>) body = Reindented(u, body, f.export_context);
  u.HandleError(utils::writeToFile(body, runner.Filename), f.export_context);
  utils::PrintStatus(0);
  return Ok();
}

template <class Record, class Runner>
Status Delete(Runner& runner) {
  Utilities& u = *runner.utils;
  const Family& f = FamilyOf<Record>::family;
  auto authenticator = Preamble(runner);
  const std::string id =
      FoundID<Record>(u, authenticator, runner.ProjectID, runner.Name, runner.ID, f.delete_find_context, f.nouns);
  RawRequest request = Build(u, "DELETE", f, kOne, runner.ProjectID, id, "Failed to build request");
  utils::PrintBlock(Send(u, authenticator, request, f.delete_context));
  utils::PrintStatus(0);
  return Ok();
}

// The file named by --file-name, whole; unreadable: the command ends.
std::string ReadImportFile(Utilities& u, const std::string& path) {
  auto text = utils::ReadFile(path);
  if (!text) u.Fail(text.error(), i18n::T("file-opening-error", {{"FILENAME", path}}));
  return std::move(*text);
}

// The export file as the body of a rule import: decoded into the records, the name and the
// definition id applied to the first entry, written back four blanks a level.
Result<std::string> RuleImportBody(std::string_view text, const std::string& path, std::string_view name,
                                   std::string_view definition_id) {
  RuleExportDef file;
  if (auto st = DecodeAnswer(text, file); !st)
    return Fail(fmt::format("the file '{}' is not a rule export: {}", path, st.error().message()));
  if (!file.Rules || file.Rules->empty()) return Fail(fmt::format("the file '{}' holds no metadata entry", path));
  std::shared_ptr<DataQualityRule>& rule = file.Rules->front().Rule;
  if ((!name.empty() || !definition_id.empty()) && rule == nullptr)
    return Fail(fmt::format("the first metadata entry of the file '{}' holds no rule", path));
  if (!name.empty()) rule->Name = std::string(name);
  if (!definition_id.empty()) {
    if (rule->Input == nullptr || !rule->Input->Definitions || rule->Input->Definitions->empty())
      return Fail(fmt::format("the rule of the file '{}' has no input definition to set", path));
    auto& definition = rule->Input->Definitions->front().Definition;
    if (definition == nullptr) definition = lib::model::MakeRecord<RuleDefinitionRef>();
    definition->ID = std::string(definition_id);
  }
  return utils::IndentedJSON(file);
}

void Answered(Utilities& u, const std::shared_ptr<core::Authenticator>& authenticator, RawRequest& request,
              std::string_view context) {
  utils::PrintBlock(Send(u, authenticator, request, context));
  utils::PrintStatus(0);
}

}  // namespace

QualityList<DataQualityDefinition> getRuleDefinitions(const ContextPtr& ctx,
                                                      const std::shared_ptr<core::Authenticator>& authenticator,
                                                      std::string_view project_id) {
  return ReadAll<DataQualityDefinition>(ctx, authenticator, project_id);
}

Result<DataQualityRulesResp> getNextDataQualityRules(const ContextPtr& ctx,
                                                     const std::shared_ptr<core::Authenticator>& authenticator,
                                                     std::string_view project_id, std::string_view start) {
  return FetchPage<DataQualityRule>(ctx, authenticator, project_id, start);
}

QualityList<DataQualityRule> getDataQualityRules(const ContextPtr& ctx,
                                                 const std::shared_ptr<core::Authenticator>& authenticator,
                                                 std::string_view project_id) {
  return ReadAll<DataQualityRule>(ctx, authenticator, project_id);
}

Result<DataQualityRule> findQualityRule(const ContextPtr& ctx, const std::shared_ptr<core::Authenticator>& authenticator,
                                        std::string_view project_id, std::string_view name, std::string_view id,
                                        std::string_view only) {
  std::vector<DataQualityRule> found;
  const bool every = !only.empty() && id.empty();
  auto error = WalkRecords<DataQualityRule>(ctx, authenticator, project_id, [&](const DataQualityRule& r) {
    if (!Matches(r, name, id)) return false;
    found.push_back(r);
    return !every;
  });
  if (error) return std::unexpected(std::move(*error));
  if (every) return OnlyOne(std::move(found), name, only);
  if (!found.empty()) return std::move(found.front());
  return NotFound<DataQualityRule>(name);
}

Result<DataQualityDefinition> findQualityDefinition(const ContextPtr& ctx,
                                                    const std::shared_ptr<core::Authenticator>& authenticator,
                                                    std::string_view project_id, std::string_view name,
                                                    std::string_view id, std::string_view only) {
  QualityList<DataQualityDefinition> all = getRuleDefinitions(ctx, authenticator, project_id);
  if (all.error) return std::unexpected(std::move(*all.error));
  std::vector<DataQualityDefinition> found;
  for (DataQualityDefinition& d : all.items)
    if (Matches(d, name, id)) found.push_back(std::move(d));
  if (!only.empty() && id.empty()) return OnlyOne(std::move(found), name, only);
  if (!found.empty()) return std::move(found.front());
  return NotFound<DataQualityDefinition>(name);
}

Status RunQualityRuleList(QualityRuleListCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  return List<DataQualityRule>(runner);
}
Status RunQualityDefinitionList(QualityDefinitionListCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  return List<DataQualityDefinition>(runner);
}
Status RunQualityRuleGet(QualityRuleGetCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  return Get<DataQualityRule>(runner);
}
Status RunQualityDefinitionGet(QualityDefinitionGetCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  return Get<DataQualityDefinition>(runner);
}
Status RunQualityRuleExport(QualityRuleExportCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  return Export<DataQualityRule>(runner, false);
}
Status RunQualityDefinitionExport(QualityDefinitionExportCommandRunner& runner, lib::cli::Command&,
                                  const lib::cli::Args&) {
  return Export<DataQualityDefinition>(runner, true);
}
Status RunQualityRuleDelete(QualityRuleDeleteCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  return Delete<DataQualityRule>(runner);
}
Status RunQualityDefinitionDelete(QualityDefinitionDeleteCommandRunner& runner, lib::cli::Command&,
                                  const lib::cli::Args&) {
  return Delete<DataQualityDefinition>(runner);
}

Status RunQualityRuleImport(QualityRuleImportCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  auto authenticator = Preamble(runner);
  std::string definition_id = runner.RuleDefID;
  if (definition_id.empty() && !runner.RuleDef.empty())
    definition_id = FoundID<DataQualityDefinition>(u, authenticator, runner.ProjectID, runner.RuleDef, "",
                                                   kDefinitions.find_context);
  RawRequest request = Build(u, "POST", kRules, kImport, runner.ProjectID, "", "Error building request");
  auto body = RuleImportBody(ReadImportFile(u, runner.Filename), runner.Filename, runner.Name, definition_id);
  if (!body) u.Fail(body.error(), kRules.import_context);
  request.builder.SetBodyContentString(*body);
  Answered(u, authenticator, request, kRules.import_context);
  return Ok();
}

// --name is accepted and not applied: the file goes as it is.
Status RunQualityDefinitionImport(QualityDefinitionImportCommandRunner& runner, lib::cli::Command&,
                                  const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  auto authenticator = Preamble(runner);
  RawRequest request = Build(u, "POST", kDefinitions, kImport, runner.ProjectID, "", "Error building request");
  request.builder.SetBodyContentString(ReadImportFile(u, runner.Filename));
  Answered(u, authenticator, request, kDefinitions.import_context);
  return Ok();
}

}  // namespace tessel::plugin::commands::veljob
