// Builds the job tool's sub-commands from their rows, and the argument checks the rows name;
// compile, the flows' compilation on the worker pool.
#include "plugin/commands/veljob/frame/commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "lib/cli/used_value.h"
#include "core/context.h"
#include "i18n/i18n.h"
#include "lib/io/stdio.h"
#include "plugin/commands/veljob/frame/flows.h"
#include "plugin/commands/veljob/frame/kinds.h"
#include "plugin/commands/veljob/frame/lookup.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "plugin/commands/veljob/frame/numbers.h"
#include "plugin/commands/veljob/frame/pool.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/veljob_commands.h"
#include "sdk/velderv3/velderv3.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

using lib::cli::Args;
using lib::cli::Command;

lib::cli::FlagKind CliKind(FlagKind kind) {
  switch (kind) {
    case FlagKind::kText: return lib::cli::FlagKind::kText;
    case FlagKind::kBool: return lib::cli::FlagKind::kBool;
    case FlagKind::kInt: return lib::cli::FlagKind::kInt;
    case FlagKind::kTextList: return lib::cli::FlagKind::kTextArray;
  }
  return lib::cli::FlagKind::kText;
}

lib::cli::FlagTarget Target(const FlagDecl& f, void* runner, Utilities& u) {
  if (f.target == kOutputFormatTarget) return u.ExposeOutputFormatVar();
  if (f.target == kJmesQueryTarget) return u.ExposeJMESQueryVar();
  char* field = static_cast<char*>(runner) + f.target;
  switch (f.kind) {
    case FlagKind::kText: return reinterpret_cast<std::string*>(field);
    case FlagKind::kBool: return reinterpret_cast<bool*>(field);
    case FlagKind::kInt: return reinterpret_cast<std::int64_t*>(field);
    case FlagKind::kTextList: return reinterpret_cast<std::vector<std::string>*>(field);
  }
  return {};
}

[[noreturn]] void Internal(const Error& e, Utilities& u) { u.Fail(e, "Internal error"); }

// The set names joined as the messages show them.
std::string Joined(const VelFlagSet& set) { return fmt::format("{}", fmt::join(set.Flags, ",")); }

// The test of --output shared by both checks; `choices` is how the message names the values.
Status CheckOutput(const Command& command, bool table_allowed, std::string_view choices) {
  if (!command.Changed("output")) return Ok();
  const auto value = command.GetString("output");
  const std::string output = value ? *value : std::string();
  if (output == "json" || (table_allowed && output == "table")) return Ok();
  if (output == "file") {
    if (command.Changed("file-name")) return Ok();
    return Fail("Must specify file-name when --output set to 'file'");
  }
  return Fail(fmt::format("Valid value for output is {}, but '{}' is specified", choices, output));
}

// The flag sets, in order: the first that fails ends the check; then --output.
Status CheckFlagSets(const VelFlagSets* sets, const Command& command) {
  if (sets != nullptr) {
    for (const VelFlagSet& set : *sets) {
      int given = 0;
      for (std::string_view name : set.Flags) given += command.Changed(name) ? 1 : 0;
      if (given > 1) return Fail(fmt::format("Only one of {} must be specified", Joined(set)));
      if (given == 0 && set.Required) return Fail(fmt::format("At least one of {} must be specified", Joined(set)));
    }
  }
  return CheckOutput(command, true, "'json' or 'file' or 'table'");
}

// A row's own check; the parser refuses a selecting flag given empty after it.
Status CheckRow(const LeafDecl& leaf, const Command& command) {
  switch (leaf.check) {
    case ArgCheckKind::kArgCheck: return CheckFlagSets(leaf.exclusive, command);
    case ArgCheckKind::kActiveRun: return ArgCheckActiveRun(command, {});
    case ArgCheckKind::kNone: break;
  }
  return Ok();
}

const LeafDecl* LeafNamed(std::string_view name) {
  for (const LeafDecl& leaf : Leaves())
    if (leaf.name == name) return &leaf;
  return nullptr;
}

// compile.

const json::Value* Member(const json::Value* v, std::string_view key) {
  return v != nullptr && v->is_object() ? v->as_object().Find(key) : nullptr;
}
bool Present(const json::Value* v) { return v != nullptr && !v->is_null(); }
// A value printed as text: a text as it is, anything else in the generic form.
std::string TextOf(const json::Value& v) { return v.is_string() ? v.as_string() : utils::GenericText(v); }
std::string TextOf(const std::optional<std::map<std::string, json::Value>>& m) {
  json::Object o;
  if (m)
    for (const auto& [k, v] : *m) o.Set(k, v);
  return utils::GenericText(json::Value(std::move(o)));
}

// The compiler's account of a failed compile, when its error body is one: the flow's name,
// then each exception's pointer and message, its property's reason or its message.
std::optional<std::string> CompilerErrors(const core::DetailedResponse* response, const std::string& name) {
  if (response == nullptr) return std::nullopt;
  const json::Value* body = &response->Result.json;
  const json::Value* message = Member(body, "message");
  const json::Value* exceptions = Member(message, "exceptions");
  if (message == nullptr || !message->is_object() || exceptions == nullptr || !exceptions->is_array())
    return std::nullopt;
  const json::Value* flow_name = Member(message, "flow_name");
  std::string text = "Failed to compile flow: " + (flow_name != nullptr ? TextOf(*flow_name) : name);
  for (const json::Value& e : exceptions->as_array()) {
    if (!e.is_object()) continue;
    if (const json::Value* instance = Member(&e, "instance")) {
      const json::Value* pointer = Member(instance, "pointer");
      const std::string at = pointer != nullptr && pointer->is_string() ? pointer->as_string() : std::string();
      if (const json::Value* m = Member(&e, "message")) text += "\n" + at + "\n" + TextOf(*m);
    }
    if (Present(Member(&e, "error_property")) && Present(Member(&e, "error_property_reason"))) {
      text += "\n" + utils::GenericText(*Member(&e, "error_property_reason"));
      continue;
    }
    if (const json::Value* m = Member(&e, "error_message"); Present(m)) text += "\n" + TextOf(*m);
  }
  return text;
}

// One flow's compilation on the pool: its outcome is the line the pool prints.
class CompileJob : public utils::Job {
 public:
  CompileJob(const Scope& scope, OrielObject flow, bool osh, bool sql_pushdown, utils::PoolCounters& counters)
      : scope_(scope), flow_(std::move(flow)), osh_(osh), sql_pushdown_(sql_pushdown), counters_(counters) {}

  std::string Execute(const utils::Task& task) override {
    const std::string& name = flow_.Name.empty() ? flow_.ID : flow_.Name;
    const auto start = GetSettings().clock->now();
    sdk::velderv3::CompileVelderFlowsOptions o;
    o.DataIntgFlowID = flow_.ID;
    SetScope(o, scope_);
    o.EnableSqlPushdown = sql_pushdown_;
    auto r = VelderV3()->CompileVelderFlowsWithContext(task.ctx, &o);
    if (r.error) {
      counters_.errors.fetch_add(1);
      if (auto text = CompilerErrors(r.response.get(), name)) return *text;
      // Written with the failure's line, so that no other flow's line comes between.
      std::string lines;
      if (r.result && r.result->Type) lines += "compile.Type " + *r.result->Type + "\n";
      if (r.result && r.result->Message) lines += "compile.Message " + TextOf(r.result->Message) + "\n";
      return lines + fmt::format("Failed to compile flow: {{{} {} {} {} {} {}}}, error: {} ", flow_.ID, flow_.Name,
                                 flow_.CreatedAt, flow_.UpdatedAt, flow_.AssetType, flow_.ResourceKey,
                                 r.error->message());
    }
    counters_.successes.fetch_add(1);
    std::string text;
    if (r.result && r.result->Type == "ok") {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(GetSettings().clock->now() - start);
      text = fmt::format("{} compiled successfully in {} seconds.", name, seconds.count());
    }
    if (osh_) text += std::string(88, '-') + TextOf(r.result ? r.result->Message : std::nullopt) + "\n";
    return text;
  }

 private:
  Scope scope_;
  OrielObject flow_;
  bool osh_, sql_pushdown_;
  utils::PoolCounters& counters_;
};

}  // namespace

void CompileFlows(const Scope& scope, std::vector<OrielObject> flows, const CompileOptions& options,
                  utils::PoolCounters& counters, const utils::LinePrinter& print) {
  std::vector<std::unique_ptr<utils::Job>> jobs;
  jobs.reserve(flows.size());
  for (auto& flow : flows)
    jobs.push_back(std::make_unique<CompileJob>(scope, std::move(flow), options.osh, options.sql_pushdown, counters));
  utils::RunPool(jobs, options.threads, {}, print);
}

Status RunFlowCompile(FlowCompileCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  const ContextPtr ctx = core::Context::Background();
  utils::OrielArray flows;
  if (runner.Flows.empty() && runner.FlowIDs.empty()) {
    OrielList all = findFlows(ctx, scope.ProjectID, scope.SpaceID, "", false);
    u.HandleError(all.error, "Error finding Flow");
    flows = std::move(all.items);
  }
  for (const std::string& name : runner.Flows) {
    OrielList found = findFlows(ctx, scope.ProjectID, scope.SpaceID, name, true);
    u.HandleError(found.error, fmt::format("Error finding Flow: {}", name));
    flows.insert(flows.end(), found.items.begin(), found.items.end());
  }
  for (const std::string& id : runner.FlowIDs) {
    OrielObject flow;
    flow.ID = id;
    flows.push_back(std::move(flow));
  }
  utils::PoolCounters counters;
  CompileFlows(scope, std::move(flows),
               {.threads = static_cast<int>(std::clamp<std::int64_t>(runner.Threads, INT_MIN, INT_MAX)),
                .osh = runner.Osh,
                .sql_pushdown = runner.EnableSQLPushDown},
               counters);
  const int64_t errors = counters.errors.load();
  (void)lib::io::Print(fmt::format("Success:  {} , Errors:  {}\n", counters.successes.load(), errors));
  utils::PrintStatus(errors > 0 ? 1 : 0);
  if (errors > 0) u.NonZeroExit();
  return Ok();
}

std::unique_ptr<Command> BuildLeaf(const LeafDecl& leaf, Utilities& u) {
  std::vector<lib::cli::KeyValue> annotations;
  annotations.reserve(leaf.annotations.size());
  for (const auto& a : leaf.annotations) annotations.push_back({a.key, a.value});
  auto made = Command::Make({.use = leaf.use,
                             .short_desc = i18n::StaticText(leaf.short_id),
                             .long_desc = i18n::StaticText(leaf.long_id),
                             .annotations = annotations,
                             .silence_usage = leaf.silence_usage,
                             .disable_flags_in_use_line = true,
                             .static_texts = true});
  if (!made) Internal(made.error(), u);
  std::unique_ptr<Command> command = std::move(*made);
  // The runner lives as long as the command's run step, which owns it.
  std::shared_ptr<void> runner(leaf.runner.make(&u), leaf.runner.destroy);
  for (const FlagDecl& f : leaf.flags) {
    auto added = command->AddFlag({.kind = CliKind(f.kind),
                                   .name = f.name,
                                   .shorthand = f.shorthand,
                                   .usage = i18n::StaticText(f.desc_id),
                                   .def = f.def,
                                   .persistent = f.persistent,
                                   .required = f.required,
                                   .selects = f.selects,
                                   .target = Target(f, runner.get(), u),
                                   .static_texts = true});
    if (!added) Internal(added.error(), u);
    if (f.scope) lib::cli::Mark(**added, lib::cli::kScopeAnnotation);
  }
  // A row without a check takes any words.
  command->SetArgsCheck([row = &leaf](const Command& cmd, const Args&) { return CheckRow(*row, cmd); });
  const AssetKind* kind = KindNamed(leaf.kind);
  if (!leaf.kind.empty() && kind == nullptr)
    Internal(Error(fmt::format("{}: no asset kind {}", leaf.name, leaf.kind)), u);
  const LeafDecl* row = &leaf;
  command->SetRun([row, kind, runner, &u](Command& cmd, const Args& args) -> Status {
    if (row->runner.run == nullptr) {
      u.Fail(Error(fmt::format("The \"{}\" command is not available in this version of tessel.", row->name)),
             "Error running veljob");
    }
    // Every leaf's --output is bound to the one shared format, which holds the default of the
    // leaf built last; a leaf's own --output left unset stands for its own default.
    for (const FlagDecl& f : row->flags)
      if (f.target == kOutputFormatTarget && !f.def.empty() && !cmd.Changed(f.name))
        *u.ExposeOutputFormatVar() = std::string(f.def);
    // Following, pool and progress lines reach a pipe as they are made; an interrupt keeps them.
    lib::io::LineFlushed lines;
    return row->runner.run(runner.get(), kind, cmd, args);
  });
  return command;
}

const VelFlagSets* VelJobExclusiveFlags(std::string_view command) {
  const LeafDecl* leaf = LeafNamed(command);
  return leaf != nullptr ? leaf->exclusive : nullptr;
}

std::size_t VelJobExclusiveFlagsSize() {
  std::size_t n = 0;
  for (const LeafDecl& leaf : Leaves()) n += leaf.exclusive != nullptr;
  return n;
}

Status ArgCheck(const Command& command, const Args&) {
  return CheckFlagSets(VelJobExclusiveFlags(command.name()), command);
}

Status ArgCheckActiveRun(const Command& command, const Args&) {
  int sorts = 0;
  for (std::string_view name : {"sort-by-time", "sort-by-jobname", "sort-by-assettype", "sort-by-duration", "sort-by-state"})
    sorts += command.Changed(name) ? 1 : 0;
  if (sorts > 1) return Fail("Only one of sort flags must be specified");
  return CheckOutput(command, false, "'json' or 'file'");
}

std::vector<std::unique_ptr<Command>> GetVelJobCommands(Utilities& u) {
  std::vector<std::unique_ptr<Command>> commands;
  commands.reserve(Leaves().size());
  for (const LeafDecl& leaf : Leaves()) commands.push_back(BuildLeaf(leaf, u));
  return commands;
}

std::unique_ptr<Command> GetVelJobCommand(Utilities& u) {
  Service() = &u;
  auto made = Command::Make({.use = "veljob [command] [options]",
                             .short_desc = i18n::StaticText("veljob-short-description"),
                             .long_desc = i18n::StaticText("veljob-long-description"),
                             .disable_flags_in_use_line = true,
                             .static_texts = true});
  if (!made) Internal(made.error(), u);
  std::unique_ptr<Command> group = std::move(*made);
  for (auto& command : GetVelJobCommands(u)) group->AddCommand(std::move(command));
  return group;
}

}  // namespace tessel::plugin::commands::veljob
