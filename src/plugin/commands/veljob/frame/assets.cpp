// Generic data-integration assets: operations, the five command shapes over a kind's row, the
// three commands on any kind, and the archive writers of asset exports.
#include "plugin/commands/veljob/frame/assets.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/context.h"
#include "core/io.h"
#include "lib/io/stdio.h"
#include "lib/json/json.h"
#include "lib/model/model.h"
#include "lib/zip/archive.h"
#include "plugin/commands/veljob/frame/catalog.h"
#include "plugin/commands/veljob/frame/lookup.h"
#include "plugin/commands/veljob/frame/output.h"
#include "plugin/commands/veljob/frame/rest.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/walk.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/frame/writeback.h"
#include "plugin/commands/veljob/veljob_commands_frame.h"
#include "sdk/tovrinv2/query.h"
#include "utils/extended_utils.h"
#include "utils/utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

namespace v3 = sdk::velderv3;

// Base path of the raw requests: createAsset posts to it as it stands, and the export and
// attachment requests append their own placeholders to it.
constexpr std::string_view kAssetsPath = "data_intg/v3/assets";
constexpr std::string_view kAuthContext = "Error creating Authenticator";

// The leading sign of a sort key gives the direction: names ascend, creation times descend.
// listAssets hands one of the two to getAssets for each type it reads.
constexpr std::string_view kSortByName = "+asset.name<string>";
constexpr std::string_view kSortByTime = "-asset.created_at<string>";

void PrintPair(std::string_view text, std::string_view value) { utils::PrintLine(fmt::format("{} {}", text, value)); }

// Scans the same list that GetAssetQueryList turns into its query, so a type refused here is also
// one that a search by name alone would not cover.
bool IsGlobalType(std::string_view type) {
  return std::find(GlobalAssetTypes.begin(), GlobalAssetTypes.end(), type) != GlobalAssetTypes.end();
}

// A function-local static is built on the first call and lives until the program ends, so the
// reference stays valid for every caller, and nothing runs during static initialisation.
const ContextPtr& Background() {
  static const ContextPtr ctx = core::Context::Background();
  return ctx;
}

// Streams a raw download into a new entry, begun only once the whole answer is there (a body
// cut short leaves no entry); false and the reason when no entry was made.
Status StreamEntry(RawRequest& request, const AuthPtr& authenticator, const std::string& name,
                   ::tessel::utils::ArchiveFile& zip) {
  ::tessel::utils::EntrySpool body;
  // Keeps the result of the last write to the spool outside the callback, so that a local write
  // failure can still be told apart from a failed download once the call has returned.
  Status kept = Ok();
  StreamedAnswer answer = pipelineGetRestAPI(authenticator, request, RawSink{.block = [&](std::string_view block) {
                                               return kept = body.Write(block);
                                             }});
  // Tested before the answer: when a block could not be kept, that cause is returned rather than
  // whatever the interrupted download reports. AddTo is reached only when both went well.
  if (!kept) return kept;
  if (!answer) return std::unexpected(*answer.error);
  return body.AddTo(zip, {.name = name, .mode = kExportArchiveMode, .mtime = std::nullopt});
}

// Fallback of createAssets for a type without a writer. Nothing is written and the whole selection
// counts as failed, so five selected assets give five failures in the totals.
ExportOutcome Unprocessed(const AssetWriteArgs& a) {
  // A line of values: the text ends in a blank, so two stand before the type.
  PrintPair("Unable to process assets with type ", a.asset_type);
  return {.written = {}, .failed = a.selection.size()};
}

}  // namespace

// Builds one search over all global types. With types A and B the text is "asset.asset_type:(A OR
// B) AND asset.name:(...)". The name goes through QuoteQueryTerm so that characters in it are not
// read as query syntax.
std::string GetAssetQueryList(std::string_view name) {
  std::string types;
  for (std::string_view t : GlobalAssetTypes) types += (types.empty() ? "" : " OR ") + std::string(t);
  return fmt::format("asset.asset_type:({}) AND asset.name:({})", types, sdk::tovrinv2::QuoteQueryTerm(name));
}

// Searches by name across the global types. With an empty `only` the first exact match wins.
// Otherwise the matches are gathered, and two different assets of one name are an error. When no
// error is set, the list holds exactly one item, which getAssetID relies on.
OrielList findAssetByName(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                          std::string_view name, std::string_view only) {
  Gathered<OrielObject> found = searchAsset(ctx, project_id, space_id, GetAssetQueryList(name), "asset");
  if (found.error) return {{}, Error(fmt::format("Failed to query asset with name {}", found.error->message()))};
  utils::OrielArray named;
  for (OrielObject& o : found.list) {
    // The search may answer with names that merely resemble the one asked for, so each hit is
    // compared exactly, including case.
    if (o.Name != name) continue;
    if (only.empty()) return {{std::move(o)}, std::nullopt};
    // A search can list one asset more than once, so hits are told apart by ID. IDs 7, 7 leave one
    // entry and succeed; 7, 7, 9 leave two and end in the OnlyOneNamed error.
    if (std::none_of(named.begin(), named.end(), [&](const OrielObject& n) { return n.ID == o.ID; }))
      named.push_back(std::move(o));
  }
  if (named.size() > 1) {
    std::vector<std::string> ids;
    for (const OrielObject& o : named) ids.push_back(o.ID);
    return {{}, utils::OnlyOneNamed(name, only, ids)};
  }
  if (!named.empty()) return {std::move(named), std::nullopt};
  // The trailing true marks this as "nothing found". The failed query above returns an error
  // without it, so callers can tell an absent asset from a search that did not work.
  return {{}, Error(fmt::format("Failed to find the Velder Asset {}", name)), true};
}

// With a type the lookup goes through findAsset for that kind alone; without one it falls back to
// the search over all global types.
Result<std::string> getAssetID(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                               std::string_view name, std::string_view asset_type, std::string_view only) {
  if (!asset_type.empty()) {
    auto found = findAsset(ctx, project_id, space_id, name, asset_type, only);
    if (!found) return std::unexpected(found.error());
    return found->ID;
  }
  OrielList found = findAssetByName(ctx, project_id, space_id, name, only);
  if (found.error) return std::unexpected(*found.error);
  // front() has an element here: findAssetByName returns either an error, handled above, or a list
  // with one asset.
  return found.items.front().ID;
}

// Reads the whole entity file into memory and wraps it. The only failure is that of reading the
// file, since the text is not parsed at this point.
Result<std::string> prepareCreateAsset(std::string_view name, std::string_view description,
                                       std::string_view asset_type, const std::string& entity_path) {
  auto entity = utils::ReadFile(entity_path);
  if (!entity) return std::unexpected(entity.error());
  return CreateAssetPayload(name, description, asset_type, *entity);
}

// Writes the request body by hand. The entity goes in as a JSON string, not as a nested object: a
// file holding {"a":1} becomes "entity":"{\"a\":1}". WriteString does the quoting for each value,
// so a new field must go through it too.
std::string CreateAssetPayload(std::string_view name, std::string_view description, std::string_view asset_type,
                               std::string_view entity) {
  std::string out = "{\"asset_type\":";
  json::WriteString(out, asset_type);
  out += ",\"description\":";
  json::WriteString(out, description);
  out += ",\"entity\":";
  json::WriteString(out, entity);
  out += ",\"name\":";
  json::WriteString(out, name);
  out += "}";
  return out;
}

namespace {
// Common end of both createAsset overloads: sends the request and decodes the record. A body that
// cannot be decoded is returned as an error although the service has already answered, so an error
// here does not prove that no asset was created.
Result<v3::VelAsset> SendCreate(const AuthPtr& authenticator, RawRequest& request) {
  RawAnswer answer = pipelineGetRestAPI(authenticator, request);
  if (!answer) return std::unexpected(*answer.error);
  v3::VelAsset asset;
  if (Status st = DecodeAnswer(answer.body, asset); !st) return std::unexpected(st.error());
  return asset;
}
}  // namespace

Result<v3::VelAsset> createAsset(const AuthPtr& authenticator, std::string_view project_id, std::string_view space_id,
                                 std::string_view payload) {
  RawRequest request = getBuilder("POST", JSONHeaders(), RawScope(project_id, space_id), kAssetsPath);
  request.builder.SetBodyContentString(std::string(payload));
  return SendCreate(authenticator, request);
}

// Variant for a body that is read as a stream, so the payload need not be held as one string. The
// reader is shared, and this call gives its own reference to the request.
Result<v3::VelAsset> createAsset(const AuthPtr& authenticator, std::string_view project_id, std::string_view space_id,
                                 std::shared_ptr<core::Reader> body) {
  RawRequest request = getBuilder("POST", JSONHeaders(), RawScope(project_id, space_id), kAssetsPath);
  // The size is asked for before the reader is moved into the builder, because `body` can no
  // longer be used after that. A null reader or one of unknown length leaves the size empty.
  const std::optional<int64_t> size = body ? body->Size() : std::nullopt;
  request.builder.SetBodyContentStream(std::move(body));
  request.builder.BodyLength = size;  // a file's length is known: no chunked framing
  return SendCreate(authenticator, request);
}

// A kind gets its own title only when its row has a section place above zero. Unknown types and
// kinds without a place share the title "Assets".
std::string_view AssetSectionTitle(std::string_view asset_type) {
  const AssetKind* k = KindOf(asset_type);
  return k && k->section_place > 0 ? k->section : std::string_view("Assets");
}

// Prints one listing per type and returns the number of assets over all of them. An empty type
// stands for every kind that SectionKinds gives, in that order. Sections are printed as they are
// read, so when a later type fails the earlier ones are already on the screen.
Result<int64_t> listAssets(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                           std::string_view asset_type, bool sort, bool sort_by_time, bool with_id,
                           ListHeading heading) {
  std::vector<std::string_view> types;
  if (!asset_type.empty()) types.push_back(asset_type);
  else
    for (const AssetKind* k : SectionKinds()) types.push_back(k->asset_type);
  // Sorting by time decides the order whether or not `sort` is set; in all other cases names are
  // asked for in ascending order.
  const std::string_view order = sort_by_time ? kSortByTime : kSortByName;
  int64_t total = 0;
  for (std::string_view type : types) {
    OrielList found = getAssets(ctx, project_id, space_id, type, order);
    if (found.error) return std::unexpected(*found.error);
    // A type without assets gets no heading, although PrintListing is still called for it below.
    if (!found.items.empty() && heading == ListHeading::kShown) {
      const std::string_view title = AssetSectionTitle(type);
      // The rule is as long as the title in bytes: "Assets" is framed by six dashes above and
      // below.
      const std::string rule(title.size(), '-');
      (void)lib::io::Print(fmt::format("{}\n{}\n{}\n", rule, title, rule));
    }
    // Counted before the next statement moves the list away; after the move its size would no
    // longer be the number of assets found.
    total += static_cast<int64_t>(found.items.size());
    utils::PrintListing(std::move(found.items), {{"Name", "Asset Name"}, {"ID", "Asset ID"}, {"Time", "Updated At"}},
                        with_id, sort, sort_by_time, "  ");
  }
  return total;
}

sdk::runtime::Response<v3::VelAsset> GetAsset(const ContextPtr& ctx, std::string_view project_id,
                                              std::string_view space_id, std::string_view asset_id) {
  v3::GetAssetOptions o;
  o.AssetID = std::string(asset_id);
  SetScope(o, project_id, space_id);
  return VelderV3()->GetAssetWithContext(ctx, &o);
}

// Reads the asset and shows it through ShowGet. The lambda makes the JSON text on demand, and a
// reply without a result is shown as "null" rather than dereferenced. `name` and `asset_id` are
// passed along for the output; only the id selects the asset.
void getAsset(Utilities& u, const Scope& scope, std::string_view name, std::string_view asset_id, bool with_metadata,
              std::string_view file_name, std::string_view context) {
  auto got = GetAsset(Background(), scope.ProjectID, scope.SpaceID, asset_id);
  u.HandleError(got.error, context);
  ShowGet(
      u, got.response, got.error,
      [&] {
        if (!got.result) return std::string("null");
        return utils::SortedEntityJSON(*got.result, with_metadata);
      },
      {.with_metadata = with_metadata, .file_name = file_name, .name = name, .id = asset_id}, context);
}

Status deleteAssets(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                    std::span<const std::string> ids) {
  // The check comes before the joining because the ids share one comma-separated value. When it
  // refuses the list, no request is sent and nothing is deleted.
  if (Status st = CheckJoinedIds(ids); !st) return st;
  v3::DeleteAssetsOptions o;
  // One value: the ids joined, sent as one query entry.
  std::string joined;
  // The parentheses keep the choice of separator apart from the id: "a1" and "b2" give "a1,b2",
  // and a single id gets no comma.
  for (const auto& id : ids) joined += (joined.empty() ? "" : ",") + id;
  o.AssetIds = std::vector<std::string>{joined};
  SetScope(o, project_id, space_id);
  auto done = VelderV3()->DeleteAssetsWithContext(ctx, &o);
  if (done.error) return std::unexpected(*done.error);
  return Ok();
}

// A file that cannot be opened is returned in the same shape as a refused request, with two nulls
// and the error, so callers need only one error path. The opened reader passes to the options as a
// shared owner.
sdk::runtime::Response<v3::VelAsset> importAssets(const ContextPtr& ctx, std::string_view project_id,
                                                  std::string_view space_id, std::string_view asset_type,
                                                  const std::string& path) {
  auto file = core::FileReader::Open(path);
  if (!file) return {nullptr, nullptr, file.error()};
  v3::ZipImportOptions o;
  o.Body = std::shared_ptr<core::Reader>(std::move(*file));
  o.AssetType = std::string(asset_type);
  SetScope(o, project_id, space_id);
  return VelderV3()->ZipImportWithContext(ctx, &o);
}

// Only builds the request. ExportAsset reads its answer into memory, exportAsset streams it to a
// file and exportAssetZip streams it into an archive, so a change to the path here reaches all
// three.
RawRequest ExportAssetRequest(std::string_view project_id, std::string_view space_id, std::string_view asset_id) {
  return getBuilder("GET", {}, RawScope(project_id, space_id), std::string(kAssetsPath) + "/{asset_id}/export",
                    {{"asset_id", std::string(asset_id)}});
}

RawRequest GetAttachmentRequest(std::string_view project_id, std::string_view space_id, std::string_view asset_id,
                                std::string_view attachment_id) {
  // Unlike the other raw requests, this one does not use RawScope: project_id is sent even when it
  // is empty, and space_id joins it only then. Project "" with space "s1" sends both parameters;
  // project "p1" sends project_id alone and ignores any space.
  TextMap query{{"project_id", std::string(project_id)}};
  if (project_id.empty()) query["space_id"] = std::string(space_id);
  return getBuilder("GET", {}, query, std::string(kAssetsPath) + "/{asset_id}/attachments/{attachment_id}",
                    {{"asset_id", std::string(asset_id)}, {"attachment_id", std::string(attachment_id)}});
}

RawAnswer ExportAsset(std::string_view project_id, std::string_view space_id, std::string_view asset_id,
                      const AuthPtr& authenticator) {
  RawRequest request = ExportAssetRequest(project_id, space_id, asset_id);
  return pipelineGetRestAPI(authenticator, request);
}

RawAnswer GetAttachment(std::string_view project_id, std::string_view space_id, std::string_view asset_id,
                        std::string_view attachment_id, const AuthPtr& authenticator) {
  RawRequest request = GetAttachmentRequest(project_id, space_id, asset_id, attachment_id);
  return pipelineGetRestAPI(authenticator, request);
}

// Saves the export to disk instead of returning it. Without a file name the asset's id plus ".zip"
// is used, subject to the check in PlainFileName. The file is created before the request goes out,
// so a path that cannot be written fails without any download.
Status exportAsset(std::string_view project_id, std::string_view space_id, std::string_view asset_id,
                   const std::string& file_name, const AuthPtr& authenticator) {
  // Streamed, whole or not at all: the file takes its name only once the body is complete.
  const Result<std::string> path = file_name.empty() ? utils::PlainFileName(asset_id, ".zip") : file_name;
  if (!path) return std::unexpected(path.error());
  auto file = ::tessel::utils::AtomicFile::Create(*path, ::tessel::utils::Holds::kArchive);
  if (!file) return std::unexpected(file.error());
  RawRequest request = ExportAssetRequest(project_id, space_id, asset_id);
  StreamedAnswer answer = pipelineGetRestAPI(authenticator, request, RawSink{.file = file->get()});
  if (!answer) return std::unexpected(*answer.error);
  return Ok();
}

sdk::runtime::Response<v3::VelAsset> copyAsset(const ContextPtr& ctx, std::string_view project_id,
                                               std::string_view space_id, std::string_view asset_id) {
  v3::CloneAssetOptions o;
  o.AssetID = std::string(asset_id);
  SetScope(o, project_id, space_id);
  return VelderV3()->CloneAssetWithContext(ctx, &o);
}

// Builds the new entity from the file and from `extra`, then sends it with the update. An empty
// path means that no file is read and the entity consists of `extra` alone. A file that cannot be
// read ends the call before any request.
sdk::runtime::Response<v3::VelAsset> updateAssets(const ContextPtr& ctx, std::string_view project_id,
                                                  std::string_view space_id, std::string_view asset_id,
                                                  const std::string& entity_path,
                                                  const std::map<std::string, json::Value>& extra,
                                                  const std::optional<std::string>& description) {
  lib::model::AnyMap entity;
  if (!entity_path.empty()) {
    auto text = utils::ReadFile(entity_path);
    if (!text) return {nullptr, nullptr, text.error()};
    auto parsed = json::Parse(*text);
    if (!parsed || !parsed->is_object()) {
      utils::PrintLine(fmt::format("Failed to Marshal {}",
                                   parsed ? std::string("the entity file holds no JSON object") : parsed.error().message()));
    } else {
      for (auto& [k, v] : parsed->as_object()) entity[k] = v;
    }
  }
  // Applied after the file, so these values win for equal keys: a file with a=1, b=2 and an extra
  // b=3 send a=1, b=3. The merge is by top-level key; nested objects are replaced as a whole.
  for (const auto& [k, v] : extra) entity[k] = v;
  v3::UpdateAssetOptions o;
  o.AssetID = std::string(asset_id);
  o.Entity = std::move(entity);
  // An absent description leaves the option unset, while an empty string is set and sent as an
  // empty description.
  if (description) o.Description = *description;
  SetScope(o, project_id, space_id);
  return VelderV3()->UpdateAssetWithContext(ctx, &o);
}

// Null has two causes, an unknown type and a kind whose row names no writer; createAssets treats
// both alike.
AssetWriter WriterOf(std::string_view asset_type) {
  const AssetKind* k = KindOf(asset_type);
  return k ? k->writer : nullptr;
}

// Dispatches the selection by its asset type. A selection therefore holds assets of one type, and
// each writer reports its own counts in the outcome.
ExportOutcome createAssets(const AssetWriteArgs& args) {
  AssetWriter writer = WriterOf(args.asset_type);
  return writer ? writer(args) : Unprocessed(args);
}

// Each selected asset whose "<type>/<name>.json" entry may be written, read whole and handed to
// `write`; a name the entry rule refuses or a read the write-back check refuses (no plain 200, no
// entity, another asset's record) is printed and counted, and an archive gone broken ends the
// loop. An entry is the asset as read: an empty answer or another's never stands in for it.
namespace {
// Shared loop of createStages and exportAssetJSON. It counts only the assets that never reach
// `write`; from there on the callback must add to `written` or `failed` itself, or the asset is
// missing from the totals.
template <class Write>
void ForEachRead(const AssetWriteArgs& a, ExportOutcome& out, Write write) {
  for (const auto& [id, asset] : a.selection) {
    if (a.zip.Broken()) break;  // the archive is lost: the rest is not read
    // The name is judged with its suffix but without the type folder: asset X of type T is checked
    // as "X.json" and written as "T/X.json". The check comes first, so a refused name costs no
    // request.
    const std::string below = asset.Name + ".json";
    if (std::string why = lib::zip::UnsafeName(below); !why.empty()) {
      utils::PrintOperands({"Failed to write asset ", asset.Name, why});
      ++out.failed;
      continue;
    }
    auto got = GetAsset(Background(), a.project_id, a.space_id, asset.ID);
    if (Status read = CheckWriteBackRead({.what = "asset", .id = asset.ID, .object = "entity"}, got,
                                         [](const v3::VelAsset& r) { return r.Entity.has_value(); },
                                         MetadataAssetID<v3::VelAsset>);
        !read) {
      utils::PrintOperands({"Failed to get asset for ", asset.Name, read.error().message()});
      ++out.failed;
      continue;
    }
    // CheckWriteBackRead has passed by now, so the result and its entity are present and the
    // callbacks use them without testing again.
    write(asset, *got.result, fmt::format("{}/{}", a.asset_type, below));
  }
}
}  // namespace

// Writes each stage as a JSON entry of selected fields, followed by its attachments under
// "custom_stage_library/". The stage entry goes first, and if it cannot be written its attachments
// are not fetched at all.
ExportOutcome createStages(const AssetWriteArgs& a) {
  ExportOutcome out;
  // The stage kinds are those whose rows name this writer.
  if (WriterOf(a.asset_type) != createStages) {
    utils::PrintLine("Incorrect Asset Type to process");
    out.failed = a.selection.size();
    return out;
  }
  ForEachRead(a, out, [&](const auto& asset, const v3::VelAsset& record, const std::string& entry) {
    const auto* m = record.Metadata.get();
    // Stands in when the record has no metadata. It is a named object so that both arms of the
    // conditionals below have the same type and ptrValue is given something that outlives the
    // call.
    const std::optional<std::string> none;
    VelUserDefinedStage stage;
    stage.Name = utils::ptrValue(m ? m->Name : none);
    stage.Description = utils::ptrValue(m ? m->Description : none);
    stage.AssetType = utils::ptrValue(m ? m->AssetType : none);
    if (m && m->Tags) stage.Tags = *m->Tags;
    stage.Entity = record.Entity;
    if (Status st = writeFileToZip(entry, utils::IndentedJSON(stage, 2), a.zip); !st) {
      utils::PrintOperands({"Failed to write asset ", asset.Name, st.error().message()});
      ++out.failed;
      return;
    }
    // Gathers the attachment failures of one stage, so that it counts as one failed asset however
    // many are missing: two of three libraries lost still add 1.
    bool whole = true;
    if (record.Attachments)
      for (const v3::VelAttachment& at : *record.Attachments) {
        const std::string name = utils::ptrValue(at.Name);
        // An attachment without a name cannot become an entry; it is passed over and does not
        // count as a failure.
        if (name.empty()) continue;
        // Hides the outer `entry`, which is the stage's own JSON path. Inside this loop the name
        // means the library's path, for example "custom_stage_library/x" for attachment x.
        const std::string entry = "custom_stage_library/" + name;
        if (a.zip.Holds(entry)) continue;  // a library named by several stages is written once
        std::string why = lib::zip::UnsafeName(name);
        Status st = why.empty() ? Status(Ok()) : Status(std::unexpected(Error(why)));
        // The attachment is requested only when its name was accepted. A refused name and a failed
        // download then meet in the one report below.
        if (st) {
          RawRequest request = GetAttachmentRequest(a.project_id, a.space_id, asset.ID, utils::ptrValue(at.ID));
          st = StreamEntry(request, a.authenticator, entry, a.zip);
        }
        if (!st) {
          utils::PrintOperands(
              {"Failed to write attachemnt ", name, " for ", stage.Name.value_or("Nil"), st.error().message()});
          whole = false;
        }
      }
    // Raises the failed count without leaving the callback, so a stage with a missing library
    // appears among both the failed and the written. The two numbers can thus add up to more than
    // the selection.
    if (!whole) ++out.failed;
    // The stage's own entry is in the archive: the manifest lists it.
    out.written.push_back({.Name = asset.Name, .Type = std::string(a.asset_type)});
  });
  return out;
}

// Stores the service's export answer for each asset as it comes, under "<type>/<name>" with no
// suffix added. The asset record itself is not read, so the name comes from the selection.
ExportOutcome exportAssetZip(const AssetWriteArgs& a) {
  ExportOutcome out;
  const std::string_view label = VelComponentName(a.asset_type);
  for (const auto& [id, asset] : a.selection) {
    if (a.zip.Broken()) break;
    utils::PrintLine(fmt::format("Processing export {}: {}", label, asset.Name));
    Status st = Ok();
    // The status carries a refused name into the failure branch below, so that both causes print
    // the same message and are counted once.
    if (std::string why = lib::zip::UnsafeName(asset.Name); !why.empty()) st = std::unexpected(Error(why));
    if (st) {
      RawRequest request = ExportAssetRequest(a.project_id, a.space_id, asset.ID);
      st = StreamEntry(request, a.authenticator, fmt::format("{}/{}", a.asset_type, asset.Name), a.zip);
    }
    if (!st) {
      utils::PrintLine(fmt::format("Failed to export {}: {}: {}", label, asset.Name, st.error().message()));
      ++out.failed;
      continue;
    }
    out.written.push_back({.Name = asset.Name, .Type = std::string(a.asset_type)});
  }
  return out;
}

// Writes the record as read, with metadata and everything else it holds, whereas createStages
// picks out single fields. An asset is listed as written only after its entry went in.
ExportOutcome exportAssetJSON(const AssetWriteArgs& a) {
  ExportOutcome out;
  ForEachRead(a, out, [&](const auto& asset, const v3::VelAsset& record, const std::string& entry) {
    if (Status st = writeFileToZip(entry, utils::IndentedJSON(record), a.zip); !st) {
      utils::PrintOperands({"Failed to write asset ", asset.Name, st.error().message()});
      ++out.failed;
      return;
    }
    out.written.push_back({.Name = asset.Name, .Type = std::string(a.asset_type)});
  });
  return out;
}

// Fetches each rule as its own zip and nests it in the export archive. A failing rule is reported
// and counted while the rest go on; only a broken archive stops the loop.
ExportOutcome exportCustomRules(std::string_view project_id, std::string_view space_id,
                                const std::vector<RuleRef>& rules, ::tessel::utils::ArchiveFile& zip,
                                const AuthPtr& authenticator) {
  ExportOutcome out;
  for (const RuleRef& r : rules) {
    if (zip.Broken()) break;
    const std::string location = r.location.empty() ? "Nil" : r.location;
    const std::string label = r.label.empty() ? "Nil" : r.label;
    // Location and label are joined without a separator, so a slash between them has to come from
    // the location itself: "dir/" and "r1" give "dir/r1.zip".
    const std::string below = fmt::format("{}{}.zip", location, label);
    const std::string entry = "standardization_rule/" + below;
    TextMap query = RawScope(project_id, space_id);
    query["location"] = location;
    RawRequest request = getBuilder("GET", {}, query, "data_intg/v3/rules/{label}/zip", {{"label", label}});
    // A request that could not be built is caught here, before the name check and before any entry
    // is begun.
    if (request.error) {
      utils::PrintLine("Failed to build request to write the rule");
      ++out.failed;
      continue;
    }
    std::string why = lib::zip::UnsafeName(below);
    Status st = why.empty() ? StreamEntry(request, authenticator, entry, zip) : Status(std::unexpected(Error(why)));
    if (!st) {
      utils::PrintLine(fmt::format("Failed to get the rule {}: {}", label, st.error().message()));
      ++out.failed;
      continue;
    }
    out.written.push_back({.Name = label, .Type = "standardization_rule", .Location = r.location});
  }
  return out;
}

// Fetches each library as a zip of its own. The service is asked with folder and name apart, while
// the archive entry keeps the full name, so the two forms must not be mixed up.
ExportOutcome exportXMLLibraries(std::string_view project_id, std::string_view space_id,
                                 const std::vector<LibObject>& libraries, ::tessel::utils::ArchiveFile& zip,
                                 const AuthPtr& authenticator) {
  ExportOutcome out;
  for (const LibObject& lib : libraries) {
    if (zip.Broken()) break;
    // Splits at the first slash only: "f/sub/x" gives folder "f" and name "sub/x", and "x" gives
    // no folder and the name "x".
    const size_t slash = lib.Name.find('/');
    const std::string folder_part = slash == std::string::npos ? "" : lib.Name.substr(0, slash);
    const std::string name = slash == std::string::npos ? lib.Name : lib.Name.substr(slash + 1);
    TextMap query = RawScope(project_id, space_id);
    // An explicit folder wins over the one taken from the name. When both are empty the query
    // carries no folder parameter at all.
    if (!lib.Folder.empty()) query["folder"] = lib.Folder;
    else if (!folder_part.empty()) query["folder"] = folder_part;
    RawRequest request = getBuilder("GET", {}, query, "data_intg/v3/schema_libraries/{name}/zip", {{"name", name}});
    if (request.error) {
      utils::PrintLine("Failed to build request to write the xml libraries");
      ++out.failed;
      continue;
    }
    // Uses the unsplit name, so "f/x" is stored as "vel_xml_schema_library/f/x.zip" and equal
    // names from different folder prefixes stay separate entries.
    const std::string below = lib.Name + ".zip";
    const std::string entry = "vel_xml_schema_library/" + below;
    std::string why = lib::zip::UnsafeName(below);
    Status st = why.empty() ? StreamEntry(request, authenticator, entry, zip) : Status(std::unexpected(Error(why)));
    if (!st) {
      utils::PrintLine(fmt::format("Failed to get the xml library {}: {}", lib.Name, st.error().message()));
      ++out.failed;
      continue;
    }
    out.written.push_back({.Name = lib.Name, .Type = "vel_xml_schema_library", .Location = lib.Folder});
  }
  return out;
}

Status export_asset_zip(std::string_view project_id, std::string_view space_id, std::string_view asset_type,
                        std::string selection, const std::string& archive_path, std::string_view project_name,
                        const AuthPtr& authenticator) {
  // A lone dot would be a pattern for any one character; here it is taken to mean every asset.
  if (selection == ".") selection = ".*";
  ExportSelection selected;
  const ContextPtr& ctx = Background();
  // A pattern lists all assets of the type and filters them by name; plain text looks up one
  // asset. Both ways fill the same selection, keyed by asset ID, and fail before the archive is
  // created when nothing is found.
  if (utils::IsRegex(selection)) {
    auto pattern = utils::NamePattern::Compile(selection);
    if (!pattern) return Fail("Incorrect use of regular expression");
    OrielList all = getAssets(ctx, project_id, space_id, asset_type, "+asset.name");
    if (all.error)
      return Fail(fmt::format("Failed to get List of assets to match with {}: {}", selection, all.error->message()));
    for (OrielObject& o : all.items)
      if (pattern->Matches(o.Name)) selected.emplace(o.ID, std::move(o));
    if (selected.empty()) return Fail(fmt::format("Nothing to export, Failed to match with {}", selection));
  } else {
    auto found = findAsset(ctx, project_id, space_id, selection, asset_type);
    if (!found) return Fail(fmt::format("Failed to find the asset with name {}: {}", selection, found.error().message()));
    selected.emplace(found->ID, std::move(*found));
  }
  // Created only once the selection holds something, so a mistyped name or a pattern without
  // matches leaves no archive behind.
  auto zip = CreateExportZip(archive_path);
  if (!zip) return Fail(fmt::format("Error creating zip file to write {}", zip.error().message()));
  ExportOutcome outcome = createAssets({.project_id = project_id,
                                        .space_id = space_id,
                                        .asset_type = asset_type,
                                        .selection = selected,
                                        .zip = **zip,
                                        .authenticator = authenticator});
  // CloseExport must follow createAssets, since it takes over that outcome, and it gets the
  // selection's size to set against it. The space id identifies the source only when there is no
  // project id.
  ExportClose end = CloseExport(project_name, project_id.empty() ? space_id : project_id, std::move(outcome),
                                selected.size(), **zip);
  // A failure of the archive itself is returned ahead of failures of single assets, because
  // without the archive the count of written assets means little.
  if (!end.archive) return end.archive;
  return end.assets;
}

// The shapes over a kind's row.

Status RunKindCreate(BuildStageCreateCommandRunner& runner, const AssetKind& kind, lib::cli::Command&,
                     const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  auto authenticator = VelJobAuthenticator(u, kAuthContext);
  auto payload = prepareCreateAsset(runner.Name, runner.Description, kind.asset_type, runner.Entity);
  // The next statements dereference the payload, so this handler and those like it below rely on
  // Fail not returning.
  if (!payload) u.Fail(payload.error(), "Error preparing the payload");
  auto created = createAsset(authenticator, scope.ProjectID, scope.SpaceID, *payload);
  if (!created) u.Fail(created.error(), kind.texts.create_failed);
  const auto* m = created->Metadata.get();
  // Prints the new asset's id alone on its line. A record without metadata or without an id gives
  // an empty line.
  utils::PrintLine(m && m->AssetID ? *m->AssetID : std::string());
  utils::PrintStatus(0);
  return Ok();
}

Status RunKindList(BuildStageListCommandRunner& runner, const AssetKind& kind, lib::cli::Command&,
                   const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  auto total = listAssets(Background(), scope.ProjectID, scope.SpaceID, kind.asset_type, runner.Sort,
                          runner.SortByTime, runner.WithID, kind.list_heading);
  if (!total) u.Fail(total.error(), kind.texts.list_failed);
  utils::PrintTotal(*total, kind.total_noun);
  utils::PrintStatus(0);
  return Ok();
}

Status RunKindGet(BuildStageGetCommandRunner& runner, const AssetKind& kind, lib::cli::Command&,
                  const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  std::string id = runner.ID;
  // A given id is used as it is and the name is not looked up; the name then serves the output
  // only.
  if (id.empty()) {
    auto found = findAsset(Background(), scope.ProjectID, scope.SpaceID, runner.Name, kind.asset_type);
    // The format text comes from the kind's row at run time, hence fmt::runtime. The compiler
    // cannot check it, and a malformed text in a row would throw when the lookup fails.
    if (!found) u.Fail(found.error(), fmt::format(fmt::runtime(kind.texts.lookup_failed), runner.Name));
    id = found->ID;
  }
  getAsset(u, scope, runner.Name, id, runner.WithMetadata, runner.Filename, kind.texts.get_failed);
  // In formats other than the table, the status line appears only for kinds that ask for it, so
  // the output otherwise ends with the asset itself.
  if (kind.get_status == GetStatus::kAlways || utils::OutputKindOf(u.GetOutputFormat()) == utils::OutputKind::kTable)
    utils::PrintStatus(0);
  return Ok();
}

Status RunKindDelete(BuildStageDeleteCommandRunner& runner, const AssetKind& kind, lib::cli::Command&,
                     const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  // Confirmation comes before any lookup or deletion. ResolveScope is then told not to confirm, so
  // the question is not put twice.
  u.ConfirmRunningCommand();
  if (runner.ID.empty() && runner.Name.empty() && !kind.texts.delete_none.empty())
    utils::PrintLine(kind.texts.delete_none);
  const Scope scope = ResolveScope(runner, Prologue::kNoConfirm);
  const ContextPtr& ctx = Background();
  bool failed = false;
  // Every name is looked up before anything is deleted: a name of two assets ends the command.
  const std::string nouns = KindNouns(kind);
  // Runs parallel to runner.Name: entry i is the lookup of name i, and the loop further down
  // depends on that. Lookups that merely failed are kept here and reported there, while an
  // ambiguous name ends the command at once.
  std::vector<Result<OrielObject>> named;
  for (const std::string& name : runner.Name) {
    named.push_back(findAsset(ctx, scope.ProjectID, scope.SpaceID, name, kind.asset_type, nouns));
    if (!named.back() && utils::NamesMany(named.back().error())) u.Fail(named.back().error(), kind.texts.delete_failed);
  }
  std::vector<std::string> ids;
  for (const std::string& id : runner.ID) {
    // An id of another kind is a failure as much as a name that is not found.
    if (isValidAssetID(ctx, scope.ProjectID, scope.SpaceID, id, kind.asset_type)) {
      ids.push_back(id);
    } else {
      PrintPair(kind.texts.bad_id, id);
      // A bad id makes the command fail only for kinds that say so, and the flag is never cleared
      // again. The remaining ids are still checked and deleted.
      failed = failed || kind.bad_id_fails;
    }
  }
  if (!ids.empty()) {
    // All accepted ids go out in one request, and the lines naming them as deleted follow only
    // after its error was handled.
    u.HandleError(deleteAssets(ctx, scope.ProjectID, scope.SpaceID, ids), kind.texts.delete_failed);
    for (const auto& id : ids) PrintPair(kind.texts.deleted_id, id);
  }
  std::vector<std::string> found_ids, names;
  for (size_t i = 0; i < runner.Name.size(); ++i) {
    const std::string& name = runner.Name[i];
    const Result<OrielObject>& found = named[i];
    // An asset its id deleted is no longer there to be found by its name.
    if (!found || std::ranges::find(ids, found->ID) != ids.end()) {
      utils::PrintLine(UnfoundLine(fmt::format("{} {}", kind.texts.name_not_found, name), name,
                                   found ? std::nullopt : std::optional<Error>(found.error())));
      failed = true;
    } else {
      found_ids.push_back(found->ID);
      names.push_back(name);
    }
  }
  if (!found_ids.empty()) {
    u.HandleError(deleteAssets(ctx, scope.ProjectID, scope.SpaceID, found_ids), kind.texts.delete_failed);
    for (const auto& name : names) PrintPair(kind.texts.deleted_name, name);
  }
  // For these kinds the status line shows 1 after a failure and is printed before the exit code is
  // set. For the others NonZeroExit is called before the status line.
  if (kind.delete_status_always) {
    utils::PrintStatus(failed ? 1 : 0, utils::StatusSpacing::kOperands);
    if (failed) u.NonZeroExit();
    return Ok();
  }
  if (failed) u.NonZeroExit();
  utils::PrintStatus(0, utils::StatusSpacing::kOperands);
  return Ok();
}

Status RunKindExport(BuildStageExportCommandRunner& runner, const AssetKind& kind, lib::cli::Command&,
                     const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  auto authenticator = VelJobAuthenticator(u, kAuthContext);
  // Project and space names are concatenated, which yields the one that was given when the other
  // is empty. The kind's asset type picks the writer inside export_asset_zip.
  u.HandleError(export_asset_zip(scope.ProjectID, scope.SpaceID, kind.asset_type, runner.Name, runner.FileName,
                                 runner.Project + runner.Space, authenticator),
                kind.texts.export_failed);
  utils::PrintStatus(0);
  return Ok();
}

// The commands on any generic kind.

Status RunAssetList(AssetListCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  // An empty asset type lists every section kind, and the total printed below then covers all of
  // them together.
  auto total = listAssets(Background(), scope.ProjectID, scope.SpaceID, runner.AssetType, runner.Sort,
                          runner.SortByTime, runner.WithID);
  if (!total) u.Fail(total.error(), "Failed to list assets");
  utils::PrintTotal(*total, "assets");
  utils::PrintStatus(0);
  return Ok();
}

namespace {
// The type check and the id of get-asset and export-asset.
template <class Runner>
std::string CheckedAssetID(Runner& runner, const Scope& scope) {
  Utilities& u = *runner.utils;
  // The type is checked even when an id is given, so a wrong type is refused before any request.
  // An empty type passes and means a search across the global types.
  if (!runner.AssetType.empty() && !IsGlobalType(runner.AssetType))
    u.Fail(Error(fmt::format("Invalid AssetType: {}", runner.AssetType)), "Error creating Asset");
  // An id is returned without a lookup, so whether the asset exists shows only when the caller
  // reads or exports it.
  if (!runner.ID.empty()) return runner.ID;
  auto id = getAssetID(Background(), scope.ProjectID, scope.SpaceID, runner.Name, runner.AssetType);
  if (!id) u.Fail(id.error(), "Error getting asset id");
  return *id;
}
}  // namespace

Status RunAssetGet(AssetGetCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  const std::string id = CheckedAssetID(runner, scope);
  getAsset(u, scope, runner.Name, id, runner.WithMetadata, runner.Filename, "Error getting asset");
  if (utils::OutputKindOf(u.GetOutputFormat()) == utils::OutputKind::kTable) utils::PrintStatus(0);
  return Ok();
}

Status RunAssetExport(AssetExportCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  // The id is settled before the authenticator is made, so a bad type or an unknown name is
  // reported first. An empty file name is passed on and becomes "<id>.zip" in exportAsset.
  const std::string id = CheckedAssetID(runner, scope);
  auto authenticator = VelJobAuthenticator(u, kAuthContext);
  u.HandleError(exportAsset(scope.ProjectID, scope.SpaceID, id, runner.FileName, authenticator),
                "Failed to export Asset");
  utils::PrintStatus(0);
  return Ok();
}

}  // namespace tessel::plugin::commands::veljob
