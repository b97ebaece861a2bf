// export-zip (chosen flows and pipelines as one archive) and the server-side export of a whole
// project: export-project, get-export-project, save-export-project, stop-export-project.
// Archives stream into a file that takes its name only once complete.
#include <fmt/format.h>

#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/http.h"
#include "core/request_builder.h"
#include "i18n/i18n.h"
#include "lib/io/stdio.h"
#include "lib/json/json.h"
#include "lib/model/model.h"
#include "plugin/commands/veljob/design/flows.h"
#include "plugin/commands/veljob/frame/kinds.h"
#include "plugin/commands/veljob/frame/lookup.h"
#include "plugin/commands/veljob/frame/export-archive.h"
#include "plugin/commands/veljob/transfer/migration.h"
#include "plugin/commands/veljob/pipelines/pipeline.h"
#include "plugin/commands/veljob/frame/rest.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "plugin/commands/veljob/frame/poller.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/frame/times.h"
#include "plugin/commands/veljob/veljob_commands_transfer.h"
#include "utils/extended_utils.h"
#include "utils/utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

namespace v3 = sdk::velderv3;
using utils::ptrValue;
using utils::StatusSpacing;

// ---- zip export ----

constexpr std::string_view kZipExportsPath = "/data_intg/v3/migration/zip_exports";
// These two values do double work: they are the type sent with each entry and the first half of
// the key that tells entries apart.
constexpr std::string_view kFlowType = "data_intg_flow";
constexpr std::string_view kPipelineType = "sequence_job";

// The entries of a zip export, each object once: keyed by type and id, so a pipeline named like
// a flow keeps both, and a flow named by --name and by --id is sent once.
class ZipEntries {
 public:
  // The id is copied into the key first and moved into the entry afterwards; the other way round,
  // the key would be built from an emptied string. A repeated type and id returns early and keeps
  // the first entry's name.
  void Add(std::string_view type, std::string id, std::string name) {
    if (!seen_.emplace(std::string(type), id).second) return;
    // The list is created with the first entry, so a request without entries has no list at all,
    // as opposed to an empty one.
    if (!request_.Flows) request_.Flows.emplace();
    ZipFlow& f = request_.Flows->emplace_back();
    f.ID = std::move(id);
    f.Name = std::move(name);
    f.Type = std::string(type);
  }
  bool empty() const { return seen_.empty(); }
  // A reference into this object, so the entries must outlive its use; RunExportzip encodes the
  // body while they are still in scope.
  const ZipRequest& request() const { return request_; }

 private:
  // Changed only in Add, together with the request, so the two describe the same set of objects.
  std::set<std::pair<std::string, std::string>> seen_;
  ZipRequest request_;
};

// Turns the names and ids given by the user into entries that have both. The first object that
// cannot be found ends the command, so no partial archive is asked for. The order is flows by
// name, flows by id, pipelines by name, pipelines by id.
ZipEntries CollectZipEntries(ExportzipCommandRunner& r, const Scope& scope,
                             const std::shared_ptr<core::Authenticator>& auth) {
  Utilities& u = *r.utils;
  constexpr std::string_view kFlow = "Error finding Flow", kPipeline = "Error finding Pipeline";
  const ContextPtr ctx = core::Context::Background();
  ZipEntries entries;
  for (const std::string& name : r.Flows) {
    // The search returns a list, of which the first item is taken. Its id and name are used as
    // found, not the name as typed.
    OrielList found = findFlows(ctx, scope.ProjectID, scope.SpaceID, name, false);
    if (found.error) u.Fail(*found.error, kFlow);
    if (found.items.empty()) u.Fail(Error("Failed to find the Flow " + name), kFlow);
    entries.Add(kFlowType, found.items.front().ID, found.items.front().Name);
  }
  for (const std::string& id : r.FlowIDs) {
    // The id alone is not enough, since an entry also has a name; this lookup supplies it, and a
    // flow without one is refused.
    auto found = findFlowName(ctx, scope.ProjectID, scope.SpaceID, id);
    if (!found) u.Fail(found.error(), kFlow);
    if (found->Name.empty()) u.Fail(Error("the flow with id " + id + " has no name"), kFlow);
    entries.Add(kFlowType, found->ID, found->Name);
  }
  for (const std::string& name : r.Pipes) {
    // Only an id comes back, so the entry takes the name as the user gave it. An empty id means
    // that nothing was found, which is kept apart from a failed lookup.
    auto id = findPipeline(ctx, scope.ProjectID, scope.SpaceID, name);
    if (!id) u.Fail(id.error(), kPipeline);
    if (id->empty()) u.Fail(Error("Failed to find the Pipeline " + name), kPipeline);
    entries.Add(kPipelineType, *id, name);
  }
  for (const std::string& id : r.PipeIDs) {
    // The result is a bare string with no error beside it, so an empty name is the only sign of
    // trouble that can be tested here.
    std::string name = getPipelineName(ctx, scope.ProjectID, scope.SpaceID, id, auth);
    if (name.empty()) u.Fail(Error("the pipeline with id " + id + " has no name"), kPipeline);
    entries.Add(kPipelineType, id, std::move(name));
  }
  return entries;
}

// ---- project export ----

constexpr std::string_view kExportPath = "data_intg/v3/migration/export_flows";
constexpr std::string_view kExportStatusPath = "data_intg/v3/migration/export_flows_status";
// Part of the service's refusal text, searched for in getExportProject to recognise an archive
// that was handed out before.
constexpr std::string_view kAlreadyTaken = "No message body writer has been found for";

const TextMap& ArchiveHeaders() {
  static const TextMap headers = {{"Content-Type", "application/octet-stream"}};
  return headers;
}

// An absent status becomes an empty text here, where ptrValue would give "Nil"; the wait therefore
// starts from an empty state when the first answer had none.
std::string StatusOf(const ProjectStatus& s) {
  return s.Entity && s.Entity->Status ? *s.Entity->Status : std::string();
}
// Returned by value, with a default tally when there is none, so callers can read the counters
// without a null test.
ProjectStatusTally TallyOf(const ProjectStatus& s) {
  return s.Entity && s.Entity->Tally ? *s.Entity->Tally : ProjectStatusTally{};
}

// The failed flows of a completed export, sorted by type, then name; 2 when any is listed.
int64_t ReportFailedFlows(ProjectStatus& held) {
  if (!held.Entity || !held.Entity->FailedFlows) return 0;
  std::vector<v3::ImportFlow>& flows = *held.Entity->FailedFlows;
  // The sort reorders the list inside held itself, which is why the parameter is not const.
  SortImportFlows(flows);
  int64_t code = 0;
  std::string out;
  for (const v3::ImportFlow& f : flows) {
    const std::string state = ptrValue(f.Status);
    // Flows in any other state are left out, so a list with none in these two states prints
    // nothing and returns 0.
    if (state != "failed" && state != "completed_with_error") continue;
    // The code serves as the marker for the first hit too: it is still 0 only before the first
    // listed flow, so the heading appears once.
    if (code == 0) out += "Errors:\n";
    code = 2;
    out += FailedFlowText(f);
  }
  (void)lib::io::Print(out);
  return code;
}

}  // namespace

// Exports chosen objects in one request without polling: the answer's body is the archive. It goes
// from checking the parameters through the lookups to the request, and the output file is created
// only after the service has accepted. Every failure goes through Fail, which must not return, as
// the values tested are used right after it.
Status RunExportzip(ExportzipCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  auto auth = VelJobAuthenticator(u, i18n::T("credentials-error"));
  // Tested before the lookups, so an empty selection is refused without a search or an export
  // request.
  if (runner.Flows.empty() && runner.FlowIDs.empty() && runner.Pipes.empty() && runner.PipeIDs.empty())
    u.Fail(Error("Atleast one of name,id,pipeline,pipeline-id must be specified"), "Failed to validate export parameters");
  ZipEntries entries = CollectZipEntries(runner, scope, auth);
  const std::string body =
      json::ToCompact(lib::model::EncodeRecord(ZipRequest::Info(), &entries.request()));

  auto service = NewVelJobUsingExternalConfig({});
  if (!service) u.Fail(service.error(), i18n::T("config-error"));
  constexpr std::string_view kBuild = "Failed building request";
  core::RequestBuilder builder("POST");
  builder.WithContext(core::Context::Background());
  builder.EnableGzipCompression = (*service)->Service->GetEnableGzipCompression();
  // The header is added in any case; without the variable its value is empty. The null test is
  // needed because getenv returns null for an unset name.
  const char* instance = std::getenv("HALDEN_MACHINE_LEARNING_INSTANCE_ID");
  builder.AddHeader("ML-Instance-ID", instance ? instance : "");
  builder.AddHeader("Accept", "application/octet-stream");
  builder.AddHeader("Content-Type", "application/json;charset=utf-8");
  for (const auto& [key, value] : RawScope(scope.ProjectID, scope.SpaceID)) builder.AddQuery(key, value);
  builder.AddQuery("remove_secrets", runner.NoSecrets ? "true" : "false");
  builder.AddQuery("include_dependencies", runner.NoDeps ? "false" : "true");
  builder.AddQuery("include_data_assets", runner.IncludeDataAssets ? "true" : "false");
  builder.SetBodyContentString(body);
  // The archive's bytes as stored.
  builder.RawBytes = true;
  if (auto st = builder.ResolveRequestURL((*service)->Service->GetServiceURL(), kZipExportsPath); !st)
    u.Fail(st.error(), kBuild);
  auto request = builder.Build();
  if (!request) u.Fail(request.error(), kBuild);

  constexpr std::string_view kInvoke = "Error invoking Exportzip";
  // Authentication works on the finished request, so it has to come after Build and before the
  // request is sent.
  if (auto st = auth->Authenticate(*request); !st) u.Fail(st.error(), kInvoke);
  auto answer = core::DefaultHTTPClient()->Do(*request);
  if (!answer) u.Fail(answer.error(), kInvoke);
  // An HTTP error status is not a transport error, so it needs its own test; without it, the error
  // body would be written out as the archive.
  if (answer->status >= 400) u.Fail(Error(fmt::format("Call returned Error: {}", answer->status)), kInvoke);
  // Created only once a good answer is at hand, so a refused export does not get as far as the
  // output file.
  auto file = ::tessel::utils::AtomicFile::Create(runner.Filename, ::tessel::utils::Holds::kArchive);
  if (!file) u.Fail(file.error(), "Error creating Exportzip file");
  // Copying and committing are one step: the file takes its final name only after the whole body
  // has been written.
  if (auto st = (*file)->CopyFromAndCommit(*answer->body); !st) u.Fail(st.error(), "Error writing to Exportzip file");
  utils::PrintStatus(0);
  return Ok();
}

// Reads the state once and returns failures to the caller. The polling loop can then carry on
// after a bad read, while get-export-project ends with the error.
ProjectExportStatus getExportProjectStatus(std::string_view project_id, std::string_view space_id,
                                           const std::shared_ptr<core::Authenticator>& authenticator) {
  ProjectExportStatus out;
  RawRequest request = getBuilder("GET", JSONHeaders(), RawScope(project_id, space_id), kExportStatusPath);
  RawAnswer answer = pipelineGetRestAPI(authenticator, request);
  if (!answer) {
    out.error = answer.error;
    return out;
  }
  if (auto st = DecodeAnswer(answer.body, out.record); !st) out.error = st.error();
  return out;
}

Status getExportProject(std::string_view project_id, std::string_view space_id, const std::string& file_name,
                        const std::shared_ptr<core::Authenticator>& authenticator) {
  // The path is the one that starts and stops an export; the GET made for a download fetches the
  // finished archive from it.
  Download download{.headers = ArchiveHeaders(),
                    .query = RawScope(project_id, space_id),
                    .path = kExportPath,
                    .pause = GetSettings().export_download_pause};
  download.target = [&]() -> Result<Download::Target> {
    // A call opens a fresh file, so bytes from a broken attempt are not mixed into a later one.
    auto file = ::tessel::utils::AtomicFile::Create(file_name, ::tessel::utils::Holds::kArchive);
    if (!file) return std::unexpected(file.error());
    std::shared_ptr<::tessel::utils::AtomicFile> held = std::move(*file);
    // The sink holds only a plain pointer to the file. The shared pointer in keep is what holds
    // the file open while the sink is in use, so both must travel together.
    return Download::Target{.sink = RawSink{.file = held.get()}, .keep = held};
  };
  // The service hands the archive out once: a second download is refused for good.
  download.final = [](const Error& e) -> std::optional<Error> {
    // Null for errors that carry no HTTP answer; those have no response text to search and are
    // left open to another try.
    const HTTPRequestError* failure = AsHTTPRequestError(e);
    if (failure != nullptr && failure->Response.find(kAlreadyTaken) != std::string::npos)
      return Error("Unable to retrieve export file: File may have already been downloaded");
    return std::nullopt;
  };
  return DownloadWithRetries(authenticator, download);
}

// Starts the export and, if asked, follows it to the end, saves the archive and lists the failed
// flows. The variable held runs through it all: it takes the start answer, then the record of each
// good poll, and the last one is what the error report reads.
Status RunStartExportProject(StartExportProjectCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  auto auth = VelJobAuthenticator(u, "Error getting session authenticator");
  TextMap query = RawScope(scope.ProjectID, scope.SpaceID);
  query.emplace("include_data_assets", runner.IncludeDataAssets ? "true" : "false");
  RawRequest request = getBuilder("POST", JSONHeaders(), query, kExportPath);
  if (request.error) u.Fail(*request.error, "Error building request");
  RawAnswer answer = pipelineGetRestAPI(auth, request);
  if (!answer) u.Fail(*answer.error, "Error initiation project export");
  // An answer that does not decode leaves the held status empty; polling starts from there.
  ProjectStatus held;
  if (!DecodeAnswer(answer.body, held)) held = ProjectStatus{};
  (void)lib::io::Print(fmt::format("{}: Waiting until export finishes, Status: {}\n", utils::FormatLocalNow(),
                             utils::Escaped(StatusOf(held))));
  // A file can be saved only from a finished export, so naming one forces a wait: with a file, 0
  // becomes -1 and 30 stays 30. Without a file, 0 stays 0 and the command returns once the export
  // has started.
  const int64_t wait = !runner.ExportProjectFile.empty() && runner.Wait == 0 ? -1 : runner.Wait;
  int64_t code = 0;
  if (wait != 0) {
    auto poll = [&](int64_t percent) -> std::pair<std::string, int64_t> {
      ProjectExportStatus got = getExportProjectStatus(scope.ProjectID, scope.SpaceID, auth);
      // A failed read does not end the wait. The percent stays, and held keeps the last good
      // record for the progress line and the final report.
      if (got.error) return {"Unknown", percent};
      held = std::move(got.record);
      // Failed flows count as dealt with: 6 completed and 2 failed out of 10 is progress of 8 in
      // 10. Skipped flows appear in the line but are not part of that sum.
      const ProjectStatusTally t = TallyOf(held);
      // No total yet is no progress.
      percent = utils::TransferProgress(t.Completed + t.Failed, t.Total, percent, false,
                                        utils::ExportProgressLine(StatusOf(held), t.Total, t.Completed, t.Failed,
                                                                  t.Skipped));
      return {StatusOf(held), percent};
    };
    Status end = utils::waitForCompletion(StatusOf(held), wait, GetSettings().project_export, poll, {},
                                          [](const std::string& line) { printDebug(line); });
    if (!end) {
      // The way the wait ended comes as a text and is matched exactly: "Failed" gives 1,
      // "Canceled" 4 and "Timedout" 3.
      const std::string why = end.error().message();
      if (why == "Failed") code = 1;
      if (why == "Canceled") code = 4;
      if (why == "Timedout") {
        (void)lib::io::Print("Timeout occurred, please use save-project-export manually to save the project.\n");
        code = 3;
      }
    } else {
      // The archive is written only to a named file; without one the export stays at the
      // service for save-export-project.
      if (!runner.ExportProjectFile.empty())
        if (auto st = getExportProject(scope.ProjectID, scope.SpaceID, runner.ExportProjectFile, auth); !st)
          u.Fail(st.error(), "Error in project export");
      // Runs after the archive has been saved, so failed flows do not keep the user from getting
      // the file; they turn the exit code to 2.
      code = ReportFailedFlows(held);
    }
  }
  // The code is printed before NonZeroExit, so it can be read from the output whatever the process
  // itself returns.
  utils::PrintStatus(code, StatusSpacing::kOperands);
  if (code != 0) u.NonZeroExit();
  return Ok();
}

// Asks for the state once, without waiting. Only the output format "json" gives JSON; any other
// format gets the one-line summary.
Status RunExportProjectGet(ExportProjectGetCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  auto auth = VelJobAuthenticator(u, "Error getting session authenticator");
  ProjectExportStatus got = getExportProjectStatus(scope.ProjectID, scope.SpaceID, auth);
  if (got.error) u.Fail(*got.error, "Error getting export status");
  if (u.GetOutputFormat() == "json") {
    // An answer without its entity shows it as null.
    json::Value doc;
    // With metadata the whole record is encoded, otherwise just its entity.
    if (runner.WithMetadata)
      doc = lib::model::EncodeRecord(ProjectStatus::Info(), &got.record);
    else if (got.record.Entity)
      doc = lib::model::EncodeRecord(ProjectStatusEntity::Info(), got.record.Entity.get());
    (void)lib::io::Print(utils::IndentedJSON(doc) + "\n");
  } else {
    const ProjectStatusTally t = TallyOf(got.record);
    (void)lib::io::Print(fmt::format("Project export status: {}, tally {}/{} complete.",
                               utils::Escaped(StatusOf(got.record)), t.Completed, t.Total));
  }
  utils::PrintStatus(0);
  return Ok();
}

// Fetches the archive of an export started earlier, without asking for its state first; if the
// service refuses the download, that comes out as this command's error.
Status RunSaveExportProject(SaveExportProjectCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  auto auth = VelJobAuthenticator(u, i18n::T("credentials-error"));
  const Scope scope = ResolveScope(runner);
  if (auto st = getExportProject(scope.ProjectID, scope.SpaceID, runner.ExportProjectFile, auth); !st)
    u.Fail(st.error(), "Error fetching export project");
  utils::PrintStatus(0);
  return Ok();
}

// Deletes on the same path that starts an export. No export id is sent: the project or space alone
// says which one is meant.
Status RunStopExportProject(StopExportProjectCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  auto auth = VelJobAuthenticator(u, i18n::T("credentials-error"));
  const Scope scope = ResolveScope(runner);
  RawRequest request = getBuilder("DELETE", JSONHeaders(), RawScope(scope.ProjectID, scope.SpaceID), kExportPath);
  if (request.error) u.Fail(*request.error, "Error building cancel request");
  RawAnswer answer = pipelineGetRestAPI(auth, request);
  if (!answer) u.Fail(*answer.error, "Error canceling export project");
  // The answer as the list of its byte values.
  std::string bytes = "[";
  // A body of "OK" prints as [79 75] and an empty one as []. The cast to unsigned char keeps bytes
  // above 127 from turning into huge numbers where char is signed.
  for (size_t i = 0; i < answer.body.size(); ++i)
    bytes += fmt::format("{}{}", i == 0 ? "" : " ", static_cast<unsigned>(static_cast<unsigned char>(answer.body[i])));
  (void)lib::io::Print(bytes + "]\n");
  utils::PrintStatus(0);
  return Ok();
}

}  // namespace tessel::plugin::commands::veljob
