// The pipelines service's requests, the pipeline lookups, the node trees of a flow document, and
// list-pipelines, export-pipeline and import-pipeline.
#include "plugin/commands/veljob/pipelines/pipeline.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <unordered_set>

#include "core/io.h"
#include "i18n/i18n.h"
#include "lib/io/stdio.h"
#include "lib/json/json.h"
#include "lib/json/reindent.h"
#include "lib/yaml/yaml.h"
#include "plugin/commands/veljob/jobs/jobruns.h"
#include "plugin/commands/veljob/frame/rest.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "plugin/commands/veljob/frame/walk.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/frame/times.h"
#include "plugin/commands/veljob/veljob_commands_pipelines.h"
#include "sdk/jobv2/jobv2.h"
#include "sdk/tovrinv2/query.h"
#include "utils/extended_utils.h"
#include "utils/utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

// Picks what goes beside the scope header: kJSON rows add the entries of JSONHeaders(), kScope
// rows send the scope header alone.
enum class Headers { kJSON, kScope };
// One request of the service. `path` may hold placeholders in braces, whose values the caller
// passes by the same names; an empty `path` means that the caller supplies the whole path as
// "log_url".
struct PipelineRow {
  PipelineCall call;
  std::string_view method;
  std::string_view path;
  Headers headers;
};
// Each PipelineCall value has its row here, and a new one needs its own, since RowOf answers an
// unlisted call with the first row. kRun and kRunScoped share method and path and differ only in
// their headers.
constexpr PipelineRow kPipelineRows[] = {
    {PipelineCall::kList, "GET", "/apis/v1beta1/pipelines", Headers::kJSON},
    {PipelineCall::kGet, "GET", "/apis/v1beta1/pipelines/{pipeline_id}", Headers::kJSON},
    {PipelineCall::kDelete, "DELETE", "/apis/v1beta1/pipelines/{pipeline_id}", Headers::kJSON},
    {PipelineCall::kTemplates, "GET", "/apis/v1beta1/pipelines/{pipeline_id}/templates", Headers::kJSON},
    {PipelineCall::kUpload, "POST", "/apis/v1beta1/pipelines/upload", Headers::kJSON},
    {PipelineCall::kVersions, "GET", "/apis/v1beta1/pipeline_versions", Headers::kJSON},
    {PipelineCall::kRun, "GET", "/apis/v1beta1/runs/{run_id}", Headers::kJSON},
    {PipelineCall::kRunScoped, "GET", "/apis/v1beta1/runs/{run_id}", Headers::kScope},
    {PipelineCall::kRunLogs, "GET", "/apis/v1beta1/runs/{run_id}/logs", Headers::kJSON},
    {PipelineCall::kNodeLog, "GET", "", Headers::kScope},
};

// The catalog type that keeps lookups, id checks and searches to pipelines. RunPipelineRunList
// spells the same text inside its query, so the two must change together.
constexpr std::string_view kPipelineAssetType = "orchestration_flow";

// Scans the table in order and returns a reference into it; the table is static, so the reference
// stays valid.
const PipelineRow& RowOf(PipelineCall call) {
  for (const PipelineRow& r : kPipelineRows)
    if (r.call == call) return r;
  // Reached only by a call without a row; it would then go out as the list request.
  return kPipelineRows[0];
}

// Gives every entry the same empty text, for the walk of getAllPipelines, which has no key of its
// own to offer.
std::string NoKey(const OrielObject&) { return {}; }

}  // namespace

// Exactly one header comes back. With project "p1" and space "s1" it is Project-ID: p1 and the
// space is left out; with both empty it is Space-ID with an empty value.
TextMap PipelineScopeHeader(std::string_view project_id, std::string_view space_id) {
  if (!project_id.empty()) return {{"Project-ID", std::string(project_id)}};
  return {{"Space-ID", std::string(space_id)}};
}

// Joins the call's table row with the scope header and the caller's values. Nothing is sent here:
// a failure to build is carried in the request's `error`, which callers look at before or after
// sending.
RawRequest PipelineRequest(PipelineCall call, std::string_view project_id, std::string_view space_id,
                           const TextMap& query, const TextMap& path_values) {
  const PipelineRow& row = RowOf(call);
  TextMap headers = PipelineScopeHeader(project_id, space_id);
  // insert keeps entries that are already there, so the scope header wins over a JSON header of
  // the same name. The two JSONHeaders() calls must refer to one and the same map for begin and
  // end to form a range.
  if (row.headers == Headers::kJSON) headers.insert(JSONHeaders().begin(), JSONHeaders().end());
  if (row.path.empty()) {
    // The node's log address is a path of the service already.
    auto at = path_values.find("log_url");
    // No path values are passed on, as this address has no placeholders to fill. Without a
    // "log_url" entry the path is empty.
    return getBuilder(row.method, headers, query, at == path_values.end() ? std::string() : at->second);
  }
  return getBuilder(row.method, headers, query, row.path, path_values);
}

// Without `only` the plain lookup decides. With it the strict lookup does, and only its "names
// many" error reaches the caller as it is; its other errors leave `id` empty and end in the
// not-found text below.
Result<std::string> findPipeline(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                                 std::string_view name, std::string_view only) {
  std::string id;
  if (only.empty()) {
    id = getObjectID(ctx, project_id, space_id, name, kPipelineAssetType);
  } else if (auto one = GetOnlyObjectID(ctx, project_id, space_id, name, kPipelineAssetType, only); one) {
    id = std::move(*one);
  } else if (utils::NamesMany(one.error())) {
    return std::unexpected(std::move(one.error()));
  }
  // An id counts as found from two characters on; an empty or one-character answer of either
  // lookup becomes the not-found error.
  if (id.size() > 1) return id;
  return Fail("Failed to find the Pipeline " + std::string(name));
}

// No step returns early: build, send and decode each run, print their own line on failure and let
// the next one go on. The caller therefore gets a text in every case and must pass `failed` to
// tell an empty name from a failed read.
std::string getPipelineName(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                            std::string_view pipeline_id, const std::shared_ptr<core::Authenticator>& authenticator,
                            std::optional<Error>* failed) {
  // Keeps the first failure only, since later ones follow from it: a request that could not be
  // built reports the build error here, although the send and decode steps print their lines too.
  auto fail = [&](const Error& e) {
    if (failed && !*failed) *failed = e;
  };
  RawRequest request =
      PipelineRequest(PipelineCall::kGet, project_id, space_id, {}, {{"pipeline_id", std::string(pipeline_id)}});
  if (request.error) {
    utils::PrintOperands({"Failed to build request to get pipeline name for ", pipeline_id, " Error: ",
                          request.error->message()});
    fail(*request.error);
  }
  // A request that could not be built fails to send and its empty answer to decode, in turn.
  RawAnswer answer = pipelineGetRestAPI(authenticator, request, ctx);
  if (answer.error) {
    utils::PrintOperands({"Failed to call get pipeline name for ", pipeline_id, " Error: ", answer.error->message()});
    fail(*answer.error);
  }
  OrielObject pipeline;
  if (Status st = DecodeAnswer(answer.body, pipeline); !st) {
    utils::PrintOperands({"Failed to read get pipeline name for ", pipeline_id, " Error: ", st.error().message()});
    fail(st.error());
  }
  return pipeline.Name;
}

// utils::Walk drives the two lambdas: `list` fetches the page for a token and `visit` adds its
// entries to the result. A failure travels in page.error, and entries of earlier pages stay in
// out.list beside the error.
Gathered<OrielObject> getAllPipelines(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                                      const std::shared_ptr<core::Authenticator>& authenticator) {
  Gathered<OrielObject> out;
  auto list = [&](const utils::PageToken& token) {
    utils::Page<OrielObject> page;
    TextMap query;
    // The first page is asked for without page_token; later ones carry the token that the page
    // before them returned.
    if (!token.text.empty()) query["page_token"] = token.text;
    RawRequest request = PipelineRequest(PipelineCall::kList, project_id, space_id, query);
    if (request.error) {
      page.error = Error("Error building request, " + request.error->message());
      return page;
    }
    RawAnswer answer = pipelineGetRestAPI(authenticator, request, ctx);
    if (answer.error) {
      page.error = Error("Error invoking List Pipelines, " + answer.error->message());
      return page;
    }
    PipelineArray got;
    if (Status st = DecodeAnswer(answer.body, got); !st) {
      page.error = Error("Error marshaling response, " + st.error().message());
      return page;
    }
    // An answer without the pipelines member counts as an empty page, not as an error.
    if (got.Pipelines) page.entries = std::move(*got.Pipelines);
    // Hands the service's token to the walk, which needs it to ask for the next page.
    page.links.page_token = got.NextPage;
    return page;
  };
  auto visit = [&](const utils::Page<OrielObject>& page) {
    // Taken by value because the page is const here and UpdatedAt has to be changed.
    for (OrielObject o : page.entries) {
      o.UpdatedAt = o.CreatedAt;
      out.list.push_back(std::move(o));
    }
    // false lets the walk go on, so that the pages are all gathered.
    return false;
  };
  out.error = utils::Walk<OrielObject>(utils::TokenRule::kPageToken, list, visit, NoKey).error;
  return out;
}

// A build failure returns an empty body with a fixed text, without the cause. Decoding is left to
// the caller, since RunPipelineVersionList prints the body as it came for the non-table outputs.
RawAnswer getPipelineVersions(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                              std::string_view pipeline_id, const std::shared_ptr<core::Authenticator>& authenticator) {
  RawRequest request =
      PipelineRequest(PipelineCall::kVersions, project_id, space_id, {{"resource_key.id", std::string(pipeline_id)}});
  if (request.error) return {{}, Error("Error getting pipeline versions")};
  return pipelineGetRestAPI(authenticator, request, ctx);
}

// All or nothing: {"template":"a"} gives one entry, {"template":"a","n":1} fails with: the member
// "n" is not a text. An empty object gives an empty map, so callers still have to deal with absent
// members.
Result<TextMap> TextMembers(std::string_view body) {
  auto tree = ParseAnswer(body);
  if (!tree) return std::unexpected(tree.error());
  if (!tree->is_object()) return Fail("the answer is not a JSON object");
  TextMap out;
  for (const auto& [key, value] : tree->as_object()) {
    if (!value.is_string()) return Fail(fmt::format("the member \"{}\" is not a text", key));
    out[key] = value.as_string();
  }
  return out;
}

namespace {

// An absent member and an empty one look the same to the caller: both are an empty text.
std::string Member(const TextMap& m, const std::string& key) {
  auto at = m.find(key);
  return at == m.end() ? std::string() : at->second;
}

}  // namespace

// The rows come from an asset search by type in the scope, not from the service's own list request
// in getAllPipelines.
Status RunPipelineList(PipelineListCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  auto authenticator = VelJobAuthenticator(u, kPipelineAuthContext);
  Gathered<OrielObject> found = searchRaw(core::Context::Background(), scope.ProjectID, scope.SpaceID, "\\*",
                                          kPipelineAssetType, "", authenticator);
  u.HandleError(found.error, "Failed to get list of pipelines");
  // Counted before the list is moved into PrintListing, after which its size can no longer be
  // relied on.
  const size_t total = found.list.size();
  utils::PrintListing(std::move(found.list), {{"Name", "Pipeline Name"}, {"ID", "Pipeline ID"}, {"Time", "Updated At"}},
                      runner.WithID, runner.Sort, runner.SortByTime);
  utils::PrintTotal(static_cast<int64_t>(total), "Pipelines");
  utils::PrintStatus(0);
  return Ok();
}

// The order matters: the format is checked before the first request, then the id is found, the
// versions are read, and the template and flow are fetched. Output starts only once everything has
// been fetched and decoded, so a failed request leaves no partial files.
Status RunPipelineExport(PipelineExportCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  const std::string& format = runner.Format;
  if (format != "template" && format != "flow" && format != "all") {
    // Any other value would be sent as it is, and the service's answer to it is unknown.
    const std::string refused = "Format value must be on of 'template' or 'flow' or 'all'";
    utils::PrintLine(refused);
    u.Fail(Error(refused), "Error exporting pipeline");
  }
  const ContextPtr ctx = core::Context::Background();
  const std::string id = PipelineIDOf(ctx, scope, runner.Name, runner.ID, u);
  auto authenticator = VelJobAuthenticator(u, kPipelineAuthContext);

  // This read is a check: `read` is not used further down, but a pipeline whose versions cannot be
  // fetched or decoded ends the command before its template is asked for.
  RawAnswer versions = getPipelineVersions(ctx, scope.ProjectID, scope.SpaceID, id, authenticator);
  if (!versions) u.Fail(*versions.error, "Error fetching pipeline version");
  PipelineVersionArray read;
  u.HandleError(DecodeAnswer(versions.body, read), "Error reading pipeline version");

  // Only the "volatile" value differs between the two attempts, so the request is built anew for
  // each. A build failure ends the command from inside the lambda.
  auto templates = [&](std::string_view volatile_value) {
    RawRequest request = PipelineRequest(PipelineCall::kTemplates, scope.ProjectID, scope.SpaceID,
                                         {{"format", format}, {"volatile", std::string(volatile_value)}},
                                         {{"pipeline_id", id}});
    if (request.error) u.Fail(*request.error, "Error building request");
    return pipelineGetRestAPI(authenticator, request, ctx);
  };
  RawAnswer answer = templates("true");
  // Only status 400 leads to a second attempt, with "false"; a 404 or a failure without an HTTP
  // status goes straight to the check below. The second answer replaces the first, so its error is
  // the one reported. `e` points into the old answer and must not be used after the assignment.
  if (const HTTPRequestError* e = answer.error ? AsHTTPRequestError(*answer.error) : nullptr; e && e->StatusCode == 400)
    answer = templates("false");
  if (!answer) u.Fail(*answer.error, "Error exporting pipeline");
  // Runs for the table output too, so an answer with a member that is not a text ends the command
  // in every output kind.
  auto members = TextMembers(answer.body);
  if (!members) u.Fail(members.error(), "Failed to unmarshal response");

  const utils::OutputKind kind = utils::OutputKindOf(u.GetOutputFormat());
  if (kind == utils::OutputKind::kTable) {
    OrielObject pipeline;
    u.HandleError(DecodeAnswer(answer.body, pipeline), "Error marshaling response");
    utils::PrintOperands({"Name      : ", pipeline.Name});
    utils::PrintOperands({"ID        : ", pipeline.ID});
    utils::PrintOperands({"Created AT: ", pipeline.CreatedAt});
    utils::PrintStatus(0);
    return Ok();
  }
  // The member goes to Marshal as one string value, not as a parsed document. An absent "template"
  // is marshalled as an empty text.
  const std::string yaml = lib::yaml::Marshal(json::Value(Member(*members, "template")));
  // With "template" there is no flow: only the template is printed or written.
  std::optional<std::string> flow;
  // The flow is itself JSON held in a text, so it is reindented here, and text that cannot be
  // reindented ends the command before anything is written. Formats "flow" and "all" output the
  // template as well.
  if (format != "template") {
    auto indented = json::Reindent(Member(*members, "flow"));
    if (!indented) u.Fail(indented.error(), "Error marshaling response");
    flow = std::move(*indented);
  }
  // One base path serves both files: if it is "a.json", the flow goes there and the template to
  // "a.json.yaml". An error is kept in `path` and handed to WriteOutput, not checked here.
  const Result<std::string> path = utils::OutputFileName(runner.Filename, runner.Name, id, ".json");
  constexpr std::string_view kWriteContext = "Error writing the exported pipeline";
  u.HandleError(utils::WriteOutput(kind, yaml, path ? Result<std::string>(*path + ".yaml") : path), kWriteContext);
  // Written after the template, so a failure of the template's write ends the command with no flow
  // written.
  if (flow) u.HandleError(utils::WriteOutput(kind, *flow, path), kWriteContext);
  return Ok();
}

// The query carries the settings and the form data carries the file. The answer is printed
// reindented whatever the output format is.
Status RunPipelineImport(PipelineImportCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  auto authenticator = VelJobAuthenticator(u, kPipelineAuthContext);
  // "volatile" is sent in both cases, while name and description go in only when they are not
  // empty, so an omitted option is not sent as an empty value.
  TextMap query = {{"volatile", runner.Volatile ? "true" : "false"}};
  if (!runner.Name.empty()) query["name"] = runner.Name;
  if (!runner.Description.empty()) query["description"] = runner.Description;
  RawRequest request = PipelineRequest(PipelineCall::kUpload, scope.ProjectID, scope.SpaceID, query);
  if (request.error) u.Fail(*request.error, "Error building request");
  // Streamed from disk as it is sent.
  auto file = core::FileReader::Open(runner.Filename);
  if (!file) u.Fail(file.error(), i18n::T("file-opening-error", {{"FILENAME", runner.Filename}}));
  // The reader moves into the request, which shares ownership of it, because the file is read only
  // while the request is being sent. `file` must not be used after this.
  request.builder.AddFormData("uploadfile", runner.Filename, "application/json",
                              std::shared_ptr<core::Reader>(std::move(*file)));
  RawAnswer answer = pipelineGetRestAPI(authenticator, request);
  if (!answer) u.Fail(*answer.error, "Error invoking Import Pipeline");
  auto indented = json::Reindent(answer.body);
  if (!indented) u.Fail(indented.error(), "Error marshaling response");
  (void)lib::io::Print(*indented + "\n");
  return Ok();
}

// A given id wins over the name and is returned without any lookup, so a wrong one shows up only
// in the request that uses it.
std::string PipelineIDOf(const ContextPtr& ctx, const Scope& scope, const std::string& name, const std::string& id,
                         Utilities& u) {
  if (!id.empty()) return id;
  auto found = findPipeline(ctx, scope.ProjectID, scope.SpaceID, name);
  if (!found) u.Fail(found.error(), "Error running veljob: Finding Pipeline");
  // Reached only with a value: u.Fail ends the command, and the checks throughout these commands
  // count on that before they use a result.
  return *found;
}

namespace {

// --id when given, else the pipeline named --name.
std::string PipelineID(Utilities& u, const Scope& scope, const std::string& name, const std::string& id) {
  return PipelineIDOf(core::Context::Background(), scope, name, id, u);
}

// The catalog query of the jobs whose asset is the pipeline; the id goes in as one quoted term
// so that no id can change the query.
std::string JobsOfPipeline(std::string_view pipeline_id) {
  return "asset-ref=" + sdk::tovrinv2::QuoteQueryTerm(pipeline_id);
}

}  // namespace

// The table shows three fields of the decoded pipeline; the other output kinds write the whole
// answer.
Status RunPipelineGet(PipelineGetCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  const std::string id = PipelineID(u, scope, runner.Name, runner.ID);
  auto authenticator = VelJobAuthenticator(u, kPipelineAuthContext);
  RawRequest request = PipelineRequest(PipelineCall::kGet, scope.ProjectID, scope.SpaceID, {}, {{"pipeline_id", id}});
  if (request.error) u.Fail(*request.error, "Error building request");
  RawAnswer answer = pipelineGetRestAPI(authenticator, request, core::Context::Background());
  if (!answer) u.Fail(*answer.error, "Error getting pipeline information");
  const utils::OutputKind kind = utils::OutputKindOf(u.GetOutputFormat());
  if (kind == utils::OutputKind::kTable) {
    OrielObject pipeline;
    u.HandleError(DecodeAnswer(answer.body, pipeline), "Error marshaling response");
    utils::PrintOperands({"Name      : ", pipeline.Name});
    utils::PrintOperands({"ID        : ", pipeline.ID});
    utils::PrintOperands({"Created AT: ", pipeline.CreatedAt});
    utils::PrintStatus(0);
    return Ok();
  }
  // Works on the body as received, not on an OrielObject, so members that type does not hold are
  // kept in the output.
  auto indented = json::Reindent(answer.body);
  if (!indented) u.Fail(indented.error(), "Error marshaling response");
  u.HandleError(utils::WriteOutput(kind, *indented, utils::OutputFileName(runner.Filename, runner.Name, id, ".json")),
                "Error writing the pipeline");
  return Ok();
}

// Tells its two failures apart by text: a build failure gets the prefix and the cause, while a
// failed send is passed on unchanged.
Status deletePipeline(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                      const std::string& pipeline_id, const std::shared_ptr<core::Authenticator>& authenticator) {
  RawRequest request =
      PipelineRequest(PipelineCall::kDelete, project_id, space_id, {}, {{"pipeline_id", pipeline_id}});
  if (request.error) return Fail("Error building request " + request.error->message());
  RawAnswer answer = pipelineGetRestAPI(authenticator, request, ctx);
  if (answer.error) return std::unexpected(*answer.error);
  return Ok();
}

// Works in two passes, first looking up the names, then deleting: ids first and names after them.
// One failed deletion does not stop the others.
Status RunPipelineDelete(PipelineDeleteCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  // Nothing to delete counts as success, and is settled before the scope is resolved or an
  // authenticator made.
  if (runner.ID.empty() && runner.Name.empty()) {
    utils::PrintLine("No pipelines specified to delete");
    utils::PrintStatus(0);
    return Ok();
  }
  const Scope scope = ResolveScope(runner);
  auto authenticator = VelJobAuthenticator(u, kPipelineAuthContext);
  const ContextPtr ctx = core::Context::Background();
  // Every name is looked up before anything is deleted: a name of two pipelines ends the command.
  std::vector<Result<std::string>> named;
  // `named` gets one result for each name, in the same order, so that named[i] belongs to
  // runner.Name[i] in the loop further down. A name that was not found is kept as an error and
  // reported there.
  for (const std::string& name : runner.Name) {
    named.push_back(findPipeline(ctx, scope.ProjectID, scope.SpaceID, name, "pipelines"));
    if (!named.back() && utils::NamesMany(named.back().error())) u.Fail(named.back().error(), "Error deleting pipelines");
  }
  // Set by any failed lookup or deletion and turned into the exit code only at the end, once every
  // id and name has been tried.
  bool failed = false;
  // `label` names the pipeline in the lines: the id or the name it was given by.
  auto remove = [&](const std::string& id, const std::string& label, std::string_view deleted) {
    // The error is printed and remembered instead of ending the command, so the remaining
    // pipelines still get their turn.
    if (Status st = deletePipeline(ctx, scope.ProjectID, scope.SpaceID, id, authenticator); !st) {
      utils::PrintOperands({"Failed to delete Pipeline: ", label, " ,error ", st.error().message()});
      failed = true;
      return;
    }
    utils::PrintOperands({deleted, label});
  };
  for (const std::string& id : runner.ID) {
    // Checks that the id is a pipeline's within this scope before the delete request goes out; an
    // id of another asset type is reported as not found.
    if (isValidAssetID(ctx, scope.ProjectID, scope.SpaceID, id, kPipelineAssetType)) {
      remove(id, id, "Deleted Pipeline ID: ");
      continue;
    }
    // A wrong id is a failure like a wrong name.
    utils::PrintOperands({"Failed to find Pipeline: ", id});
    failed = true;
  }
  for (size_t i = 0; i < runner.Name.size(); ++i) {
    const std::string& name = runner.Name[i];
    const Result<std::string>& found = named[i];
    if (!found || found->empty()) {
      utils::PrintOperands({"Failed to find Pipeline: ", name});
      failed = true;
      continue;
    }
    // Uses the id found in the first pass. If the same pipeline was also given by id, it has had
    // its delete request by now and gets a second one here.
    remove(*found, name, "Deleted Pipeline: ");
  }
  if (failed) u.NonZeroExit();
  utils::PrintStatus(0);
  return Ok();
}

// The table is built from decoded versions; the other output kinds write the answer as received,
// reindented, to a name ending in "_versions.json".
Status RunPipelineVersionList(PipelineVersionListCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  const std::string id = PipelineID(u, scope, runner.Name, runner.ID);
  auto authenticator = VelJobAuthenticator(u, kPipelineAuthContext);
  RawAnswer answer = getPipelineVersions(core::Context::Background(), scope.ProjectID, scope.SpaceID, id, authenticator);
  if (!answer) u.Fail(*answer.error, "Error invoking Get Pipeline Version");
  const utils::OutputKind kind = utils::OutputKindOf(u.GetOutputFormat());
  if (kind != utils::OutputKind::kTable) {
    auto indented = json::Reindent(answer.body);
    if (!indented) u.Fail(indented.error(), "Error marshaling response");
    u.HandleError(
        utils::WriteOutput(kind, *indented, utils::OutputFileName(runner.Filename, runner.Name, id, "_versions.json")),
        "Error writing the pipeline versions");
    return Ok();
  }
  PipelineVersionArray read;
  // What decoded before a fault is listed.
  (void)DecodeAnswer(answer.body, read);
  // An answer without versions becomes an empty list, which is still listed, with a total of 0.
  utils::OrielArray versions = read.Versions.value_or(utils::OrielArray());
  // The listing's time column reads UpdatedAt, while this command labels it "Created At", so the
  // creation time is copied over first.
  for (OrielObject& v : versions) v.UpdatedAt = v.CreatedAt;
  const size_t total = versions.size();
  // Sorted by time the versions show their ids in the report; otherwise only the ids.
  utils::PrintListing(std::move(versions),
                      {{"Name", "Pipeline Version Name"}, {"ID", "Pipeline Version ID"}, {"Time", "Created At"}},
                      runner.SortByTime, false, runner.SortByTime, "", &OrielObject::ID);
  utils::PrintTotal(static_cast<int64_t>(total), "Pipeline Versions");
  utils::PrintStatus(0);
  return Ok();
}

// Runs belong to jobs, not directly to the pipeline: the jobs that run it are searched first, then
// the runs of each are requested one job at a time.
Status RunPipelineRunList(PipelineRunListCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  const std::string id = PipelineID(u, scope, runner.Name, runner.ID);
  const ContextPtr ctx = core::Context::Background();
  utils::OrielArray jobs =
      searchAsset(ctx, scope.ProjectID, scope.SpaceID, JobsOfPipeline(id) + " AND asset_ref_type=orchestration_flow",
                  "job")
          .list;
  // Sort by name wins when both options are given; with neither, the jobs stay in the order of the
  // search.
  if (runner.Sort)
    std::sort(jobs.begin(), jobs.end(), [](const OrielObject& a, const OrielObject& b) { return a.Name < b.Name; });
  else if (runner.SortByTime)
    std::sort(jobs.begin(), jobs.end(), [](const OrielObject& a, const OrielObject& b) {
      // Newest first, compared in whole seconds. std::sort is not stable, so jobs with equal times
      // may come out in any order.
      return utils::timeInSecs(a.UpdatedAt) > utils::timeInSecs(b.UpdatedAt);
    });
  for (const OrielObject& job : jobs) {
    // A job whose runs cannot be read ends the command; the jobs before it have been printed by
    // then.
    auto runs = getJobRunList(ctx, scope.ProjectID, scope.SpaceID, job.ID);
    if (!runs) u.Fail(runs.error(), "Error running veljob: Getting Job Run List");
    utils::PrintOperands({"Job:", job.Name});
    if (runner.Detail) utils::PrintLine(std::string(80, '-'));
    (void)printJobRuns(*runs, u.GetOutputFormat(), "", runner.SortByTime, runner.Detail, false);
    // The total is this job's runs, not a sum over the jobs.
    utils::PrintTotal(static_cast<int64_t>(runs->size()), "Pipeline Runs");
  }
  utils::PrintStatus(0);
  return Ok();
}

// Goes through the runs of all jobs of the pipeline and keeps the one with the latest creation
// time. What it returns is that run's asset id.
std::string NewestRunOfPipeline(Utilities& u, const ContextPtr& ctx, const Scope& scope, const std::string& name,
                                const std::string& id) {
  const std::string pipeline_id = PipelineID(u, scope, name, id);
  // Points at a run inside `kept`, which is declared out here so that the run lists outlive the
  // loop.
  const sdk::jobv2::JobRun* newest = nullptr;
  int64_t newest_time = 0;
  std::vector<JobRunListArray> kept;
  utils::OrielArray jobs = searchAsset(ctx, scope.ProjectID, scope.SpaceID, JobsOfPipeline(pipeline_id), "job").list;
  // There is at most one list per job, so with this room push_back does not reallocate and the
  // lists stay where `newest` points.
  kept.reserve(jobs.size());
  for (const OrielObject& job : jobs) {
    auto runs = getJobRunList(ctx, scope.ProjectID, scope.SpaceID, job.ID);
    // A job without runs, or whose runs cannot be read, is passed over, so one such job does not
    // hide the runs of the others.
    if (!runs || runs->empty()) continue;
    kept.push_back(std::move(*runs));
    for (const sdk::jobv2::JobRun& run : kept.back()) {
      const bool runtime = run.Entity && run.Entity->JobRun && run.Entity->JobRun->RuntimeJobID;
      const bool asset = run.Metadata && run.Metadata->AssetID;
      // A run counts as a candidate if it has a runtime job id or an asset id; with neither there
      // is nothing to identify it by.
      if (!runtime && !asset) continue;
      // A run without a creation time counts as 0. With times 0, 100, 100 in that order, the first
      // is taken for want of another, the second replaces it, and the third does not.
      const int64_t at = run.Metadata && run.Metadata->CreatedAt ? utils::timeInSecs(*run.Metadata->CreatedAt) : 0;
      // On equal times the first candidate stays.
      if (newest == nullptr || at > newest_time) {
        newest = &run;
        newest_time = at;
      }
    }
  }
  if (newest == nullptr || !newest->Metadata || !newest->Metadata->AssetID)
    u.Fail(Error("No job run found"), "Error running veljob: Finding Job Runs for the Pipeline");
  // Returned as a copy, made before `kept`, which owns the run, is destroyed.
  return *newest->Metadata->AssetID;
}

}  // namespace tessel::plugin::commands::veljob
