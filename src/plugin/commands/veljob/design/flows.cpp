// Flows: the reads other commands use, the flow kind's row functions, and create-flow.
#include "plugin/commands/veljob/design/flows.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "plugin/commands/veljob/frame/catalog.h"
#include "plugin/commands/veljob/frame/lookup.h"
#include "lib/io/stdio.h"
#include "plugin/commands/veljob/frame/numbers.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "plugin/commands/veljob/frame/shapes.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/veljob_commands_design.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

namespace v3 = sdk::velderv3;

// A null pointer or a value that is not an object gives null, so findFlowFromJob can look up
// members of an entry that may be absent and test the outcome once.
const json::Value* EntryMember(const json::Value* v, std::string_view key) {
  return v != nullptr && v->is_object() ? v->as_object().Find(key) : nullptr;
}

}  // namespace

// An answer without metadata is not a failure: the object then comes back with an empty ID and an
// empty Name, and only an error in the response fails the call.
Result<OrielObject> findFlowName(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                                 std::string_view flow_id) {
  auto flow = GetFlow(ctx, project_id, space_id, flow_id);
  if (flow.error)
    return Fail(fmt::format("Failed to fetch the flow with id:{}, error: {}", flow_id, flow.error->message()));
  OrielObject o;
  if (flow.result && flow.result->Metadata) {
    o.ID = flow.result->Metadata->AssetID.value_or("");
    o.Name = flow.result->Metadata->Name.value_or("");
  }
  return o;
}

// Takes two reads: the job, then the asset that the job's "job" entity entry refers to. The kind
// is tested between them, so a mismatch costs no second request. With expected_kind
// "data_intg_flow", an entry {"asset_ref_type": "orchestration_flow", "asset_ref": "p1"} fails and
// p1 is not fetched.
Result<std::string> findFlowFromJob(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                                    std::string_view job_id, std::string_view expected_kind) {
  auto job = getGenericAsset(ctx, project_id, space_id, job_id);
  // The cause of a failed job read is replaced by this fixed text, while an error of the second
  // read below is passed on unchanged.
  if (job.error || !job.result) return Fail("specified job does not exist");
  const json::Value* entry = nullptr;
  if (job.result->Entity) {
    auto it = job.result->Entity->find("job");
    if (it != job.result->Entity->end()) entry = &it->second;
  }
  const json::Value* type = EntryMember(entry, "asset_ref_type");
  const json::Value* ref = EntryMember(entry, "asset_ref");
  // The order of the tests matters: null and non-string values are ruled out before as_string is
  // called. Past this point ref is known to be a string, which the next read relies on.
  if (type == nullptr || !type->is_string() || type->as_string() != expected_kind || ref == nullptr ||
      !ref->is_string())
    return Fail("Flow/Pipeline Cannot be Found");
  auto asset = getGenericAsset(ctx, project_id, space_id, ref->as_string());
  if (asset.error) return std::unexpected(std::move(*asset.error));
  return utils::ptrValue(asset.result && asset.result->Metadata ? asset.result->Metadata->Name : std::nullopt);
}

// A failure is left in the response's error for the caller to test, as findFlowName does before it
// looks at the result.
sdk::runtime::Response<v3::DataIntgFlowJSON> GetFlow(const ContextPtr& ctx, std::string_view project_id,
                                                    std::string_view space_id, std::string_view flow_id) {
  v3::GetVelderFlowsOptions o;
  o.DataIntgFlowID = std::string(flow_id);
  SetScope(o, project_id, space_id);
  return VelderV3()->GetVelderFlowsWithContext(ctx, &o);
}

Status deleteFlows(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                   std::span<const std::string> ids) {
  // The check comes before the request is built, so a refused list leaves every flow in place.
  if (Status st = CheckJoinedIds(ids); !st) return st;
  v3::DeleteVelderFlowsOptions o;
  o.ID = std::vector<std::string>(ids.begin(), ids.end());
  SetScope(o, project_id, space_id);
  // One request carries all the ids, so one error stands for the whole list and does not say which
  // flow it concerns.
  auto r = VelderV3()->DeleteVelderFlowsWithContext(ctx, &o);
  if (r.error) return std::unexpected(std::move(*r.error));
  return Ok();
}

// An empty name asks for every flow. RunFlowCompile calls findFlows directly instead, because it
// passes true for the flag when it looks up the flows it was given by name.
OrielList LookupFlows(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                      std::string_view name, std::string_view only) {
  return findFlows(ctx, project_id, space_id, name, false, only);
}

ReadRecord ReadFlow(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                    std::string_view flow_id, RecordPart part) {
  return RecordPartOf(GetFlow(ctx, project_id, space_id, flow_id), part, &v3::DataIntgFlowJSON::Attachments);
}

// HandleError ends the command on an error, so the id and status 0 are printed only after a
// successful create. The pipeline file is read before the request, so input that cannot be read
// creates nothing.
Status RunFlowCreate(FlowCreateCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  v3::CreateVelderFlowsOptions o;
  // An id that was not given leaves its option unset instead of setting it to an empty text.
  if (!scope.ProjectID.empty()) o.ProjectID = scope.ProjectID;
  if (!scope.SpaceID.empty()) o.SpaceID = scope.SpaceID;
  o.DataIntgFlowName = runner.Name;
  // The description has no place in the request.
  o.PipelineFlows = readPipelineFile(u, runner.PipelineFile);
  auto created = VelderV3()->CreateVelderFlowsWithContext(core::Context::Background(), &o);
  u.HandleError(created.error, "Error creating Flow.");
  // The id stands alone on its line; an answer without metadata prints an empty line.
  utils::PrintLine(created.result && created.result->Metadata ? created.result->Metadata->AssetID.value_or("")
                                                              : std::string());
  utils::PrintStatus(0);
  return Ok();
}

// compile.
namespace {

// Calls can be chained without checks between them: the first missing step gives null, and every
// later step passes that null on.
const json::Value* Member(const json::Value* v, std::string_view key) {
  return v != nullptr && v->is_object() ? v->as_object().Find(key) : nullptr;
}
// Member returns a pointer to a JSON null when the key holds one; this test treats that the same
// as a missing key.
bool Present(const json::Value* v) { return v != nullptr && !v->is_null(); }
// A value printed as text: a text as it is, anything else in the generic form.
std::string TextOf(const json::Value& v) { return v.is_string() ? v.as_string() : utils::GenericText(v); }
// An absent map is printed as an empty object, because the object is built first and filled only
// when there is a map.
std::string TextOf(const std::optional<std::map<std::string, json::Value>>& m) {
  json::Object o;
  if (m)
    for (const auto& [k, v] : *m) o.Set(k, v);
  return utils::GenericText(json::Value(std::move(o)));
}

// The compiler's account of a failed compile, when its error body is one: the flow's name,
// then each exception's pointer and message, its property's reason or its message.
std::optional<std::string> CompilerErrors(const core::DetailedResponse* response, const std::string& name) {
  // No text means that the body is not a compiler report, and CompileJob::Execute then writes its
  // general failure line instead.
  if (response == nullptr) return std::nullopt;
  const json::Value* body = &response->Result.json;
  const json::Value* message = Member(body, "message");
  const json::Value* exceptions = Member(message, "exceptions");
  // A "message" that is plain text does not count as a report. An empty list of exceptions does,
  // and gives the headline alone.
  if (message == nullptr || !message->is_object() || exceptions == nullptr || !exceptions->is_array())
    return std::nullopt;
  const json::Value* flow_name = Member(message, "flow_name");
  std::string text = "Failed to compile flow: " + (flow_name != nullptr ? TextOf(*flow_name) : name);
  for (const json::Value& e : exceptions->as_array()) {
    if (!e.is_object()) continue;
    // One exception can add two pieces: this pair first, then a reason or a message below.
    // {"instance": {"pointer": "/a"}, "message": "bad"} adds "/a" and "bad" on lines of their own;
    // without a pointer the first of the two lines stays blank.
    if (const json::Value* instance = Member(&e, "instance")) {
      const json::Value* pointer = Member(instance, "pointer");
      const std::string at = pointer != nullptr && pointer->is_string() ? pointer->as_string() : std::string();
      if (const json::Value* m = Member(&e, "message")) text += "\n" + at + "\n" + TextOf(*m);
    }
    // The reason is used only when the property is named as well, and it takes the place of
    // error_message, which the continue skips.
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
  // The scope and the flow are held by the job, but the counters are a reference to the caller's,
  // so they must outlive every job.
  CompileJob(const Scope& scope, OrielObject flow, bool osh, bool sql_pushdown, utils::PoolCounters& counters)
      : scope_(scope), flow_(std::move(flow)), osh_(osh), sql_pushdown_(sql_pushdown), counters_(counters) {}

  std::string Execute(const utils::Task& task) override {
    // A flow given by id alone has no name, so its id stands in for it in the output.
    const std::string& name = flow_.Name.empty() ? flow_.ID : flow_.Name;
    // Taken before the request, so the printed time covers the whole call. The cast to seconds
    // drops the fraction: 2.9 seconds prints as 2.
    const auto start = GetSettings().clock->now();
    sdk::velderv3::CompileVelderFlowsOptions o;
    o.DataIntgFlowID = flow_.ID;
    SetScope(o, scope_);
    o.EnableSqlPushdown = sql_pushdown_;
    auto r = VelderV3()->CompileVelderFlowsWithContext(task.ctx, &o);
    if (r.error) {
      // Jobs on several workers share the counters, hence the atomic add. It comes before both
      // returns below, so a failure is counted whichever text reports it.
      counters_.errors.fetch_add(1);
      if (auto text = CompilerErrors(r.response.get(), name)) return *text;
      // Written with the failure's line, so that no other flow's line comes between.
      std::string lines;
      if (r.result && r.result->Type) lines += "compile.Type " + *r.result->Type + "\n";
      if (r.result && r.result->Message) lines += "compile.Message " + TextOf(r.result->Message) + "\n";
      // In the format a doubled brace prints one brace, so "{{{}" gives an opening brace followed
      // by the flow's id.
      return lines + fmt::format("Failed to compile flow: {{{} {} {} {} {} {}}}, error: {} ", flow_.ID, flow_.Name,
                                 flow_.CreatedAt, flow_.UpdatedAt, flow_.AssetType, flow_.ResourceKey,
                                 r.error->message());
    }
    // A call without an error counts as a success; the type "ok" decides only whether the timed
    // line is written.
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

// The flows are taken by value so that each can be moved into its job. The jobs live in the local
// vector and are destroyed on return.
void CompileFlows(const Scope& scope, std::vector<OrielObject> flows, const CompileOptions& options,
                  utils::PoolCounters& counters, const utils::LinePrinter& print) {
  std::vector<std::unique_ptr<utils::Job>> jobs;
  jobs.reserve(flows.size());
  for (auto& flow : flows)
    jobs.push_back(std::make_unique<CompileJob>(scope, std::move(flow), options.osh, options.sql_pushdown, counters));
  utils::RunPool(jobs, options.threads, {}, print);
}

// Names and ids add up to one list, names first. With neither given, all the flows in scope are
// compiled.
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
    // All names are looked up before the pool starts, so a failed lookup ends the command with
    // nothing compiled.
    OrielList found = findFlows(ctx, scope.ProjectID, scope.SpaceID, name, true);
    u.HandleError(found.error, fmt::format("Error finding Flow: {}", name));
    flows.insert(flows.end(), found.items.begin(), found.items.end());
  }
  for (const std::string& id : runner.FlowIDs) {
    // An id is not looked up, so a wrong one shows only as that flow's failed compile.
    OrielObject flow;
    flow.ID = id;
    flows.push_back(std::move(flow));
  }
  utils::PoolCounters counters;
  // The thread count is clamped before it is narrowed to int: 5000000000 becomes 2147483647, where
  // a bare cast would wrap it to 705032704.
  CompileFlows(scope, std::move(flows),
               {.threads = static_cast<int>(std::clamp<std::int64_t>(runner.Threads, INT_MIN, INT_MAX)),
                .osh = runner.Osh,
                .sql_pushdown = runner.EnableSQLPushDown},
               counters);
  const int64_t errors = counters.errors.load();
  (void)lib::io::Print(fmt::format("Success:  {} , Errors:  {}\n", counters.successes.load(), errors));
  // A single failed flow is enough for status 1: nine successes and one error still end the
  // command as failed.
  utils::PrintStatus(errors > 0 ? 1 : 0);
  if (errors > 0) u.NonZeroExit();
  return Ok();
}

// The flow kind's row reads, looks up and deletes through this file.
void RegisterFlowParts() { RegisterKindParts("data_intg_flow", {.lookup = LookupFlows, .read = ReadFlow, .remove = deleteFlows}); }

}  // namespace tessel::plugin::commands::veljob
