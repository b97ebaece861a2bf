// `backup create`: every project, then every space, into the backup folder. A scope is recorded
// with its archive only when the archive was written whole; otherwise its record has no archive
// and is not marked empty, and the run ends with status 1.
#include <fmt/format.h>

#include "core/context.h"
#include "core/retry.h"
#include "lib/cli/flag.h"
#include "lib/text/quote.h"
#include "plugin/commands/backup/backup.h"
#include "plugin/commands/backup/worker.h"
#include "plugin/commands/projectv2/projectv2_commands.h"
#include "plugin/commands/spacev2/exports.h"
#include "plugin/commands/spacev2/spacev2_commands.h"
#include "plugin/commands/tovrinv2/tovrinv2_commands.h"
#include "utils/result.h"

namespace tessel::plugin::commands::backup {
namespace {

namespace ml = sdk::haldenmachinelearningv4;

// Also the measure of a full page in backupProjects: fewer items than this end the project list.
constexpr int64_t kPageSize = 100;

std::string Kind(std::string_view kind, const std::string& id) { return fmt::format("{} {}", kind, id); }

std::string Named(std::string_view kind, const std::string& id, const std::string& name) {
  return fmt::format("{} {} {}", kind, id, lib::text::QuoteShown(name));
}

// The failure text is tested first, because a failed export also has is_empty false and an empty
// archive name and would otherwise read as a backup to nowhere.
std::string ExportResult(const backupRestoreWorker::Export& e) {
  if (!e.failure.empty()) return "failed: " + e.failure;
  return e.is_empty ? "backed up, no assets" : "backed up to " + e.archive_name;
}

// The scope id of a start answer's export record.
std::string ExportID(const std::shared_ptr<sdk::spacev2::ExportResource>& record) {
  // Falls back to an empty id when the record, its metadata or the id is absent.
  return record && record->Metadata && record->Metadata->ID ? *record->Metadata->ID : std::string();
}

}  // namespace

void backupRestoreWorker::CreateBackup() {
  setupApiClients();
  // Done before the first request for a scope, so an unusable folder ends the run before an export
  // is started.
  utils->HandleError(utils::CreateOutputDirectory(File("projects.json")),
                     fmt::format("Failed to create output directory {}", lib::text::QuotePath(path)));
  backupProjects();
  backupSpaces();
  finish("backed up");
}

void backupRestoreWorker::backupProjects() {
  auto client = projectv2::GetApiClient();
  std::vector<ScopeData> records;
  // Paged by skip on the program's walk: a short page ends it (an empty one too); a page of
  // projects all seen before (a service that ignores skip) ends it, and the walk's bounds fail it.
  core::PageWalk walk;
  // The token of this walk is the skip count written as decimal text, beginning at 0.
  walk.First("0");
  // Tells a failed list request from a walk that was stopped for another reason; the two are
  // handled differently after the walk.
  bool list_failed = false;
  auto read = [&](const std::optional<std::string>& token, core::PageRead& page) -> Status {
    const int64_t skip = token ? std::stoll(*token) : 0;
    sdk::projectv2::ProjectsListOptions options;
    options.Limit = kPageSize;
    options.Skip = skip;
    auto r = client->ProjectsListWithContext(core::Context::Background(), &options);
    if (r.error) {
      // Without --continue the call is relied on not to return for an error, so list_failed
      // becomes true just in runs that go on.
      list_failed = isErrorOccurredAndContinueRequested(r.error, "Failed to retrieve a list of projects");
      return std::unexpected(*r.error);
    }
    // A true answer ends the walk here, since page.next is left unset.
    if (NotePage(walk, r.result, &page)) return {};
    const auto projects = ItemsOf(r.result);
    for (const auto& project : projects) {
      const std::string id = project.Metadata && project.Metadata->Guid ? *project.Metadata->Guid : std::string();
      const std::string name = project.Entity && project.Entity->Name ? *project.Entity->Name : std::string();
      // The export runs before the members are read, and its outcome is kept in e until the record
      // is complete.
      Export e = executeExport(id, "project");
      ScopeData data;
      data.Name = name;
      data.Description = project.Entity && project.Entity->Description ? *project.Entity->Description : std::string();
      data.ArchiveName = e.archive_name;
      data.IsEmpty = e.is_empty;
      sdk::projectv2::MembersListOptions members_options;
      members_options.ProjectID = id;
      auto members = client->MembersListWithContext(core::Context::Background(), &members_options);
      // Such a project gets no record at all, so restore will not create it with its members
      // silently left out. The walk goes on with the next project.
      if (isErrorOccurredAndContinueRequested(members.error, "Failed to retrieve a list of project members")) {
        record(Named("project", id, name), "not recorded: its members could not be read", true);
        continue;
      }
      // Members stays unset when there are none; restoreProjects reads an unset list as an empty
      // one.
      if (members.result && members.result->Members && !members.result->Members->empty()) {
        data.Members.emplace();
        for (const auto& m : *members.result->Members) data.Members->push_back({m.ID, m.Role, m.Type, m.UserName});
      }
      records.push_back(std::move(data));
      record(Named("project", id, name), ExportResult(e), !e.failure.empty());
    }
    // With 250 projects the skips are 0, 100 and 200: the first two pages hold 100 items and set
    // the next token, the third holds 50 and leaves it unset.
    if (projects.size() >= static_cast<size_t>(kPageSize)) page.next = std::to_string(skip + kPageSize);
    return {};
  };
  if (auto step = walk.Run(read); !step) {
    // When a list request failed, projects.json is not written, so a partial list is not taken for
    // a complete one. A walk stopped for another reason is reported below and the projects read so
    // far are saved.
    if (list_failed) {
      record("projects.json", "not written: the list of projects could not be read", true);
      return;
    }
    isErrorOccurredAndContinueRequested(OptError(step.error()), "Failed to retrieve a list of projects");
  }
  saveScopeData(records, "projects.json");
}

void backupRestoreWorker::backupSpaces() {
  std::vector<ScopeData> records;
  // Each call of the lambda reads one page and returns the link to the next; an empty optional
  // ends the walk, and an unexpected value is a failed request.
  Paged paged = pageByStart(
      [&](const std::string& start, core::PageWalk& walk, core::PageRead& kept) -> Result<std::optional<std::string>> {
        sdk::spacev2::SpacesListOptions options;
        options.Start = start;
        options.Limit = static_cast<double>(kPageSize);
        auto r = spaceClient->SpacesListWithContext(core::Context::Background(), &options);
        if (r.error) return std::unexpected(*r.error);
        if (NotePage(walk, r.result, &kept)) return std::optional<std::string>{};
        for (const auto& space : ItemsOf(r.result)) {
          const std::string id = space.Metadata && space.Metadata->ID ? *space.Metadata->ID : std::string();
          const auto* entity = space.Entity.get();
          ScopeData data;
          data.Name = entity && entity->Name ? *entity->Name : std::string();
          data.Description = entity && entity->Description ? *entity->Description : std::string();
          // Read before the export and independent of it, so a space keeps its members in the
          // record even if its archive fails.
          std::vector<ScopeMember> members = getSpaceMembers(id);
          if (!members.empty()) data.Members = std::move(members);
          // Only deployments whose model or function carries the mark can be matched on restore.
          std::vector<ml::DeploymentResource> marked;
          // Made anew for each space, so the marks of one space are dealt with before the next
          // begins.
          MarkedAssets marks(*this, id);
          // Without a compute service on the space, the deployments are not asked for.
          if (entity && entity->Compute && !entity->Compute->empty()) {
            for (auto& d : getDeployments(id)) {
              const auto* e = d.Entity.get();
              // Deployments without an online part are not saved, and restore will not bring them
              // back.
              if (e == nullptr || !e->Online) continue;
              const std::string type = e->DeployedAssetType.value_or("");
              const std::string asset = e->Asset && e->Asset->ID ? *e->Asset->ID : std::string();
              const std::string deployment = d.Metadata && d.Metadata->ID ? *d.Metadata->ID : std::string();
              // Held before it is written: a way out while the write is under way takes it off too.
              marks.Add(type, asset);
              // The asset is given its own id as a custom value. An import creates assets with new
              // ids, and this value, carried along in the archive, is what
              // findKestrelAssetByTypeAndOriginalId later compares with the id in the saved
              // deployment.
              if (storeOriginalIdInAsset(type, asset, id)) {
                marks.Placed();
                marked.push_back(std::move(d));
              } else {
                // The mark was not written, so it is taken off the list of those to remove, and
                // the deployment is not saved since restore could not find its asset.
                marks.Drop();
                passOver(fmt::format("deployment {} left out", deployment));
              }
            }
          }
          // Has to come after the marking: the archive must hold the marked assets, or no saved
          // deployment could be matched.
          Export e = executeExport(id, "space");
          data.ArchiveName = e.archive_name;
          data.IsEmpty = e.is_empty;
          // The marks are needed just for the archive, so they are taken off the source assets as
          // soon as the export has ended, whether it succeeded or not.
          marks.RemoveAll();
          if (!marked.empty()) {
            data.Deployments.emplace();
            // Saved as JSON values rather than typed records; restoreDeployments decodes them
            // again one at a time.
            for (const auto& d : marked) data.Deployments->push_back(lib::model::EncodeRecord(ml::DeploymentResource::Info(), &d));
          }
          records.push_back(std::move(data));
          // The name is read from the stored record because data has been moved from; Name is set
          // for every space above, so the dereference holds.
          record(Named("space", id, *records.back().Name), ExportResult(e), !e.failure.empty());
        }
        return NextHrefOf(r.result);
      },
      "Failed to retrieve a list of spaces");
  // Just a failed request drops the file. With another outcome of the walk the spaces read so far
  // are still saved.
  if (paged == Paged::kRequestFailed) {
    record("spaces.json", "not written: the list of spaces could not be read", true);
    return;
  }
  saveScopeData(records, "spaces.json");
}

std::vector<ScopeMember> backupRestoreWorker::getSpaceMembers(const std::string& space_id) {
  std::vector<ScopeMember> members;
  pageByStart(
      [&](const std::string& start, core::PageWalk& walk, core::PageRead& kept) -> Result<std::optional<std::string>> {
        sdk::spacev2::MembersListOptions options;
        options.SpaceID = space_id;
        options.Start = start;
        auto r = spaceClient->MembersListWithContext(core::Context::Background(), &options);
        if (r.error) return std::unexpected(*r.error);
        if (NotePage(walk, r.result, &kept)) return std::optional<std::string>{};
        // The fourth value is the user name, which is left unset for spaces; restoreSpaceMembers
        // does not send one either.
        for (const auto& m : ItemsOf(r.result)) members.push_back({m.ID, m.Role, m.Type, std::nullopt});
        return NextHrefOf(r.result);
      },
      "Failed to retrieve a list of space members");
  return members;
}

std::vector<ml::DeploymentResource> backupRestoreWorker::getDeployments(const std::string& space_id) {
  std::vector<ml::DeploymentResource> deployments;
  pageByStart(
      [&](const std::string& start, core::PageWalk& walk, core::PageRead& kept) -> Result<std::optional<std::string>> {
        ml::DeploymentsListOptions options;
        options.SpaceID = space_id;
        // On the first page there is no start value, and the option is then left out rather than
        // sent empty.
        if (!start.empty()) options.Start = start;
        auto r = kestrelClient->DeploymentsListWithContext(core::Context::Background(), &options);
        if (r.error) return std::unexpected(*r.error);
        if (NotePage(walk, r.result, &kept)) return std::optional<std::string>{};
        for (auto& d : ItemsOf(r.result)) deployments.push_back(std::move(d));
        return NextHrefOf(r.result);
      },
      "Failed to retrieve a list of deployments");
  return deployments;
}

// Runs one export from the emptiness test to the stored archive. The result has one of three
// shapes: failure set; is_empty true with no archive; or archive_name set and failure empty. Each
// early return must keep to one of them, since ExportResult and the saved record are derived from
// these fields.
backupRestoreWorker::Export backupRestoreWorker::executeExport(const std::string& scope_id, std::string_view kind) {
  Export e;
  const bool is_space = kind == "space";
  // The id becomes part of a file name below, so it must be a plain name before a path is built
  // from it.
  if (auto st = CheckPlainName(scope_id, fmt::format("{} id", kind)); !st) {
    isErrorOccurredAndContinueRequested(st, fmt::format("Failed to export {}", Kind(kind, scope_id)));
    e.failure = st.error().message();
    return e;
  }
  bool search_failed = false;
  // A false answer has two meanings, assets exist or the search failed, which is why search_failed
  // has to be looked at before the export goes on.
  if (isScopeEmpty(kind, scope_id, search_failed)) {
    utils->Say(fmt::format("Exporting empty {}", Kind(kind, scope_id)));
    e.is_empty = true;
    return e;
  }
  if (search_failed) {
    e.failure = "its assets could not be listed";
    return e;
  }
  utils->Say(fmt::format("Exporting {}", Kind(kind, scope_id)));
  // Scope p1 is stored as p1.zip. Restore reads this name from the record and joins it with the
  // folder again.
  const std::string archive_name = scope_id + ".zip";
  const std::string archive_path = File(archive_name);

  sdk::spacev2::ExportsStartOptions start;
  start.Assets = std::make_shared<sdk::spacev2::ExportAssets>();
  start.Assets->AllAssets = true;
  // The service sees the archive's name, never the local folder.
  start.Name = archive_name;
  (is_space ? start.SpaceID : start.ProjectID) = scope_id;
  sdk::runtime::Response<sdk::spacev2::ExportResource> started;
  {
    // The zero limit applies to the start request alone; the block ends before the wait, which is
    // bounded by WaitLimitSeconds instead.
    core::ScopedTimeLimit lift(spaceClient->Service->GetHTTPClient(), core::Duration{0});
    started = spaceClient->ExportsStartWithContext(core::Context::Background(), &start);
  }
  if (started.error) {
    // Placed ahead of the shared error call, which is not expected to return when --continue is
    // absent.
    if (!continueRequested) utils->ProcessResponse(started.response, started.error);
    isErrorOccurredAndContinueRequested(started.error, fmt::format("Failed to start the export of {}", Kind(kind, scope_id)));
    e.failure = "the export did not start";
    return e;
  }
  // The wait works from the answer of the start request and can give back both a last record and
  // an error, so the two are tested separately.
  auto [final_record, wait_error] = spacev2::WaitForExport(*utils, started.response, WaitLimitSeconds());
  if (wait_error) {
    if (!continueRequested) {
      if (final_record) utils->PrintOutput(utils::ResultValue::Of(final_record));
      utils->NonZeroExit();
    }
    isErrorOccurredAndContinueRequested(wait_error, fmt::format("Failed waiting for the export of {}", Kind(kind, scope_id)));
    e.failure = "the export did not finish";
    return e;
  }

  sdk::spacev2::ExportsDownloadOptions download;
  // The id comes from the start answer, which is present here because started.error was ruled out;
  // the final record may be null.
  download.ExportID = ExportID(started.result);
  (is_space ? download.SpaceID : download.ProjectID) = scope_id;
  // The stall limit guards the transfer; the whole-request limit would cut a large archive.
  core::ScopedTimeLimit lift(spaceClient->Service->GetHTTPClient(), core::Duration{0});
  auto body = spaceClient->ExportsDownloadWithContext(core::Context::Background(), &download);
  // An answer without a body holds no archive either.
  if (!body.error && !body.result) body.error = Error("the service answered without the archive");
  if (isErrorOccurredAndContinueRequested(body.error, "Error downloading exported archive")) {
    e.failure = "the archive could not be downloaded";
    return e;
  }
  Status stored = [&]() -> Status {
    auto file = utils::AtomicFile::Create(archive_path, utils::Holds::kArchive);
    if (!file) {
      // Nothing will read the transfer once the file could not be created, so the body is closed
      // by hand on this path.
      body.result->Close();
      return std::unexpected(file.error());
    }
    // Copying and committing are one step, so a transfer that breaks off is returned as an error
    // in place of a stored archive.
    return (*file)->CopyFromAndCommit(*body.result);
  }();
  if (isErrorOccurredAndContinueRequested(stored, "Error storing exported file")) {
    e.failure = "the archive could not be stored whole";
    return e;
  }
  if (final_record) utils->PrintOutput(utils::ResultValue::Of(final_record));
  utils->Say("");
  // Set last, once the file is stored; the returns above leave it empty, and that is how restore
  // learns there is nothing to import.
  e.archive_name = archive_name;
  return e;
}

// Asks for assets of the scope with a query that matches everything. The answer is true just when
// the search worked, listed no result and counted no rows; failed separates a failed search from a
// scope that has assets.
bool backupRestoreWorker::isScopeEmpty(std::string_view kind, const std::string& scope_id, bool& failed) {
  sdk::tovrinv2::SearchNewAssetV2Options options;
  options.TypeName = "asset";
  options.Query = "*:*";
  (kind == "space" ? options.SpaceID : options.ProjectID) = scope_id;
  auto r = tovrinv2::GetApiClient()->SearchNewAssetV2WithContext(core::Context::Background(), &options);
  // An answer that lists nothing is no proof of an empty scope: a restore would make one.
  if (!r.error && (!r.result || !r.result->Results)) r.error = Error("the asset search answered without results");
  failed = isErrorOccurredAndContinueRequested(r.error, fmt::format("Failed to list assets for {}", Kind(kind, scope_id)));
  // Both signs must agree. An empty result list with a row count of 3 gives false, so the scope is
  // exported and not recorded as empty. The test of failed also guards the dereference of
  // r.result.
  return !failed && r.result->Results->empty() && r.result->TotalRows.value_or(0) == 0;
}

bool backupRestoreWorker::saveScopeData(const std::vector<ScopeData>& records, std::string_view file_name) {
  const std::string file = File(file_name);
  json::Value list;
  // With no records the value is written as it was constructed; on the reading side readScopeData
  // takes both null and an empty array as no scopes.
  if (!records.empty()) {
    list = json::Value::MakeArray();
    for (const ScopeData& r : records) list.as_array().push_back(lib::model::EncodeRecord(ScopeData::Info(), &r));
  }
  Status saved = [&]() -> Status {
    auto out = utils::AtomicFile::Create(file, utils::Holds::kText, 0644);
    if (!out) return std::unexpected(out.error());
    // A failed write returns before Commit, so an incomplete list is not put in place under the
    // file's name.
    if (auto st = (*out)->Write(json::Write(list)); !st) return st;
    return (*out)->Commit();
  }();
  if (isErrorOccurredAndContinueRequested(saved, "Failed to save file " + file)) {
    record(std::string(file_name), "not written", true);
    return false;
  }
  // What went wrong with the list itself (a page that could not be read) has no item of its own.
  if (!passed_over.empty()) record(std::string(file_name), "written with the scopes read", true);
  return true;
}

}  // namespace tessel::plugin::commands::backup
