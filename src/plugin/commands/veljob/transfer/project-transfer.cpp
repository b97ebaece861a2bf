// import, export, list-exports, save-export and delete-export over the spaces client, and
// import-zip and get-import-zip over the raw layer. Archives stream both ways: an upload from
// the open file, a download into a file that takes the target's name only once complete.
#include "plugin/commands/veljob/transfer/project-transfer.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "core/io.h"
#include "core/retry.h"
#include "core/utils.h"
#include "i18n/i18n.h"
#include "lib/io/stdio.h"
#include "lib/text/trim.h"
#include "plugin/commands/veljob/frame/catalog.h"
#include "plugin/commands/veljob/frame/kinds.h"
#include "plugin/commands/veljob/frame/lookup.h"
#include "plugin/commands/veljob/transfer/migration.h"
#include "plugin/commands/veljob/frame/rest.h"
#include "plugin/commands/veljob/frame/params.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "plugin/commands/veljob/frame/walk.h"
#include "plugin/commands/veljob/frame/numbers.h"
#include "plugin/commands/veljob/frame/poller.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/frame/times.h"
#include "plugin/commands/veljob/veljob_commands_transfer.h"
#include "sdk/spacev2/spacev2.h"
#include "sdk/velderv3/velderv3.h"
#include "utils/extended_utils.h"
#include "utils/utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

namespace sp = sdk::spacev2;
namespace v3 = sdk::velderv3;
using utils::ptrValue;
using utils::StatusSpacing;


// The poller's trace lines, while the trace switch is on.
void TraceLine(const std::string& line) { printDebug(line); }

// Ends the command with exit status 1 after its status line when the code is not 0.
void EndWithCode(Utilities& u, int64_t code, StatusSpacing spacing) {
  // The status line is printed for 0 as well, and comes first because NonZeroExit ends the
  // command.
  utils::PrintStatus(code, spacing);
  if (code != 0) u.NonZeroExit();
}

// ---- spaces-service archives ----

template <class Resource>
std::string StateOf(const Resource& r) {
  // An absent entity, status or state reads as an empty string. Unfinished takes that as no longer
  // running and ExportStateCode gives it 0, so callers need no null checks of their own.
  if (!r.Entity || !r.Entity->Status || !r.Entity->Status->State) return {};
  return *r.Entity->Status->State;
}
template <class Resource>
std::string IDOf(const Resource& r) {
  // Empty when the metadata or its id is absent; RunStartImport tests for that before it waits.
  return r.Metadata && r.Metadata->ID ? *r.Metadata->ID : std::string();
}

// Only these two states keep the loop of RunStartExport going; any other, an empty one included,
// ends it.
bool Unfinished(std::string_view state) { return state == "pending" || state == "running"; }

// The code of an export's state once it no longer runs; 0 for one not listed.
int64_t ExportStateCode(std::string_view state) {
  // 3 is not among these codes because RunStartExport uses it for its own time-out, and it asks
  // here only while its code is still 0, so a timed-out run keeps 3.
  if (state == "failed") return 2;
  if (state == "canceled" || state == "cancelled") return 4;
  if (state == "deleting") return 5;
  return 0;
}

// The body of an archive download may take long: the whole-request limit is lifted while it
// comes, the stall time-out guards it.
sdk::runtime::Response<core::Reader> DownloadExport(const std::string& id, std::string_view project_id,
                                                    std::string_view space_id) {
  // The client is held in a local declared before the guard, so it is destroyed after the guard
  // that refers to its HTTP client. The guard has to exist before the request starts, or the
  // request would run under the usual limit.
  sp::ExportsDownloadOptions o;
  o.ExportID = id;
  SetScope(o, project_id, space_id);
  auto client = Spaces();
  core::ScopedTimeLimit lift(client->Service->GetHTTPClient(), core::Duration{0});
  return client->ExportsDownloadWithContext(core::Context::Background(), &o);
}

// The archive into the file, whole or not at all.
void SaveArchive(Utilities& u, core::Reader& archive, const std::string& path) {
  // Creating the file and copying into it fail with the same context, so the user sees one message
  // for both. The copy dereferences the file without a further check, which relies on Fail not
  // returning.
  constexpr std::string_view kContext = "Error writing Export to file";
  auto file = ::tessel::utils::AtomicFile::Create(path, ::tessel::utils::Holds::kArchive);
  if (!file) u.Fail(file.error(), kContext);
  if (auto st = (*file)->CopyFromAndCommit(archive); !st) u.Fail(st.error(), kContext);
}

// One line of a block per 2 % of progress, then the value.
void ShowExportProgress(double progress) {
  // The clamp bounds the bar to 50 blocks whatever the service reports, and the cast drops the
  // fraction: 37.5 gives 18.75 and so 18 blocks. The number printed under the bar is the unclamped
  // value.
  const int blocks = static_cast<int>(std::clamp(progress, 0.0, 100.0) / 2);
  std::string bar;
  // Appended one by one because the block takes several bytes in UTF-8, so the string constructor
  // that repeats a single char cannot build the bar.
  for (int i = 0; i < blocks; ++i) bar += "\u2588";
  (void)lib::io::Print(fmt::format("{}\n| {}\n", bar, progress));
}

// 5 x elapsed / progress, between 1 s and 30 s; no progress yet keeps 1 s.
utils::Clock::duration ExportPause(utils::Clock::duration elapsed, double progress) {
  using std::chrono::duration;
  // Written as a negated comparison so that NaN also takes this way out, along with zero and
  // negative values; the division below then has a positive divisor.
  if (!(progress > 0)) return std::chrono::seconds(1);
  // For example, 10 s elapsed at 20 % gives 5 * 10 / 20 = 2.5 s. 60 s at 5 % gives 60 and is cut
  // to 30, while 10 s at 100 % gives 0.5 and is raised to 1.
  const double seconds = std::clamp(5 * duration<double>(elapsed).count() / progress, 1.0, 30.0);
  return std::chrono::duration_cast<utils::Clock::duration>(duration<double>(seconds));
}

// A given id wins and is used unchecked, with no lookup; the name counts only when the id is
// empty. The last argument goes to findExport as it stands: RunSaveExport leaves it empty,
// RunDeleteExport passes "exports".
std::string ExportIDByFlags(Utilities& u, const std::string& id, const Scope& scope, const std::string& name,
                            std::string_view only = {}) {
  if (!id.empty()) return id;
  auto found = findExport(core::Context::Background(), scope.ProjectID, scope.SpaceID, name, only);
  if (!found) u.Fail(found.error(), "Error finding Export");
  return *found;
}

// ---- zip imports ----

constexpr std::string_view kZipImportsPath = "/data_intg/v3/migration/zip_imports";
// Made on first use: nothing runs at the program's start.
const TextMap& ZipImportHeaders() {
  // Sent both with the POST that starts an import and with the status GET of getImportStatus. The
  // reference handed out stays valid because the map is static.
  static const TextMap headers = {{"Accept", "application/json;charset=utf-8"},
                                  {"Content-Type", "application/octet-stream"}};
  return headers;
}

// The query of a zip import's start: each key under its condition.
TextMap ZipImportQuery(const ImportzipCommandRunner& r) {
  // Two entries depend on this: skip_dependencies is sent for "replace" alone, replace_mode for
  // "replace" or "skip".
  const bool replace = r.ConflictResolution == "replace";
  struct Entry {
    std::string_view key;
    std::string value;
    bool when;
  };
  // The project goes before the space: space_id is sent only when there is no project id, so
  // exactly one of the two is in the query. With ConflictResolution "skip", ReplaceMode set and
  // SkipOnReplace filled, the query gets replace_mode=hard but no skip_dependencies.
  const Entry entries[] = {
      {"project_id", r.ProjectID, !r.ProjectID.empty()},
      {"space_id", r.SpaceID, r.ProjectID.empty()},
      {"skip_dependencies", r.SkipOnReplace, !r.SkipOnReplace.empty() && replace},
      {"on_failure", r.OnFailure, !r.OnFailure.empty()},
      {"conflict_resolution", r.ConflictResolution, !r.ConflictResolution.empty()},
      {"replace_mode", "hard", r.ReplaceMode && (replace || r.ConflictResolution == "skip")},
      {"attachment_type", "zip", true},
      {"file_name", r.Filename, !r.Filename.empty()},
  };
  // Entries whose condition is false are left out altogether rather than sent with an empty value.
  TextMap query;
  for (const Entry& e : entries)
    if (e.when) query.emplace(e.key, e.value);
  return query;
}

// "Nil" stands for an answer without an entity, which keeps it apart from an entity that carries a
// status.
std::string EntityState(const v3::ImportResponse& r) { return r.Entity ? ptrValue(r.Entity->Status) : "Nil"; }

// The poll of a running zip import: each answer merged into the record held since the start,
// the stall count kept across calls.
class ZipImportPoll {
 public:
  // The held value is the JSON of the start answer. It is decoded at once, so the record already
  // has that answer's members when the first poll fails or brings only part of them.
  ZipImportPoll(const Scope& scope, std::string id, std::shared_ptr<core::Authenticator> authenticator,
                json::Value held)
      : scope_(scope), id_(std::move(id)), authenticator_(std::move(authenticator)), held_(std::move(held)) {
    Decode();
  }

  // Called once per poll with the percent reached so far; gives back the state and the new
  // percent. Ways out that cannot compute progress return the percent unchanged, so the display
  // does not fall back.
  std::pair<std::string, int64_t> operator()(int64_t percent) {
    RawAnswer answer = getImportStatus(scope_.ProjectID, scope_.SpaceID, id_, "", authenticator_);
    if (answer.error) {
      // An error of another kind than HTTPRequestError has no status code and counts as 0. So a
      // 503 is recorded as a missed poll, while a failure without an HTTP status is only traced;
      // both return an empty state.
      const HTTPRequestError* failure = AsHTTPRequestError(*answer.error);
      const int status = failure ? failure->StatusCode : 0;
      printDebug("Http error occurred ", status, failure ? failure->Err : answer.error);
      if (status >= 400) stall_.Missed();
      return {"", percent};
    }
    // An answer that does not read, or whose merge would not decode (a member of the wrong
    // type), leaves the record as it was: merged into a copy, kept only when that decodes.
    if (auto doc = ParseAnswer(answer.body); doc && doc->is_object()) {
      json::Value merged = held_;
      MergeAnswer(merged, *doc);
      v3::ImportResponse fresh;
      if (lib::model::DecodeFields(v3::ImportResponse::Info(), &merged, &fresh)) {
        // The JSON and the decoded record are replaced together, so the next answer is merged into
        // the same data the record was read from.
        held_ = std::move(merged);
        record_ = std::move(fresh);
      }
    }
    // Taken only after the merge, since replacing the record would leave an earlier pointer
    // dangling.
    const v3::ImportCount* tally = record_.Entity ? record_.Entity->Tally.get() : nullptr;
    const std::string state = EntityState(record_);
    const int64_t total = tally ? ptrValue(tally->Total) : 0;
    // Comes before the test for a missing tally, so an answer without counts also passes through
    // here, with a total of 0. A returned end state takes the place of the service's own.
    if (auto end = stall_.AwaitingTotal(total, state)) return {*end, percent};
    if (tally == nullptr) {
      stall_.Missed();
      return {state, percent};
    }
    // The entity needs no check here: the tally is reached through it, so a tally that is not null
    // proves it is there.
    if (record_.Entity->ImportError) utils::PrintBlock(*record_.Entity->ImportError);
    // Progress is worked out from what is still pending, not from a completed count: total 40 with
    // 10 pending shows 30 completed.
    const int64_t pending = ptrValue(tally->Pending);
    const utils::ImportStall::Hooks hooks{.stalled = [](int64_t polls) { printDebug("No progress ", polls); }};
    if (auto end = stall_.Counted(total, pending, state, hooks)) return {*end, percent};
    percent = utils::TransferProgress(
        total - pending, total, percent, state == "completed",
        fmt::format("Project import status: {},  total: {}, completed: {}, failed: {}, skipped: {}.",
                    utils::Escaped(state), total, total - pending, ptrValue(tally->Failed), ptrValue(tally->Skipped)));
    return {state, percent};
  }

  // Refers to the poll's own member, so it may be read only while the poll object lives.
  // RunImportzip reads it after the wait to list what was left behind.
  v3::ImportResponse& record() { return record_; }

 private:
  // The record afresh from the merged answers: a member seen once stays until an answer
  // replaces it.
  void Decode() {
    // Decoded into a fresh object first, so a failed decode cannot leave the record half filled.
    v3::ImportResponse fresh;
    if (lib::model::DecodeFields(v3::ImportResponse::Info(), &held_, &fresh)) record_ = std::move(fresh);
  }

  Scope scope_;
  std::string id_;
  std::shared_ptr<core::Authenticator> authenticator_;
  json::Value held_;
  v3::ImportResponse record_;
  utils::ImportStall stall_;
};

// The objects left behind by a completed import, listed under "Errors:" and "Information:".
int64_t ZipImportReport(const v3::ImportResponse& record) {
  // Collects the flows whose status is not "completed"; a completed flow is left out even when it
  // carries warnings.
  std::vector<v3::ImportFlow> left;
  if (record.Entity && record.Entity->ImportDataFlows)
    for (const v3::ImportFlow& f : *record.Entity->ImportDataFlows)
      if (ptrValue(f.Status) != "completed") left.push_back(f);
  SortImportFlows(left);
  // Stays 0 when neither list prints a flow, so flows that are left but have no errors or warnings
  // do not change the exit status.
  int64_t code = 0;
  std::string out;
  // Adds one block to the text. The heading goes in only with the first flow that has something to
  // show, so an empty list leaves no bare heading. Flows of type "px_job" are passed over.
  auto list = [&](std::string_view heading, int64_t list_code, auto items_of) {
    bool first = true;
    for (const v3::ImportFlow& f : left) {
      const auto& items = items_of(f);
      if (ptrValue(f.Type) == "px_job" || !items || items->empty()) continue;
      if (first) out += std::string(heading) + "\n";
      first = false;
      code = list_code;
      // A type without a component name is shown as the service sent it.
      std::string_view shown = VelComponentName(ptrValue(f.Type));
      // No line break follows the comma, so the first description shares the flow's line and
      // further ones get their own. Two errors e1 and e2 read as tab, type and name, tab, e1, then
      // a new line with tab, e2.
      out += fmt::format("\t{}: {},", utils::Escaped(shown.empty() ? ptrValue(f.Type) : std::string(shown)),
                         utils::Escaped(ptrValue(f.Name)));
      for (const auto& item : *items) out += "\t" + processError(ptrValue(item.Description)) + "\n";
    }
  };
  // The reference return type lets each list be read in place; plain auto would copy it for every
  // flow.
  list("Errors:", 2, [](const v3::ImportFlow& f) -> const auto& { return f.Errors; });
  list("Information:", 1, [](const v3::ImportFlow& f) -> const auto& { return f.Warnings; });
  (void)lib::io::Print(out);
  return code;
}

// "<zip>.status.json": the answer of --output file, beside the zip and never over it.
std::string StatusFileName(const std::string& zip) { return zip + ".status.json"; }

}  // namespace

// Objects are merged member by member, at every depth; anything else, arrays included, is replaced
// whole. Held {"a":{"x":1,"y":2}} with the answer {"a":{"x":5}} becomes {"a":{"x":5,"y":2}}. A key
// missing from the answer is kept, so nothing is ever removed, but an explicit null overwrites the
// held value.
void MergeAnswer(json::Value& held, const json::Value& answer) {
  if (!held.is_object() || !answer.is_object()) {
    held = answer;
    return;
  }
  for (const auto& [key, value] : answer.as_object()) {
    json::Value* mine = held.as_object().Find(key);
    if (mine != nullptr)
      MergeAnswer(*mine, value);
    else
      held.as_object().Set(key, value);
  }
}

// The response is passed on unexamined; the caller has to test both the error and the result, as
// the poll in RunStartImport does.
sdk::runtime::Response<sp::ImportResource> getProjectImport(const ContextPtr& ctx, std::string_view project_id,
                                                           std::string_view space_id, std::string_view import_id) {
  sp::ImportsGetOptions o;
  o.ImportID = std::string(import_id);
  SetScope(o, project_id, space_id);
  return Spaces()->ImportsGetWithContext(ctx, &o);
}

// Turns the asset arguments into ids: processKV groups them by type, each type's text is split at
// commas, and each name is searched under its type. The first failing search ends the whole call
// with its error, even though ids found earlier have already been printed.
Result<std::vector<std::string>> getAssetIDs(const ContextPtr& ctx, std::string_view project_id,
                                             std::string_view space_id, const std::vector<std::string>& assets) {
  ParamMap names;
  if (auto st = processKV(assets, names); !st) return std::unexpected(st.error());
  std::vector<std::string> ids;
  for (const auto& [type, list] : names) {
    const std::string text = list.is_string() ? list.as_string() : std::string();
    // The text "a, b" is searched as "a" and then "b". The loop body runs before the test for a
    // further comma, so the last name is not lost, and an empty text still makes one search with
    // an empty name.
    size_t from = 0;
    for (;;) {
      const size_t comma = text.find(',', from);
      const std::string name(
          lib::text::Trim(std::string_view(text).substr(from, comma == std::string::npos ? std::string::npos : comma - from), " "));
      auto found = searchAsset(ctx, project_id, space_id, name, type);
      if (found.error) return std::unexpected(*found.error);
      // One name may match several assets and all of them are taken. Repeats are not filtered, so
      // a name given twice adds its ids twice.
      for (const OrielObject& asset : found.list) {
        utils::PrintLine(asset.ID);
        ids.push_back(asset.ID);
      }
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
  }
  return ids;
}

// Shared by ZipImportPoll, which passes no format, and RunImportzipGet, which passes the user's.
// An empty format is left out of the query.
RawAnswer getImportStatus(std::string_view project_id, std::string_view space_id, std::string_view import_id,
                          std::string_view format, const std::shared_ptr<core::Authenticator>& authenticator) {
  TextMap query = RawScope(project_id, space_id);
  if (!format.empty()) query.emplace("format", std::string(format));
  RawRequest request = getBuilder("GET", ZipImportHeaders(), query, std::string(kZipImportsPath) + "/{id}",
                                  {{"id", std::string(import_id)}});
  // A request that could not be built is reported in the same form as a failed call, so callers
  // have one error to test, and nothing is sent.
  if (request.error) return {{}, request.error};
  return pipelineGetRestAPI(authenticator, request);
}

// Uploads the archive, prints the new import's id and, when a wait is asked for, polls until
// waitForCompletion ends. The exit code comes from how that wait ended.
Status RunStartImport(StartImportCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  auto file = core::FileReader::Open(runner.ImportFile);
  if (!file) u.Fail(file.error(), "Error reading import file.");
  sp::ImportsStartOptions o;
  o.File = *file;
  SetScope(o, scope);
  auto client = Spaces();
  sdk::runtime::Response<sp::ImportResource> started;
  {
    // The enclosing block ends the guard as soon as the upload has returned, so the lifted limit
    // does not stretch over the status polls below.
    core::ScopedTimeLimit lift(client->Service->GetHTTPClient(), core::Duration{0});
    started = client->ImportsStartWithContext(core::Context::Background(), &o);
  }
  if (started.error) u.Fail(*started.error, "Error starting import.");
  const sp::ImportResource none;
  const sp::ImportResource& answer = started.result ? *started.result : none;
  const std::string id = IDOf(answer);
  // Without an id there is nothing to follow: a wait would poll nothing until its limit, or for ever.
  if (runner.Wait != 0 && id.empty()) u.Fail(Error("the answer has no metadata.id to wait on"), "Error starting import.");
  (void)lib::io::Print("\nID: " + utils::Escaped(id) + "\n");
  int64_t code = 0;
  if (runner.Wait != 0) {
    // The percent is always given back as 0, since this import is followed by its state alone. A
    // poll that fails or brings no result reports "Unknown" and sets code 2, which the end reasons
    // below replace when they match.
    auto poll = [&](int64_t percent) -> std::pair<std::string, int64_t> {
      auto got = getProjectImport(core::Context::Background(), scope.ProjectID, scope.SpaceID, id);
      if (got.error || !got.result) {
        code = 2;
        return {"Unknown", percent};
      }
      const std::string state = StateOf(*got.result);
      utils::PrintLine(state);
      return {state, 0};
    };
    Status end = utils::waitForCompletion(StateOf(answer), runner.Wait, GetSettings().project_import, poll, {},
                                          TraceLine);
    if (!end) {
      // The reason is recognised by the exact text of the error, so these words must match what
      // waitForCompletion returns. Any other reason leaves the code as it was.
      const std::string why = end.error().message();
      if (why == "Failed") code = 1;
      if (why == "Canceled") code = 4;
      if (why == "Timedout") {
        utils::PrintLine("Timeout occurred, please wait and check the project for completion.");
        code = 3;
      }
    }
  }
  EndWithCode(u, code, StatusSpacing::kOperands);
  return Ok();
}

Status RunStartExport(StartExportCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  // A finished export is saved to --export-file; waiting for one with nowhere to save it would
  // end in a failed write after the export ran.
  if (runner.Wait != 0 && runner.ExportFile.empty())
    u.Fail(Error("--wait needs --export-file, the file the finished export is saved to"), "Error running Export");
  const Scope scope = ResolveScope(runner);
  auto assets = std::make_shared<sp::ExportAssets>();
  // Naming asset types or single assets switches the all-assets flag off. Both may be given
  // together, and both have to be handled before the flag is copied into the request.
  if (!runner.AssetType.empty()) {
    assets->AssetTypes = runner.AssetType;
    runner.AllAssets = false;
  }
  if (!runner.Asset.empty()) {
    auto ids = getAssetIDs(core::Context::Background(), scope.ProjectID, scope.SpaceID, runner.Asset);
    if (!ids) u.Fail(ids.error(), "Error validating Asset");
    assets->AssetIds = std::move(*ids);
    runner.AllAssets = false;
  }
  assets->AllAssets = runner.AllAssets;
  sp::ExportsStartOptions o;
  SetScope(o, scope);
  o.Name = runner.Name;
  o.Description = runner.Description;
  o.Assets = assets;
  // A file without a wait means waiting without limit: Wait 0 with a file gives -1, Wait 600 stays
  // 600, and with neither it stays 0 and the export is only started.
  const int64_t wait = !runner.ExportFile.empty() && runner.Wait == 0 ? -1 : runner.Wait;

  auto started = Spaces()->ExportsStartWithContext(core::Context::Background(), &o);
  if (started.error) u.Fail(*started.error, "Error running Export");
  // Holds the newest answer throughout, so that a failed or timed-out export can be printed as
  // last seen.
  sp::ExportResource last = started.result ? *started.result : sp::ExportResource{};
  const std::string id = IDOf(last);
  std::string state = StateOf(last);
  int64_t code = 0;
  if (wait != 0) {
    utils::Clock& clock = *GetSettings().clock;
    const utils::Clock::time_point start = clock.now();
    const utils::Clock::time_point deadline = wait == -1 ? utils::Clock::kNever : clock.After(std::chrono::seconds(wait));
    utils::Clock::duration pause = std::chrono::seconds(1);
    // A start answer already final is taken as a polled one.
    while (Unfinished(state)) {
      // Tested at the top of each round, after the pause, so a time-out may be noticed up to one
      // pause late. A deadline of kNever is meant for the wait of -1.
      if (clock.now() > deadline) {
        utils::PrintLine("Timeout occured before Export completed");
        utils::PrintOperands({"Job Status: ", state});
        code = 3;
        break;
      }
      sp::ExportsGetOptions g;
      g.ExportID = id;
      SetScope(g, scope);
      auto got = Spaces()->ExportsGetWithContext(core::Context::Background(), &g);
      if (got.error) u.Fail(*got.error, "Error finding Export");
      // An answer without a result keeps the previous one, and with it the unfinished state, so
      // the loop simply polls again.
      if (got.result) last = *got.result;
      state = StateOf(last);
      utils::PrintLine(state);
      // Leaves before the progress bar and the pause, so a finished export is handled without a
      // further sleep.
      if (!Unfinished(state)) break;
      if (last.Entity && last.Entity->Status && last.Entity->Status->Progress) {
        const double progress = *last.Entity->Status->Progress;
        ShowExportProgress(progress);
        // Recomputed only when the answer carries progress; otherwise the last pause is used
        // again, 1 s at the start.
        pause = ExportPause(clock.now() - start, progress);
      }
      clock.SleepFor(pause, {});
    }
    if (state == "completed") {
      auto archive = DownloadExport(id, scope.ProjectID, scope.SpaceID);
      if (archive.error) u.Fail(*archive.error, "Error downloading Export");
      // Tested before the save, so that the body of a refused download is shown to the user and
      // not stored as the archive.
      if (archive.response && archive.response->StatusCode > 202) {
        (void)lib::io::Print(archive.response->String() + "\n");
        EndWithCode(u, 1, StatusSpacing::kOne);
      }
      if (!archive.result) u.Fail(Error("the answer has no archive"), "Error downloading Export");
      SaveArchive(u, *archive.result, runner.ExportFile);
    } else {
      // A code already set is the time-out's 3 and must not be replaced. The last answer is
      // printed only for a code other than 0.
      if (code == 0) code = ExportStateCode(state);
      if (code != 0) (void)lib::io::Print(utils::IndentedJSON(last) + "\n");
    }
  }
  EndWithCode(u, code, StatusSpacing::kOperands);
  return Ok();
}

// Walks the exports page by page and prints each page as it arrives. The heading rows are put in
// the first table only, so later pages follow without them.
Status RunExportList(ExportListCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  const utils::AlignerOptions options{.min_width = 0, .padding = 0, .bars = true};
  utils::Aligner table(options);
  table.Row({"Name", "Export ID", "State", "Created At", "Updated At"});
  table.Row({"----------", "----------", "--------", "-----------", "-----------"});
  // Each page aligned on its own, as it comes.
  int64_t pages = 0;
  auto show = [&](const utils::Page<sp::ExportResource>& page) {
    ++pages;
    if (page.usable)
      for (const sp::ExportResource& e : page.entries) {
        // May be null; the cells taken from it are then left empty, and the row is still shown.
        const sp::ImportExportMeta* m = e.Metadata.get();
        std::string state = StateOf(e);
        if (state == "running") {
          // Safe to dereference without checks: StateOf returns "running" only after finding the
          // entity and its status. A missing progress counts as 0.
          const double progress = e.Entity->Status->Progress.value_or(0);
          state += fmt::format(" ({})", utils::WholePart(progress));
        }
        table.Row({ptrValue(m ? m->Name : std::nullopt), ptrValue(m ? m->ID : std::nullopt), state,
                   m ? ptrValue(m->CreatedAt) : std::string(), m ? ptrValue(m->UpdatedAt) : std::string()});
      }
    table.Print();
    // A new table drops the rows just printed; otherwise each page would show the earlier ones
    // again.
    table = utils::Aligner(options);
    return false;
  };
  // A page that leads back ends the listing as shown so far; one that fails, or reaching the
  // walk's bound, leaves it unfinished.
  utils::WalkEnd end = WalkExports(core::Context::Background(), scope.ProjectID, scope.SpaceID, show);
  if (end.page_failed) u.Fail(*end.error, "Error fetching Exports");
  // An error alone does not mean failure here, because a page that leads back also ends the walk
  // with one. The number of pages shown tells that case from reaching the bound.
  if (end.error && pages >= GetSettings().walk_pages) u.Fail(*end.error, "Error fetching Exports");
  utils::PrintStatus(0);
  return Ok();
}

// Saves an export that already exists, found by id or by name. Its state is not looked at and
// nothing is waited for; status 0 is printed only after the file has been committed.
Status RunSaveExport(SaveExportCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  const std::string id = ExportIDByFlags(u, runner.ID, scope, runner.Name);
  auto archive = DownloadExport(id, scope.ProjectID, scope.SpaceID);
  if (archive.error) u.Fail(*archive.error, "Error downloading Export");
  if (!archive.result) u.Fail(Error("the answer has no archive"), "Error downloading Export");
  SaveArchive(u, *archive.result, runner.ExportFile);
  utils::PrintStatus(0);
  return Ok();
}

Status RunDeleteExport(DeleteExportCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  sp::ExportsCancelOptions o;
  o.ExportID = ExportIDByFlags(u, runner.ID, scope, runner.Name, "exports");
  SetScope(o, scope);
  // Removal goes through the cancel call, and this flag is what asks for a deletion.
  o.HardDelete = true;
  auto done = Spaces()->ExportsCancelWithContext(core::Context::Background(), &o);
  if (done.error) u.Fail(*done.error, "Error delete Export");
  utils::PrintStatus(0);
  return Ok();
}

// Starts an import by posting the zip. With a wait it polls through ZipImportPoll and reports the
// flows left behind; without one it prints the start answer or writes it out in the chosen format.
Status RunImportzip(ImportzipCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  // The same authenticator serves the start request and, passed on to the poll, each status
  // request.
  auto authenticator = VelJobAuthenticator(u, i18n::T("credentials-error"));
  if (runner.Retry) u.Warn("--retry has no effect: failed pipeline imports are not tried again.");
  if (!runner.SkipOnReplace.empty() && runner.ConflictResolution != "replace")
    (void)lib::io::Print("Ignoring 'skip-on-replace' flag because 'conflict-resolution' not set to 'replace'\n");
  RawRequest request = getBuilder("POST", ZipImportHeaders(), ZipImportQuery(runner), kZipImportsPath);
  if (request.error) u.Fail(*request.error, "Failed to build the request");
  // Opened before anything is sent, so a wrong file name starts no import.
  auto file = core::FileReader::Open(runner.Filename);
  if (!file) u.Fail(file.error(), i18n::T("file-opening-error", {{"FILENAME", runner.Filename}}));
  // Streamed from disk as it is sent; nothing of the zip is held.
  request.builder.SetBodyContentStream(*file);
  RawAnswer answer = pipelineGetRestAPI(authenticator, request);
  if (!answer) u.Fail(*answer.error, "Importzip failed");
  constexpr std::string_view kParse = "Unable to parse Importzip response";
  // The body is read twice on purpose: as plain JSON, which becomes the base the later answers are
  // merged into, and as a typed record for the checks and output here.
  auto doc = ParseAnswer(answer.body);
  if (!doc) u.Fail(doc.error(), kParse);
  v3::ImportResponse started;
  if (auto st = DecodeAnswer(answer.body, started); !st) u.Fail(st.error(), kParse);
  // Both parts are required: the id, state and import error are read from them.
  if (!started.Entity) u.Fail(Error("the answer has no entity"), kParse);
  if (!started.Metadata) u.Fail(Error("the answer has no metadata"), kParse);
  if (started.Entity->ImportError) utils::PrintBlock(*started.Entity->ImportError);
  const std::string id = ptrValue(started.Metadata->ID);
  // Only -1 and positive values wait; another negative number acts like 0.
  const bool wait = runner.Wait > 0 || runner.Wait == -1;
  // Without an id there is nothing to follow, as for import.
  if (wait && started.Metadata->ID.value_or("").empty()) u.Fail(Error("the answer has no metadata.id to wait on"), kParse);

  int64_t code = 0;
  if (wait) {
    (void)lib::io::Print(
        fmt::format("{}: Waiting until import finishes, import id: {}\n", utils::FormatLocalNow(), utils::Escaped(id)));
    ZipImportPoll poll(scope, id, authenticator, std::move(*doc));
    // The lambda refers to the poll instead of copying it, so the record read after the wait is
    // the one the polls have updated.
    Status end = utils::waitForCompletion(
        ptrValue(started.Entity->Status), runner.Wait, GetSettings().zip_import,
        [&](int64_t percent) { return poll(percent); }, {}, TraceLine);
    if (!end) {
      const std::string why = end.error().message();
      if (why == "Failed") code = 1;
      if (why == "Canceled") code = 4;
      if (why == "Timedout") {
        (void)lib::io::Print("Timeout occurred, please use get-import-zip manually to check the project.\n");
        code = 3;
      }
    } else {
      // A completed import can still end with a code other than 0, namely when its report lists
      // errors or warnings.
      code = ZipImportReport(poll.record());
    }
  } else {
    const utils::OutputKind kind = utils::OutputKindOf(u.GetOutputFormat());
    if (kind == utils::OutputKind::kTable) {
      std::string out = "\nID:       " + utils::Escaped(id);
      if (started.Metadata->CreatedAt) out += "\nCreated   " + ptrValue(started.Metadata->CreatedAt);
      (void)lib::io::Print(out);
    } else {
      // For "flows.zip" this is "flows.zip.status.json". The path is passed for every kind, but
      // the message below names it only when the kind is a file.
      const std::string path = StatusFileName(runner.Filename);
      if (auto st = utils::WriteOutput(kind, utils::IndentedJSON(started), path); !st)
        u.Fail(st.error(), "Failed to get status on Import");
      if (kind == utils::OutputKind::kFile) (void)lib::io::Print("Import status written to " + utils::Escaped(path) + "\n");
    }
  }
  EndWithCode(u, code, StatusSpacing::kOperands);
  return Ok();
}

// Asks once for an import's status, without waiting. Format "json" is decoded and printed
// indented; any other goes out exactly as received, to the file when one is named.
Status RunImportzipGet(ImportzipGetCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner, Prologue::kNoConfirm);
  auto authenticator = VelJobAuthenticator(u, i18n::T("credentials-error"));
  RawAnswer answer = getImportStatus(scope.ProjectID, scope.SpaceID, runner.ImportID, runner.Format, authenticator);
  if (!answer) u.Fail(*answer.error, "Importzip status failed");
  if (runner.Format == "json") {
    v3::ImportResponse status;
    if (auto st = DecodeAnswer(answer.body, status); !st) u.Fail(st.error(), "Unable to parse Importzip response");
    // A file name alone decides between file and screen here; the general output format is not
    // consulted. This branch returns without a status line of its own.
    const utils::OutputKind kind = runner.Filename.empty() ? utils::OutputKind::kJSON : utils::OutputKind::kFile;
    if (auto st = utils::WriteOutput(kind, utils::IndentedJSON(status), runner.Filename); !st)
      u.Fail(st.error(), "Failed to get status on Importzip");
    return Ok();
  }
  // Any other format as it came.
  if (!runner.Filename.empty()) {
    if (auto st = utils::writeToFile(answer.body, runner.Filename); !st)
      u.Fail(st.error(), "Failed to get status on Importzip");
    return Ok();
  }
  utils::PrintBlock(answer.body);
  utils::PrintStatus(0);
  return Ok();
}

}  // namespace tessel::plugin::commands::veljob
