// migrate: a legacy archive uploaded into a project or space and followed to its end, the
// status of an earlier one (text, JSON or CSV), and the stop of one in flight.
#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/io.h"
#include "i18n/i18n.h"
#include "lib/io/stdio.h"
#include "plugin/commands/veljob/transfer/migration.h"
#include "plugin/commands/veljob/frame/rest.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "plugin/commands/veljob/frame/poller.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/frame/times.h"
#include "plugin/commands/veljob/veljob_commands_transfer.h"
#include "sdk/velderv3/velderv3.h"
#include "utils/extended_utils.h"
#include "utils/utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

namespace v3 = sdk::velderv3;
using utils::ptrValue;
using utils::StatusSpacing;

// Start posts the archive to this path as it stands; StatusRequest adds "/{id}" to ask about one
// import.
constexpr std::string_view kImportsPath = "/data_intg/v3/migration/ovb_imports";
constexpr std::string_view kStatusContext = "Error running  migrate status, check import-id";

// Built on the first call and shared by later ones, so the returned reference stays valid for the
// rest of the run.
const TextMap& StatusHeaders() {
  static const TextMap headers = {{"Accept", "application/json;charset=utf-8"}, {"Content-Type", "application/json"}};
  return headers;
}
// The start sends the archive's raw bytes, hence the octet-stream content type; the answer is
// still asked for as JSON, which Start decodes.
const TextMap& StartHeaders() {
  static const TextMap headers = {{"Accept", "application/json;charset=utf-8"},
                                  {"Content-Type", "application/octet-stream"}};
  return headers;
}

const char* TrueFalse(bool on) { return on ? "true" : "false"; }

// The status request of one import; a request that cannot be prepared says so on a line and
// comes back with its error, so nothing is sent.
RawRequest StatusRequest(std::string_view project_id, std::string_view space_id, std::string_view import_id,
                         std::string_view format) {
  TextMap query = RawScope(project_id, space_id);
  query.emplace("format", std::string(format));
  // The id goes in as a path parameter and is not pasted into the path, so an id that contains a
  // slash cannot change which address is asked.
  RawRequest request =
      getBuilder("GET", StatusHeaders(), query, std::string(kImportsPath) + "/{id}", {{"id", std::string(import_id)}});
  if (request.error)
    (void)lib::io::Print(fmt::format("Failed to build request to get migration status for  {}  Error:  {}\n",
                               utils::Escaped(import_id), request.error->message()));
  return request;
}

// Reads one counter, chosen by a pointer to member such as &v3::ImportCount::Failed. Without a
// tally the result is 0, so a test like failed > 0 in Start is false for a report that has none.
int64_t Count(const v3::ImportCount* tally, const std::optional<int64_t> v3::ImportCount::*member) {
  return tally ? ptrValue(tally->*member) : 0;
}
// The pointer is borrowed from r and is null when the entity or its tally is absent. It must not
// outlive the record it came from.
const v3::ImportCount* TallyOf(const v3::ImportResponse& r) { return r.Entity ? r.Entity->Tally.get() : nullptr; }

// The poll of a running import: its stall count lives across calls.
class MigrationPoll {
 public:
  MigrationPoll(Scope scope, std::string id, std::shared_ptr<core::Authenticator> authenticator)
      : scope_(std::move(scope)), id_(std::move(id)), authenticator_(std::move(authenticator)) {}

  // One round of the wait: it takes the percent shown so far and returns the import's state with
  // the new percent. A round that could not read the import returns an empty state and the old
  // percent. The order of the steps matters: the entity is touched only once the read has
  // succeeded, and the pending count is judged only after the total has been looked at.
  std::pair<std::string, int64_t> operator()(int64_t percent) {
    MigrationStatus got = getImportResponse(scope_.ProjectID, scope_.SpaceID, id_, "json", authenticator_);
    if (got.error) {
      // Null here means the error carries no HTTP status. A 503, for example, counts as a missed
      // round; an HTTP failure with a status below 400 leaves the stall count as it was.
      const HTTPRequestError* failure = AsHTTPRequestError(*got.error);
      // An answer that does not decode has no entity to read: a retry as well.
      if (failure == nullptr || failure->StatusCode >= 400) stall_.Missed();
      return {"", percent};
    }
    if (!got.record.Entity) {
      stall_.Missed();
      return {"", percent};
    }
    // An absent status reads as "Nil", not as an empty text, so it differs from the empty state of
    // a failed read.
    const std::string state = ptrValue(got.record.Entity->Status);
    const v3::ImportCount* tally = TallyOf(got.record);
    const int64_t total = Count(tally, &v3::ImportCount::Total);
    if (auto end = stall_.AwaitingTotal(total, state)) return {*end, percent};
    const int64_t pending = Count(tally, &v3::ImportCount::Pending);
    if (stall_.polls() > 0)
      printDebug("Retry Count:", stall_.polls(), " lastPending:", stall_.last_pending(), " irPending:", pending);
    // The hooks hold what a stall does outside the counting: a pause of migration_stall on the
    // settings' clock, and the line shown when the poll gives up.
    const utils::ImportStall::Hooks hooks{
        .stalled = [](int64_t) { GetSettings().clock->SleepFor(GetSettings().migration_stall, {}); },
        .gave_up =
            [] {
              (void)lib::io::Print("Exiting as no progress detected in specified time, please check status manually\n");
            }};
    if (auto end = stall_.Counted(total, pending, state, hooks)) return {*end, percent};
    // Whatever is no longer pending counts as done, however it ended: with a total of 40 and 10
    // pending, progress is 30 of 40, even if some of the 30 failed or were skipped.
    percent = utils::TransferProgress(
        total - pending, total, percent, state == "completed",
        fmt::format("Project import status: {}, total: {}, imported: {}, failed: {}, skipped: {}, unsupported: {}.",
                    utils::Escaped(state), total, Count(tally, &v3::ImportCount::Imported),
                    Count(tally, &v3::ImportCount::Failed), Count(tally, &v3::ImportCount::Skipped),
                    Count(tally, &v3::ImportCount::Unsupported)));
    return {state, percent};
  }

 private:
  Scope scope_;
  std::string id_;
  std::shared_ptr<core::Authenticator> authenticator_;
  utils::ImportStall stall_;
};

// The query of a start: each key under its condition.
TextMap StartQuery(const MigrateCommandRunner& r) {
  // The table is filled in full before the loop tests it, so a new query key needs one row here
  // and nothing else.
  struct Entry {
    std::string_view key;
    std::string value;
    bool when;
  };
  // A hard replace is sent only together with the conflict resolution "replace" or "skip"; with
  // any other value the flag has no effect and the key is left out.
  const bool replace_mode = r.ReplaceMode && (r.ConflictResolution == "replace" || r.ConflictResolution == "skip");
  const Entry entries[] = {
      {"on_failure", r.OnFailure, !r.OnFailure.empty()},
      {"conflict_resolution", r.ConflictResolution, !r.ConflictResolution.empty()},
      {"replace_mode", "hard", replace_mode},
      {"file_name", r.Filename, !r.Filename.empty()},
      {"import_only", TrueFalse(r.ImportOnly), true},
      {"create_missing_parameters", TrueFalse(r.CreateMissing), true},
      {"enable_notification", "false", true},
      {"enable_local_connection", TrueFalse(r.EnableLocalConn), true},
      {"migrate_to_platform_connection", TrueFalse(r.EnablePlatformConn), true},
      {"enable_rulestage_integration", TrueFalse(r.EnableDataRule), true},
      {"attachment_type", r.AttachmentType, true},
      {"create_connection_parametersets", TrueFalse(r.CreateConnParamsets), !r.EnableLocalConn},
      {"project_id", r.ProjectID, !r.ProjectID.empty()},
      {"space_id", r.SpaceID, r.ProjectID.empty()},
  };
  TextMap query;
  // Two conditions exclude each other: project_id goes when it is not empty and space_id only when
  // it is, so the query never names both. With neither given, space_id is sent empty.
  for (const Entry& e : entries)
    if (e.when) query.emplace(e.key, e.value);
  return query;
}

// The code a waited import ends with, printed; a code other than 0 ends the process with 1.
void EndMigration(Utilities& u, int64_t code) {
  // The code is printed first, because NonZeroExit ends the process and nothing after it would
  // run.
  utils::PrintStatus(code, StatusSpacing::kOperands);
  if (code != 0) u.NonZeroExit();
}

// Asks the service to delete the import named by the stop option within the scope. Status 0 means
// the request was answered without an error; the import's state is not read again.
void Stop(MigrateCommandRunner& r, const Scope& scope) {
  Utilities& u = *r.utils;
  v3::DeleteMigrationOptions o;
  o.ImportID = r.Stop;
  SetScope(o, scope);
  auto done = VelderV3()->DeleteMigrationWithContext(core::Context::Background(), &o);
  if (done.error) u.Fail(*done.error, "Error running  migrate -stop");
  utils::PrintStatus(0);
}

// CSV answers are passed on undecoded, while other formats go through getImportResponse and become
// a record. In this function Filename is where the output is written; in Start it is the archive
// to upload.
void ShowStatus(MigrateCommandRunner& r, const Scope& scope, const std::shared_ptr<core::Authenticator>& auth) {
  Utilities& u = *r.utils;
  const utils::OutputKind kind = utils::OutputKindOf(u.GetOutputFormat());
  if (r.Format == "csv") {
    // The CSV as it came, whatever the output format; a failed request is a failure, never
    // its error body taken for the CSV.
    RawRequest request = StatusRequest(scope.ProjectID, scope.SpaceID, r.Status, "csv");
    if (request.error) u.Fail(*request.error, kStatusContext);
    RawAnswer answer = pipelineGetRestAPI(auth, request);
    if (!answer) u.Fail(*answer.error, kStatusContext);
    if (kind == utils::OutputKind::kFile) {
      if (auto st = utils::writeToFile(answer.body, r.Filename); !st) u.Fail(st.error(), kStatusContext);
      return;
    }
    utils::PrintBlock(answer.body);
    return;
  }
  MigrationStatus got = getImportResponse(scope.ProjectID, scope.SpaceID, r.Status, r.Format, auth);
  if (got.error) u.Fail(*got.error, kStatusContext);
  // The table form ends with a status line; for the other kinds none is added here, so the output
  // is the JSON alone.
  if (kind == utils::OutputKind::kTable) {
    printImportResponse(got.record);
    utils::PrintStatus(0);
    return;
  }
  if (auto st = utils::WriteOutput(kind, utils::IndentedJSON(got.record), r.Filename); !st)
    u.Fail(st.error(), "Failed to read Migrate status output");
}

// Uploads the archive, reads the new import's id and state from the answer, and then either
// reports that answer at once (Wait is 0) or polls to the end and prints a final report. The steps
// rely on Fail not returning: the values tested before it are dereferenced right after.
void Start(MigrateCommandRunner& r, const Scope& scope, const std::shared_ptr<core::Authenticator>& auth) {
  Utilities& u = *r.utils;
  if (r.Filename.empty()) u.Fail(Error(i18n::T("missing-required-flags-error", {{"FLAGS", "\"filename\""}})), "Error");
  // Opened before the request is built, so an archive that cannot be opened ends the command
  // before anything is sent.
  auto file = core::FileReader::Open(r.Filename);
  if (!file) u.Fail(file.error(), i18n::T("file-opening-error", {{"FILENAME", r.Filename}}));
  constexpr std::string_view kContext = "Error running migrate";
  RawRequest request = getBuilder("POST", StartHeaders(), StartQuery(r), kImportsPath);
  if (request.error) u.Fail(*request.error, kContext);
  // Streamed from disk as it is sent; nothing of the archive is held.
  request.builder.SetBodyContentStream(*file);
  RawAnswer answer = pipelineGetRestAPI(auth, request);
  if (!answer) u.Fail(*answer.error, kContext);
  v3::ImportResponse started;
  if (auto st = DecodeAnswer(answer.body, started); !st) u.Fail(st.error(), kContext);
  // The id and the state are read from these two parts.
  if (!started.Entity) u.Fail(Error("the answer has no entity"), kContext);
  if (!started.Metadata) u.Fail(Error("the answer has no metadata"), kContext);
  const std::string id = ptrValue(started.Metadata->ID);
  const std::string state = ptrValue(started.Entity->Status);

  if (r.Wait == 0) {
    // With file output the answer goes beside the archive: for "old.zip" the name is
    // "old.zip.status.json", so the file just uploaded is not overwritten.
    const utils::OutputKind kind = utils::OutputKindOf(u.GetOutputFormat());
    if (kind == utils::OutputKind::kTable) {
      printImportResponse(started);
    } else if (auto st = utils::WriteOutput(kind, utils::IndentedJSON(started), MigrationStatusFileName(r.Filename));
               !st) {
      u.Fail(st.error(), "Failed to get Migrate status output");
    }
    utils::PrintStatus(0);
    return;
  }

  (void)lib::io::Print(
      fmt::format("{}: Waiting until import finishes, import id: {}\n", utils::FormatLocalNow(), utils::Escaped(id)));
  // One poll object serves the whole wait. The lambda below holds it by reference, so its stall
  // count stays in one place even if the callback is copied.
  MigrationPoll poll(scope, id, auth);
  Status end = utils::waitForCompletion(
      state, r.Wait, GetSettings().migration, [&](int64_t percent) { return poll(percent); }, {},
      [](const std::string& line) { printDebug(line); });
  if (!end) {
    // The wait tells how it ended by a text, and the exit code is picked by exact comparison:
    // "Failed" gives 1, "Timedout" 3 and "Canceled" 4. These words must stay the same as those the
    // wait returns.
    const std::string why = end.error().message();
    int64_t code = 0;
    if (why == "Failed") code = 1;
    if (why == "Canceled") code = 4;
    if (why == "Timedout") {
      (void)lib::io::Print("Timeout occurred, please use 'migrate --status' call to check the project.\n");
      code = 3;
    }
    EndMigration(u, code);
    return;
  }
  // The poll hands back only a state and a percent, so the full record is read once more; the
  // errors, unsupported items and warnings are listed from it.
  MigrationStatus report = getImportResponse(scope.ProjectID, scope.SpaceID, id, "json", auth);
  if (report.error) u.Fail(*report.error, "Failed to get the status report");
  const v3::ImportCount* tally = TallyOf(report.record);
  const int64_t failed = Count(tally, &v3::ImportCount::Failed);
  if (failed > 0) {
    (void)lib::io::Print("Error Detail:\n");
    printImportErrors(report.record);
  }
  if (Count(tally, &v3::ImportCount::Unsupported) > 0) printUnsupported(report.record);
  printWarnings(report.record);
  // Only failed items turn the code to 1: an import with 0 failed and 3 unsupported lists the 3
  // and still ends with 0.
  EndMigration(u, failed > 0 ? 1 : 0);
}

}  // namespace

std::string MigrationStatusFileName(const std::string& archive) { return archive + ".status.json"; }

// Fetches and decodes one status. Failures to build, send or decode all come back in the error
// field and do not end the process, so the poll can try again while ShowStatus and Start choose to
// fail. Callers test the error before they use the record.
MigrationStatus getImportResponse(std::string_view project_id, std::string_view space_id, std::string_view import_id,
                                  std::string_view format, const std::shared_ptr<core::Authenticator>& authenticator) {
  MigrationStatus out;
  RawRequest request = StatusRequest(project_id, space_id, import_id, format);
  if (request.error) {
    out.error = request.error;
    return out;
  }
  RawAnswer answer = pipelineGetRestAPI(authenticator, request);
  // Taken over before the error test, so the body of a failed answer is still there for the debug
  // line and for the caller.
  out.raw = std::move(answer.body);
  if (answer.error) {
    printDebug("HTTP Error ", *answer.error, " resp ", DebugAnswer{out.raw});
    out.error = std::move(answer.error);
    return out;
  }
  if (auto st = DecodeAnswer(out.raw, out.record); !st) {
    printDebug("Cannot marshal ", st.error());
    out.error = st.error();
  }
  return out;
}

// Picks one of three actions: a stop id wins over a status id, and with neither an archive is
// uploaded. The scope is resolved once, up front, and handed to whichever action runs.
Status RunMigrate(MigrateCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  auto authenticator = VelJobAuthenticator(u, i18n::T("credentials-error"));
  if (!runner.Stop.empty())
    Stop(runner, scope);
  else if (!runner.Status.empty())
    ShowStatus(runner, scope, authenticator);
  else
    Start(runner, scope, authenticator);
  return Ok();
}

}  // namespace tessel::plugin::commands::veljob
