/*
 * Checks flows, subflows, jobs, connections and pipelines by reading them from the service and
 * testing that the assets they refer to exist or answer. The Run functions at the end resolve the
 * scope, pick one item by id or name or else take the whole listing, and print what the validators
 * return: report text plus an optional error that decides between OK and failure. Flow and subflow
 * documents share WalkDocument, which hands parameter sets and node references to the check
 * functions. Those append to a common report and keep their outcomes in ValidationCaches, so a
 * repeated reference costs no second request. Pipelines take their own path through
 * validatePipeline, which looks up the jobs that node inputs name.
 */
#include "plugin/commands/veljob/design/validation.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <utility>

#include "core/context.h"
#include "core/url.h"
#include "core/utils.h"
#include "lib/io/stdio.h"
#include "lib/model/model.h"
#include "plugin/commands/veljob/frame/catalog.h"
#include "plugin/commands/veljob/design/connections.h"
#include "plugin/commands/veljob/design/flows.h"
#include "plugin/commands/veljob/jobs/jobs.h"
#include "plugin/commands/veljob/frame/kinds.h"
#include "plugin/commands/veljob/frame/lookup.h"
#include "plugin/commands/veljob/pipelines/pipeline.h"
#include "plugin/commands/veljob/frame/rest.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/design/sub-flows.h"
#include "plugin/commands/veljob/frame/numbers.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/veljob_commands_design.h"
#include "sdk/connectionv2/connectionv2.h"
#include "sdk/velderv3/velderv3.h"
#include "utils/extended_utils.h"
#include "utils/utils.h"

namespace tessel::plugin::commands::veljob {

namespace conn = sdk::connectionv2;
using utils::Escaped;

namespace {

// A member read as text: a text as it is, absent or null empty, any other value in its generic
// form (service documents are not trusted to hold the kinds they should).
std::string TextOf(const json::Value* v) {
  // Taking a pointer lets callers pass the result of Find straight in, without a test for an
  // absent member.
  if (!v || v->is_null()) return {};
  if (v->is_string()) return v->as_string();
  return utils::GenericText(*v);
}
std::string MemberText(const json::Value& o, std::string_view key) { return TextOf(o.Find(key)); }
bool Has(const json::Value& o, std::string_view key) { return o.Find(key) != nullptr; }

// A reference's URL: its path, scope and the asset id in its last segment; all empty when it
// does not parse.
struct RefURL {
  std::string path, project_id, space_id, id;
};
// For a url such as "/v2/assets/a1?project_id=p1" the path is "/v2/assets/a1", the project "p1",
// the space empty and the id "a1". A path ending in "/" leaves the id empty, which checkSubflow
// and checkFlow report as an incomplete reference.
RefURL ParseRef(const json::Value& ref) {
  RefURL out;
  const json::Value* url = ref.Find("url");
  if (!url) return out;
  const std::string text = TextOf(url);
  auto parsed = core::URL::Parse(text);
  if (!parsed) return out;
  out.path = parsed->path;
  // Two tests are needed because the lookup itself can fail and, when it succeeds, the parameter
  // can still be absent. Either way the scope member stays empty.
  if (auto p = core::GetQueryParam(text, "project_id"); p && *p) out.project_id = **p;
  if (auto s = core::GetQueryParam(text, "space_id"); s && *s) out.space_id = **s;
  const size_t slash = out.path.rfind('/');
  // A path without a slash is taken whole as the id.
  out.id = slash == std::string::npos ? out.path : out.path.substr(slash + 1);
  return out;
}

Error Failed(std::string_view what) { return Error(std::string(what)); }

// A catalog asset of that type, in the project when one is given, else in the space.
bool AssetThere(const ContextPtr& ctx, const std::string& project_id, const std::string& space_id,
                const std::string& id, std::string_view type) {
  // The space is passed on only when there is no project, so isValidAssetID gets at most one scope
  // and the project wins when both are known.
  return isValidAssetID(ctx, project_id, project_id.empty() ? space_id : std::string(), id, type);
}

}  // namespace

// Runs the "test" action of the connection. The text starts with a blank because callers print it
// on the same line after the connection's name. When no client can be made, the error is set but
// the text stays empty.
validationObject testConnection(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                                const OrielObject& connection) {
  auto client = getConnV2();
  if (!client) return {client.error(), ""};
  conn::PerformActionOptions o;
  o.ConnectionID = connection.ID;
  o.ActionName = "test";
  o.Request = std::map<std::string, json::Value>{};
  SetScope(o, project_id, space_id);
  auto r = (*client)->PerformActionWithContext(ctx, &o);
  if (r.error) return {*r.error, fmt::format(" Failed\n  Error:{}\n", Escaped(r.error->message()))};
  return {std::nullopt, " OK\n"};
}

// Compares each entity with those after it and groups the names whose properties are equal. With
// A, B and C where A equals C, the first pass gives {A, C} and marks C as taken; the passes for B
// and C then give groups of one, which are dropped.
std::vector<std::vector<std::string>> compareConnections(const std::vector<conn::ConnectionEntity>& entities) {
  std::set<std::string> taken;
  std::vector<std::vector<std::string>> groups;
  for (size_t i = 0; i < entities.size(); ++i) {
    std::vector<std::string> group{entities[i].Name.value_or("")};
    for (size_t k = i + 1; k < entities.size(); ++k) {
      const std::string name = entities[k].Name.value_or("");
      // A name already placed in an earlier group is passed over. Without this, three equal
      // connections would give {A, B, C} and then {B, C} again.
      if (taken.contains(name)) continue;
      if (entities[k].Properties != entities[i].Properties) continue;
      group.push_back(name);
      taken.insert(name);
    }
    if (group.size() < 2) continue;
    std::sort(group.begin(), group.end());
    groups.push_back(std::move(group));
  }
  // Groups come out in descending order of their first name, while the names inside a group
  // ascend: {a, d} and {b, c} are returned as {b, c}, {a, d}.
  std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.front() > b.front(); });
  return groups;
}

// Goes through the whole list even after a failure, so the report covers every entry, while the
// returned error is the last one met. An empty list adds no heading to the report.
std::optional<Error> checkParamSets(const ContextPtr& ctx, const std::vector<json::Value>& entries,
                                    std::string& report, ValidationCaches& caches) {
  if (entries.empty()) return std::nullopt;
  report += "  External Parameter Sets:\n";
  std::optional<Error> result;
  for (const json::Value& entry : entries) {
    const std::string id = MemberText(entry, "ref");
    // The cache is keyed by the id alone, so a repeated set shows the text made for its first
    // entry, including that entry's name.
    if (auto cached = caches.validatedParamSets.find(id); cached != caches.validatedParamSets.end()) {
      report += cached->second.ErrorString;
      // A cached failure must count again here, since the document now being checked also depends
      // on the missing set.
      if (cached->second.Error) result = cached->second.Error;
      continue;
    }
    std::string project_id, space_id;
    const json::Value* project = entry.Find("project_ref");
    // A null project_ref falls through to space_ref. checkConnection differs: there the mere
    // presence of project_ref decides.
    if (project && !project->is_null())
      project_id = TextOf(project);
    else
      space_id = MemberText(entry, "space_ref");
    // An entry without an id names no set; it is not asked for.
    const bool found = !id.empty() && AssetThere(ctx, project_id, space_id, id, "parameter_set");
    validationObject v;
    if (found) {
      v.ErrorString = fmt::format("    {}: OK\n", Escaped(MemberText(entry, "name")));
    } else if (Has(entry, "name")) {
      v.ErrorString = fmt::format("    {}: Not Found: {}\n", Escaped(MemberText(entry, "name")),
                                  Escaped(utils::GenericText(entry)));
      v.Error = Failed("parameter set not found");
      result = v.Error;
    } else {
      v.ErrorString =
          fmt::format("    {}: Failed\n  Failed to read the paramset: {}\n", "UnKnown", Escaped(utils::GenericText(entry)));
    }
    report += v.ErrorString;
    // Must come last, as v is moved into the cache. The report and the result have taken their
    // copies by then.
    caches.validatedParamSets.emplace(id, std::move(v));
  }
  return result;
}

// Reports a connection once per document and tests it once per cache lifetime. The two are kept
// apart: reported holds the names already shown for this document, while the cache holds test
// outcomes that can serve several documents.
std::optional<Error> checkConnection(const ContextPtr& ctx, const json::Value& ref, std::string& report,
                                     std::set<std::string>& reported, ValidationCaches& caches) {
  if (!Has(ref, "ref")) return std::nullopt;
  const std::string id = MemberText(ref, "ref");
  std::string project_id, space_id;
  if (Has(ref, "project_ref"))
    project_id = MemberText(ref, "project_ref");
  else if (Has(ref, "space_ref"))
    space_id = MemberText(ref, "space_ref");
  // A reference without a scope cannot be looked up or tested, so it is passed over with no report
  // line and no error.
  if (project_id.empty() && space_id.empty()) return std::nullopt;
  std::string name;
  if (Has(ref, "name")) {
    name = MemberText(ref, "name");
  } else {
    // The lookup serves only to get a name for the report and for the reported set. A reference
    // that brings its own name saves this request, and its existence then shows through the test
    // itself.
    auto asset = getOrielAsset(ctx, project_id, space_id, id);
    if (!asset) {
      report += fmt::format("  Validating Connection {}, Not Found\n", Escaped(id));
      return Failed("connection not found");
    }
    name = asset->Name;
  }
  // Returning no error for a repeated name loses nothing, because the first use has already handed
  // its error to WalkDocument, which keeps it.
  if (reported.contains(name)) return std::nullopt;
  reported.insert(name);
  // The scope is part of the key, for example "project_id=p1/c9", so the same id in a project and
  // in a space is tested separately.
  const std::string key = (project_id.empty() ? "space_id=" + space_id : "project_id=" + project_id) + "/" + id;
  auto at = caches.validatedConnections.find(key);
  // Failures are cached like successes, so a connection that does not answer is not tried again
  // for later nodes or documents sharing these caches.
  if (at == caches.validatedConnections.end())
    at = caches.validatedConnections.emplace(key, testConnection(ctx, project_id, space_id, {.ID = id, .Name = name}))
             .first;
  report += fmt::format("  Validating Connection, {}({})  {}", Escaped(name), Escaped(id), at->second.ErrorString);
  return at->second.Error;
}

// Confirms that the subflow exists in the scope named by its own url, not in the scope of the
// command. The content of the subflow is not walked from here; validateSubflow does that for a
// subflow given as the item.
std::optional<Error> checkSubflow(const ContextPtr& ctx, const json::Value& ref, std::string& report,
                                  ValidationCaches& caches) {
  const RefURL url = ParseRef(ref);
  const std::string name = MemberText(ref, "name");
  // Incomplete references are reported with their full JSON and are not cached, as there may be no
  // id to file them under.
  if ((url.project_id.empty() && url.space_id.empty()) || url.id.empty()) {
    report += fmt::format("  Error: Subflow Information missing: {}\n", Escaped(utils::GenericText(ref)));
    return Failed("subflow reference incomplete");
  }
  if (auto cached = caches.validatedSubflows.find(url.id); cached != caches.validatedSubflows.end()) {
    report += cached->second.ErrorString;
    return cached->second.Error;
  }
  // With a name the report shows "name(id)", otherwise the bare id.
  const std::string who = name.empty() ? Escaped(url.id) : fmt::format("{}({})", Escaped(name), Escaped(url.id));
  validationObject v;
  if (AssetThere(ctx, url.project_id, url.space_id, url.id, "data_intg_subflow")) {
    v.ErrorString = fmt::format("  Validating Subflow {}: {} OK\n", who, Escaped(url.path));
  } else {
    v.ErrorString = fmt::format("  Error: Subflow {}: {} doesn no exist\n", who, Escaped(url.path));
    v.Error = Failed("subflow not found");
  }
  report += v.ErrorString;
  // Copied out before the next statement moves v into the cache.
  std::optional<Error> result = v.Error;
  caches.validatedSubflows.emplace(url.id, std::move(v));
  return result;
}

// Works like checkSubflow but without a cache: a flow named by several nodes is asked for and
// reported each time.
std::optional<Error> checkFlow(const ContextPtr& ctx, const json::Value& ref, std::string& report) {
  const RefURL url = ParseRef(ref);
  const std::string name = MemberText(ref, "name");
  if ((url.project_id.empty() && url.space_id.empty()) || url.id.empty()) {
    report += fmt::format("  Error: Failed to parse {}\n", Escaped(utils::GenericText(ref)));
    return Failed("flow reference incomplete");
  }
  if (AssetThere(ctx, url.project_id, url.space_id, url.id, "data_intg_flow")) {
    report += name.empty() ? fmt::format("Validating Flow {}: {} OK\n", Escaped(url.id), Escaped(url.path))
                           : fmt::format("Validating Flow {}({}): {} OK\n", Escaped(name), Escaped(url.id),
                                         Escaped(url.path));
    return std::nullopt;
  }
  // An absent pipeline_id_ref prints as null does.
  const json::Value* pipeline = ref.Find("pipeline_id_ref");
  report += fmt::format("  Error: {}: {}\n", Escaped(pipeline ? utils::GenericText(*pipeline) : "<nil>"),
                        Escaped(url.path));
  return Failed("flow not found");
}

namespace {

// The members of a node each walk treats; others are named on standard output.
enum class Walk { kSubflow, kFlow };
// Decides only whether a member is named on standard output, not whether it is checked. A flow_ref
// is known in a flow walk; in a subflow walk it is printed as unknown and its target is not looked
// up.
bool Treated(std::string_view key, Walk walk) {
  static constexpr std::string_view kTreated[] = {"outputs", "app_data", "id",         "inputs",     "op",
                                                  "type",    "parameters", "connection", "subflow_ref"};
  if (walk == Walk::kFlow && key == "flow_ref") return true;
  return std::find(std::begin(kTreated), std::end(kTreated), key) != std::end(kTreated);
}

// A document member as a list of JSON values; absent: empty.
std::vector<json::Value> ListOf(const json::Value* v) {
  // A member that is present but not an array also gives an empty list, so the loops in
  // WalkDocument need no kind test. The elements are copies and do not depend on the document
  // staying alive.
  std::vector<json::Value> out;
  if (v && v->is_array())
    for (const json::Value& e : v->as_array()) out.push_back(e);
  return out;
}

// Checks the parameter sets first and then the nodes in document order, building one report. A
// document without attachments passes with an empty report.
Validated WalkDocument(const ContextPtr& ctx, const sdk::velderv3::DataIntgFlowJSON& document, Walk walk,
                       ValidationCaches& caches) {
  Validated out;
  // Made anew for each document, so a connection used by two flows appears in both reports even
  // when the second outcome comes from the cache.
  std::set<std::string> reported;
  if (!document.Attachments) return out;
  // The typed record is turned into generic JSON so that the checks can look members up by name
  // and cope with values of an unexpected kind.
  const json::Value doc =
      lib::model::EncodeRecord(sdk::velderv3::PipelineJSON::Info(), document.Attachments.get());
  out.error = checkParamSets(ctx, ListOf(doc.Find("external_paramsets")), out.report, caches);
  for (const json::Value& pipeline : ListOf(doc.Find("pipelines"))) {
    for (const json::Value& node : ListOf(pipeline.Find("nodes"))) {
      // as_object below needs an object, so other values in the node list are passed over.
      if (!node.is_object()) continue;
      // These lines are printed at once, while the report is returned to the caller. They
      // therefore appear after the item's header and before its OK or failure mark.
      for (const auto& [key, value] : node.as_object())
        if (!Treated(key, walk))
          utils::PrintLine(fmt::format("NODE THAT IS NOT GETTING PROCESSED YET BECAUSE WE DO NOT KNOW ABOUT IT  {} {}",
                                       key, utils::GenericText(value)));
      std::optional<Error> failed;
      // One reference is checked per node, in the order flow_ref, subflow_ref, connection. A node
      // holding both a subflow_ref and a connection has only the subflow checked.
      if (walk == Walk::kFlow && Has(node, "flow_ref"))
        failed = checkFlow(ctx, *node.Find("flow_ref"), out.report);
      else if (Has(node, "subflow_ref"))
        failed = checkSubflow(ctx, *node.Find("subflow_ref"), out.report, caches);
      else if (Has(node, "connection"))
        failed = checkConnection(ctx, *node.Find("connection"), out.report, reported, caches);
      // A later failure replaces an earlier one, but a node that passes does not clear it. The
      // report still holds the lines of all failures.
      if (failed) out.error = std::move(failed);
    }
  }
  return out;
}

}  // namespace

// Leaves the caches as they are, so in a listing run the flows share the outcomes of parameter
// sets, connections and subflows they have in common.
Validated validateFlow(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                       const OrielObject& flow, ValidationCaches& caches) {
  auto read = GetFlow(ctx, project_id, space_id, flow.ID);
  if (read.error) return {"", std::move(read.error)};
  if (!read.result) return {"", Failed("no flow document")};
  return WalkDocument(ctx, *read.result, Walk::kFlow, caches);
}

Validated validateSubflow(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                          const OrielObject& subflow, ValidationCaches& caches) {
  auto read = GetSubflow(ctx, project_id, space_id, subflow.ID);
  if (read.error) return {"", std::move(read.error)};
  if (!read.result) return {"", Failed("no subflow document")};
  // Each subflow starts with empty caches. Repeats inside one subflow are still answered from
  // them, but nothing carries over to the next one in a listing.
  caches.Clear();
  return WalkDocument(ctx, *read.result, Walk::kSubflow, caches);
}

// A job passes when the flow or pipeline it runs can be found. The job type is read first because
// findFlowFromJob needs it, and it also names the component in the error line.
Validated validateJob(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                      const OrielObject& job) {
  const std::string type = findJobType(ctx, project_id, space_id, job.ID);
  auto found = findFlowFromJob(ctx, project_id, space_id, job.ID, type);
  if (found) return {};
  return {fmt::format("  Error: {} finding: {}\n", VelComponentName(type), Escaped(found.error().message())),
          found.error()};
}

namespace {

// The job id in a node input's value ("" when it names none).
std::string JobIDOfReference(std::string_view value) {
  // Made on first use, so the program's start does no work for it.
  static const RE2 kJobID(R"(^\s*/(?:projects|spaces)/.*/(?:jobs|job_runs)/(\w+-\w+-\w+-\w+-\w+).*)");
  std::string id;
  // The id is five runs of word characters joined by hyphens. For example
  // "/projects/p1/jobs/a-b-c-d-e?x=1" gives "a-b-c-d-e"; a value that does not start with a
  // projects or spaces path gives "".
  if (!RE2::PartialMatch(value, kJobID, &id)) return {};
  return id;
}

}  // namespace

// Reads the pipeline's flow document and checks that each job named by a node input leads to a
// flow or pipeline. Failures before the node walk return at once; failures inside it are gathered
// in the report, and the last one becomes the error.
Validated validatePipeline(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                           std::string_view pipeline_id, bool detail,
                           const std::shared_ptr<core::Authenticator>& authenticator) {
  Validated out;
  auto templates = [&](std::string volatile_value, std::optional<Error>& build_error) {
    RawRequest request = PipelineRequest(PipelineCall::kTemplates, project_id, space_id,
                                         {{"format", "flow"}, {"volatile", std::move(volatile_value)}},
                                         {{"pipeline_id", std::string(pipeline_id)}});
    if (request.error) {
      // A request that cannot be built is told apart from one that was sent and failed, since the
      // two are reported with different messages.
      build_error = request.error;
      return RawAnswer{};
    }
    return pipelineGetRestAPI(authenticator, request, ctx);
  };
  std::optional<Error> build_error;
  RawAnswer answer = templates("true", build_error);
  auto refused = [](const RawAnswer& a) {
    // The pointer refers into the answer's own error, so it is used only while that answer lives.
    // Failures that are not HTTP errors give null and do not count as refused.
    const HTTPRequestError* e = a.error ? AsHTTPRequestError(*a.error) : nullptr;
    return e && e->StatusCode == 400;
  };
  // One second try with volatile=false, made only after a 400. Other failures keep the first
  // answer and are reported below.
  if (!build_error && refused(answer)) answer = templates("false", build_error);
  if (build_error) {
    out.report += fmt::format(" Failed\n  Error:{}\n", Escaped(build_error->message()));
    out.error = Error("Error building request, " + build_error->message());
    return out;
  }
  std::string flow_text;
  // If both tries end in a 400, the body is not read and flow_text stays empty; DecodeAnswer then
  // settles the outcome.
  if (!refused(answer)) {
    if (!answer) {
      out.report += fmt::format(" Failed\n  Error invoking Get Pipeline:{}\n", Escaped(answer.error->message()));
      out.error = Error("Error invoking Get Pipeline, " + answer.error->message());
      return out;
    }
    auto members = TextMembers(answer.body);
    if (!members) {
      out.report += fmt::format(" Failed\n  Failed to unmarshal response:{}\n", Escaped(members.error().message()));
      out.error = Error("Failed to unmarshal response, " + members.error().message());
      return out;
    }
    // The flow is a JSON document held as text inside the response, hence two decoding steps: the
    // members of the body here, then the text of "flow" below.
    if (auto at = members->find("flow"); at != members->end()) flow_text = at->second;
  }
  OrchestrationFlow flow;
  if (auto st = DecodeAnswer(flow_text, flow); !st) {
    out.report += fmt::format(" Failed\n  Failed to read pipeline response:{}\n", Escaped(st.error().message()));
    out.error = st.error();
    return out;
  }
  if (!flow.Pipelines) return out;
  for (const OfPipeline& p : *flow.Pipelines) {
    if (!p.Nodes) continue;
    for (const OfNode& node : *p.Nodes) {
      // Each level is optional. A node lacking one of them has no inputs to check and passes.
      if (!node.AppData || !node.AppData->PipData || !node.AppData->PipData->Inputs) continue;
      // A node without a label is shown with empty brackets, as in "n1()".
      const std::string label = node.AppData->UIData ? node.AppData->UIData->Label : std::string();
      const std::string who = fmt::format("{}({})", Escaped(node.Id), Escaped(label));
      for (const OfParam& input : *node.AppData->PipData->Inputs) {
        if (!input.Type || input.Type->is_null()) continue;
        // An input whose type is plain text is no job reference; it goes to the debug output and
        // nothing else.
        if (input.Type->is_string()) {
          printDebug("String ", utils::GenericText(lib::model::EncodeRecord(OfParam::Info(), &input)));
          continue;
        }
        if (!input.Type->is_object()) continue;
        // A job reference has a type of the form {"OrielPath": {"job_asset_type":
        // "data_intg_flow"}}. Object types without that member are passed over.
        const json::Value* path = input.Type->Find("OrielPath");
        const json::Value* kind = path ? path->Find("job_asset_type") : nullptr;
        if (!kind) continue;
        const std::string asset_type = TextOf(kind);
        // An input that declares a job type but holds no value is a failure of its own, found
        // without a request.
        if (!input.Value || input.Value->is_null()) {
          out.report += fmt::format("Error: Pipeline/Velder Node {} is missing reference to {}\n", who,
                                    Escaped(asset_type));
          out.error = Error("Node not configured");
          continue;
        }
        // Both "data_intg_flow" and "job" are looked up as flow jobs and labelled Velder;
        // kPipelineJobType is looked up and labelled as a pipeline. Other asset types are noted in
        // the debug output and not checked.
        const bool flow_job = asset_type == "data_intg_flow" || asset_type == "job";
        if (!flow_job && asset_type != kPipelineJobType) {
          printDebug("Default ", node.Id);
          continue;
        }
        const std::string job_id = JobIDOfReference(TextOf(&*input.Value));
        // The lookup uses the command's scope, not the one in the reference's path, from which
        // only the job id is taken.
        auto found = findFlowFromJob(ctx, project_id, space_id, job_id, flow_job ? kFlowJobType : kPipelineJobType);
        if (!found) {
          // The colon belongs to flow jobs alone: "  Error: Velder Node ..." against "  Error
          // Pipeline Node ...".
          out.report += fmt::format("  Error{} {} Node {} has error: {}\n", flow_job ? ":" : "",
                                    flow_job ? "Velder" : "Pipeline", who, Escaped(found.error().message()));
          out.error = found.error();
        } else if (detail) {
          out.report += fmt::format("  Info {} Node {} has job {} and {} {}\n", flow_job ? "Velder" : "Pipeline", who,
                                    Escaped(job_id), flow_job ? "flow" : "pipeline", Escaped(*found));
        }
      }
    }
  }
  return out;
}

// ---- the commands ----

namespace {

constexpr std::string_view kInitContext = "Failed to init veljob";

// The job tool's service URL, the base of the summaries' links.
std::string ServiceURL(Utilities& u) {
  // The dereference below relies on Fail not returning. The same holds for the other calls of Fail
  // in the commands that are followed by use of the result.
  auto service = NewVelJobUsingExternalConfig({});
  if (!service) u.Fail(service.error(), kInitContext);
  return (*service)->Service->GetServiceURL();
}

// Link lines of failed items, each one cell of service text.
void PrintLinks(const std::vector<std::pair<std::string, std::string>>& lines) {
  utils::Aligner links(utils::AlignerOptions{.bars = false});
  for (const auto& [name, link] : lines) links.Row({name + ": " + link});
  links.Print();
}

void SortByName(utils::OrielArray& items) {
  // The sort is stable, so items with the same name keep the order in which the service listed
  // them.
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
}

// What differs between validate-flow, validate-subflow and validate-job.
struct AssetValidation {
  // The format texts are checked at run time, not by the compiler, so their placeholders must fit
  // the calls in RunAssetValidation: name and id for single_header, the two counts for totals, and
  // service URL, id and project for link.
  std::string_view lookup_context, single_header, single_failure, listing_context, totals, heading, link;
  bool report_line_feed;  // the single report is followed by a line feed
  bool caches_per_run;    // emptied once before the first asset
  // Plain function pointers, so the lambdas in the tables below cannot capture; what they need
  // arrives as arguments.
  Result<std::string> (*lookup)(const ContextPtr&, const Scope&, const std::string& name);
  OrielList (*listing)(const ContextPtr&, const Scope&);
  Validated (*validate)(const ContextPtr&, const Scope&, const OrielObject&, ValidationCaches&);
};

// Turns a listing into a single id for the lookup by name. When several items match, the first one
// is taken; an empty listing becomes an error such as "Failed to find the Flow f1".
Result<std::string> FirstID(OrielList found, std::string_view kind, const std::string& name) {
  if (found.error) return std::unexpected(std::move(*found.error));
  if (found.items.empty()) return Fail(fmt::format("Failed to find the {} {}", kind, name));
  return found.items.front().ID;
}

const AssetValidation kFlowValidation{
    .lookup_context = "Error running veljob: Finding Flow",
    .single_header = "Validating Flow, {}({})",
    .single_failure = " Failed",
    .listing_context = "Error running veljob, Finding Flow",
    .totals = "Total Flows: {}, Failed: {}\n",
    .heading = "Flow Errors:",
    .link = "{}/data-intg/flows/{}?project_id={}",
    .report_line_feed = false,
    .caches_per_run = true,
    .lookup = [](const ContextPtr& ctx, const Scope& s, const std::string& name) {
      return FirstID(findFlows(ctx, s.ProjectID, s.SpaceID, name, false), "Flow", name);
    },
    .listing = [](const ContextPtr& ctx, const Scope& s) { return findFlows(ctx, s.ProjectID, s.SpaceID, "", false); },
    .validate = [](const ContextPtr& ctx, const Scope& s, const OrielObject& o, ValidationCaches& c) {
      return validateFlow(ctx, s.ProjectID, s.SpaceID, o, c);
    },
};

// The header's leading line feed is printed when a single subflow is validated; the listing run
// strips it.
const AssetValidation kSubflowValidation{
    .lookup_context = "Error running veljob: Finding Subflow",
    .single_header = "\nValidating Subflow, {}({})",
    .single_failure = " Invalid",
    .listing_context = "Error running veljob, Finding Subflow",
    .totals = "Total Subflows: {}, Failed: {}\n",
    .heading = "Subflow Errors:",
    .link = "{}/data-intg/flows/subflows/{}?project_id={}",
    .report_line_feed = true,
    .caches_per_run = false,
    .lookup = [](const ContextPtr& ctx, const Scope& s, const std::string& name) {
      return FirstID(findSubflow(ctx, s.ProjectID, s.SpaceID, name), "Subflow", name);
    },
    .listing = [](const ContextPtr& ctx, const Scope& s) { return findSubflow(ctx, s.ProjectID, s.SpaceID, ""); },
    .validate = [](const ContextPtr& ctx, const Scope& s, const OrielObject& o, ValidationCaches& c) {
      return validateSubflow(ctx, s.ProjectID, s.SpaceID, o, c);
    },
};

const AssetValidation kJobValidation{
    .lookup_context = "Error running veljob: Finding Job",
    .single_header = "Validating Job, {}({})",
    .single_failure = " Failed",
    .listing_context = "Failed to fetch all jobs",
    .totals = "Total Jobs: {}, Failed: {}\n",
    .heading = "Job Errors:",
    .link = "{}/data-intg/jobs/{}?project_id={}",
    .report_line_feed = false,
    .caches_per_run = false,
    .lookup = [](const ContextPtr& ctx, const Scope& s, const std::string& name) {
      return findJob(ctx, s.ProjectID, s.SpaceID, name);
    },
    .listing = [](const ContextPtr& ctx, const Scope& s) {
      // getAllJobs fills a list passed in and returns its error separately; the two are joined
      // here into the OrielList shape the table expects.
      OrielList out;
      JobTotal total = getAllJobs(ctx, s.ProjectID, s.SpaceID, out.items);
      out.error = std::move(total.error);
      return out;
    },
    .validate = [](const ContextPtr& ctx, const Scope& s, const OrielObject& o, ValidationCaches&) {
      return validateJob(ctx, s.ProjectID, s.SpaceID, o);
    },
};

// An id takes precedence over a name and is used without a lookup, so the name is printed empty
// when only the id is given: "Validating Flow, (f1)". With neither, the whole listing is
// validated, sorted by name.
template <class Runner>
Status RunAssetValidation(Runner& runner, const AssetValidation& v) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  const ContextPtr ctx = core::Context::Background();
  ValidationCaches caches;
  if (!runner.Name.empty() || !runner.ID.empty()) {
    std::string id = runner.ID;
    if (id.empty()) {
      auto found = v.lookup(ctx, scope, runner.Name);
      if (!found) u.Fail(found.error(), v.lookup_context);
      id = std::move(*found);
    }
    (void)lib::io::Print(fmt::format(fmt::runtime(v.single_header), Escaped(runner.Name), Escaped(id)));
    const Validated result = v.validate(ctx, scope, OrielObject{.ID = id, .Name = runner.Name}, caches);
    (void)lib::io::Print(std::string(result.error ? v.single_failure : " OK") + "\n");
    (void)lib::io::Print(result.report + (v.report_line_feed ? "\n" : ""));
    // Comes after the printing so that the report is out before the command ends with a failure
    // status.
    if (result.error) u.NonZeroExit();
    return Ok();
  }
  OrielList listed = v.listing(ctx, scope);
  if (listed.error) u.Fail(*listed.error, v.listing_context);
  SortByName(listed.items);
  std::vector<std::pair<std::string, std::string>> failed;
  for (const OrielObject& item : listed.items) {
    // In a listing a failed write stops the run, since going on would only send requests whose
    // results cannot be shown.
    if (!lib::io::Print(fmt::format(fmt::runtime(v.single_header.substr(v.single_header.starts_with("\n") ? 1 : 0)),
                                    Escaped(item.Name), Escaped(item.ID))))
      return std::unexpected(utils::WriteFailed());
    const Validated result = v.validate(ctx, scope, item, caches);
    // The listing marks failures with " Failed" for all three kinds; single_failure, which is "
    // Invalid" for subflows, applies to the single run.
    if (!lib::io::Print(std::string(result.error ? " Failed" : " OK") + "\n" + result.report))
      return std::unexpected(utils::WriteFailed());
    // A failed item does not stop the listing; it is kept for the summary of links.
    if (result.error) failed.emplace_back(item.Name, item.ID);
  }
  (void)lib::io::Print("\n" + fmt::format(fmt::runtime(v.totals), listed.items.size(), failed.size()) + "\n");
  // Fetched before the test for failures, so a run in which everything passed also needs the
  // service to be creatable.
  const std::string url = ServiceURL(u);
  if (failed.empty()) return Ok();
  (void)lib::io::Print(fmt::format("\nSummary:\n{}\n", v.heading));
  std::vector<std::pair<std::string, std::string>> links;
  for (const auto& [name, id] : failed)
    links.emplace_back(name, fmt::format(fmt::runtime(v.link), url, id, scope.ProjectID));
  PrintLinks(links);
  u.NonZeroExit();
}

}  // namespace

Status RunFlowValidate(FlowValidateCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  return RunAssetValidation(runner, kFlowValidation);
}
Status RunSubflowValidate(SubflowValidateCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  return RunAssetValidation(runner, kSubflowValidation);
}
Status RunJobValidate(JobValidateCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  return RunAssetValidation(runner, kJobValidation);
}

// A single connection is only tested. The listing run also reads each connection in full, so that
// those of the same type can be compared and identical ones named.
Status RunConnValidate(ConnValidateCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  const ContextPtr ctx = core::Context::Background();
  constexpr std::string_view kFindContext = "Error finding Connection";
  if (!runner.Name.empty() || !runner.ID.empty()) {
    std::string id = runner.ID;
    if (id.empty()) {
      auto found = FirstID(findConn(ctx, scope.ProjectID, scope.SpaceID, runner.Name), "Connection", runner.Name);
      if (!found) u.Fail(found.error(), kFindContext);
      id = std::move(*found);
    }
    const validationObject tested = testConnection(ctx, scope.ProjectID, scope.SpaceID, {.ID = id, .Name = runner.Name});
    (void)lib::io::Print(tested.ErrorString + "\n");
    if (tested.Error) u.NonZeroExit();
    return Ok();
  }
  OrielList listed = findConn(ctx, scope.ProjectID, scope.SpaceID, "");
  if (listed.error) u.Fail(*listed.error, "Error fetching Connections");
  SortByName(listed.items);
  std::vector<std::pair<std::string, std::string>> failed;
  // Only connections of one data source type are compared with each other. The ordered map makes
  // the groups print by type.
  std::map<std::string, std::vector<conn::ConnectionEntity>> by_type;
  for (const OrielObject& c : listed.items) {
    if (!lib::io::Print(c.Name.empty() ? fmt::format("Validating Connection, {}", Escaped(c.ID))
                                       : fmt::format("Validating Connection, {}({})", Escaped(c.Name), Escaped(c.ID))))
      return std::unexpected(utils::WriteFailed());
    const validationObject tested = testConnection(ctx, scope.ProjectID, scope.SpaceID, c);
    if (!lib::io::Print(tested.ErrorString)) return std::unexpected(utils::WriteFailed());
    if (tested.Error) failed.emplace_back(c.Name, c.ID);
    // Read regardless of the test's outcome, so failing connections take part in the comparison
    // too. A read error ends the whole command, unlike a failed test.
    auto read = GetConnection(ctx, scope.ProjectID, scope.SpaceID, c.ID);
    if (read.error) u.Fail(*read.error, kFindContext);
    // Connections without a data source type are collected under the empty key and compared among
    // themselves.
    if (read.result && read.result->Entity) by_type[read.result->Entity->DatasourceType.value_or("")].push_back(*read.result->Entity);
  }
  (void)lib::io::Print(fmt::format("\nTotal Connections: {}, Failed: {}\n\n", listed.items.size(), failed.size()));
  const std::string url = ServiceURL(u);
  if (!failed.empty()) {
    (void)lib::io::Print("\nSummary:\nConnection Errors:\n");
    std::vector<std::pair<std::string, std::string>> links;
    for (const auto& [name, id] : failed)
      links.emplace_back(name, fmt::format("{}/connections/{}?project_id={}", url, id, scope.ProjectID));
    PrintLinks(links);
    (void)lib::io::Print("\n");
  }
  for (const auto& [type, entities] : by_type) {
    if (entities.size() < 2) continue;
    for (const auto& group : compareConnections(entities)) {
      std::string names;
      for (const std::string& n : group) names += (names.empty() ? "" : " ") + Escaped(n);
      (void)lib::io::Print("These connections are identical  [" + names + "]\n");
    }
  }
  // Left to the end so that the identical connections are listed even when some tests failed.
  // Identical connections alone do not make the command fail.
  if (!failed.empty()) u.NonZeroExit();
  return Ok();
}

Status RunPipelineValidate(PipelineValidateCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner, Prologue::kNoConfirm);
  const ContextPtr ctx = core::Context::Background();
  // Made once and shared by the name lookup, the listing and each validation.
  auto authenticator = VelJobAuthenticator(u, "Error creating authenticator");
  utils::OrielArray pipelines;
  if (!runner.ID.empty()) {
    // The name is fetched for the header and the summary; the other validate commands print an id
    // given alone without one.
    pipelines.push_back(
        {.ID = runner.ID, .Name = getPipelineName(ctx, scope.ProjectID, scope.SpaceID, runner.ID, authenticator)});
  } else if (!runner.Name.empty()) {
    auto found = findPipeline(ctx, scope.ProjectID, scope.SpaceID, runner.Name);
    if (!found) u.Fail(found.error(), "Error running veljob: Finding Pipeline");
    pipelines.push_back({.ID = *found, .Name = runner.Name});
  } else {
    auto all = getAllPipelines(ctx, scope.ProjectID, scope.SpaceID, authenticator);
    if (all.error) u.Fail(*all.error, "Error getting pipeline list");
    pipelines = std::move(all.list);
    SortByName(pipelines);
  }
  const std::string url = ServiceURL(u);
  std::map<std::string, std::string> failed;  // a later failure of a name replaces its id
  for (const OrielObject& p : pipelines) {
    if (!lib::io::Print(fmt::format("Validating Pipeline {}({}): ", Escaped(p.Name), Escaped(p.ID))))
      return std::unexpected(utils::WriteFailed());
    const Validated result = validatePipeline(ctx, scope.ProjectID, scope.SpaceID, p.ID, runner.Detail, authenticator);
    // The header already ends with a blank, so the line reads "Validating Pipeline p(1):  OK" with
    // two blanks, followed by the report.
    if (!lib::io::Print(std::string(result.error ? " Failed" : " OK") + "\n" + result.report))
      return std::unexpected(utils::WriteFailed());
    if (result.error) failed[p.Name] = p.ID;
  }
  if (failed.empty()) {
    utils::PrintStatus(0);
    return Ok();
  }
  (void)lib::io::Print("Summary:\nPipeline Errors:\n");
  std::vector<std::pair<std::string, std::string>> links;
  // The map yields the links in name order, whatever the order of validation.
  for (const auto& [name, id] : failed)
    links.emplace_back(name, fmt::format("{}/pipelines/orchestration-flow/{}?projectid={}", url, id, scope.ProjectID));
  PrintLinks(links);
  utils::PrintStatus(1);
  u.NonZeroExit();
}

Status RunPipelineJobCreate(PipelineJobCreateCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  const ContextPtr ctx = core::Context::Background();
  const std::string id = PipelineIDOf(ctx, scope, runner.Pipeline, runner.PipelineID, u);
  // Without a name, a pipeline given by name lends its own: "load" becomes "Trial-load". When the
  // pipeline is given by id alone, the empty name is passed on to ScheduledJob.
  JobObject job = ScheduledJob(runner, id,
                               runner.Name.empty() && !runner.Pipeline.empty() ? "Trial-" + runner.Pipeline : runner.Name);
  job.Description = runner.Description;
  // Without an explicit version the job gets the pipeline's id with "-0" added, so "a1" gives
  // "a1-0".
  job.Version = runner.Version.empty() ? id + "-0" : runner.Version;
  // Prepared, and like every job created here not sent: createJob sends no properties.
  job.Properties = {{"sub_type", json::Value("oflow_trial_run")}};
  auto created = createJob(ctx, scope.ProjectID, scope.SpaceID, job);
  if (!created) u.Fail(created.error(), "Error Creating Job");
  utils::PrintLine(*created);
  utils::PrintStatus(0);
  return Ok();
}

}  // namespace tessel::plugin::commands::veljob
