// `backup restore`: every saved project, then every saved space, as a new scope with its
// archive imported, its members added and, for spaces, its deployments re-created. Archive
// names come from the folder's files and are taken only as plain ".zip" names inside it.
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/context.h"
#include "core/io.h"
#include "core/retry.h"
#include "lib/cli/flag.h"
#include "lib/files/files.h"
#include "lib/text/quote.h"
#include "plugin/commands/backup/backup.h"
#include "plugin/commands/backup/worker.h"
#include "plugin/commands/projectv2/projectv2.h"
#include "plugin/commands/spacev2/exports.h"
#include "plugin/commands/spacev2/wait.h"
#include "sdk/common/crn.h"
#include "utils/result.h"

namespace tessel::plugin::commands::backup {
namespace {

namespace ml = sdk::haldenmachinelearningv4;

// Outcomes travel as text, and this prefix is what marks a scope as failed in the summary.
// "failed: no archive" counts; "none, no assets" and "not restored" do not. A new failure text in
// the import, member or deployment steps must therefore begin with "failed".
bool Failed(std::string_view outcome) { return outcome.starts_with("failed"); }

// Opens a saved archive for the import: a plain ".zip" name in the folder, a regular file
// reached without following a link.
Result<std::shared_ptr<core::Reader>> OpenArchive(const std::string& name, const std::string& file) {
  // The name is checked before the path is opened, because it was read from a record file and not
  // chosen by this program.
  if (auto st = CheckArchiveName(name); !st) return std::unexpected(st.error());
  auto reader = core::FileReader::OpenRegular(file);
  if (!reader) return std::unexpected(reader.error());
  return std::shared_ptr<core::Reader>(*reader);
}

template <class Page>
std::optional<std::string> MatchOriginal(const std::shared_ptr<Page>& page, const std::string& original_id) {
  // Gives the new id of the first asset on the page that carries the saved id. Not found is an
  // empty optional, while a match without an id of its own is an empty string, so the two stay
  // apart.
  for (const auto& r : ItemsOf(page)) {
    if (!r.Entity || !r.Entity->Custom || !r.Metadata) continue;
    auto it = r.Entity->Custom->find(std::string(kOriginalIdKey));
    // The custom value can be of another JSON type, so is_string has to be tested before
    // as_string.
    if (it != r.Entity->Custom->end() && it->second.is_string() && it->second.as_string() == original_id) {
      return r.Metadata->ID.value_or("");
    }
  }
  return std::nullopt;
}

// One request with every member kept (none: no request); a failure is reported without
// naming a member, since the service takes them all at once.
template <class Options, class Fill, class Send>
std::string RestoreMembers(backupRestoreWorker& w, const std::vector<ScopeMember>& members, std::string_view kind,
                           Options options, Fill fill, Send send) {
  // currentUserInfo must be filled by now; RestoreBackup does so before the first scope is
  // created.
  const std::vector<ScopeMember> kept = MembersToRestore(members, w.currentUserInfo.Id);
  if (kept.empty()) return "none";
  // Members is optional in the request and has to exist before entries are added to it.
  options.Members.emplace();
  for (const ScopeMember& m : kept) options.Members->push_back(fill(m));
  auto r = send(&options);
  if (r.error) {
    // Shown just for a run that stops on errors; the message and the passed-over entry below are
    // made in either case.
    if (!w.continueRequested) w.utils->ProcessResponse(r.response, r.error);
    w.utils->Say(fmt::format("{}\nFailed to restore {} members.", r.error->message(), kind));
    w.passOver(fmt::format("Failed to restore {} members.", kind));
    return "failed";
  }
  return "restored";
}

}  // namespace

void backupRestoreWorker::RestoreBackup() {
  setupApiClients();
  // The id is needed by the member step of each project and space, so it is fetched once, up
  // front.
  currentUserInfo = internal::user::GetCurrentUserInfo();
  // Both files are read and checked before anything is created. A damaged spaces.json thus stops a
  // run without --continue while the service still holds no half-restored projects.
  const std::vector<ScopeData> projects = readScopeData("projects.json", "project");
  const std::vector<ScopeData> spaces = readScopeData("spaces.json", "space");
  restoreProjects(projects);
  restoreSpaces(spaces);
  finish("restored");
}

// Turns one record file into the scopes to restore, in file order. If the file cannot be read or
// decoded the result is empty, and the summary line is what tells this from a file without scopes.
// Records with a refused archive name are dropped one by one, so the others can still be restored.
std::vector<ScopeData> backupRestoreWorker::readScopeData(std::string_view file_name, std::string_view kind) {
  const std::string file = File(file_name);
  Result<std::string> text = [&]() -> Result<std::string> {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    // errno is read at once, before another call can change it.
    if (fd < 0) return std::unexpected(lib::files::OsError("open", file, errno));
    // Create writes these files whole however many scopes there are: a bound of their own.
    auto read = lib::files::ReadBounded(fd, file, GetBackupSettings().max_record_file_bytes);
    ::close(fd);
    return read;
  }();
  if (!text) {
    isErrorOccurredAndContinueRequested(OptError(text.error()), fmt::format("Failed to read file {}", lib::text::QuotePath(file)));
    record(std::string(file_name), "not read", true);
    return {};
  }
  std::vector<ScopeData> records;
  Status decoded = [&]() -> Status {
    auto value = json::Parse(*text);
    if (!value) return std::unexpected(value.error());
    // A null file is valid and means that no scopes were saved.
    if (value->is_null()) return Ok();
    if (!value->is_array()) return Fail("json: cannot unmarshal the file: not an array of scope records");
    for (const json::Value& element : value->as_array()) {
      std::shared_ptr<ScopeData> data;
      // One record that does not decode makes the whole file fail; the records already collected
      // are then discarded by the caller below.
      if (auto st = UnmarshalScopeData(&element, &data); !st) return st;
      // An element that decodes to nothing becomes a record with no fields set, which the restore
      // steps read as an empty name and no archive.
      records.push_back(data ? *data : ScopeData{});
    }
    return Ok();
  }();
  if (isErrorOccurredAndContinueRequested(decoded, fmt::format("Failed to decode JSON data from file {}", lib::text::QuotePath(file)))) {
    record(std::string(file_name), "not read", true);
    return {};
  }
  // A name that would leave the folder is refused now, before any scope is created.
  std::vector<ScopeData> kept;
  for (ScopeData& r : records) {
    const std::string name = r.Name.value_or("");
    const std::string archive = r.ArchiveName.value_or("");
    // Just records that name an archive are checked. One that is not marked empty and names none
    // passes through: its scope is still created, and executeImport then reports "failed: no
    // archive".
    if (!r.IsEmpty.value_or(false) && !archive.empty()) {
      const Status st = CheckArchiveName(archive);
      if (isErrorOccurredAndContinueRequested(st, fmt::format("Failed to restore {} {}.", kind, lib::text::QuoteShown(name)))) {
        // st holds an error here, since the call above gave true, so reading its error is valid.
        record(fmt::format("{} {}", kind, lib::text::QuoteShown(name)), "failed: not created, " + st.error().message(), true);
        continue;
      }
    }
    kept.push_back(std::move(r));
  }
  return kept;
}

// Settles the storage once, then for each record creates the project, imports the archive and adds
// the members. A project that cannot be created is recorded as failed and the loop moves on; a
// failed import does not keep the members from being added.
void backupRestoreWorker::restoreProjects(const std::vector<ScopeData>& records) {
  sdk::projectv2::TransactionalProjectStorageObject storage_record = projectv2::OrielStorage();
  // On the public cloud the default storage record is replaced by one built from --storage;
  // elsewhere the record from OrielStorage is used unchanged.
  if (IsPublicCloud()) {
    sdk::common::Crn crn;
    // The CRN is parsed before the loop, so a bad value is met before the first project is created
    // and not once per request.
    if (isErrorOccurredAndContinueRequested(crn.SetFromString(storage), "Error executing command")) {
      const std::string not_created = "failed: not created, --storage is no valid CRN";
      for (const ScopeData& r : records) record("project " + lib::text::QuoteShown(r.Name.value_or("")), not_created, true);
      // With no projects in the backup the loop above writes nothing, so one line is added to keep
      // the bad flag visible in the summary.
      if (records.empty()) record("projects", not_created, true);
      return;
    }
    // Cleared first, so that no field of the default storage is sent along with the cloud values.
    storage_record = {};
    storage_record.Type = "nimbra_object_storage";
    storage_record.ResourceCrn = storage;
    // The storage is named twice in the request: by the full CRN and by the service instance that
    // was parsed out of it.
    storage_record.Guid = crn.ServiceInstance;
  }
  auto client = projectv2::GetApiClient();
  for (const ScopeData& r : records) {
    const std::string name = r.Name.value_or("");
    const std::string what = "project " + lib::text::QuoteShown(name);
    utils->Say(fmt::format("Importing project {}...", lib::text::QuoteShown(name)));
    sdk::projectv2::TransactionalPostProjectOptions options;
    options.Generator = std::string(projectv2::GENERATOR);
    options.Name = name;
    options.Description = r.Description.value_or("");
    // Each request gets its own copy, so the prepared storage record is not shared between
    // projects.
    options.Storage = std::make_shared<sdk::projectv2::TransactionalProjectStorageObject>(storage_record);
    auto created = client->TransactionalPostProjectWithContext(core::Context::Background(), &options);
    if (created.error) {
      if (!continueRequested) utils->ProcessResponse(created.response, created.error);
      // Without an answer the error's own text says what went wrong.
      const bool body = created.response && created.response->RawResult && !created.response->RawResult->empty();
      utils->Say(fmt::format("{}\nFailed to restore project {}.", body ? *created.response->ShownRawResult() : created.error->message(),
                             lib::text::QuoteShown(name)));
      passOver(fmt::format("Failed to restore project {}.", lib::text::QuoteShown(name)));
      record(what, "failed: not created", true);
      continue;
    }
    // The id is taken from the end of the location in the answer, and is empty when the answer has
    // none.
    const std::string id = LastSegment(created.result && created.result->Location ? *created.result->Location : "");
    // Nothing can be imported into a project the answer does not name.
    if (id.empty()) {
      isErrorOccurredAndContinueRequested(Error("the answer of the create request holds no project id"),
                                          fmt::format("Failed to restore project {}.", lib::text::QuoteShown(name)));
      record(what, "failed: the answer named no new project", true);
      continue;
    }
    utils->Say(fmt::format("The new {} project ID is: {}", lib::text::QuoteShown(name), id));
    const std::string imported = executeImport("project", id, r);
    // An absent member list is treated as an empty one, which gives the outcome "none" and sends
    // no request.
    const std::string members = restoreProjectMembers(id, r.Members.value_or(std::vector<ScopeMember>{}));
    // For a project with no assets and no members to add, the text ends in "import none, no
    // assets, members none" and is not a failure. If either part begins with "failed", the whole
    // line is marked as failed.
    record(what, fmt::format("new ID {}, import {}, members {}", id, imported, members), Failed(imported) || Failed(members));
  }
}

std::string backupRestoreWorker::restoreProjectMembers(const std::string& project_id, const std::vector<ScopeMember>& members) {
  sdk::projectv2::MembersCreateOptions options;
  options.ProjectID = project_id;
  return RestoreMembers(
      *this, members, "project", options,
      [](const ScopeMember& m) {
        sdk::projectv2::ProjectMember member;
        member.ID = m.ID;
        member.Role = m.Role;
        member.Type = m.Type;
        // The user name is sent for project members; the space request has no counterpart to this
        // line.
        member.UserName = m.Name;
        return member;
      },
      [](const sdk::projectv2::MembersCreateOptions* o) {
        return projectv2::GetApiClient()->MembersCreateWithContext(core::Context::Background(), o);
      });
}

// Follows the same order as for projects, with two differences: a new space has to become ready
// before anything is put into it, and deployments come last because they refer to assets that the
// import creates.
void backupRestoreWorker::restoreSpaces(const std::vector<ScopeData>& records) {
  std::vector<sdk::spacev2::ComputeRequest> compute;
  if (!mlInstance.empty()) compute.push_back({mlInstance, "Machine Learning"});
  // False just for the public cloud without --ml-instance. The space is then restored without
  // deployments, and the outcome "not restored" does not count as a failure, as none were asked
  // for.
  const bool deployments = !mlInstance.empty() || !IsPublicCloud();
  for (const ScopeData& r : records) {
    const std::string name = r.Name.value_or("");
    const std::string what = "space " + lib::text::QuoteShown(name);
    utils->Say(fmt::format("Importing space {}{}...", lib::text::QuoteShown(name), deployments ? "" : " without deployments"));
    sdk::spacev2::SpacesCreateOptions options;
    options.Name = name;
    options.Description = r.Description.value_or("");
    options.Compute = compute;
    if (IsPublicCloud()) {
      options.Storage = std::make_shared<sdk::spacev2::StorageRequest>();
      // The CRN is passed on as given; unlike for projects, it is not parsed here.
      options.Storage->ResourceCrn = storage;
    }
    auto created = spaceClient->SpacesCreateWithContext(core::Context::Background(), &options);
    if (isErrorOccurredAndContinueRequested(created.error, fmt::format("Failed to restore space {}.", lib::text::QuoteShown(name)))) {
      record(what, "failed: not created", true);
      continue;
    }
    // The create answer alone does not mean that the space can be used, so the import has to wait
    // until this call reports it ready or gives an error.
    auto waited = spacev2::WaitAfterCreate(*utils, {created.response, created.error}, WaitLimitSeconds());
    if (waited.error) {
      if (waited.response) utils->PrintOutput(utils->CheckResponseForError(waited.response, std::nullopt));
      if (!continueRequested) utils->NonZeroExit();
      // The error can come without a text; then nothing more is said, and the summary line below
      // still marks the space as failed.
      if (const std::string& why = waited.error->message(); !why.empty()) {
        utils->Say(why);
        passOver(why);
      }
      record(what, "failed: the new space did not become ready", true);
      continue;
    }
    const std::string id = created.result && created.result->Metadata ? created.result->Metadata->ID.value_or("") : "";
    utils->Say(fmt::format("The new {} space ID is: {}", lib::text::QuoteShown(name), id));
    const std::string imported = executeImport("space", id, r);
    const std::string members = restoreSpaceMembers(id, r.Members.value_or(std::vector<ScopeMember>{}));
    // Must follow executeImport, since the assets are looked up in the new space by the id stored
    // on them during the backup.
    const std::string deployed = deployments ? restoreDeployments(id, r.Deployments.value_or(std::vector<json::Value>{}))
                                             : std::string("not restored");
    record(what, fmt::format("new ID {}, import {}, members {}, deployments {}", id, imported, members, deployed),
           Failed(imported) || Failed(members) || Failed(deployed));
  }
}

std::string backupRestoreWorker::restoreSpaceMembers(const std::string& space_id, const std::vector<ScopeMember>& members) {
  sdk::spacev2::MembersCreateOptions options;
  options.SpaceID = space_id;
  return RestoreMembers(
      *this, members, "space", options,
      [](const ScopeMember& m) {
        sdk::spacev2::MemberResource member;
        member.ID = m.ID;
        member.Role = m.Role;
        member.Type = m.Type;
        return member;
      },
      [this](const sdk::spacev2::MembersCreateOptions* o) {
        return spaceClient->MembersCreateWithContext(core::Context::Background(), o);
      });
}

// Returns the outcome as text for the summary line. It serves both kinds of scope and always uses
// the space client, with either the space id or the project id set in the request.
std::string backupRestoreWorker::executeImport(std::string_view kind, const std::string& scope_id, const ScopeData& record) {
  // Tested before the archive name: an empty scope has no archive either, but that is as it should
  // be and not a failure.
  if (record.IsEmpty.value_or(false)) return "none, no assets";
  const std::string context = fmt::format("Failed to restore the assets of {} {}", kind, scope_id);
  const std::string archive = record.ArchiveName.value_or("");
  if (archive.empty()) {
    isErrorOccurredAndContinueRequested(Error("no archive: its assets were not backed up"), context);
    return "failed: no archive";
  }
  // OpenArchive checks the plain name, while the path it opens is the same name joined with the
  // backup folder.
  auto file = OpenArchive(archive, File(archive));
  // The result is turned into a plain optional error, because the shared error call takes no value
  // along with it.
  if (isErrorOccurredAndContinueRequested(file ? OptError() : OptError(file.error()),
                                          fmt::format("Error opening file {}", lib::text::QuotePath(File(archive))))) {
    return "failed: the archive could not be opened";
  }
  sdk::spacev2::ImportsStartOptions options;
  options.File = *file;
  (kind == "space" ? options.SpaceID : options.ProjectID) = scope_id;
  sdk::runtime::Response<sdk::spacev2::ImportResource> started;
  {
    // The archive is sent within this request, so the whole-request limit is lifted for it; the
    // block ends before the wait, which has a limit of its own.
    core::ScopedTimeLimit lift(spaceClient->Service->GetHTTPClient(), core::Duration{0});
    started = spaceClient->ImportsStartWithContext(core::Context::Background(), &options);
  }
  if (started.error) {
    if (!continueRequested) utils->ProcessResponse(started.response, started.error);
    isErrorOccurredAndContinueRequested(started.error, fmt::format("Failed to start the import into {} {}", kind, scope_id));
    return "failed: the import did not start";
  }
  auto [final_record, wait_error] = spacev2::WaitForImport(*utils, started.response, WaitLimitSeconds());
  // Printed before the error is looked at, so the last known state of the import is shown for a
  // failed one too.
  if (final_record) utils->PrintOutput(utils::ResultValue::Of(final_record));
  if (wait_error) {
    if (!continueRequested) utils->NonZeroExit();
    if (const std::string& why = wait_error->message(); !why.empty()) {
      utils->Say(why);
      passOver(why);
    }
    return "failed";
  }
  utils->Say("");
  return "restored";
}

// Works in two passes: the first finds the imported asset and creates the deployment for each
// saved record, the second takes the stored ids off the assets again. A record that fails is
// reported and skipped, and one failure makes the whole outcome "failed".
std::string backupRestoreWorker::restoreDeployments(const std::string& space_id, const std::vector<json::Value>& saved) {
  if (saved.empty()) return "none";
  std::vector<std::pair<std::string, std::string>> found;  // type, new asset id
  bool failed = false;
  for (const json::Value& value : saved) {
    std::shared_ptr<ml::DeploymentResource> d;
    const ml::DeploymentEntity* e = nullptr;
    // e points into the record owned by d, so d is declared outside this statement and lives for
    // the whole turn of the loop. A record that does not decode leaves e null and is caught below.
    if (auto st = ml::UnmarshalDeploymentResource(&value, &d); st && d) e = d->Entity.get();
    const std::string name = e && e->Name ? *e->Name : std::string();
    // A deployment can be re-created just when its old asset id is known, as that id is the search
    // key for the new asset.
    if (e == nullptr || !e->Asset || !e->Asset->ID) {
      isErrorOccurredAndContinueRequested(Error("the saved deployment names no asset"),
                                          fmt::format("Failed to find asset for deployment {}.", lib::text::QuoteShown(name)));
      failed = true;
      continue;
    }
    const std::string type = e->DeployedAssetType.value_or("");
    // The saved id belongs to the old scope and cannot be used directly. If the backup stored m1
    // on a model and the import made it m2, the search for m1 gives m2.
    auto asset = findKestrelAssetByTypeAndOriginalId(type, *e->Asset->ID, space_id);
    if (isErrorOccurredAndContinueRequested(asset ? OptError() : OptError(asset.error()),
                                            fmt::format("Failed to find asset for deployment {}.", lib::text::QuoteShown(name)))) {
      failed = true;
      continue;
    }
    // Noted before the create request, so the stored id is removed from the asset even if the
    // deployment itself cannot be created.
    found.emplace_back(type, *asset);
    ml::DeploymentsCreateOptions options;
    options.SpaceID = space_id;
    if (d->Metadata) {
      options.Tags = d->Metadata->Tags;
      options.Name = d->Metadata->Name;
      options.Description = d->Metadata->Description;
    }
    options.Custom = e->Custom;
    options.Asset = std::make_shared<ml::Rel>();
    // The asset id is the new one; the rest of the request is carried over from the saved record.
    options.Asset->ID = *asset;
    options.Asset->Rev = e->Asset->Rev;
    if (e->HardwareSpec) {
      // The saved id belongs to the old installation.
      options.HardwareSpec = std::make_shared<ml::HardwareSpecRel>(*e->HardwareSpec);
      options.HardwareSpec->ID.reset();
    }
    options.HybridPipelineHardwareSpecs = e->HybridPipelineHardwareSpecs;
    options.Online = e->Online;
    options.Batch = e->Batch;
    options.RShiny = e->RShiny;
    auto r = kestrelClient->DeploymentsCreateWithContext(core::Context::Background(), &options);
    if (isErrorOccurredAndContinueRequested(r.error, fmt::format("Failed to restore deployment {}.", lib::text::QuoteShown(name)))) {
      failed = true;
    }
  }
  // Kept until all deployments have been handled. Two of them can use the same model, and removing
  // its stored id after the first would make the search for the second fail.
  for (const auto& [type, id] : found) {
    // A stored id that stays behind on an asset counts as a failure too, although the deployments
    // may have been created.
    if (!removeOriginalIdFromAsset(type, id, space_id)) failed = true;
  }
  return failed ? "failed" : "restored";
}

// Pages through the functions or the models of the new space until one carries original_id. The
// result is its new id, or an error when the type is neither of the two, when a list request
// failed, or when the pages ended without a match.
Result<std::string> backupRestoreWorker::findKestrelAssetByTypeAndOriginalId(std::string_view type,
                                                                            const std::string& original_id,
                                                                            const std::string& space_id) {
  // Refused before a request is made; these are the two kinds of asset that are listed below.
  if (type != "function" && type != "model") {
    return Fail(fmt::format("unsupported asset type: {}, must be {} or {}", lib::text::QuoteShown(type),
                            lib::text::QuoteShown("function"), lib::text::QuoteShown("model")));
  }
  std::optional<std::string> match;
  // A failed request is kept here and the walk is ended as if there were no further page. The
  // error is then returned to the caller, which reports it with the name of the deployment.
  OptError list_error;
  pageByStart(
      [&](const std::string& start, core::PageWalk& walk, core::PageRead&) -> Result<std::optional<std::string>> {
        // Generic over the options type, so functions and models share the paging, the error
        // handling and the match, and differ just in the options and the client call.
        auto read = [&](auto options, auto call) -> Result<std::optional<std::string>> {
          options.SpaceID = space_id;
          options.Start = start;
          auto r = call(&options);
          if (r.error) {
            list_error = r.error;
            return std::optional<std::string>{};
          }
          if (NotePage(walk, r.result)) return std::optional<std::string>{};
          // The assignment is intended: a match is stored for the outer function and ends the
          // walk, so later pages are not read.
          if ((match = MatchOriginal(r.result, original_id))) return std::optional<std::string>{};
          return NextHrefOf(r.result);
        };
        auto bg = core::Context::Background();
        if (type == "function") {
          return read(ml::FunctionsListOptions{},
                      [&](const ml::FunctionsListOptions* o) { return kestrelClient->FunctionsListWithContext(bg, o); });
        }
        return read(ml::ModelsListOptions{},
                    [&](const ml::ModelsListOptions* o) { return kestrelClient->ModelsListWithContext(bg, o); });
      },
      "Failed to list the imported assets");
  // Tested before match, so that a failed listing is not reported as an asset that does not exist.
  if (list_error) return std::unexpected(*list_error);
  if (!match) return Fail(fmt::format("no asset with original ID {}", lib::text::QuoteShown(original_id)));
  return *match;
}

}  // namespace tessel::plugin::commands::backup
