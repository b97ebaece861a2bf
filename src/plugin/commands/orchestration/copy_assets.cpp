#include "plugin/commands/orchestration/copy_assets.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/io.h"
#include "core/reasons.h"
#include "core/retry.h"
#include "lib/json/json.h"
#include "lib/text/quote.h"
#include "plugin/commands/notebookv2/notebookv2_commands.h"
#include "plugin/commands/orchestration/find_path.h"
#include "plugin/commands/orchestration/runners.h"
#include "plugin/commands/spacev2/exports.h"
#include "plugin/commands/spacev2/spacev2_commands.h"
#include "plugin/commands/tovrinv2/transfer.h"
#include "plugin/commands/tovrinv2/tovrinv2_commands.h"
#include "sdk/common/orielpath/orielpath.h"
#include "sdk/runtime/patch.h"
#include "sdk/notebookv2/notebookv2.h"
#include "sdk/spacev2/spacev2.h"
#include "sdk/tovrinv2/query.h"
#include "sdk/tovrinv2/tovrinv2.h"
#include "template-resolver/resolver.h"
#include "utils/lookup.h"
#include "utils/writeback.h"

namespace tessel::plugin::commands::orchestration {
namespace {

namespace cat = ::tessel::sdk::tovrinv2;
namespace op = ::tessel::sdk::common::orielpath;
using lib::cli::Command;

constexpr std::string_view kProjects = "projects";
constexpr std::string_view kSpaces = "spaces";
constexpr std::string_view kNotebook = "notebook";

std::shared_ptr<core::Context> Ctx() { return core::Context::Background(); }

// A context and an error, as the steps of the run hand them back.
struct Failure {
  Error error;
  std::string context;
};
using MaybeFailure = std::optional<Failure>;

MaybeFailure Failed(Error e, std::string context) { return Failure{std::move(e), std::move(context)}; }

// The scope ids of one catalog request: a project, else a space.
struct ScopeIds {
  std::optional<std::string> project, space;
};

template <class Options>
void SetScope(Options& o, const ScopeIds& s) {
  if (s.project) o.ProjectID = s.project;
  if (s.space) o.SpaceID = s.space;
}

struct AssetInfo {
  std::shared_ptr<cat::GenericAsset> originalAsset;
  op::OrielPath orielPath;
  bool skipped = false;
  bool marked = false;  // the source asset carries the marker
  std::vector<std::string> readTags;  // the tags as read, markers of an earlier run too

  const cat::AssetMetadata& meta() const { return *originalAsset->Metadata; }
  std::string id() const { return meta().AssetID.value_or(orielPath.Resource.ID); }
  std::string name() const { return meta().Name.value_or(""); }
  std::string type() const { return meta().AssetType.value_or(""); }
  // The tags as read, without markers.
  std::vector<std::string> tags() const { return meta().Tags.value_or(std::vector<std::string>{}); }
  std::vector<std::string> markedTags() const {
    std::vector<std::string> t = tags();
    t.push_back(std::string(kOriginalIdTagPrefix) + id());
    return t;
  }
};

bool IsMarker(std::string_view tag) { return tag.starts_with(kOriginalIdTagPrefix); }

std::vector<std::string> WithoutMarkers(const std::optional<std::vector<std::string>>& tags) {
  std::vector<std::string> kept;
  if (!tags) return kept;
  for (const std::string& t : *tags)
    if (!IsMarker(t)) kept.push_back(t);
  return kept;
}

std::string ScopeText(const op::Segment& s) { return fmt::format("/{}/{}", s.Type, s.ID); }

Status WriteWholeFile(const std::string& path, std::string_view content) {
  auto file = utils::AtomicFile::Create(path, utils::Holds::kText);
  if (!file) return std::unexpected(file.error());
  if (auto st = (*file)->Write(content); !st) return st;
  return (*file)->Commit();
}

// The read of an asset whose tags are then written back: a 200 that holds the asset's tags and
// names the id asked. A read naming another asset would have the command mark and promote that
// one; a read without tags would have the write wipe them.
Status CheckedAssetRead(const sdk::runtime::Response<cat::GenericAsset>& got, std::string_view id) {
  return utils::CheckWriteBackRead(
      {.what = "asset", .id = id, .object = "metadata.tags"}, got,
      [](const cat::GenericAsset& a) { return a.Metadata && a.Metadata->Tags; },
      [](const cat::GenericAsset& a) { return utils::MetadataAssetID(a); });
}

// The directory of `path` with its missing parents, unless it is the working directory.
MaybeFailure MakeOutputDirectory(const std::string& path) {
  if (auto st = utils::CreateOutputDirectory(path); !st) return Failed(st.error(), "Error creating output directory");
  return std::nullopt;
}

class AssetCopyWorker {
 public:
  AssetCopyWorker(CopyAssetsCommandRunner& r)
      : u_(*r.utils),
        mode_(r.Mode.empty() ? std::string(kDefaultCopyMode) : r.Mode),
        outputDefinition_(r.OutputDefinition),
        copiedAssetsPath_(r.CopiedAssetsPath) {
    tovrinClient_ = tovrinv2::GetApiClient();
    spaceClient_ = spacev2::GetApiClient();
    notebookClient_ = notebookv2::GetApiClient();
    if (tovrinv2::PromotionUtils() == nullptr) tovrinv2::PromotionUtils() = &u_;
    if (auto f = resolveAndParsePaths(r.Assets, r.Target)) u_.Fail(f->error, f->context);
    if (auto e = validateParameters()) u_.Fail(*e, "Parameter error");
  }

  void CopyAssets() {
    if (auto e = getAssetInformation()) u_.Fail(*e, "Error getting asset information");
    if (auto e = setOriginalIdTagsInSourceScope()) {
      restoreTagsInSourceScope();
      u_.Fail(*e, "Error storing original ID information");
    }
    MaybeFailure copied;
    if (sourceIsProject()) {
      u_.Say(fmt::format("Promoting assets: {}", fmt::join(assetPaths_, ", ")));
      copied = copyAssetsFromProject();
    } else {
      u_.Say(fmt::format("Exporting assets: {}", fmt::join(assetPaths_, ", ")));
      copied = copyAssetsFromSpace();
    }
    restoreTagsInSourceScope();
    if (copied) {
      removeOriginalIdTagsFromTargetSpace();
      u_.Fail(copied->error, copied->context);
    }
    MaybeFailure outputs = createOutputs();
    removeOriginalIdTagsFromTargetSpace();
    if (outputs) u_.Fail(outputs->error, outputs->context);
  }

 private:
  bool sourceIsProject() const { return sourceScope_.Type == kProjects; }
  ScopeIds sourceIds() const {
    return sourceIsProject() ? ScopeIds{sourceScope_.ID, std::nullopt} : ScopeIds{std::nullopt, sourceScope_.ID};
  }
  ScopeIds targetIds() const { return ScopeIds{std::nullopt, targetPath_.Scope.ID}; }
  const std::string& targetSpace() const { return targetPath_.Scope.ID; }

  // ---- reading and validation ----

  MaybeFailure resolveAndParsePaths(const std::string& assets, const std::string& target) {
    auto resolved = templateresolver::Resolver().ResolveStr(assets);
    if (!resolved) return Failed(resolved.error(), "Unable to resolve OrielPath template");
    std::string context;
    auto bytes = utils::GetJsonStringAsBytes(*resolved, &context);
    if (!bytes) return Failed(bytes.error(), context);
    auto parsed = json::Parse(*bytes);
    if (!parsed) return Failed(parsed.error(), "Malformed asset paths");
    if (!parsed->is_null()) {
      if (!parsed->is_array())
        return Failed(Error(fmt::format("cannot decode {} into a list of texts", parsed->TypeName())),
                      "Malformed asset paths");
      for (const json::Value& v : parsed->as_array()) {
        if (!v.is_string())
          return Failed(Error(fmt::format("cannot decode {} into a text", v.TypeName())), "Malformed asset paths");
        assetPaths_.push_back(v.as_string());
      }
    }
    auto t = op::ParseOrielPath(target);
    if (!t) return Failed(t.error(), "Malformed target path");
    targetPath_ = std::move(*t);
    for (const std::string& text : assetPaths_) {
      auto p = op::ParseOrielPath(text);
      if (!p) return Failed(p.error(), "Malformed asset path");
      op::OrielPath path = std::move(*p);
      if (path.Resource.ID.empty()) {
        auto found = FindAssetPath(u_, path);
        if (!found) return Failed(found.error(), "Malformed asset paths");
        path = std::move(*found);
      }
      if (assets_.empty()) sourceScope_ = path.Scope;
      assets_.push_back(AssetInfo{nullptr, std::move(path), false});
    }
    return std::nullopt;
  }

  std::optional<Error> validateParameters() const {
    if (targetPath_.Scope.Type != kSpaces) return Error("target of copy operation must be a space");
    if (mode_ != "overwrite" && mode_ != "fail" && mode_ != "ignore")
      return Error("invalid copy mode - must be 'overwrite', 'fail' or 'ignore'.");
    // With no asset there is no source scope, and nothing may be changed.
    if (assets_.empty()) return Error("no assets to copy: the list of asset paths is empty");
    // A catalog's id would be sent as a space's.
    if (sourceScope_.Type != kProjects && sourceScope_.Type != kSpaces)
      return Error("source of copy operation must be a project or a space");
    if (sourceScope_.Type == kSpaces && sourceScope_.ID == targetSpace())
      return Error(fmt::format("Target space {} is the same as source space of assets. Copying assets to the same "
                               "space is not allowed",
                               lib::text::QuoteShown(targetSpace())));
    for (const AssetInfo& a : assets_) {
      const op::Segment& s = a.orielPath.Scope;
      if (s.Type != sourceScope_.Type || s.ID != sourceScope_.ID)
        return Error(fmt::format("all assets to copy must belong to the same scope, conflicting scopes: {}, {}",
                                 ScopeText(sourceScope_), ScopeText(s)));
    }
    return std::nullopt;
  }

  // ---- source assets and their marker tags ----

  std::optional<Error> getAssetInformation() {
    for (AssetInfo& a : assets_) {
      cat::RetrieveNewAssetV2Options o;
      o.AssetID = a.orielPath.Resource.ID;
      SetScope(o, sourceIds());
      auto got = tovrinClient_->RetrieveNewAssetV2WithContext(Ctx(), &o);
      if (Status read = CheckedAssetRead(got, a.orielPath.Resource.ID); !read) return read.error();
      a.originalAsset = got.result;
      if (sourceIsProject())
        if (auto e = validateNotebookVersion(a)) return e;
      a.readTags = *a.originalAsset->Metadata->Tags;
      a.originalAsset->Metadata->Tags = WithoutMarkers(a.originalAsset->Metadata->Tags);
    }
    return std::nullopt;
  }

  std::optional<Error> validateNotebookVersion(const AssetInfo& a) const {
    if (a.type() != kNotebook) return std::nullopt;
    sdk::notebookv2::VersionsListOptions o;
    o.NotebookGuid = a.id();
    auto listed = notebookClient_->VersionsListWithContext(Ctx(), &o);
    if (listed.error) return listed.error;
    // An answer without a total counts as no saved version: nothing could be promoted.
    if (!listed.result || listed.result->TotalResults.value_or(0) == 0)
      return Error(fmt::format("Notebook {} has no saved version and thus cannot be copied. Save notebook version "
                               "and retry copy operation.",
                               lib::text::QuoteShown(a.name())));
    return std::nullopt;
  }

  // The tags replaced whole, guarded by a test of the list they replace (`was`), so that a tag
  // changed since it was read makes the catalog refuse the write rather than lose the change.
  std::optional<Error> updateAssetTags(const ScopeIds& scope, const std::string& asset_id,
                                       const std::vector<std::string>& was, const std::vector<std::string>& tags) const {
    cat::UpdateNewAssetV2Options o;
    o.AssetID = asset_id;
    SetScope(o, scope);
    auto list = [](const std::vector<std::string>& texts) {
      json::Array values;
      for (const std::string& t : texts) values.push_back(json::Value(t));
      return json::Value(std::move(values));
    };
    o.JSONPatch = sdk::runtime::PatchOperations<cat::JSONPatchOperation>(
        {{"test", "/metadata/tags", list(was)}, {"add", "/metadata/tags", list(tags)}});
    auto out = RetryOnASTSV3109E<sdk::runtime::Response<cat::Asset>>(
        [&] { return tovrinClient_->UpdateNewAssetV2WithContext(Ctx(), &o); });
    return out.error;
  }

  std::optional<Error> setOriginalIdTagsInSourceScope() {
    for (AssetInfo& a : assets_) {
      // One asset listed twice is marked once.
      if (std::ranges::any_of(assets_, [&](const AssetInfo& b) { return b.marked && b.id() == a.id(); })) continue;
      if (auto e = updateAssetTags(sourceIds(), a.id(), a.readTags, a.markedTags())) return e;
      a.marked = true;
    }
    return std::nullopt;
  }

  // Each asset's tags without markers: from the list this run's mark left, or, for an asset not
  // marked that still holds an earlier run's marker, from the list as read. One asset listed
  // twice is restored once.
  void restoreTagsInSourceScope() {
    std::vector<std::string> done;
    for (AssetInfo& a : assets_) {
      if (!a.originalAsset || std::ranges::find(done, a.id()) != done.end()) continue;
      done.push_back(a.id());
      const std::vector<std::string> was = a.marked ? a.markedTags() : a.readTags;
      a.marked = false;
      if (was == a.tags()) continue;
      if (auto e = updateAssetTags(sourceIds(), a.id(), was, a.tags()))
        u_.Warn(fmt::format("Unable to restore the tags of asset {} ({}): {}", lib::text::QuoteShown(a.name()), a.id(),
                            e->message()));
    }
  }

  // ---- the target space ----

  cat::CatalogSearchResults search(const std::string& type, const std::string& query) const {
    cat::SearchNewAssetV2Options o;
    o.TypeName = type;
    o.Query = query;
    o.SpaceID = targetSpace();
    auto found = tovrinClient_->SearchNewAssetV2WithContext(Ctx(), &o);
    // What it finds decides what is deleted or replaced: only a 200 is a listing.
    u_.HandleError(utils::CheckListing(found.response ? found.response->StatusCode : 0, found.error),
                   "Error searching for asset");
    return found.result ? *found.result : cat::CatalogSearchResults{};
  }

  // The newest hit whose name and type are exactly the asked ones; the first of equal times.
  std::optional<cat::CatalogSearchResult> getNewestAssetByNameTypeFromTargetSpace(const std::string& name,
                                                                                  const std::string& type) const {
    cat::CatalogSearchResults hits = search(type, "asset.name:" + cat::QuoteQueryTerm(name));
    std::optional<cat::CatalogSearchResult> newest;
    for (const cat::CatalogSearchResult& hit : hits.Results.value_or(std::vector<cat::CatalogSearchResult>{})) {
      if (!hit.Metadata || hit.Metadata->Name != name || hit.Metadata->AssetType != type) continue;
      // A hit without a creation time ranks below every hit that has one.
      if (!newest || hit.Metadata->CreatedAt > newest->Metadata->CreatedAt) newest = hit;
    }
    return newest;
  }

  // The copies marked with `id` ("*": with any marker). The catalog matches a tag by more than its
  // whole text (the marker of a1 finds a10's too): a hit counts only when it carries the marker.
  std::vector<std::string> findAssetsByOriginalId(const std::string& id) const {
    const std::string marker = std::string(kOriginalIdTagPrefix) + id;
    cat::CatalogSearchResults hits = search("asset", "asset.tags:" + marker);
    std::vector<std::string> ids;
    for (const cat::CatalogSearchResult& hit : hits.Results.value_or(std::vector<cat::CatalogSearchResult>{})) {
      if (!hit.Metadata || !hit.Metadata->AssetID || !hit.Metadata->Tags) continue;
      const std::vector<std::string>& tags = *hit.Metadata->Tags;
      if (id == "*" ? std::ranges::any_of(tags, IsMarker) : std::ranges::find(tags, marker) != tags.end())
        ids.push_back(*hit.Metadata->AssetID);
    }
    return ids;
  }

  // The copy of an asset: the one marked with its id, else the newest of its name and type.
  Result<std::string> copyOf(const AssetInfo& a) const {
    std::vector<std::string> marked = findAssetsByOriginalId(a.id());
    if (marked.size() == 1) return marked.front();
    if (auto newest = getNewestAssetByNameTypeFromTargetSpace(a.name(), a.type()))
      return newest->Metadata->AssetID.value_or("");
    return Fail(fmt::format("Unable to find a copy of asset {} (original ID {}) in space {}.",
                            lib::text::QuoteShown(a.name()), lib::text::QuoteShown(a.id()), targetSpace()));
  }

  void removeOriginalIdTagsFromTargetSpace() const {
    for (const std::string& id : findAssetsByOriginalId("*")) {
      cat::RetrieveNewAssetV2Options o;
      o.AssetID = id;
      o.SpaceID = targetSpace();
      auto got = tovrinClient_->RetrieveNewAssetV2WithContext(Ctx(), &o);
      if (got.error) u_.Fail(*got.error, "Error getting asset");
      if (Status read = CheckedAssetRead(got, id); !read) {
        u_.Warn(fmt::format("Unable to remove the copy marker from asset {} in space {}: {}", id, targetSpace(),
                            read.error().message()));
        continue;
      }
      const std::vector<std::string>& read_tags = *got.result->Metadata->Tags;
      if (auto e = updateAssetTags(targetIds(), id, read_tags, WithoutMarkers(read_tags)))
        u_.Warn(fmt::format("Unable to remove the copy marker from asset {} in space {}: {}", id, targetSpace(),
                            e->message()));
    }
  }

  // ---- the two routes ----

  // What an existing asset of the same name and type means in this mode; "fail" ends the pass.
  MaybeFailure conflictPass(std::vector<std::optional<std::string>>& existing, std::vector<std::string>* exportList) {
    for (size_t i = 0; i < assets_.size(); ++i) {
      AssetInfo& a = assets_[i];
      u_.Say(fmt::format("Looking for data asset with name: {}", lib::text::QuoteShown(a.name())));
      auto found = getNewestAssetByNameTypeFromTargetSpace(a.name(), a.type());
      if (!found) {
        if (exportList) exportList->push_back(a.id());
        continue;
      }
      u_.Say(fmt::format("The {} asset with name: {} already exists.", lib::text::QuoteShown(a.type()),
                         lib::text::QuoteShown(a.name())));
      if (mode_ == "ignore") {
        u_.Say("Skipping the copy asset action...");
        a.skipped = true;
      } else if (mode_ == "overwrite") {
        existing[i] = found->Metadata->AssetID.value_or("");
        if (exportList) {
          u_.Say(fmt::format("The existing asset {} will be overwritten...", *existing[i]));
          exportList->push_back(a.id());
        }
      } else {
        return Failed(Error("Mode is set to 'fail' - exiting."), "Asset already exists error");
      }
    }
    return std::nullopt;
  }

  MaybeFailure copyAssetsFromProject() {
    std::vector<std::optional<std::string>> existing(assets_.size());
    if (auto f = conflictPass(existing, nullptr)) return f;
    for (size_t i = 0; i < assets_.size(); ++i) {
      AssetInfo& a = assets_[i];
      if (a.skipped) continue;
      if (getNewestAssetByNameTypeFromTargetSpace(a.name(), a.type()) && !findAssetsByOriginalId(a.id()).empty()) {
        u_.Say(fmt::format("Asset {} has already been promoted.", a.id()));
        a.skipped = true;
        continue;
      }
      if (auto f = promote(a)) return f;
      // Deleted only once its replacement stands: a failed promotion leaves the old asset.
      if (existing[i]) {
        u_.Say(fmt::format("Deleting the existing asset {}...", *existing[i]));
        cat::DeleteNewAssetV2Options d;
        d.AssetID = *existing[i];
        d.SpaceID = targetSpace();
        auto deleted = tovrinClient_->DeleteNewAssetV2WithContext(Ctx(), &d);
        if (deleted.error) return Failed(*deleted.error, "Error deleting asset");
        u_.Say(fmt::format("Asset {} deleted.", *existing[i]));
      }
    }
    return createVersionForNotebooks();
  }

  MaybeFailure promote(const AssetInfo& a) const {
    cat::PromoteAssetV2Options o;
    o.ProjectID = sourceScope_.ID;
    o.AssetID = a.id();
    if (a.type() == kNotebook) o.RevisionID = std::string(kPromotedNotebookRevision);
    json::Value metadata = json::Value::MakeObject();
    metadata.as_object().Set("name", json::Value(a.name()));
    metadata.as_object().Set("description", a.meta().Description ? json::Value(*a.meta().Description) : json::Value(nullptr));
    json::Array tags;
    for (std::string& t : a.markedTags()) tags.push_back(json::Value(std::move(t)));
    metadata.as_object().Set("tags", json::Value(std::move(tags)));
    std::map<std::string, json::Value> body;
    body.emplace("mode", json::Value(int64_t{0}));
    body.emplace("space_id", json::Value(targetSpace()));
    body.emplace("metadata", std::move(metadata));
    o.RequestBody = std::move(body);
    core::RequestResult sent = tovrinv2::PromoteAssetBFF(*tovrinClient_, Ctx(), &o);
    if (sent.error) return Failed(*sent.error, "Error promoting asset");
    u_.Say(fmt::format("Asset {} promoted.", a.id()));
    return std::nullopt;
  }

  MaybeFailure copyAssetsFromSpace() {
    std::vector<std::optional<std::string>> existing(assets_.size());
    std::vector<std::string> exportList;
    if (auto f = conflictPass(existing, &exportList)) return f;
    if (sourceScope_.ID.empty() || exportList.empty()) return std::nullopt;
    u_.Say("Exporting assets...");
    executeExport(exportList, sourceScope_.ID);
    u_.Say("Importing assets...");
    executeImport(targetSpace());
    return createVersionForNotebooks();
  }

  void executeExport(const std::vector<std::string>& ids, const std::string& space) const {
    sdk::spacev2::ExportsStartOptions o;
    o.SpaceID = space;
    o.Name = std::string(kExportName);
    o.Assets = std::make_shared<sdk::spacev2::ExportAssets>();
    o.Assets->AllAssets = false;
    o.Assets->AssetIds = ids;
    sdk::runtime::Response<sdk::spacev2::ExportResource> started;
    {
      core::ScopedTimeLimit lift(spaceClient_->Service->GetHTTPClient(), core::Duration{0});
      started = spaceClient_->ExportsStartWithContext(Ctx(), &o);
    }
    if (started.error) u_.Fail(*started.error, "Error starting export operation");
    // The printed records may go to --output-file; the archive goes only to export.zip.
    auto [record, error] = spacev2::WaitForExport(u_, started.response, /*limit_seconds=*/0,
                                                /*download_to_output_file=*/false);
    if (error) {
      u_.PrintOutput(utils::ResultValue::Of(record));
      u_.NonZeroExit();
    }
    sdk::spacev2::ExportsDownloadOptions d;
    d.SpaceID = space;
    if (started.result && started.result->Metadata) d.ExportID = started.result->Metadata->ID;
    sdk::runtime::Response<core::Reader> archive;
    {
      core::ScopedTimeLimit lift(spaceClient_->Service->GetHTTPClient(), core::Duration{0});
      archive = spaceClient_->ExportsDownloadWithContext(Ctx(), &d);
    }
    if (archive.error) u_.Fail(*archive.error, "Error downloading exported archive");
    if (!archive.result) u_.Fail(Error("the answer has no archive"), "Error downloading exported archive");
    // Whole or not at all: a cut download must not be imported.
    auto file = utils::AtomicFile::Create(std::string(kExportArchive), utils::Holds::kArchive);
    if (!file) u_.Fail(file.error(), "Error storing exported file");
    if (auto st = (*file)->CopyFromAndCommit(*archive.result); !st) u_.Fail(st.error(), "Error storing exported file");
    u_.PrintOutput(utils::ResultValue::Of(record));
    u_.Say("");
  }

  void executeImport(const std::string& space) const {
    auto archive = core::FileReader::Open(std::string(kExportArchive));
    if (!archive) u_.Fail(archive.error(), fmt::format("Error opening file {}", lib::text::QuotePath(kExportArchive)));
    sdk::spacev2::ImportsStartOptions o;
    o.File = *archive;
    o.SpaceID = space;
    sdk::runtime::Response<sdk::spacev2::ImportResource> started;
    {
      core::ScopedTimeLimit lift(spaceClient_->Service->GetHTTPClient(), core::Duration{0});
      started = spaceClient_->ImportsStartWithContext(Ctx(), &o);
    }
    if (started.error) u_.ProcessResponse(started.response, started.error);
    auto [record, error] = spacev2::WaitForImport(u_, started.response);
    u_.PrintOutput(utils::ResultValue::Of(record));
    if (error) u_.Fail(ImportFailure(record, *error), "Error importing assets");
    u_.Say("");
  }

  // The service's failure codes and messages of a failed import, else the wait's error.
  static Error ImportFailure(const std::shared_ptr<sdk::spacev2::ImportResource>& record, const Error& fallback) {
    std::vector<std::string> lines;
    if (record && record->Entity && record->Entity->Status && record->Entity->Status->Failure)
      for (const sdk::spacev2::ErrorErrorsItem& e :
           record->Entity->Status->Failure->Errors.value_or(std::vector<sdk::spacev2::ErrorErrorsItem>{}))
        lines.push_back(core::ReasonLine(e.Code.value_or(""), e.Message.value_or("")));
    if (lines.empty()) return fallback;
    return Error(fmt::format("{}", fmt::join(lines, "\n")));
  }

  MaybeFailure createVersionForNotebooks() const {
    for (const AssetInfo& a : assets_) {
      if (a.skipped || a.type() != kNotebook) continue;
      auto copy = copyOf(a);
      if (!copy) return Failed(copy.error(), "Error finding assets");
      sdk::notebookv2::VersionsCreateOptions o;
      o.NotebookGuid = *copy;
      auto made = notebookClient_->VersionsCreateWithContext(Ctx(), &o);
      if (made.error) return Failed(*made.error, "Error creating notebook version");
    }
    return std::nullopt;
  }

  // ---- outputs ----

  Result<std::vector<op::OrielPath>> getCopiedAssets(std::string* context) const {
    std::vector<op::OrielPath> copies;
    for (const AssetInfo& a : assets_) {
      auto id = copyOf(a);
      if (!id) {
        *context = "Error finding assets";
        return std::unexpected(id.error());
      }
      op::OrielPath p;
      p.Scope = targetPath_.Scope;
      p.Resource.ID = *id;
      const std::string type = a.type();
      auto special = std::find_if(op::SpecialAssetTypes.begin(), op::SpecialAssetTypes.end(),
                                  [&](const op::TablePair& e) { return e.first == type; });
      p.Resource.Type = special != op::SpecialAssetTypes.end() ? std::string(special->second) : "assets";
      if (auto st = p.Resolve(); !st) {
        *context = "Error resolving Oriel Path";
        return std::unexpected(st.error());
      }
      copies.push_back(std::move(p));
    }
    return copies;
  }

  MaybeFailure createOutputs() const {
    std::string context;
    auto copies = getCopiedAssets(&context);
    if (!copies) return Failed(copies.error(), context);
    if (outputDefinition_.find('=') == std::string::npos) {
      if (!outputDefinition_.empty()) {
        if (auto f = MakeOutputDirectory(outputDefinition_)) return f;
        (void)WriteWholeFile(outputDefinition_, "");  // its failure is not reported
      }
    } else {
      json::Array records;
      size_t k = 0;
      for (std::string_view rest = outputDefinition_; !rest.empty() || k == 0;) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        size_t eq = line.find('=');
        if (eq != std::string_view::npos) {
          if (k >= copies->size())
            return Failed(Error(fmt::format("Too many outputs {} defined. Copied only {} assets.", k + 1, copies->size())),
                          "Error creating output");
          const std::string file(line.substr(eq + 1));
          json::Value record = json::Value::MakeObject();
          record.as_object().Set("Output Name", json::Value(std::string(line.substr(0, eq))));
          record.as_object().Set("Asset ID", json::Value((*copies)[k].Resource.ID));
          record.as_object().Set("Asset Name", json::Value(assets_[k].name()));
          records.push_back(std::move(record));
          if (auto f = MakeOutputDirectory(file)) return f;
          if (auto st = WriteWholeFile(file, (*copies)[k].Resource.Path); !st)
            return Failed(st.error(), "Error writing output file");
          ++k;
        }
        if (nl == std::string_view::npos) break;
      }
      u_.SetTableHeaderOrder({"Output Name", "Asset ID", "Asset Name"});
      u_.PrintOutput(utils::ResultValue::Json(json::Value(std::move(records))));
    }
    if (!copiedAssetsPath_.empty()) {
      if (auto f = MakeOutputDirectory(copiedAssetsPath_)) return f;
      json::Array paths;
      for (const op::OrielPath& p : *copies) paths.push_back(json::Value(p.Resource.Path));
      if (auto st = WriteWholeFile(copiedAssetsPath_, json::ToCompact(json::Value(std::move(paths)))); !st)
        return Failed(st.error(), "Error writing output file");
    }
    return std::nullopt;
  }

  utils::ExtendedUtils& u_;
  std::vector<std::string> assetPaths_;
  std::vector<AssetInfo> assets_;
  op::OrielPath targetPath_;
  op::Segment sourceScope_;
  std::string mode_, outputDefinition_, copiedAssetsPath_;
  std::shared_ptr<cat::TovrinV2> tovrinClient_;
  std::shared_ptr<sdk::spacev2::SpaceV2> spaceClient_;
  std::shared_ptr<sdk::notebookv2::NotebookV2> notebookClient_;
};

}  // namespace

CopyAssetsSettings& GetCopyAssetsSettings() {
  static CopyAssetsSettings settings{.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
  return settings;
}

std::unique_ptr<Command> GetCopyAssetsCommand(utils::ExtendedUtils& u) {
  auto r = std::make_shared<CopyAssetsCommandRunner>();
  r->utils = &u;
  return MakeLeaf<CopyAssetsCommandRunner>(
      {"copy-assets", "Copy assets from project/space to a space",
       "Use this command to copy one or more assets from project/space to a space."},
      r,
      {{.name = "assets", .usage = "JSON array of asset Oriel Paths to copy", .required = true, .target = &r->Assets},
       {.name = "target", .usage = "Oriel Path of target space", .required = true, .target = &r->Target},
       {.name = "mode",
        .usage = "Copying mode: 'ignore', 'overwrite', or 'fail' (the default). Decides what happens if an asset "
                 "with the same name already exists in the target space.",
        .target = &r->Mode},
       {.name = "output-definition", .usage = "Dynamic output definition", .target = &r->OutputDefinition},
       {.name = "copied-assets", .usage = "Path to the file with copied assets list output",
        .target = &r->CopiedAssetsPath}},
      &RunCopyAssets);
}

Status RunCopyAssets(CopyAssetsCommandRunner& r, Command&) {
  r.utils->ConfirmRunningCommand();
  AssetCopyWorker worker(r);
  worker.CopyAssets();
  return Ok();
}

}  // namespace tessel::plugin::commands::orchestration
