/*
 * Starts asset export and import jobs, waits for them and reports how they ended. The wrappers
 * alter declared runners: they add a legacy step before the run, and the start commands also get a
 * changed request time limit and a wait that polls the job by the ids in its start record. The
 * wait commands are built by hand but use the same readiness checks. Exports and imports share
 * templates, told apart by the record type, the options type and a member pointer to the id.
 */
#include "plugin/commands/spacev2/exports.h"

#include <fmt/format.h>

#include <algorithm>
#include <any>
#include <string>
#include <utility>

#include "core/base_service.h"
#include "core/context.h"
#include "core/http.h"
#include "core/retry.h"
#include "core/unmarshal.h"
#include "i18n/i18n.h"
#include "lib/json/json.h"
#include "lib/model/model.h"
#include "lib/text/quote.h"
#include "plugin/commands/spacev2/legacy_switch.h"
#include "plugin/commands/spacev2/transfer.h"
#include "utils/extended_utils.h"
#include "utils/result.h"
#include "utils/wait.h"

namespace tessel::plugin::commands::spacev2 {
namespace {

using lib::cli::Args;
using lib::cli::Command;
using sdk::spacev2::ExportResource;
using sdk::spacev2::ExportsDownloadOptions;
using sdk::spacev2::ExportsGetOptions;
using sdk::spacev2::ImportExportMeta;
using sdk::spacev2::ImportExportStatus;
using sdk::spacev2::ImportResource;
using sdk::spacev2::ImportsGetOptions;

bool Contains(std::span<const std::string_view> set, std::string_view state) {
  return std::find(set.begin(), set.end(), state) != set.end();
}

// The client the waits read through: the running command's, else a new one
// (callers from other packages, which have not built this package's command
// client).
std::shared_ptr<sdk::spacev2::SpaceV2> Client() {
  if (ServiceInstance()) return ServiceInstance();
  return GetApiClient();
}

// A gap at any level gives null, so callers test one pointer. The result is borrowed from the
// record and must not outlive it.
template <class R>
const ImportExportStatus* StatusOf(const std::shared_ptr<R>& record) {
  if (!record || !record->Entity) return nullptr;
  return record->Entity->Status.get();
}

// A record without its entity, status or state reads as the empty state: the
// loop goes on.
template <class R>
std::string StateOf(const std::shared_ptr<R>& record) {
  const ImportExportStatus* status = StatusOf(record);
  return status && status->State ? *status->State : std::string();
}

template <class R>
const ImportExportMeta* MetaOf(const std::shared_ptr<R>& record) {
  return record ? record->Metadata.get() : nullptr;
}

// Absent metadata and an absent id both read as empty, which WaitForExport takes as the sign to
// use the id it started with.
template <class R>
std::string IdOf(const std::shared_ptr<R>& record) {
  const ImportExportMeta* meta = MetaOf(record);
  return meta && meta->ID ? *meta->ID : std::string();
}

// The get (or download) options of the record's id and scope ids; absent values
// stay absent.
template <class Options, class R>
Options OptionsFor(const std::shared_ptr<R>& record, std::optional<std::string> Options::*id) {
  // The id member has a different name in each options type, so the caller passes a pointer to it;
  // the scope members share their names. Without metadata the options go back with nothing set.
  Options options;
  if (const ImportExportMeta* meta = MetaOf(record)) {
    options.*id = meta->ID;
    options.SpaceID = meta->SpaceID;
    options.ProjectID = meta->ProjectID;
    options.CatalogID = meta->CatalogID;
  }
  return options;
}

// The start record of a good answer: the decoded model, else decoded from its
// JSON.
template <class R>
std::shared_ptr<R> RecordOf(const utils::Response& response) {
  if (!response) return nullptr;
  const core::ResponseResult& result = response->Result;
  if (result.kind == core::ResultKind::Model) {
    // The pointer form of any_cast gives null for another type instead of throwing, so a model of
    // some other record falls through to the JSON below.
    if (const auto* model = std::any_cast<std::shared_ptr<R>>(&result.model)) return *model;
  }
  if (!result.json.is_object()) return nullptr;
  std::shared_ptr<R> record;
  // A failed decode is not reported; it gives null, just as an answer without an object does.
  if (auto st = core::UnmarshalModel(&result.json, "", &record); !st) return nullptr;
  return record;
}

template <class R>
void Replace(core::DetailedResponse& response, const std::shared_ptr<R>& record) {
  // Without a record the response stays as it was, so the start answer can still be printed when
  // the wait brought nothing.
  if (!record) return;
  response.Result.kind = core::ResultKind::Model;
  response.Result.model = record;
  // The JSON is renewed together with the model; otherwise the start answer's JSON would remain
  // beside the final record.
  response.Result.json = lib::model::EncodeRecord(R::Info(), record.get());
}

// The failure entries of a failed record, one "[code] message" line each.
template <class R>
std::string FailureText(const std::shared_ptr<R>& record, std::string_view kind) {
  const ImportExportStatus* status = StatusOf(record);
  std::string text;
  if (status && status->Failure && status->Failure->Errors) {
    for (const auto& entry : *status->Failure->Errors) {
      if (!text.empty()) text += '\n';
      // Code E1 with message "disk full" gives "[E1] disk full"; an entry without a code keeps its
      // empty brackets.
      text += fmt::format("[{}] {}", entry.Code.value_or(""), entry.Message.value_or(""));
    }
  }
  // The text is never empty: a failed export without entries gives "the export failed without
  // details".
  return text.empty() ? fmt::format("the {} failed without details", kind) : text;
}

// The readiness check of one kind ("export" / "import") over its get operation.
template <class Options, class R, class Get>
utils::Poll<std::shared_ptr<R>> CheckReady(std::string_view kind, std::optional<std::string> Options::*id,
                                           const Options& options, utils::Utils& u, utils::WaitErrorHandler& handler,
                                           Get get) {
  const std::string id_text = options.*id ? *(options.*id) : std::string();
  auto r = get(*Client(), options);
  // The handler's poll result is returned as it stands, so whether a failed request ends the wait
  // is decided there and not here.
  if (r.error) {
    return handler.HandleWaitError<std::shared_ptr<R>>(u, *r.error, fmt::format("Unable to get {} {}", kind, id_text));
  }
  const std::string state = StateOf(r.result);
  // A state outside the known set only prints a message. Whether the wait ends depends on the
  // comparisons below alone, so an empty state, from a record that lacks one, keeps it going.
  if (!Contains(exportImportAllStates, state)) {
    u.Say(fmt::format("Unexpected state {} of {} {}", lib::text::QuoteShown(state), kind, lib::text::QuoteShown(id_text)));
  }
  // The record travels along with the error in the failed and canceled cases, so a caller can
  // still read its id and state.
  utils::Poll<std::shared_ptr<R>> poll{false, r.result, std::nullopt};
  if (state == "completed") {
    poll.done = true;
  } else if (state == "failed") {
    // The service's own failure entries are the reason the report gives.
    poll.done = true;
    poll.error = Error(FailureText(r.result, kind));
  } else if (state == "canceled") {
    // A canceled run is a failure too, not a finished one.
    poll.done = true;
    poll.error = Error(fmt::format("the {} was canceled", kind));
  }
  return poll;
}

// Binds the shared check to the export's get operation. The signature must stay as it is, because
// the function is passed by address both to the timed wait and to the wait command.
utils::Poll<std::shared_ptr<ExportResource>> isAssetExportReady(const ExportsGetOptions& options, utils::Utils& u,
                                                                utils::WaitErrorHandler& handler) {
  return CheckReady<ExportsGetOptions, ExportResource>(
      "export", &ExportsGetOptions::ExportID, options, u, handler,
      [](sdk::spacev2::SpaceV2& c, const auto& o) { return c.ExportsGetWithContext(core::Context::Background(), &o); });
}

// Differs from the export check only in its types, the id member and the get call; the final
// states and the messages are shared.
utils::Poll<std::shared_ptr<ImportResource>> isAssetImportReady(const ImportsGetOptions& options, utils::Utils& u,
                                                                utils::WaitErrorHandler& handler) {
  return CheckReady<ImportsGetOptions, ImportResource>(
      "import", &ImportsGetOptions::ImportID, options, u, handler,
      [](sdk::spacev2::SpaceV2& c, const auto& o) { return c.ImportsGetWithContext(core::Context::Background(), &o); });
}

// The records of both groups print through the typed printer (tables of their fields, JSON
// and YAML from the declared records), wherever the groups are mounted.
void RegisterResultTypes() {
  // A function-local static is initialized once, even with concurrent callers, so each builder can
  // call this without registering the types twice.
  static const bool done = [] {
    utils::RegisterResultType<ExportResource>();
    utils::RegisterResultType<sdk::spacev2::ExportResources>();
    utils::RegisterResultType<ImportResource>();
    utils::RegisterResultType<sdk::spacev2::ImportResources>();
    return true;
  }();
  (void)done;
}

// Utilities that do not offer the wait interface count as synchronous, so a start command waits
// for its job.
bool Async(utils::Utils& u) {
  auto* w = dynamic_cast<utils::WaitUtils*>(&u);
  return w != nullptr && w->GetAsync();
}

// The legacy step in the command's pre-run, after any step already there.
void SetPreRunStep(Command& command, utils::Utils& u, std::string_view id,
                   std::function<void(Command&)> before = nullptr) {
  // Copied out first, because SetPreRun below takes its place. The new hook calls it and stops if
  // it fails.
  lib::cli::Hook existing = command.pre_run();
  // The hook runs long after this call, so the id is copied out of its view. The utilities are
  // kept as a bare pointer and must outlive the command.
  std::string command_id(id);
  utils::Utils* up = &u;
  command.SetPreRun([existing = std::move(existing), before = std::move(before), command_id, up](
                        Command& running, const Args& args) -> Status {
    if (existing) {
      if (auto st = existing(running, args); !st) return st;
    }
    // Runs ahead of the legacy switch, so an export start has already set its output file name
    // when the switch is applied.
    if (before) before(running);
    ApplyExportImportLegacySwitch(*up, running, command_id);
    return Ok();
  });
}

Status AddTextFlag(Command& command, std::string_view name, std::string_view usage, bool catalogue) {
  // With catalogue set, the usage is a message key to look up; otherwise it is the text itself.
  auto added =
      command.AddFlag({.name = name, .usage = catalogue ? i18n::StaticText(usage) : usage, .static_texts = true});
  if (!added) return std::unexpected(added.error());
  return Ok();
}

void Internal(utils::Utils& u, const Status& st) {
  if (!st) u.Fail(st.error(), "Internal error");
}

// The dereference relies on Fail not coming back when the lookup finds nothing. The id must
// therefore be one the group really declares.
pattern::Runner& Require(utils::Utils& u, pattern::ServiceRuntime& runtime, std::string_view id) {
  pattern::Runner* r = runtime.Find(id);
  if (r == nullptr) u.Fail(Error(fmt::format("no command {}", id)), "Internal error");
  return *r;
}

// The wrap callback is handed on to BuildGroup and receives the runtime, in which the group
// functions find each runner by id and alter it.
std::unique_ptr<Command> BuildSeparate(utils::Utils& u, std::string_view word,
                                       const std::function<void(pattern::ServiceRuntime&)>& wrap) {
  RegisterResultTypes();
  const pattern::GroupDecl* group = SeparateGroup(word);
  if (group == nullptr) u.Fail(Error(fmt::format("no {} group", word)), "Internal error");
  return pattern::BuildGroup(Declarations(), *group, u, Runtime(), wrap);
}

// A `wait` command: its flags are all texts; the id is required on the parser
// itself.
template <class Options, class R>
std::unique_ptr<Command> MakeWaitCommand(utils::Utils& u, std::string_view use, std::string_view short_text,
                                         std::string_view long_text, std::string_view id_flag,
                                         std::string_view id_usage, std::optional<std::string> Options::*id,
                                         std::string_view command_id,
                                         utils::Poll<std::shared_ptr<R>> (*check)(const Options&, utils::Utils&,
                                                                                  utils::WaitErrorHandler&)) {
  const lib::cli::FlagSpec flags[] = {
      {.name = id_flag, .usage = id_usage, .selects = true, .static_texts = true},
      {.name = "space-id",
       .usage = "The ID of the space to use. Either 'space-id', 'project-id', "
                "'catalog-id' query parameter has to be "
                "given and is mandatory.",
       .static_texts = true},
      {.name = "project-id",
       .usage = "The ID of the project to use. Either 'space-id', "
                "'project-id', 'catalog-id' query parameter has to be "
                "given and is mandatory.",
       .static_texts = true},
      {.name = "catalog-id",
       .usage = "This parameter is only supported on Oriel 3.5. The ID of the "
                "catalog to use. Either 'space-id', "
                "'project-id', 'catalog-id' query parameter has to be given "
                "and is mandatory.",
       .static_texts = true},
  };
  auto made = Command::Make({.use = use,
                             .short_desc = short_text,
                             .long_desc = long_text,
                             .flags = flags,
                             .disable_flags_in_use_line = true,
                             .static_texts = true});
  if (!made) u.Fail(made.error(), "Internal error");
  std::unique_ptr<Command> command = std::move(*made);
  RegisterResultTypes();
  Internal(u, command->MarkFlagRequired(id_flag));
  SetPreRunStep(*command, u, command_id);
  utils::Utils* up = &u;
  // The run step is called after this function has returned, so the flag name is copied into a
  // string; the member pointer and the check function are captured by value.
  std::string id_name(id_flag);
  command->SetRun([up, id_name, id, check](Command& cmd, const Args&) -> Status {
    utils::Utils& u = *up;
    u.ConfirmRunningCommand();
    // Has to come before the wait, because the check reads through Client(), which prefers the
    // running command's instance to a new one.
    InitializeServiceInstance(Declarations(), u);
    Options options;
    auto given = [&](std::string_view name) { return pattern::GivenText(cmd, name); };
    options.*id = given(id_name);
    options.SpaceID = given("space-id");
    options.ProjectID = given("project-id");
    options.CatalogID = given("catalog-id");
    // No limit is handed over here, unlike in the start commands, which pass their seconds to
    // WaitUntilReadyWithin.
    auto [record, error] = utils::WaitUntilReady<Options, std::shared_ptr<R>>(u, options, check);
    // The wait yields a record rather than a response, so an empty response is made to carry it.
    // After a failed job the last record and the error go to the output step together.
    auto response = std::make_shared<core::DetailedResponse>();
    Replace(*response, record);
    u.ProcessResponse(response, error);
    return Ok();
  });
  return command;
}

}  // namespace

// Sends one request with this object's timeout on the running service's HTTP client. That client
// is shared, so other requests made through it during the call are under the same limit.
pattern::SendOutcome RequestSenderWithCustomTimeout::Send(void* options) const {
  std::shared_ptr<core::HttpClient> http;
  if (ServiceInstance() && ServiceInstance()->Service) http = ServiceInstance()->Service->GetHTTPClient();
  // Put back on every way out, a failure that ends the command included.
  core::ScopedTimeLimit limit(http, timeout);
  // The guard is still in scope while the sender runs, so the limit covers the whole call.
  return sender(options);
}

// Makes the template above, which the unnamed namespace keeps local, available to other code for
// export records.
void ReplaceResult(core::DetailedResponse& response, const std::shared_ptr<ExportResource>& record) {
  Replace(response, record);
}

void ReplaceResult(core::DetailedResponse& response, const std::shared_ptr<ImportResource>& record) {
  Replace(response, record);
}

// Polls the export named in the start record and returns the last record together with the wait's
// error. In async mode the start record comes back at once, with no poll and no download, even if
// an output file was named.
WaitOutcome<ExportResource> WaitForExport(utils::Utils& u, const utils::Response& start, int32_t limit_seconds,
                                          bool download_to_output_file) {
  std::shared_ptr<ExportResource> started = RecordOf<ExportResource>(start);
  if (Async(u)) return {started, std::nullopt};
  auto options = OptionsFor<ExportsGetOptions>(started, &ExportsGetOptions::ExportID);
  auto [final_record, error] = utils::WaitUntilReadyWithin<ExportsGetOptions, std::shared_ptr<ExportResource>>(
      u, options, &isAssetExportReady, limit_seconds);
  std::string id = IdOf(final_record);
  // The last record may be absent or carry no id; the messages then use the one from the start
  // record.
  if (id.empty()) id = options.ExportID.value_or("");
  const std::string state = StateOf(final_record);
  // The error holds the text built by CheckReady. For id 42 it is reported under "Export 42
  // failed", ahead of the download step.
  if (state == "failed") u.HandleError(error, fmt::format("Export {} failed", id));
  // No archive of a canceled export is fetched.
  if (state == "canceled") u.HandleError(error, fmt::format("Export {} canceled", id));

  auto* output = dynamic_cast<utils::OutputUtils*>(&u);
  if (download_to_output_file && output != nullptr && !output->GetOutputFilename().empty()) {
    const std::string path = output->GetOutputFilename();
    // These ids come from the start record, so a last record without metadata does not matter
    // here.
    auto download = OptionsFor<ExportsDownloadOptions>(started, &ExportsDownloadOptions::ExportID);
    // The result is passed to WriteFile as a stream, so the changed limit has to stay in force
    // until the file is stored and not just for the request.
    core::ScopedTimeLimit lift(Client()->Service->GetHTTPClient(), core::Duration{0});
    auto r = Client()->ExportsDownloadWithContext(core::Context::Background(), &download);
    if (r.error) u.HandleError(r.error, "Error downloading exported archive");
    u.HandleError(u.WriteFile(utils::ResultValue::Stream(r.result), path), "Error storing exported file");
    // Held back for machine-readable output, where an extra line would mix with the printed
    // document.
    if (u.OutputIsNotMachineReadable()) u.Say("Output written to " + path);
    error.reset();
  }
  return {final_record, error};
}

// Failed and canceled imports are not handed to HandleError here, unlike exports. The text from
// CheckReady goes back with the record, and the caller reports it.
WaitOutcome<ImportResource> WaitForImport(utils::Utils& u, const utils::Response& start, int32_t limit_seconds) {
  std::shared_ptr<ImportResource> started = RecordOf<ImportResource>(start);
  if (Async(u)) return {started, std::nullopt};
  auto options = OptionsFor<ImportsGetOptions>(started, &ImportsGetOptions::ImportID);
  auto [final_record, error] = utils::WaitUntilReadyWithin<ImportsGetOptions, std::shared_ptr<ImportResource>>(
      u, options, &isAssetImportReady, limit_seconds);
  return {final_record, error};
}

// The start call's own error is checked before the wait begins. Afterwards the last record
// replaces the start answer, and it is the wait's error that goes to ProcessResponse.
void FinishImportStart(utils::Utils& u, const utils::Response& response, const utils::OptError& error) {
  (void)u.CheckResponseForError(response, error);
  auto [record, wait_error] = WaitForImport(u, response);
  if (response) ReplaceResult(*response, record);
  u.ProcessResponse(response, wait_error);
}

// ---- wrappers ----

void WrapGetExportsListCommand(pattern::Runner& runner) {
  // This command gets nothing but the legacy step; the get and cancel commands are treated the
  // same way.
  SetPreRunStep(*runner.command, runner.utils(), "space-export-list");
}

void WrapGetExportsStartCommand(pattern::Runner& runner) {
  // The earlier sender is stored inside the new one, which calls it with the limit set to 0 ms.
  runner.sender = RequestSenderWithCustomTimeout{runner.sender, std::chrono::milliseconds(0)};
  Command& command = *runner.command;
  Internal(runner.utils(),
           AddTextFlag(command, "output-file", "space-export-start-output-file-flag-description", true));
  utils::Utils* up = &runner.utils();
  SetPreRunStep(command, runner.utils(), "space-export-start", [up](Command& running) {
    // Only the name the wait downloads to; the output redirection
    // was decided before.
    if (auto* output = dynamic_cast<utils::OutputUtils*>(up)) {
      // If the command lacks this flag, the name becomes empty and WaitForExport skips the
      // download.
      const lib::cli::Flag* f = running.LocalFlag("output-file");
      *output->ExposeOutputFilenameVar() = f != nullptr ? f->GetString() : std::string();
    }
  });
  // Replaces the start answer with the last record, so the finished export is what gets printed.
  // The limit and the download switch take the defaults from the declaration of WaitForExport.
  runner.wait = [](pattern::Runner& r, const utils::Response& response, void*) -> utils::OptError {
    auto [record, error] = WaitForExport(r.utils(), response);
    if (response) ReplaceResult(*response, record);
    return error;
  };
}

void WrapGetExportsCancelCommand(pattern::Runner& runner) {
  SetPreRunStep(*runner.command, runner.utils(), "space-export-cancel");
}

void WrapGetExportsGetCommand(pattern::Runner& runner) {
  SetPreRunStep(*runner.command, runner.utils(), "space-export-get");
}

void WrapGetExportsDownloadCommand(pattern::Runner& runner) {
  runner.sender = RequestSenderWithCustomTimeout{runner.sender, std::chrono::milliseconds(0)};
  // The shared wrapper gets the runner with its sender already replaced. The legacy step goes in
  // last, so it runs after any pre-run step this wrapper installs.
  WrapExportsDownload(runner);
  runner.RemoveRequiredFlag("output-file");
  SetPreRunStep(*runner.command, runner.utils(), "space-export-download");
}

void WrapGetImportsListCommand(pattern::Runner& runner) {
  SetPreRunStep(*runner.command, runner.utils(), "space-import-list");
}

void WrapGetImportsStartCommand(pattern::Runner& runner) {
  runner.sender = RequestSenderWithCustomTimeout{runner.sender, std::chrono::milliseconds(0)};
  // There is no file to fetch for an import, so the wait only swaps the last record into the
  // response and passes the error on.
  runner.wait = [](pattern::Runner& r, const utils::Response& response, void*) -> utils::OptError {
    auto [record, error] = WaitForImport(r.utils(), response);
    if (response) ReplaceResult(*response, record);
    return error;
  };
  WrapImportsStart(runner);
  // Takes the option off the required list after the shared wrapper has run, so a start without it
  // is not refused on that ground.
  runner.RemoveRequiredFlag("import-file");
  SetPreRunStep(*runner.command, runner.utils(), "space-import-start");
}

void WrapGetImportsCancelCommand(pattern::Runner& runner) {
  SetPreRunStep(*runner.command, runner.utils(), "space-import-cancel");
}

void WrapGetImportsGetCommand(pattern::Runner& runner) {
  SetPreRunStep(*runner.command, runner.utils(), "space-import-get");
}

// ---- groups and wait commands ----

std::unique_ptr<Command> GetExportGroup(utils::Utils& u) {
  // The callback and the commands' hooks refer to u without owning it, so it must outlive the
  // returned group.
  return BuildSeparate(u, "export", [&u](pattern::ServiceRuntime& runtime) {
    WrapGetExportsListCommand(Require(u, runtime, "space-export-list"));
    WrapGetExportsStartCommand(Require(u, runtime, "space-export-start"));
    WrapGetExportsCancelCommand(Require(u, runtime, "space-export-cancel"));
    WrapGetExportsGetCommand(Require(u, runtime, "space-export-get"));
    WrapGetExportsDownloadCommand(Require(u, runtime, "space-export-download"));
  });
}

std::unique_ptr<Command> GetImportGroup(utils::Utils& u) {
  // Same scheme as the export group, with four operations instead of five: there is no download
  // command.
  return BuildSeparate(u, "import", [&u](pattern::ServiceRuntime& runtime) {
    WrapGetImportsListCommand(Require(u, runtime, "space-import-list"));
    WrapGetImportsStartCommand(Require(u, runtime, "space-import-start"));
    WrapGetImportsCancelCommand(Require(u, runtime, "space-import-cancel"));
    WrapGetImportsGetCommand(Require(u, runtime, "space-import-get"));
  });
}

std::unique_ptr<Command> GetAssetExportsWaitCommand(utils::Utils& u) {
  // The flag name and the member pointer belong together: the value given to --export-id ends up
  // in ExportID. The compiler ties the check to both types, but the flag name is plain text.
  return MakeWaitCommand<ExportsGetOptions, ExportResource>(
      u,
      "wait --export-id EXPORT_ID [--space-id SPACE_ID] [--project-id "
      "PROJECT_ID] [--catalog-id CATALOG_ID]",
      "Wait until the asset export is ready.", "Wait until the asset export becomes completed, failed, or cancelled.",
      "export-id", "The export identification.", &ExportsGetOptions::ExportID, "space-export-wait",
      &isAssetExportReady);
}

// Import counterpart of the command above. When changing it, keep the id flag in the usage line
// the same as the separate flag argument, since nothing compares the two here.
std::unique_ptr<Command> GetAssetImportsWaitCommand(utils::Utils& u) {
  return MakeWaitCommand<ImportsGetOptions, ImportResource>(
      u,
      "wait --import-id IMPORT_ID [--space-id SPACE_ID] [--project-id "
      "PROJECT_ID] [--catalog-id CATALOG_ID]",
      "Wait until the asset import is ready.", "Wait until the asset import becomes completed, failed, or canceled.",
      "import-id", "The import identification.", &ImportsGetOptions::ImportID, "space-import-wait",
      &isAssetImportReady);
}

}  // namespace tessel::plugin::commands::spacev2
