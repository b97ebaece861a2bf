// Parameter sets: the --param grammar, the shared reads and writes, the kind's row functions,
// create-paramset and update-paramset.
#include "plugin/commands/veljob/parameter-sets.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <system_error>
#include <vector>

#include "core/context.h"
#include "i18n/i18n.h"
#include "lib/model/model.h"
#include "plugin/commands/veljob/lookup.h"
#include "plugin/commands/veljob/service.h"
#include "plugin/commands/veljob/shapes.h"
#include "plugin/commands/veljob/utils/numbers.h"
#include "plugin/commands/veljob/utils/patch.h"
#include "plugin/commands/veljob/utils/printing.h"
#include "plugin/commands/veljob/utils/tokens.h"
#include "plugin/commands/veljob/veljob_commands.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

namespace ps = sdk::parametersetv2;

// The type words parseParam accepts before the first colon, matched exactly, so "Int64" is
// refused. The array size must equal the number of words: a spare slot would be an empty view, and
// the empty type of a malformed --param would then match it.
constexpr std::array<std::string_view, 9> kTypes = {"int64", "sfloat", "string",    "list",     "date",
                                                    "time",  "timestamp", "path", "encrypted"};

// A finite double written in full; a text that overflows, an infinity or NaN is refused.
Result<double> ReadFinite(std::string_view text) {
  double d = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, d);
  if (ec == std::errc::result_out_of_range) return Fail(fmt::format("parsing \"{}\": value out of range", text));
  // std::from_chars stops at the first character it can't use, so "1.5x" reads 1.5 with ptr short
  // of the end and is refused here. It also accepts "inf" and "nan" without an error, hence the
  // isfinite test.
  if (ec != std::errc() || ptr != end || !std::isfinite(d))
    return Fail(fmt::format("parsing \"{}\": not a finite number", text));
  return d;
}

// The file of an "@<file>" value, without the line end an editor leaves.
Result<std::string> SecretFile(std::string_view path) {
  auto text = utils::readFile(std::string(path));
  if (!text) return std::unexpected(text.error());
  // The line feed goes first because it hides the carriage return: "abc\r\n" becomes "abc". At
  // most one of each is removed, so "abc\n\n" keeps a line feed.
  if (text->ends_with('\n')) text->pop_back();
  if (text->ends_with('\r')) text->pop_back();
  return std::move(*text);
}

// The file of a create or an update: its text, or the command ends.
std::string ParamsFile(Utilities& u, const std::string& path) {
  auto text = utils::readFile(path);
  // The dereference below relies on u.Fail not returning.
  if (!text) u.Fail(text.error(), i18n::T("file-opening-error", {{"FILENAME", path}}));
  return std::move(*text);
}

template <class Record>
Status DecodeInto(const std::string& text, Record& out) {
  auto doc = json::Parse(text);
  if (!doc) return std::unexpected(doc.error());
  return lib::model::DecodeFields(Record::Info(), &*doc, &out);
}

// Appends to out as it goes, so a bad item leaves the earlier ones behind; a caller should use the
// list only on success, as RunParamsetCreate does.
Status DecodeParameters(const std::string& text, std::vector<ps::Parameter>& out) {
  auto doc = json::Parse(text);
  if (!doc) return std::unexpected(doc.error());
  // This refusal is also how RunParamsetCreate tells the two file forms apart: a JSON object fails
  // here and is then read as a whole entity.
  if (!doc->is_array()) return Fail("not a list of parameters");
  for (const auto& item : doc->as_array()) {
    ps::Parameter p;
    if (Status st = lib::model::DecodeFields(ps::Parameter::Info(), &item, &p); !st) return st;
    out.push_back(std::move(p));
  }
  return Ok();
}

// One parameter per --param value, in the order given; the first bad one ends the command, so
// callers get a complete list, empty when there were no values.
std::vector<ps::Parameter> ParsedParams(Utilities& u, const std::vector<std::string>& values) {
  std::vector<ps::Parameter> out;
  for (const auto& v : values) {
    ps::Parameter p;
    u.HandleError(parseParam(v, p), "Error parsing parameter variable");
    out.push_back(std::move(p));
  }
  return out;
}

// "<nil>" marks a parameter with no default, which keeps it distinct from one whose default is the
// empty string.
std::string Cell(const std::optional<json::Value>& v) { return v ? utils::GenericText(*v) : std::string("<nil>"); }

}  // namespace

// Turns the value part of a --param into JSON: int64 and sfloat become numbers, the other types a
// string. For a date, time or list the text is passed on unchecked.
Result<json::Value> getParamValue(std::string_view type, std::string_view text) {
  if (type == "int64") {
    auto n = utils::ReadWhole(text);
    if (!n) return Fail(n.error());
    return json::Value(*n);
  }
  if (type == "sfloat") {
    auto d = ReadFinite(text);
    if (!d) return std::unexpected(d.error());
    return json::Value(*d);
  }
  // "@key.txt" takes the secret from the file key.txt, which keeps it off the command line;
  // without the "@" the text itself is the secret. For other types a leading "@" is ordinary text.
  if (type == "encrypted" && text.starts_with('@')) {
    auto secret = SecretFile(text.substr(1));
    if (!secret) return std::unexpected(secret.error());
    return json::Value(std::move(*secret));
  }
  return json::Value(std::string(text));
}

Status parseParam(std::string_view value, ps::Parameter& out) {
  // Cleared first and filled only at the end, so a failed parse leaves an empty parameter, never
  // half of one.
  out = {};
  const std::vector<std::string> parts = utils::SplitFields(value, ':', 2);
  ps::Parameter p;
  if (parts.size() >= 2) {
    p.Type = parts[0];
    p.Name = parts[1];
  }
  const std::string type = p.Type.value_or("");
  // Also catches a value with fewer than two parts: Type was never set, so the lookup is for the
  // empty string, which is not in the table.
  if (std::find(kTypes.begin(), kTypes.end(), type) == kTypes.end())
    return Fail(fmt::format("Invalid parameter type specified {}", value));
  // "int64:count:5" gives count the default 5. Without a third part, or with an empty one, Value
  // stays unset, which is no default rather than an empty one.
  if (parts.size() == 3 && !parts[2].empty()) {
    auto v = getParamValue(type, parts[2]);
    if (!v) {
      utils::PrintOperands({"Err received when getting param value ", v.error().message()});
      return std::unexpected(v.error());
    }
    p.Value = std::move(*v);
  }
  out = std::move(p);
  return Ok();
}

sdk::runtime::Response<ps::ParameterSet> GetParameterSet(const ContextPtr& ctx, std::string_view project_id,
                                                         std::string_view space_id, std::string_view id) {
  auto client = getPSV3();
  // A client that can't be had is reported in the response's error slot, so callers have a single
  // error to check.
  if (!client) return {nullptr, nullptr, client.error()};
  ps::GetParameterSetOptions o;
  o.ParameterSetID = std::string(id);
  SetScope(o, project_id, space_id);
  return (*client)->GetParameterSetWithContext(ctx, &o);
}

// Sends all the ids in one request, so there is one outcome for the batch and no word here on
// which id failed.
Status deleteParamsets(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                       std::span<const std::string> ids) {
  auto client = getPSV3();
  if (!client) return std::unexpected(client.error());
  ps::DeleteParameterSetsOptions o;
  o.ID = std::vector<std::string>(ids.begin(), ids.end());
  SetScope(o, project_id, space_id);
  auto r = (*client)->DeleteParameterSetsWithContext(ctx, &o);
  if (r.error) return std::unexpected(std::move(*r.error));
  return Ok();
}

sdk::runtime::Response<ps::ParameterSet> patchParamSet(const ContextPtr& ctx, std::string_view project_id,
                                                       std::string_view space_id, std::string_view id,
                                                       std::string_view op, const ps::ParameterSetObject& object,
                                                       std::string_view path) {
  auto client = getPSV3();
  if (!client) return {nullptr, nullptr, client.error()};
  ps::PatchParameterSetOptions o;
  o.ParameterSetID = std::string(id);
  SetScope(o, project_id, space_id);
  // The object is encoded whole, so a "replace" at its path overwrites everything there. Callers
  // must pass the complete object, not just the changed fields.
  json::Value value = lib::model::EncodeRecord(ps::ParameterSetObject::Info(), &object);
  std::vector<ps::PatchDocument> docs;
  // The patch builder has its own operation type; each operation is moved field by field into the
  // SDK's PatchDocument.
  for (auto& patch_op : std::move(utils::JSONPatch().Op(std::string(op), std::string(path), std::move(value))).Take()) {
    ps::PatchDocument d;
    d.Op = std::move(patch_op.op);
    d.Path = std::move(patch_op.path);
    d.Value = std::move(patch_op.value);
    docs.push_back(std::move(d));
  }
  o.ParameterSetPatchEntity = std::move(docs);
  return (*client)->PatchParameterSetWithContext(ctx, &o);
}

// Any level of the record may be absent. An empty set still gives the heading "ParamSet: () ", the
// column titles and the closing status line, which readParamset uses for a missing result.
std::string ParamsetText(const ps::ParameterSet& set) {
  const ps::ParameterSetObject* object =
      set.Entity && set.Entity->ParameterSet ? set.Entity->ParameterSet.get() : nullptr;
  std::string out = fmt::format("ParamSet: {}({}) {}\n", object ? object->Name.value_or("") : "",
                                set.Metadata ? set.Metadata->AssetID.value_or("") : "",
                                object ? object->Description.value_or("") : "");
  const utils::AlignerOptions tight{.min_width = 0, .padding = 0, .bars = true};
  utils::Aligner params(tight);
  params.Titles({"Name", "Type", "Default", "Prompt"});
  if (object && object->Parameters)
    for (const auto& p : *object->Parameters)
      params.Row({p.Name.value_or(""), p.Type.value_or(""), Cell(p.Value), p.Prompt.value_or("")});
  out += params.Text();
  if (object && object->ValueSets) {
    for (const auto& vs : *object->ValueSets) {
      out += fmt::format("\nValueSet: {}\n", vs.Name.value_or(""));
      // A fresh aligner for each value set, so rows of one set don't land in the table of another.
      utils::Aligner values(tight);
      values.Titles({"Name", "Default"});
      if (vs.Values)
        for (const auto& e : *vs.Values) values.Row({e.Name.value_or(""), Cell(e.Value)});
      out += values.Text();
    }
  }
  return out + "\n" + utils::StatusLine(0) + "\n";
}

// Fills the one text the caller will show: the table for kNone, the whole record's JSON for
// kWhole, else the entity's JSON. On an error neither is filled.
ReadRecord readParamset(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                        std::string_view id, RecordPart part) {
  auto got = GetParameterSet(ctx, project_id, space_id, id);
  ReadRecord record{got.response, std::move(got.error), {}, std::nullopt};
  if (record.error) return record;
  // No error does not imply a result, so this case is settled before got.result is dereferenced
  // below.
  if (!got.result) {
    record.json = "null";
    if (part == RecordPart::kNone) record.table = ParamsetText(ps::ParameterSet{});
  } else if (part == RecordPart::kNone) {
    record.table = ParamsetText(*got.result);
  } else if (part == RecordPart::kWhole) {
    record.json = utils::IndentedJSON(*got.result);
  } else {
    record.json = got.result->Entity ? utils::IndentedJSON(*got.result->Entity) : std::string("null");
  }
  return record;
}

Status RunParamsetCreate(ParamsetCreateCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = resolveScope(runner);
  auto object = std::make_shared<ps::ParameterSetObject>();
  object->Name = runner.Name;
  object->Description = runner.Description;
  // Starts as an empty list rather than an absent one, so a set without parameters still carries
  // the field.
  object->Parameters.emplace();
  // A file wins over --param: when both are given, the --param values are not read.
  if (!runner.Filename.empty()) {
    const std::string text = ParamsFile(u, runner.Filename);
    std::vector<ps::Parameter> list;
    // A bare list supplies only the parameters, and the name and description of the flags stay. If
    // that fails, the text is tried as an entity, and the error shown is the one from this second
    // attempt.
    if (DecodeParameters(text, list)) {
      object->Parameters = std::move(list);
    } else {
      ps::ParameterSetEntity entity;
      Status st = DecodeInto(text, entity);
      // A file without an object has nothing to create.
      if (st && !entity.ParameterSet) st = Fail("no \"parameter_set\" in the file");
      if (!st) {
        utils::PrintOperands({"Unable to read the paramset", st.error().message()});
        u.Fail(st.error(), "Error marshaling the file content");
      }
      // The file's object replaces the one built from the flags, so its own name and description
      // are what is sent.
      object = entity.ParameterSet;
      if (!object->Parameters) object->Parameters.emplace();
    }
  } else {
    object->Parameters = ParsedParams(u, runner.Params);
  }
  auto client = getPSV3();
  if (!client) u.Fail(client.error(), "Error creating Parameter Sets.");
  ps::CreateParameterSetOptions o;
  SetScope(o, scope);
  o.ParameterSet = object;
  auto created = (*client)->CreateParameterSetWithContext(core::Context::Background(), &o);
  u.HandleError(created.error, "Error creating Parameter Sets.");
  utils::PrintLine(created.result && created.result->Metadata ? created.result->Metadata->AssetID.value_or("")
                                                              : std::string());
  utils::PrintStatus(0);
  return Ok();
}

// Reads the stored set, merges the file or the --param values into it, then deletes, then renames,
// and sends the result back as one replacement. Whatever is not touched here goes back as it was
// read.
Status RunParamsetUpdate(ParamsetUpdateCommandRunner& runner, const AssetKind& kind, lib::cli::Command&,
                         const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = resolveScope(runner);
  const ContextPtr ctx = core::Context::Background();
  const std::string id = DesignID(u, kind, scope, runner.ID, runner.Name);
  auto got = GetParameterSet(ctx, scope.ProjectID, scope.SpaceID, id);
  u.HandleError(got.error, "Failed to get Parameter Set");
  ps::ParameterSetObject object;
  if (got.result && got.result->Entity && got.result->Entity->ParameterSet) object = *got.result->Entity->ParameterSet;
  if (!object.Parameters) object.Parameters.emplace();
  auto& params = *object.Parameters;
  // Maps names to positions, not pointers, because push_back may move the elements. Positions stay
  // right while the merge only appends; the erase below shifts them, so it must come after the
  // last lookup. Of stored parameters sharing a name, emplace keeps the first.
  std::map<std::string, size_t, std::less<>> index;
  for (size_t i = 0; i < params.size(); ++i) index.emplace(params[i].Name.value_or(""), i);
  if (!runner.Filename.empty()) {
    ps::ParameterSetEntity entity;
    u.HandleError(DecodeInto(ParamsFile(u, runner.Filename), entity), "Error marshaling the file content");
    if (const auto& file = entity.ParameterSet) {
      // Of the file's object only the description and the parameters are used. An empty
      // description counts as not given and can't clear the stored one.
      if (file->Description && !file->Description->empty()) object.Description = file->Description;
      for (const auto& p : file->Parameters.value_or(std::vector<ps::Parameter>{})) {
        auto it = index.find(p.Name.value_or(""));
        if (it == index.end()) {
          params.push_back(p);
          continue;
        }
        ps::Parameter& held = params[it->second];
        if (p.Type) held.Type = p.Type;
        held.Value = p.Value;  // a parameter of the file without a value clears the default
        if (p.Description) held.Description = p.Description;
        if (p.Prompt) held.Prompt = p.Prompt;
      }
    }
  } else {
    for (auto& p : ParsedParams(u, runner.Params)) {
      auto it = index.find(p.Name.value_or(""));
      if (it == index.end()) {
        params.push_back(std::move(p));
        continue;
      }
      // Only value and type change; the stored description and prompt stay. With no value part, as
      // in "string:city", the unset Value clears the stored default.
      params[it->second].Value = std::move(p.Value);
      params[it->second].Type = std::move(p.Type);
    }
  }
  if (!runner.DeleteParams.empty()) {
    const std::set<std::string, std::less<>> drop(runner.DeleteParams.begin(), runner.DeleteParams.end());
    // Runs after the merge, so a name both set and deleted in one command ends up deleted. Names
    // the set doesn't hold are ignored.
    std::erase_if(params, [&](const ps::Parameter& p) { return drop.contains(p.Name.value_or("")); });
  }
  if (!runner.Rename.empty()) object.Name = runner.Rename;
  auto patched = patchParamSet(ctx, scope.ProjectID, scope.SpaceID, id, "replace", object, "/entity/parameter_set");
  u.HandleError(patched.error, "Error creating Value Set.");
  utils::PrintOperands({"ParameterSet updated for Paramset ID: ",
                        patched.result && patched.result->Metadata ? patched.result->Metadata->AssetID.value_or("")
                                                                   : std::string()});
  utils::PrintStatus(0);
  return Ok();
}

}  // namespace tessel::plugin::commands::veljob
