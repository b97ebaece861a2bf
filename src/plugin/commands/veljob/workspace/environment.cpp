// Environments and hardware specifications: list-envs, get-env, create-env, delete-env,
// list-hardware-specs, get-hardware-spec and create-hardware-spec.
#include "plugin/commands/veljob/workspace/environment.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/context.h"
#include "i18n/i18n.h"
#include "lib/io/stdio.h"
#include "lib/text/controls.h"
#include "plugin/commands/veljob/frame/lookup.h"
#include "plugin/commands/veljob/frame/output.h"
#include "plugin/commands/veljob/environment_records.h"
#include "plugin/commands/veljob/records.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/frame/times.h"
#include "plugin/commands/veljob/veljob_commands_workspace.h"
#include "sdk/environmentv2/environmentv2.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

namespace env = sdk::environmentv2;
using utils::Escaped;
using utils::ptrValue;

// The type that get-env and delete-env restrict their lookup by name to; an id given directly is
// not checked against it.
constexpr std::string_view kVelderType = "velder";

// Works for environments and hardware specifications alike, since both keep their name under
// Metadata. Missing metadata and a missing name take the same path through ptrValue, so callers
// need no null test.
template <class T>
std::string MetaName(const T& e) {
  return ptrValue(e.Metadata ? e.Metadata->Name : std::nullopt);
}
template <class T>
std::string MetaID(const T& e) {
  return ptrValue(e.Metadata ? e.Metadata->AssetID : std::nullopt);
}

// A text of the answer in a "%5s" or "%5v" cell: right-aligned in five columns, escaped.
std::string Five(const std::string& text) { return fmt::format("{:>5}", Escaped(text)); }
// Five is a minimum width, not a limit: 42 becomes three blanks and "42", while 123456 keeps all
// six digits and pushes the rest of the line right.
std::string Five(int64_t n) { return fmt::format("{:>5}", n); }

// A template because drivers, executors, conductors and computes are separate record types that
// share the Cpu and Mem members. An absent Cpu reads like one without units.
template <class Part>
std::string Units(const Part& p) {
  return ptrValue(p.Cpu ? p.Cpu->Units : std::nullopt);
}
template <class Part>
std::string Size(const Part& p) {
  return ptrValue(p.Mem ? p.Mem->Size : std::nullopt);
}

// One tab-indented line, its pieces added only for the members present. Units "2" and size "8Gi"
// give "CPU:     2,MEM:   8Gi". No line break is added at the end; that is left to the caller.
std::string printHWNode(const env::HardwareSpecificationNodesDefinition& n) {
  std::string out = "\t";
  if (n.Cpu) out += "CPU: " + Five(ptrValue(n.Cpu->Units));
  if (n.Mem) out += ",MEM: " + Five(ptrValue(n.Mem->Size));
  // Only the GPU's name is padded to five columns; the number in brackets is printed at its
  // natural width.
  if (n.Gpu) out += fmt::format(",GPU: {} ({})", Five(ptrValue(n.Gpu->Name)), ptrValue(n.Gpu->NumGpu));
  if (n.NumNodes) out += fmt::format(",NODE: {}", *n.NumNodes);
  return out;
}

// Each piece starts with its own line break, so the block can be appended straight after the
// "Hardware Spec:" heading and adds nothing when the definition has no members set.
std::string printHWSpark(const env::HardwareSpecificationSparkDefinition& s) {
  std::string out;
  if (s.NumDrivers) out += "\n\tNumDrivers:   " + Five(*s.NumDrivers);
  if (s.NumExecutors) out += "\n\tNumExecutors: " + Five(*s.NumExecutors);
  if (s.Driver) out += fmt::format("\n\tDriver:       CPU: {}, MEM: {} ", Five(Units(*s.Driver)), Five(Size(*s.Driver)));
  if (s.Executor)
    out += fmt::format("\n\tExecutor:     CPU: {}, MEM: {} ", Five(Units(*s.Executor)), Five(Size(*s.Executor)));
  return out;
}

// Laid out like printHWSpark, with the line break in front of each piece. The blanks inside the
// labels line the values up, so a changed label needs its padding changed too.
std::string printHWVelder(const env::HardwareSpecificationVelderDefinition& v) {
  std::string out;
  if (v.NumComputes) out += "\n\tNumComputes:   " + Five(*v.NumComputes) + " ";
  if (v.NumConductors) out += "\n\tNumConductors: " + Five(*v.NumConductors);
  if (v.Conductor)
    out += fmt::format("\n\tConductor: CPU: {}, MEM: {} ", Five(Units(*v.Conductor)), Five(Size(*v.Conductor)));
  if (v.Compute) out += fmt::format("\n\tCompute:   CPU: {}, MEM: {} ", Five(Units(*v.Compute)), Five(Size(*v.Compute)));
  return out;
}

// The pointer is borrowed from the record and is valid only while that record lives. It is null
// when either the entity or the definition inside it is missing, so callers test it first.
const env::HardwareSpecificationEntityDefinition* DefinitionOf(const env::HardwareSpecification& h) {
  return h.Entity ? h.Entity->HardwareSpecification.get() : nullptr;
}

// The block for one environment in the full listing. Name and DisplayName lines appear even when
// the answer lacks them, while the hardware and location parts are left out when there is nothing
// to show.
std::string printEnvironment(const env::EnvironmentEmbedded& e, bool with_id) {
  const env::EnvironmentEmbeddedEntity* entity = e.Entity ? e.Entity->Environment.get() : nullptr;
  std::string out = Escaped(MetaName(e)) + "\n";
  if (with_id) out += "ID: " + Escaped(MetaID(e)) + "\n";
  out += "DisplayName: " + Escaped(ptrValue(entity ? entity->DisplayName : std::nullopt)) + "\n";
  if (entity && entity->HardwareSpecification && DefinitionOf(*entity->HardwareSpecification))
    out += printHwSpec(DefinitionOf(*entity->HardwareSpecification));
  // The heading is printed only if at least one of the four members is set; a location record with
  // none of them counts as no location. The members share one line, separated by tabs.
  if (const env::Location* l = entity ? entity->Location.get() : nullptr;
      l && (l->Name || l->Type || l->ClusterID || l->LocationID)) {
    out += "\nLocation:\n";
    if (l->Name) out += "\tName:" + Escaped(*l->Name);
    if (l->Type) out += "\tType:" + Escaped(*l->Type);
    if (l->ClusterID) out += "\tCluster:" + Escaped(*l->ClusterID);
    if (l->LocationID) out += "\tLocation: " + Escaped(*l->LocationID);
    out += "\n";
  }
  // printHwSpec ends without a line break, so the first of these two ends its last line and the
  // second leaves a blank line before the next environment.
  return out + "\n\n";
}

// A file's text, failing the command under the file-opening message.
std::string ReadInput(Utilities& u, const std::string& path) {
  auto text = utils::ReadFile(path);
  // The dereference that follows relies on Fail ending the command instead of returning here.
  if (!text) u.Fail(text.error(), i18n::T("file-opening-error", {{"FILENAME", path}}));
  return std::move(*text);
}

// A job-tool record from JSON text; a failure ends the command under `context`.
template <class Record>
std::shared_ptr<Record> DecodeInput(Utilities& u, std::string_view text, Status (*unmarshal)(const json::Value*, std::shared_ptr<Record>*),
                                    std::string_view context) {
  // Decoding has two stages, JSON syntax first and then the record's members. Both report under
  // the same context, so the user sees one message heading for either kind of bad input.
  auto doc = json::Parse(text);
  if (!doc) u.Fail(doc.error(), context);
  std::shared_ptr<Record> record;
  u.HandleError(unmarshal(&*doc, &record), context);
  // If unmarshal succeeds but leaves the pointer empty, a fresh record takes its place, so callers
  // can use the result without a null test.
  return record ? record : lib::model::MakeRecord<Record>();
}

// The id a get or delete works on: --id, else the lookup by name.
template <class Find>
std::string IDOf(Utilities& u, const std::string& id, Find&& find, std::string_view context) {
  // The lookup is passed as a callable so that it runs only when no id was given; with an id, no
  // search by name is made and the name is not compared with it.
  if (!id.empty()) return id;
  auto found = find();
  u.HandleError(found ? Ok() : Status(std::unexpected(found.error())), context);
  return *found;
}

}  // namespace

// A null definition gives the heading alone. Otherwise the node, Spark and Velder parts follow in
// that order, each only if present; the node part stays on the heading's line while the others
// start new ones.
std::string printHwSpec(const env::HardwareSpecificationEntityDefinition* d) {
  std::string out = "Hardware Spec:";
  if (d == nullptr) return out;
  if (d->Nodes) out += printHWNode(*d->Nodes);
  if (d->Spark) out += printHWSpark(*d->Spark);
  if (d->Velder) out += printHWVelder(*d->Velder);
  return out;
}

Result<std::string> createHWSpec(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                                 const std::string& name, const std::string& description, const std::string&,
                                 std::shared_ptr<env::HardwareSpecificationVelderDefinition> velder) {
  // A specification that already has this name is reused: its id is returned at once, and the
  // description and velder given here are neither compared with it nor written to it. Creating
  // twice under one name therefore gives the same id.
  if (auto found = findHws(ctx, project_id, space_id, name)) return *found;
  env::HardwareSpecificationsCreateOptions o;
  SetScope(o, project_id, space_id);
  o.Name = name;
  o.Description = description;
  // The request carries a Velder part in every case. A caller that passes null, as create-env does
  // without a file, gets an empty definition.
  o.Velder = velder ? std::move(velder) : lib::model::MakeRecord<env::HardwareSpecificationVelderDefinition>();
  auto created = Environments()->HardwareSpecificationsCreateWithContext(ctx, &o);
  if (created.error) return std::unexpected(std::move(*created.error));
  // An answer without an error but also without a record gives an empty id, not a failure.
  return created.result ? MetaID(*created.result) : std::string();
}

// Fetches the environments of the given types, then prints them either as full blocks or as an
// aligned table. The total and the status line are printed in both forms.
Status RunEnvList(EnvListCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  const ContextPtr ctx = core::Context::Background();
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  auto listed = getEnvs(ctx, scope.ProjectID, scope.SpaceID, runner.Types);
  u.HandleError(listed.error, "Error fetching Environments");
  // A copy, because sorting reorders the list and the answer is read again below for the total.
  std::vector<env::EnvironmentEmbedded> envs;
  if (listed.result && listed.result->Resources) envs = *listed.result->Resources;
  // Only a 200 answer has its list printed; the total and status lines below do not depend on this
  // test.
  if (listed.response && listed.response->StatusCode == 200) {
    // The stable sort leaves environments with equal names in the order the service sent them.
    if (runner.Sort)
      std::stable_sort(envs.begin(), envs.end(), [](const auto& a, const auto& b) { return MetaName(a) < MetaName(b); });
    if (runner.Full) {
      std::string out;
      for (const auto& e : envs) out += printEnvironment(e, runner.WithID);
      (void)lib::io::Print(out);
    } else {
      utils::Aligner table;
      // Titles appear when ids or sorting are asked for. A plain listing is bare names, one to a
      // row, with no heading.
      if (runner.WithID)
        table.Titles({"Environment Name", "Environment ID"});
      else if (runner.Sort)
        table.Titles({"Environment Name"});
      for (const auto& e : envs)
        table.Row(runner.WithID ? std::vector<std::string>{MetaName(e), MetaID(e)} : std::vector<std::string>{MetaName(e)});
      table.Print();
    }
  }
  // The service's count; an answer without one counts what it holds.
  const int64_t total = listed.result && listed.result->TotalResults ? *listed.result->TotalResults
                                                                      : static_cast<int64_t>(envs.size());
  utils::PrintTotal(total, "Environments");
  utils::PrintStatus(0);
  return Ok();
}

// Follows the same course as RunEnvList, but filters the list before sorting and printing it.
Status RunHwsList(HwsListCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  const ContextPtr ctx = core::Context::Background();
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  auto listed = getHws(ctx, scope.ProjectID, scope.SpaceID);
  u.HandleError(listed.error, "Error fetching Hardware Specifications");
  // The answer as the core renders it: its lines kept, other control characters shown.
  if (listed.response && listed.response->StatusCode != 200)
    (void)lib::io::Print(lib::text::EscapeMessageControls(listed.response->String()) + "\n");
  std::vector<env::HardwareSpecification> specs;
  // Unless all are asked for, only specifications with a Velder part are kept; those that have
  // just nodes or Spark settings are dropped here and do not count in the total either.
  if (listed.result && listed.result->Resources)
    for (const auto& h : *listed.result->Resources)
      if (runner.All || (DefinitionOf(h) && DefinitionOf(h)->Velder)) specs.push_back(h);
  // A missing creation time becomes an empty text, which prints as an empty cell and which
  // timeInSecs reads as 0.
  auto created = [](const env::HardwareSpecification& h) {
    return h.Metadata && h.Metadata->CreatedAt ? *h.Metadata->CreatedAt : std::string();
  };
  // The order of the two sorts matters. Names are sorted first and times second, and as both sorts
  // are stable, specifications with the same creation time stay in name order when both options
  // are given.
  if (runner.Sort)
    std::stable_sort(specs.begin(), specs.end(), [](const auto& a, const auto& b) { return MetaName(a) < MetaName(b); });
  if (runner.SortByTime)
    std::stable_sort(specs.begin(), specs.end(), [&](const auto& a, const auto& b) {
      // Newest first. The texts are compared as times, because they may differ in offset or
      // fraction digits: 2024-03-05T01:00:00+02:00 is earlier than 2024-03-05T00:00:00Z although
      // its text sorts after it. Times that do not parse count as 0 and so come after those later
      // than 1970.
      return utils::timeInSecs(created(a)) > utils::timeInSecs(created(b));
    });
  if (runner.Full) {
    std::string out;
    for (const auto& h : specs) {
      out += Escaped(MetaName(h)) + "\n";
      if (runner.WithID) out += "ID: " + Escaped(MetaID(h)) + "\n";
      out += printHwSpec(DefinitionOf(h)) + "\n\n";
    }
    (void)lib::io::Print(out);
  } else {
    // The dash rows are longer than their titles.
    const std::string d16(16, '-'), d14(14, '-'), d12(12, '-');
    utils::Aligner table;
    // The case with both options must be tested first, since each later branch looks at one option
    // and would otherwise take it with a column missing from the heading.
    if (runner.WithID && runner.SortByTime) {
      table.Row({"HW Spec Name", "HW Spec ID", "Created At"});
      table.Row({d16, d14, d12});
    } else if (runner.SortByTime) {
      table.Row({"HW Spec Name", "Created At"});
      table.Row({d16, d14});
    } else if (runner.WithID) {
      table.Row({"HW Spec Name", "HW Spec ID"});
      table.Row({d16, d14});
    } else if (runner.Sort) {
      table.Row({"HW Spec Name"});
      table.Row({d16});
    }
    for (const auto& h : specs) {
      // The cells are added in the order of the headings above: name, then id, then creation time.
      // A new column has to be placed alike in both.
      std::vector<std::string> row{MetaName(h)};
      if (runner.WithID) row.push_back(MetaID(h));
      if (runner.SortByTime) row.push_back(created(h));
      table.Row(std::move(row));
    }
    table.Print();
  }
  // Counts what was kept by the filter, unlike RunEnvList, which prefers the service's own count.
  utils::PrintTotal(static_cast<int64_t>(specs.size()), "Hardware Specifications");
  utils::PrintStatus(0);
  return Ok();
}

// Builds one record from either the file or the options, settles the id of a hardware
// specification for it, and creates the environment unless the name is already in use.
Status RunEnvCreate(EnvCreateCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  const ContextPtr ctx = core::Context::Background();
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  std::shared_ptr<Environment> record;
  std::string hwspec_id;
  if (!runner.Filename.empty()) {
    record = DecodeInput<Environment>(u, ReadInput(u, runner.Filename), UnmarshalEnvironment,
                                      "Error marshaling the file content");
    // Options win over the file, but only when they are not empty, so an option left out keeps the
    // file's value. This must come before the hardware specification is made, as its name is
    // derived from the record's.
    if (!runner.Name.empty()) record->Name = runner.Name;
    if (!runner.DisplayName.empty()) record->DisplayName = runner.DisplayName;
    if (!runner.Types.empty()) record->Type = runner.Types;
    hwspec_id = record->HWSpecID;
    // Without an id in the file, a specification is made from the file's own Velder part. An
    // environment named "etl" gets "etl-hwspec"; if that name exists already, createHWSpec returns
    // its id.
    if (hwspec_id.empty()) {
      auto made = createHWSpec(ctx, scope.ProjectID, scope.SpaceID, record->Name + "-hwspec",
                               record->Description + ", a hardware specification", "",
                               record->HardwareSpecification ? record->HardwareSpecification->Velder : nullptr);
      u.HandleError(made ? Ok() : Status(std::unexpected(made.error())), "Failed to create a hardware specification");
      hwspec_id = *made;
    }
    // The default root folder applies only when the file gives no tools specification or an empty
    // one. Entries from the file are not merged with it.
    if (!record->ToolsSpecification || record->ToolsSpecification->empty())
      record->ToolsSpecification = EnvVars{{"RuntimeRootFolder", json::Value(std::string("/Velder"))}};
  } else {
    record = lib::model::MakeRecord<Environment>();
    record->Name = runner.Name;
    record->DisplayName = runner.DisplayName;
    record->Type = runner.Types;
    record->ToolsSpecification = EnvVars{{"RuntimeRootFolder", json::Value(std::string("/Velder"))}};
    if (!runner.Location.empty()) {
      // Decoded as the file's member, so its keys match in any case too.
      auto doc = json::Parse(runner.Location);
      if (!doc) u.Fail(doc.error(), "Error marshaling the location");
      // The option holds just the location, so {"name":"x"} is wrapped as
      // {"location":{"name":"x"}} to pass through the same decoder as a whole environment file.
      json::Value wrapped = json::Value::MakeObject();
      wrapped.as_object().Set("location", std::move(*doc));
      std::shared_ptr<Environment> holder;
      u.HandleError(UnmarshalEnvironment(&wrapped, &holder), "Error marshaling the location");
      record->Location = holder->Location;
    }
    // The specification named by the option is used if the lookup finds it; otherwise one is made
    // under the environment's name with an empty Velder part.
    if (auto found = findHws(ctx, scope.ProjectID, scope.SpaceID, runner.Hwspec)) {
      hwspec_id = *found;
    } else {
      auto made = createHWSpec(ctx, scope.ProjectID, scope.SpaceID, record->Name + "-hwspec",
                               ", a hardware specification", "", nullptr);
      u.HandleError(made ? Ok() : Status(std::unexpected(made.error())), "Failed to create a Hardware Specification");
      hwspec_id = *made;
    }
  }
  // A name already in use is not an error: the command says so, reports status 0 and leaves the
  // existing environment unchanged.
  if (findEnv(ctx, scope.ProjectID, scope.SpaceID, record->Name, runner.Types)) {
    utils::PrintLine("Environment Already Exists");
    utils::PrintStatus(0);
    return Ok();
  }
  env::EnvironmentsCreateOptions o;
  SetScope(o, scope);
  o.Name = record->Name;
  o.DisplayName = record->DisplayName;
  o.Type = record->Type;
  o.HardwareSpecification = lib::model::MakeRecord<env::ReferencedSpecification>();
  o.HardwareSpecification->Guid = hwspec_id;
  o.SoftwareSpecification = lib::model::MakeRecord<env::ReferencedSpecification>();
  // The service spells the location id with a capital D here.
  auto text = [](const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(); };
  // Stands in for a missing location, so the members can be read without a null test. It is a
  // named local because the reference below must stay valid until the options are filled.
  const env::Location none;
  const env::Location& l = record->Location ? *record->Location : none;
  // All four keys are put in the map in every case; a member that is not set gets a default
  // json::Value.
  o.Location = EnvVars{{"clusterId", text(l.ClusterID)}, {"locationID", text(l.LocationID)},
                       {"name", text(l.Name)}, {"type", text(l.Type)}};
  // The record's "RuntimeRootFolder" goes out under the service's key "runtime_root_folder". It is
  // the only entry passed on; other entries of the record's tools specification are not sent.
  const auto root = record->ToolsSpecification->find("RuntimeRootFolder");
  o.ToolsSpecification =
      EnvVars{{"runtime_root_folder", root == record->ToolsSpecification->end() ? json::Value() : root->second}};
  auto created = Environments()->EnvironmentsCreateWithContext(ctx, &o);
  u.HandleError(created.error, "Error creating Environment");
  utils::PrintStatus(0);
  return Ok();
}

Status RunEnvGet(EnvGetCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  const ContextPtr ctx = core::Context::Background();
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  env::EnvironmentsGetOptions o;
  // The lambda captures by reference, which is fine because IDOf calls it, if at all, before
  // returning.
  o.EnvironmentGuid = IDOf(
      u, runner.ID, [&] { return findEnv(ctx, scope.ProjectID, scope.SpaceID, runner.Name, kVelderType); },
      "Error finding Environment");
  SetScope(o, scope);
  auto got = Environments()->EnvironmentsGetWithContext(ctx, &o);
  // Errors of the call are handled before PrintGet sees the answer; PrintGet has its own context
  // for failures while writing it out.
  u.HandleError(got.error, "Failed to get Environment");
  PrintGet(u, got, &env::EnvironmentEmbedded::Entity,
           {.with_metadata = runner.WithMetadata, .file_name = runner.Filename, .name = runner.Name, .id = runner.ID},
           "Failed to get Environment");
  utils::PrintStatus(0);
  return Ok();
}

// The same steps as RunEnvGet, except that the lookup by name takes no type.
Status RunHwSpecGet(HwSpecGetCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  const ContextPtr ctx = core::Context::Background();
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  env::HardwareSpecificationsGetOptions o;
  o.HardwareSpecificationGuid = IDOf(
      u, runner.ID, [&] { return findHws(ctx, scope.ProjectID, scope.SpaceID, runner.Name); },
      "Error finding Hardware Specification");
  SetScope(o, scope);
  auto got = Environments()->HardwareSpecificationsGetWithContext(ctx, &o);
  u.HandleError(got.error, "Failed to get Hardware Specification");
  PrintGet(u, got, &env::HardwareSpecification::Entity,
           {.with_metadata = runner.WithMetadata, .file_name = runner.Filename, .name = runner.Name, .id = runner.ID},
           "Failed to get Hardware Specification");
  utils::PrintStatus(0);
  return Ok();
}

Status RunEnvDelete(EnvDeleteCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  const ContextPtr ctx = core::Context::Background();
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  env::EnvironmentsDeleteOptions o;
  o.EnvironmentGuid = IDOf(
      u, runner.ID,
      [&] { return findEnv(ctx, scope.ProjectID, scope.SpaceID, runner.Name, kVelderType, "environments"); },
      "Error finding Environment");
  SetScope(o, scope);
  auto deleted = Environments()->EnvironmentsDeleteWithContext(ctx, &o);
  u.HandleError(deleted.error, "Failed to delete Environment");
  utils::PrintStatus(0);
  return Ok();
}

// The definition comes from a file, from JSON text in an option, or is left empty, in that order
// of preference.
Status RunHwSpecCreate(HwSpecCreateCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  const ContextPtr ctx = core::Context::Background();
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  std::shared_ptr<HardwareSpecification> spec;
  if (!runner.Filename.empty()) {
    // With a file, the name and description are the file's own; the matching options are not
    // consulted.
    spec = DecodeInput<HardwareSpecification>(u, ReadInput(u, runner.Filename), UnmarshalHardwareSpecification,
                                              "Error marshaling the file content");
  } else {
    spec = runner.HwSpec.empty() ? lib::model::MakeRecord<HardwareSpecification>()
                                 : DecodeInput<HardwareSpecification>(u, runner.HwSpec, UnmarshalHardwareSpecification,
                                                                      "Error marshaling the content");
    // Without a file, both options are assigned even when empty, so a name or description inside
    // the JSON text is replaced.
    spec->Name = runner.Name;
    spec->Description = runner.Description;
  }
  // Since createHWSpec reuses a specification of the same name, the command also ends with status
  // 0 when that name already exists, and the definition given here is then not applied.
  auto made = createHWSpec(ctx, scope.ProjectID, scope.SpaceID, spec->Name, spec->Description, spec->HwspecID,
                           spec->Velder);
  u.HandleError(made ? Ok() : Status(std::unexpected(made.error())), "Error creating Hardware Specification");
  utils::PrintStatus(0);
  return Ok();
}

}  // namespace tessel::plugin::commands::veljob
