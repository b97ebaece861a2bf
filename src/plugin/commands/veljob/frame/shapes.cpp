// The design assets' list, get and delete, each one function over the kind's row.
#include "plugin/commands/veljob/frame/shapes.h"

#include <fmt/format.h>

#include <map>
#include <vector>

#include "core/context.h"
#include "core/io.h"
#include "i18n/i18n.h"
#include "lib/io/stdio.h"
#include "lib/json/json.h"
#include "lib/model/model.h"
#include "plugin/commands/veljob/frame/catalog.h"
#include "plugin/commands/veljob/frame/lookup.h"
#include "plugin/commands/veljob/frame/output.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/veljob_commands_frame.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

// Two operands of one line: the text, a blank, the value.
void PrintPair(std::string_view text, std::string_view value) { utils::PrintLine(fmt::format("{} {}", text, value)); }

// An empty name names no asset: taken as one, the lookup would give every asset of the scope.
// `only`: as the lookups' (utils::LookupArgs).
OrielList LookupByName(const AssetKind& kind, const Scope& scope, std::string_view name, std::string_view only = {}) {
  // Refused here without a request; the name is empty, so the message is the kind's not-found text
  // alone.
  if (name.empty()) return {{}, Error(fmt::format("{}{}", kind.texts.name_not_found, name))};
  return kind.lookup(core::Context::Background(), scope.ProjectID, scope.SpaceID, name, only);
}

// A part no wing registered ends the command naming the kind, before any request.
void RequireParts(Utilities& u, const AssetKind& kind, std::initializer_list<KindPart> parts) {
  // Fail ends the command, so the run functions can call the kind's lookup, read or remove
  // afterwards without checking that it is there.
  if (auto missing = MissingPart(kind, parts)) u.Fail(*missing, "Internal error");
}

}  // namespace

std::shared_ptr<sdk::velderv3::PipelineJSON> readPipelineFile(Utilities& u, const std::string& path) {
  if (path.empty()) return nullptr;
  Result<std::string> text = utils::ReadFile(path);
  if (!text) u.Fail(text.error(), i18n::T("file-opening-error", {{"FILENAME", path}}));
  auto document = std::make_shared<sdk::velderv3::PipelineJSON>();
  auto parsed = json::Parse(*text);
  // A parse error and a decoding error are folded into one Status, so text that is not JSON and
  // JSON of the wrong form end under the same context.
  Status decoded = parsed ? lib::model::DecodeFields(sdk::velderv3::PipelineJSON::Info(), &*parsed, document.get())
                          : Status(std::unexpected(parsed.error()));
  u.HandleError(decoded, "Error marshaling the file content");
  return document;
}

std::string DesignID(Utilities& u, const AssetKind& kind, const Scope& scope, const std::string& id,
                     const std::string& name, bool write) {
  // A given id wins over the name and is returned as it is, with no request to check it.
  if (!id.empty()) return id;
  RequireParts(u, kind, {KindPart::kLookup});
  // For a write the kind's nouns go along as `only`, which makes a name shared by several assets
  // an error; for a read it stays empty and the first match is taken.
  OrielList found = LookupByName(kind, scope, name, write ? KindNouns(kind) : std::string());
  // An empty list without an error becomes one here, since front() below needs at least one item.
  if (!found.error && found.items.empty()) found.error = Error(fmt::format("{}{}", kind.texts.name_not_found, name));
  u.HandleError(found.error, kind.texts.lookup_failed);
  return found.items.front().ID;
}

RecordPart PartFor(Utilities& u, bool with_metadata) {
  // The table form wins over with_metadata: no JSON is built for it.
  if (utils::OutputKindOf(u.GetOutputFormat()) == utils::OutputKind::kTable) return RecordPart::kNone;
  return with_metadata ? RecordPart::kWhole : RecordPart::kMain;
}

void ShowRecord(Utilities& u, const ReadRecord& record, const ShownRecord& how) {
  u.HandleError(record.error, how.failed);
  // Both conditions count: a read may have made no table of its own, and the table format then
  // goes on to ShowGet with the response.
  if (record.table && utils::OutputKindOf(u.GetOutputFormat()) == utils::OutputKind::kTable) {
    (void)lib::io::Print(*record.table);
    return;
  }
  ShowGet(
      u, record.response, std::nullopt, [&] { return record.json; },
      {.file_name = how.file_name, .name = how.name, .id = how.id, .suffix = how.suffix},
      how.failed);
}

Status RunDesignList(FlowListCommandRunner& runner, const AssetKind& kind, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  RequireParts(u, kind, {KindPart::kLookup});
  const Scope scope = ResolveScope(runner);
  // The empty name asks for every asset of the scope, the very case LookupByName refuses, so the
  // lookup is called directly.
  OrielList found = kind.lookup(core::Context::Background(), scope.ProjectID, scope.SpaceID, "", {});
  u.HandleError(found.error, kind.texts.list_failed);
  // Counted before the items are moved into PrintListing, after which the vector's size can't be
  // relied on.
  const size_t total = found.items.size();
  utils::PrintListing(std::move(found.items),
                      {{"Name", std::string(kind.name_title)}, {"ID", std::string(kind.id_title)}, {"Time", "Updated At"}},
                      runner.WithID, runner.Sort, runner.SortByTime);
  utils::PrintTotal(static_cast<int64_t>(total), kind.total_noun);
  utils::PrintStatus(0);
  return Ok();
}

Status RunDesignGet(FlowGetCommandRunner& runner, const AssetKind& kind, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  // Both parts are required even when --id makes the lookup needless, and a kind without a read
  // ends before a name is looked up.
  RequireParts(u, kind, {KindPart::kLookup, KindPart::kRead});
  const Scope scope = ResolveScope(runner);
  const std::string id = DesignID(u, kind, scope, runner.ID, runner.Name);
  ReadRecord record =
      kind.read(core::Context::Background(), scope.ProjectID, scope.SpaceID, id, PartFor(u, runner.WithMetadata));
  // The id passed on is the one typed, not the one resolved: with --name alone it is empty, and a
  // file is named after the name.
  ShowRecord(u, record,
             {.file_name = runner.Filename, .name = runner.Name, .id = runner.ID, .suffix = kind.file_suffix,
              .failed = kind.texts.get_failed});
  // Under kTable the status line is left out of the JSON and file forms; kAlways prints it in
  // every form.
  if (kind.get_status == GetStatus::kAlways ||
      (kind.get_status == GetStatus::kTable && utils::OutputKindOf(u.GetOutputFormat()) == utils::OutputKind::kTable))
    utils::PrintStatus(0);
  return Ok();
}

// Runs in three steps: all names are looked up, then the ids are checked and deleted, then the
// names' assets. Bad ids and unfound names just set `failed`, while a failed batch request ends
// the command at once.
Status RunDesignDelete(FlowDeleteCommandRunner& runner, const AssetKind& kind, lib::cli::Command&,
                       const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  RequireParts(u, kind, {KindPart::kLookup, KindPart::kRemove});
  // The run goes on after this line: both loops have nothing to do, no delete is sent and the
  // status is 0.
  if (runner.ID.empty() && runner.Name.empty()) utils::PrintLine(kind.texts.delete_none);
  const Scope scope = ResolveScope(runner);
  const ContextPtr ctx = core::Context::Background();
  bool failed = false;
  // One request per item: each failure is reported and counted, the rest go on.
  auto remove_one = [&](const std::string& id, std::string_view item, std::string_view deleted) {
    // The span views the caller's string without copying it, as a list of one.
    Status st = kind.remove(ctx, scope.ProjectID, scope.SpaceID, std::span<const std::string>(&id, 1));
    if (st) {
      PrintPair(deleted, item);
      return;
    }
    utils::PrintOperands({kind.texts.delete_item_failed, item, " ,error ", st.error().message()});
    failed = true;
  };
  // Every name is looked up before anything is deleted: a name of two assets ends the command.
  const std::string nouns = KindNouns(kind);
  // Kept parallel to runner.Name: a lookup that failed is stored too, so that named[i] belongs to
  // runner.Name[i].
  std::vector<OrielList> named;
  for (const std::string& name : runner.Name) {
    named.push_back(LookupByName(kind, scope, name, nouns));
    // Other lookup errors wait in `named` and are reported as unfound names further down.
    if (utils::NamesMany(named.back().error)) u.Fail(*named.back().error, kind.texts.delete_failed);
  }
  std::vector<std::string> ids, by_id;
  for (const std::string& id : runner.ID) {
    // An id of another kind is a failure as much as a name that is not found.
    if (!isValidAssetID(ctx, scope.ProjectID, scope.SpaceID, id, kind.asset_type)) {
      PrintPair(kind.texts.bad_id, id);
      failed = true;
      continue;
    }
    // Filled in both delete modes, unlike `ids`, because the name loop checks against it whichever
    // mode the kind has.
    by_id.push_back(id);
    if (kind.delete_mode == DeleteMode::kPerItem) {
      remove_one(id, id, kind.texts.deleted_id);
    } else {
      ids.push_back(id);
    }
  }
  // Without this guard a run with names alone, or a per-item kind, would send a delete of no ids.
  if (!ids.empty()) {
    u.HandleError(kind.remove(ctx, scope.ProjectID, scope.SpaceID, ids), kind.texts.delete_failed);
    // Reached after the whole batch succeeded, so no id is reported deleted too early.
    for (const auto& id : ids) PrintPair(kind.texts.deleted_id, id);
  }
  std::vector<std::string> found_ids, names;
  for (size_t i = 0; i < runner.Name.size(); ++i) {
    const std::string& name = runner.Name[i];
    const OrielList& found = named[i];
    // An asset its id deleted is no longer there to be found by its name.
    if (found.error || found.items.size() != 1 || std::ranges::find(by_id, found.items.front().ID) != by_id.end()) {
      utils::PrintLine(UnfoundLine(fmt::format("{} {}", kind.texts.name_not_found, name), name, found.error));
      failed = true;
    } else if (kind.delete_mode == DeleteMode::kPerItem) {
      remove_one(found.items.front().ID, name, kind.texts.deleted_name);
    } else {
      // The two lists grow together, so the lines printed after the batch name exactly the assets
      // that were sent.
      found_ids.push_back(found.items.front().ID);
      names.push_back(name);
    }
  }
  if (!found_ids.empty()) {
    u.HandleError(kind.remove(ctx, scope.ProjectID, scope.SpaceID, found_ids), kind.texts.delete_failed);
    for (const auto& name : names) PrintPair(kind.texts.deleted_name, name);
  }
  // Only some kinds print the status line of a failed run; the others end without one.
  if (!failed || kind.delete_status_always) utils::PrintStatus(failed ? 1 : 0, utils::StatusSpacing::kOperands);
  // The failures are already printed, so the exit code carries them and the function still returns
  // Ok. One bad id beside two good ones: the two are deleted, and the exit is non-zero.
  if (failed) u.NonZeroExit();
  return Ok();
}

}  // namespace tessel::plugin::commands::veljob
