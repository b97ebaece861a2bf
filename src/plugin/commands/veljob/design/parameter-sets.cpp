// Parameter sets: the --param grammar, the shared reads and writes, the kind's row functions,
// create-paramset and update-paramset.
#include "plugin/commands/veljob/design/parameter-sets.h"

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
#include "lib/io/stdio.h"
#include "plugin/commands/veljob/frame/export-archive.h"
#include "plugin/commands/veljob/frame/lookup.h"
#include "plugin/commands/veljob/frame/output.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/shapes.h"
#include "plugin/commands/veljob/frame/numbers.h"
#include "plugin/commands/veljob/frame/patch.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/frame/tokens.h"
#include "plugin/commands/veljob/veljob_commands_design.h"
#include "plugin/commands/veljob/frame/writeback.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

namespace ps = sdk::parametersetv2;

// The types parseParam accepts. Of these, getParamValue treats int64, sfloat and encrypted
// specially and carries the others as plain text.
constexpr std::array<std::string_view, 9> kTypes = {"int64", "sfloat", "string",    "list",     "date",
                                                    "time",  "timestamp", "path", "encrypted"};

// A finite double written in full; a text that overflows, an infinity or NaN is refused.
Result<double> ReadFinite(std::string_view text) {
  double d = 0;
  // from_chars takes no "+"; one plus sign before the digits reads as the number itself.
  std::string_view digits = text;
  // The plus is dropped only when no second sign follows. "+5" reads as 5, while "+-5" keeps its
  // plus and is refused; with the plus removed it would read as -5.
  if (digits.starts_with('+') && !digits.substr(1).starts_with('-') && !digits.substr(1).starts_with('+'))
    digits.remove_prefix(1);
  const char* end = digits.data() + digits.size();
  // from_chars stops at the first character it cannot use and still reports success, so ptr is
  // compared with end below: "1.5x" stops at the "x" and is refused.
  auto [ptr, ec] = std::from_chars(digits.data(), end, d);
  if (ec == std::errc::result_out_of_range) return Fail(fmt::format("parsing \"{}\": value out of range", text));
  if (ec != std::errc() || ptr != end) return Fail(fmt::format("parsing \"{}\": invalid syntax", text));
  // from_chars accepts "inf" and "nan" without an error, so they have to be caught here.
  if (!std::isfinite(d)) return Fail(fmt::format("parsing \"{}\": not a finite number", text));
  return d;
}

// The file of an "@<file>" value, without the line end an editor leaves.
Result<std::string> SecretFile(std::string_view path) {
  auto text = utils::ReadFile(std::string(path));
  if (!text) return std::unexpected(text.error());
  // At most one line end goes, and the line feed must go first to uncover a carriage return:
  // "pw\r\n" becomes "pw", while "pw\n\n" keeps one line feed.
  if (text->ends_with('\n')) text->pop_back();
  if (text->ends_with('\r')) text->pop_back();
  return std::move(*text);
}

// The file of a create or an update: its text, or the command ends.
std::string ParamsFile(Utilities& u, const std::string& path) {
  auto text = utils::ReadFile(path);
  // The dereference below relies on Fail not returning.
  if (!text) u.Fail(text.error(), i18n::T("file-opening-error", {{"FILENAME", path}}));
  return std::move(*text);
}

// Both a text that is not JSON and a document that does not fit the record come back as an error.
// A caller that needs its record untouched after a failure has to pass a copy, as ReadValueSetFile
// does.
template <class Record>
Status DecodeInto(const std::string& text, Record& out) {
  auto doc = json::Parse(text);
  if (!doc) return std::unexpected(doc.error());
  return lib::model::DecodeFields(Record::Info(), &*doc, &out);
}

// On an error the parameters decoded before the bad one stay in out, so the list may be used only
// after success.
Status DecodeParameters(const std::string& text, std::vector<ps::Parameter>& out) {
  auto doc = json::Parse(text);
  if (!doc) return std::unexpected(doc.error());
  // This refusal is what sends RunParamsetCreate on to its second reading of the file, as a
  // parameter set's entity.
  if (!doc->is_array()) return Fail("not a list of parameters");
  for (const auto& item : doc->as_array()) {
    ps::Parameter p;
    if (Status st = lib::model::DecodeFields(ps::Parameter::Info(), &item, &p); !st) return st;
    out.push_back(std::move(p));
  }
  return Ok();
}

// The first bad value ends the command, so the result holds one parameter for each value, in the
// order given and with repeated names kept.
std::vector<ps::Parameter> ParsedParams(Utilities& u, const std::vector<std::string>& values) {
  std::vector<ps::Parameter> out;
  for (const auto& v : values) {
    ps::Parameter p;
    u.HandleError(parseParam(v, p), "Error parsing parameter variable");
    out.push_back(std::move(p));
  }
  return out;
}

// Only a missing value shows as "<nil>"; a JSON null that is present goes through GenericText like
// other values.
std::string Cell(const std::optional<json::Value>& v) { return v ? utils::GenericText(*v) : std::string("<nil>"); }

}  // namespace

// Defaults from parseParam and value-set entries from parseValue both pass through here, so they
// are typed by the same rules. The text "12" becomes the number 12 for int64 and stays the text
// "12" for string.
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
  // The "@" has this meaning for encrypted values alone: a string parameter given "@x" holds the
  // two characters as they are.
  if (type == "encrypted" && text.starts_with('@')) {
    auto secret = SecretFile(text.substr(1));
    if (!secret) return std::unexpected(secret.error());
    return json::Value(std::move(*secret));
  }
  // The remaining types keep their text as written; the form of a date, time or list is not
  // checked here.
  return json::Value(std::string(text));
}

// Reads type, name and an optional value parted by colons: "int64:count:5" gives an int64 named
// count with the value 5, and "int64:count" gives one without a value.
Status parseParam(std::string_view value, ps::Parameter& out) {
  // Cleared first and assigned only at the end, so a refused value leaves out empty instead of
  // half filled.
  out = {};
  const std::vector<std::string> parts = utils::SplitFields(value, ':', 2);
  ps::Parameter p;
  if (parts.size() >= 2) {
    p.Type = parts[0];
    p.Name = parts[1];
  }
  const std::string type = p.Type.value_or("");
  // This also catches a text without a colon: its type was never set and reads as empty, which is
  // not in the list.
  if (std::find(kTypes.begin(), kTypes.end(), type) == kTypes.end())
    return Fail(fmt::format("Invalid parameter type specified {}", value));
  // An empty third part counts as no value, so "string:s:" and "string:s" give the same parameter.
  // Value stays unset, which is not the same as holding a JSON null.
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

// The ids are checked before a client is made, so a refused list deletes nothing. The rest go in
// one request, and one error answers for all of them.
Status deleteParamsets(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                       std::span<const std::string> ids) {
  if (Status st = CheckJoinedIds(ids); !st) return st;
  auto client = getPSV3();
  if (!client) return std::unexpected(client.error());
  ps::DeleteParameterSetsOptions o;
  o.ID = std::vector<std::string>(ids.begin(), ids.end());
  SetScope(o, project_id, space_id);
  auto r = (*client)->DeleteParameterSetsWithContext(ctx, &o);
  if (r.error) return std::unexpected(std::move(*r.error));
  return Ok();
}

namespace {
// Every change to an existing parameter set in this file is sent from here. The patch is taken as
// an rvalue because its operations are moved out of it, so it must not be used afterwards. A
// client that cannot be made is reported in the response's error, which leaves callers one place
// to test.
sdk::runtime::Response<ps::ParameterSet> PatchWith(const ContextPtr& ctx, std::string_view project_id,
                                                   std::string_view space_id, std::string_view id,
                                                   utils::JSONPatch&& patch) {
  auto client = getPSV3();
  if (!client) return {nullptr, nullptr, client.error()};
  ps::PatchParameterSetOptions o;
  o.ParameterSetID = std::string(id);
  SetScope(o, project_id, space_id);
  o.ParameterSetPatchEntity = sdk::runtime::PatchOperations<ps::PatchDocument>(std::move(patch).Take());
  return (*client)->PatchParameterSetWithContext(ctx, &o);
}
}  // namespace

// Sends a single operation with no test before it, so it applies to whatever the set holds when
// the request arrives. Changes that must be refused after a concurrent edit build their own patch
// with a test and go to PatchWith.
sdk::runtime::Response<ps::ParameterSet> patchParamSet(const ContextPtr& ctx, std::string_view project_id,
                                                       std::string_view space_id, std::string_view id,
                                                       std::string_view op, json::Value value, std::string_view path) {
  // The temporary patch lives until the end of this full expression, so it is still there while
  // PatchWith runs.
  return PatchWith(ctx, project_id, space_id, id,
                   std::move(utils::JSONPatch().Op(std::string(op), std::string(path), std::move(value))));
}

// The encoding carries just the fields the record models. RunParamsetUpdate therefore works on the
// JSON as read instead of replacing the object through this overload.
sdk::runtime::Response<ps::ParameterSet> patchParamSet(const ContextPtr& ctx, std::string_view project_id,
                                                       std::string_view space_id, std::string_view id,
                                                       std::string_view op, const ps::ParameterSetObject& object,
                                                       std::string_view path) {
  return patchParamSet(ctx, project_id, space_id, id, op,
                       lib::model::EncodeRecord(ps::ParameterSetObject::Info(), &object), path);
}

// The path has to name a place for one value set: RunValuesetCreate passes the list's path with
// "/-" and the operation "add".
sdk::runtime::Response<ps::ParameterSet> patchValueSet(const ContextPtr& ctx, std::string_view project_id,
                                                       std::string_view space_id, std::string_view id,
                                                       std::string_view op, const ps::ValueSet& value_set,
                                                       std::string_view path) {
  return patchParamSet(ctx, project_id, space_id, id, op, lib::model::EncodeRecord(ps::ValueSet::Info(), &value_set),
                       path);
}

// The set is needed for the type: "n=5" gives the number 5 when n is an int64 parameter and the
// text "5" when it is a string. A name that is not among the set's parameters is refused.
Result<ps::ValueSetEntry> parseValue(std::string_view value, const ps::ParameterSetObject& set) {
  if (value.find('=') == std::string_view::npos) return Fail("Incorrectly formatted value, must be name=value");
  const std::vector<std::string> parts = utils::SplitFields(value, '=', 1);
  const std::string& name = parts[0];
  const std::string text = parts.size() > 1 ? parts[1] : std::string();
  const ps::Parameter* param = nullptr;
  if (set.Parameters)
    for (const auto& p : *set.Parameters)
      if (p.Name == name) {
        // With repeated names the first parameter decides the type. The pointer refers into set,
        // which the caller keeps alive during the call.
        param = &p;
        break;
      }
  if (param == nullptr) return Fail("No param with that name exists");
  ps::ValueSetEntry entry;
  entry.Name = name;
  // "name=" sets an explicit null whatever the type. Without this branch an int64 parameter would
  // hand an empty text to the number reader.
  if (text.empty()) {
    entry.Value = json::Value();
    return entry;
  }
  // A parameter that states no type is treated as a string.
  auto typed = getParamValue(param->Type.value_or("string"), text);
  if (!typed) return std::unexpected(typed.error());
  entry.Value = std::move(*typed);
  return entry;
}

namespace {
// A parameter set read to be changed and written back.
Status CheckParamsetRead(const sdk::runtime::Response<ps::ParameterSet>& got, std::string_view id) {
  // The condition passed here is what lets later code follow result, Entity and ParameterSet
  // without null tests, so callers must stop on an error before they use the read.
  return CheckWriteBackRead(
      {.what = "parameter set", .id = id, .object = "entity.parameter_set"}, got,
      [](const ps::ParameterSet& set) { return set.Entity && set.Entity->ParameterSet; },
      MetadataAssetID<ps::ParameterSet>);
}

// The set's object as the checked read held it, members the record does not model included:
// the value a whole replace is tested against, and the base it writes back.
json::Value ReadObject(const sdk::runtime::Response<ps::ParameterSet>& got) {
  // Walks the raw answer from "entity" to "parameter_set", and each step must be an object;
  // otherwise the record is encoded instead.
  std::optional<json::Value> raw = got.response ? ::tessel::utils::AnswerJSON(*got.response) : std::nullopt;
  if (raw && raw->is_object())
    if (const json::Value* entity = raw->as_object().Find("entity"); entity != nullptr && entity->is_object())
      if (const json::Value* object = entity->as_object().Find("parameter_set"); object != nullptr && object->is_object())
        return *object;
  // This follows three pointers without a test, so the function may be called only after
  // CheckParamsetRead has passed.
  return lib::model::EncodeRecord(ps::ParameterSetObject::Info(), got.result->Entity->ParameterSet.get());
}
}  // namespace

// Accepts a set with any part missing, down to an entirely empty one, which ReadParamset passes
// when the answer held no record. Missing texts print as empty.
std::string ParamsetText(const ps::ParameterSet& set) {
  const ps::ParameterSetObject* object =
      set.Entity && set.Entity->ParameterSet ? set.Entity->ParameterSet.get() : nullptr;
  std::string out = fmt::format("ParamSet: {}({}) {}\n", utils::Escaped(object ? object->Name.value_or("") : ""),
                                utils::Escaped(set.Metadata ? set.Metadata->AssetID.value_or("") : ""),
                                utils::Escaped(object ? object->Description.value_or("") : ""));
  const utils::AlignerOptions tight{.min_width = 0, .padding = 0, .bars = true};
  utils::Aligner params(tight);
  params.Titles({"Name", "Type", "Default", "Prompt"});
  if (object && object->Parameters)
    for (const auto& p : *object->Parameters)
      params.Row({p.Name.value_or(""), p.Type.value_or(""), Cell(p.Value), p.Prompt.value_or("")});
  // The parameter table is written even without parameters, with its titles alone, whereas
  // value-set tables appear only for value sets that exist.
  out += params.Text();
  if (object && object->ValueSets) {
    for (const auto& vs : *object->ValueSets) {
      out += fmt::format("\nValueSet: {}\n", utils::Escaped(vs.Name.value_or("")));
      utils::Aligner values(tight);
      values.Titles({"Name", "Default"});
      if (vs.Values)
        for (const auto& e : *vs.Values) values.Row({e.Name.value_or(""), Cell(e.Value)});
      out += values.Text();
    }
  }
  return out + "\n" + utils::StatusLine(0) + "\n";
}

// The part decides which text is filled: kNone gives the table, and other parts give JSON. kWhole
// takes the whole record, and the remaining parts its entity.
ReadRecord ReadParamset(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                        std::string_view id, RecordPart part) {
  auto got = GetParameterSet(ctx, project_id, space_id, id);
  // The error is moved out of the response here, so from now on record.error has to be tested and
  // not got.error.
  ReadRecord record{got.response, std::move(got.error), {}, std::nullopt};
  if (record.error) return record;
  // A successful call can still bring no record. That reads as "null" and not as a failure.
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

// The first lambda reports whether there is an entity; the second dereferences it and depends on
// that test.
EntryRead ParamsetEntry(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                        std::string_view id) {
  return EntryOf(
      GetParameterSet(ctx, project_id, space_id, id), "entity",
      [](const ps::ParameterSet& r) { return r.Entity != nullptr; },
      [](const ps::ParameterSet& r) { return utils::IndentedJSON(*r.Entity); });
}

// A file takes precedence over the parameters given as flags, which are then not read. Input is
// parsed in full before the request, so a bad file or flag creates nothing.
Status RunParamsetCreate(ParamsetCreateCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  auto object = std::make_shared<ps::ParameterSetObject>();
  object->Name = runner.Name;
  object->Description = runner.Description;
  // The list is made present even when it stays empty, so a set without parameters has an empty
  // list instead of none.
  object->Parameters.emplace();
  if (!runner.Filename.empty()) {
    const std::string text = ParamsFile(u, runner.Filename);
    std::vector<ps::Parameter> list;
    // The file is tried first as a bare list of parameters. A failure here is not reported; it
    // leads to the second form, and the error the user sees is the one from that attempt.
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
      // The file's object is taken whole, its name and description included, while a bare list of
      // parameters keeps those given to the command.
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

// Reads the set, merges the file or the flags into a copy, then drops and renames, and sends one
// guarded patch. No request that changes the set is made before the merge is complete.
Status RunParamsetUpdate(ParamsetUpdateCommandRunner& runner, const AssetKind& kind, lib::cli::Command&,
                         const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  const ContextPtr ctx = core::Context::Background();
  const std::string id = DesignID(u, kind, scope, runner.ID, runner.Name, true);
  auto got = GetParameterSet(ctx, scope.ProjectID, scope.SpaceID, id);
  u.HandleError(CheckParamsetRead(got, id), "Failed to get Parameter Set");
  // A copy, because the record in got has to stay as read: the change is worked out further down
  // by comparing the two.
  ps::ParameterSetObject object = *got.result->Entity->ParameterSet;
  if (!object.Parameters) object.Parameters.emplace();
  auto& params = *object.Parameters;
  std::map<std::string, size_t, std::less<>> index;
  // Positions are kept instead of pointers because push_back below may move the vector's elements.
  // emplace does not overwrite, so with a repeated name the first parameter is the one updated;
  // one without a name is filed under the empty text.
  for (size_t i = 0; i < params.size(); ++i) index.emplace(params[i].Name.value_or(""), i);
  if (!runner.Filename.empty()) {
    ps::ParameterSetEntity entity;
    u.HandleError(DecodeInto(ParamsFile(u, runner.Filename), entity), "Error marshaling the file content");
    if (const auto& file = entity.ParameterSet) {
      // An empty description in the file does not clear the held one. The file's own name for the
      // set is not used; only runner.Rename changes it.
      if (file->Description && !file->Description->empty()) object.Description = file->Description;
      for (const auto& p : file->Parameters.value_or(std::vector<ps::Parameter>{})) {
        auto it = index.find(p.Name.value_or(""));
        if (it == index.end()) {
          params.push_back(p);
          continue;
        }
        // The reference is good for this pass only, since a later pass may append and move the
        // elements.
        ps::Parameter& held = params[it->second];
        // Type, description and prompt are overwritten only when the file states them, so a file
        // may list just what changes.
        if (p.Type) held.Type = p.Type;
        held.Value = p.Value;  // a parameter of the file without a value clears the default
        if (p.Description) held.Description = p.Description;
        if (p.Prompt) held.Prompt = p.Prompt;
      }
    }
  } else {
    // A flag replaces the type and value of a held parameter and leaves its prompt and
    // description. "string:p" carries no value and so clears p's default.
    for (auto& p : ParsedParams(u, runner.Params)) {
      auto it = index.find(p.Name.value_or(""));
      if (it == index.end()) {
        params.push_back(std::move(p));
        continue;
      }
      params[it->second].Value = std::move(p.Value);
      params[it->second].Type = std::move(p.Type);
    }
  }
  if (!runner.DeleteParams.empty()) {
    const std::set<std::string, std::less<>> drop(runner.DeleteParams.begin(), runner.DeleteParams.end());
    // Runs after the merge, so a name both given and dropped ends up removed. The positions in
    // index no longer hold after this.
    std::erase_if(params, [&](const ps::Parameter& p) { return drop.contains(p.Name.value_or("")); });
  }
  if (!runner.Rename.empty()) object.Name = runner.Rename;
  // The whole object replaced, guarded by a test of it as read: a change made since is refused by
  // the service rather than lost, and what the record does not model is written back as read.
  const json::Value read = ReadObject(got);
  // Both encodings below come from the same record type, so a member it does not know is in
  // neither and stays untouched. If the read held {"x": 1, "name": "a"} and x is not modelled, a
  // rename to b writes {"x": 1, "name": "b"}.
  json::Value written = read;
  ::tessel::utils::ApplyChange(
      written, lib::model::EncodeRecord(ps::ParameterSetObject::Info(), got.result->Entity->ParameterSet.get()),
      lib::model::EncodeRecord(ps::ParameterSetObject::Info(), &object));
  // JSON Patch applies its operations in order and rejects the whole patch when one fails, so the
  // test must stand before the replace.
  auto patched = PatchWith(ctx, scope.ProjectID, scope.SpaceID, id,
                           std::move(utils::JSONPatch()
                                         .Op("test", "/entity/parameter_set", read)
                                         .Op("replace", "/entity/parameter_set", std::move(written))));
  u.HandleError(patched.error, "Error creating Value Set.");
  utils::PrintOperands({"ParameterSet updated for Paramset ID: ",
                        patched.result && patched.result->Metadata ? patched.result->Metadata->AssetID.value_or("")
                                                                   : std::string()});
  utils::PrintStatus(0);
  return Ok();
}

// The value-set commands.
namespace {

// Used as it stands to replace the list, with "/-" to append to it, and with a position to change
// one entry.
constexpr std::string_view kValueSetsPath = "/entity/parameter_set/value_sets";

// The parameter set a value-set command works on, and the value set named --name in it.
struct ValueSetOwner {
  std::string id;
  ps::ParameterSet set;
  ps::ParameterSetObject object;  // the set's object (empty when the answer had none)
  json::Value read;               // a write-back's read: the object as the answer held it
  std::optional<size_t> position;  // of the first value set named --name
  // A missing list reads as an empty one, so callers can loop without a test. The reference points
  // into object and holds only while the owner lives and its object is not replaced.
  const std::vector<ps::ValueSet>& ValueSets() const {
    static const std::vector<ps::ValueSet> kNone;
    return object.ValueSets ? *object.ValueSets : kNone;
  }
  // Null when no value set has the name. The position must come from this same list, as
  // FindValueSetOwner sets it.
  const ps::ValueSet* Named() const { return position ? &ValueSets()[*position] : nullptr; }
};

// The first match wins. A value set without a name matches nothing, not even an empty name,
// because an unset optional is not equal to a text.
std::optional<size_t> PositionOf(const std::vector<ps::ValueSet>& sets, std::string_view name) {
  for (size_t i = 0; i < sets.size(); ++i)
    if (sets[i].Name == name) return i;
  return std::nullopt;
}

// kShow accepts an answer without an object and gives an empty owner. kWriteBack demands the
// checked read and also fills in the raw object that guarded patches test against.
enum class OwnerRead { kShow, kWriteBack };

// --paramset is looked up (--paramset-id otherwise), the set is read, and the value set named
// `name` found; any failure ends the command. A read for a write-back counts only as a checked one.
template <class Runner>
ValueSetOwner FindValueSetOwner(Runner& runner, const Scope& scope, std::string_view name, OwnerRead use) {
  Utilities& u = *runner.utils;
  const ContextPtr ctx = core::Context::Background();
  if (!runner.PSetName.empty()) {
    // A value set written back is written into one parameter set: the name must name one.
    OrielList found = findParamset(ctx, scope.ProjectID, scope.SpaceID, runner.PSetName,
                                   use == OwnerRead::kWriteBack ? "parameter sets" : "");
    u.HandleError(found.error, "Error running veljob: Finding Parameter Set");
    // A given name overrides a given id: the id found is stored in the runner and used from here
    // on.
    if (!found.items.empty()) runner.PSetID = found.items.front().ID;
  }
  // Reached with an empty id when the name matched nothing or when neither a name nor an id was
  // given.
  if (runner.PSetID.empty())
    u.HandleError(Error(fmt::format("Unable to find parameter set with name {}", runner.PSetName)),
                  "Failed to get Parameter Set ID");
  auto got = GetParameterSet(ctx, scope.ProjectID, scope.SpaceID, runner.PSetID);
  // A read for show passes this line with a success status, so its errors are caught by the next
  // check.
  u.HandleError(use == OwnerRead::kWriteBack ? CheckParamsetRead(got, runner.PSetID) : Status(),
                "Failed to get Parameter Set");
  u.HandleError(got.error, "Failed to get Parameter Set");
  ValueSetOwner owner{.id = runner.PSetID};
  if (got.result) owner.set = *got.result;
  // The object is copied out of the set, so the commands work on it without following pointers
  // that may be null.
  if (owner.set.Entity && owner.set.Entity->ParameterSet) owner.object = *owner.set.Entity->ParameterSet;
  if (use == OwnerRead::kWriteBack) owner.read = ReadObject(got);
  // Must come after the object is filled, since the search runs over the owner's own list.
  owner.position = PositionOf(owner.ValueSets(), name);
  return owner;
}

// The value set of a --file-name: decoded over `into`; a file that is no value set but a
// parameter set's entity gives that entity's object. Unreadable or neither: the command ends.
std::optional<ps::ParameterSetObject> ReadValueSetFile(Utilities& u, const std::string& path, ps::ValueSet& into) {
  const std::string text = ParamsFile(u, path);
  // Decoded into a copy, so a file of the other form leaves the caller's value set as it was for
  // the second attempt.
  ps::ValueSet decoded = into;
  if (DecodeInto(text, decoded)) {
    into = std::move(decoded);
    return std::nullopt;
  }
  ps::ParameterSetEntity entity;
  u.HandleError(DecodeInto(text, entity), "Error marshaling the file content");
  // An entity without a parameter set ends in the same empty answer as a file that was a value
  // set; in that case the caller's value set is unchanged.
  if (entity.ParameterSet) return *entity.ParameterSet;
  return std::nullopt;
}

// The entries of the --value flags in order; the first bad one ends the command.
std::vector<ps::ValueSetEntry> ParsedValues(Utilities& u, const std::vector<std::string>& values,
                                            const ps::ParameterSetObject& object) {
  std::vector<ps::ValueSetEntry> out;
  for (const auto& v : values) {
    auto entry = parseValue(v, object);
    // Fail has to end the command here, because the entry is dereferenced on the next line.
    if (!entry) u.Fail(entry.error(), "Error parsing parameter variable");
    out.push_back(std::move(*entry));
  }
  return out;
}

// Appends an entry for each of `from` whose name the value set has no entry of yet.
template <class Items, class Entry>
void AppendMissing(ps::ValueSet& vs, const Items& from, Entry&& entry_of) {
  // The value set must already have its list, which is dereferenced without a test; both callers
  // see to that. With entries for a and items a and b, only b is appended.
  std::set<std::string, std::less<>> have;
  for (const auto& e : *vs.Values) have.insert(e.Name.value_or(""));
  for (const auto& item : from)
    if (!have.contains(item.Name.value_or(""))) vs.Values->push_back(entry_of(item));
}

// The named value set changed at its position, guarded by a test of its name.
sdk::runtime::Response<ps::ParameterSet> PatchEntry(const Scope& scope, const ValueSetOwner& owner, std::string op,
                                                    const ps::ValueSet& value) {
  // The owner must hold a position, so callers test Named() first.
  utils::JSONPatch patch;
  // The position dates from the read, and the list may have shifted since. The test of the name
  // makes the service refuse the patch if another value set now stands there.
  patch.AtEntry(kValueSetsPath, *owner.position, "name", json::Value(owner.Named()->Name.value_or("")), std::move(op),
                lib::model::EncodeRecord(ps::ValueSet::Info(), &value));
  return PatchWith(core::Context::Background(), scope.ProjectID, scope.SpaceID, owner.id, std::move(patch));
}

// An answer without metadata gives an empty text, so the closing message is still printed, without
// an id.
std::string AssetID(const sdk::runtime::Response<ps::ParameterSet>& r) {
  return r.result && r.result->Metadata ? r.result->Metadata->AssetID.value_or("") : std::string();
}

}  // namespace

Status RunValuesetCreate(ValuesetCreateCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  ValueSetOwner owner = FindValueSetOwner(runner, scope, runner.Name, OwnerRead::kWriteBack);
  // HandleError ends the command here, so the code below runs only when the read showed no value
  // set of this name.
  if (owner.position)
    u.HandleError(
        Error(fmt::format("Cannot add value set to the paramset, ValueSet already exists with name: {}", runner.Name)),
        "Failed to Create ValueSet");
  ps::ValueSet vs;
  vs.Name = runner.Name;
  vs.Values.emplace();
  if (!runner.Filename.empty()) {
    if (auto file_object = ReadValueSetFile(u, runner.Filename, vs)) owner.object = std::move(*file_object);
    if (vs.Name && *vs.Name != runner.Name)
      (void)lib::io::Print(fmt::format("\nValueSet name from file: {} will be overidden by name given: {}\n", *vs.Name,
                                 runner.Name));
    // Set again because the file may have brought another name. The list is made present because
    // AppendMissing depends on it.
    vs.Name = runner.Name;
    if (!vs.Values) vs.Values.emplace();
  } else {
    vs.Values = ParsedValues(u, runner.Values, owner.object);
  }
  // Parameters not given a value are filled in from their defaults, or with null when they have
  // none. With parameters a and b, b without a default, and only a=5 given, the entries are a with
  // 5 and b with null.
  if (owner.object.Parameters)
    AppendMissing(vs, *owner.object.Parameters, [](const ps::Parameter& p) {
      ps::ValueSetEntry e;
      e.Name = p.Name.value_or("");
      e.Value = p.Value.value_or(json::Value());
      return e;
    });
  const ContextPtr ctx = core::Context::Background();
  sdk::runtime::Response<ps::ParameterSet> patched;
  if (owner.ValueSets().empty()) {
    // The whole list replaced, guarded by a test of the list as read (of the object, when the read
    // held no list): a value set added since makes the service refuse rather than lose it.
    utils::JSONPatch patch;
    // An empty list and a missing one look alike through ValueSets(), and only the raw object
    // tells them apart. The test has to name something that was there, hence the two forms.
    const json::Value* list = owner.read.is_object() ? owner.read.as_object().Find("value_sets") : nullptr;
    if (list != nullptr)
      patch.Op("test", std::string(kValueSetsPath), *list);
    else
      patch.Op("test", "/entity/parameter_set", owner.read);
    patch.Op("replace", std::string(kValueSetsPath),
             json::Value(json::Array{lib::model::EncodeRecord(ps::ValueSet::Info(), &vs)}));
    patched = PatchWith(ctx, scope.ProjectID, scope.SpaceID, owner.id, std::move(patch));
  } else {
    // In JSON Patch "-" names the place after the last element, so the value sets already in the
    // list are not rewritten.
    patched = patchValueSet(ctx, scope.ProjectID, scope.SpaceID, owner.id, "add", vs, fmt::format("{}/-", kValueSetsPath));
  }
  u.HandleError(patched.error, "Error creating Value Set.");
  utils::PrintOperands({"ValueSet Created for Paramset ID: ", AssetID(patched)});
  utils::PrintStatus(0);
  return Ok();
}

Status RunValuesetGet(ValuesetGetCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  const ValueSetOwner owner = FindValueSetOwner(runner, scope, runner.Name, OwnerRead::kShow);
  // A name that is not found is reported as a message and not as an error, and the command still
  // ends with status 0.
  if (const ps::ValueSet* vs = owner.Named()) {
    ShowRawGet(u, utils::IndentedJSON(*vs),
               {.file_name = runner.Filename, .name = runner.Name, .id = owner.id},
               "Failed to get Parameter Set");
  } else {
    (void)lib::io::Print(fmt::format("ValueSet {} does not exist in Paramset specified", runner.Name));
  }
  utils::PrintStatus(0);
  return Ok();
}

Status RunValuesetList(ValuesetListCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  const Scope scope = ResolveScope(runner);
  // Only the list is wanted, so an empty name is passed and the position is not used.
  const ValueSetOwner owner = FindValueSetOwner(runner, scope, "", OwnerRead::kShow);
  std::string names;
  for (const auto& vs : owner.ValueSets()) names += utils::Escaped(vs.Name.value_or("")) + "\n";
  (void)lib::io::Print(names);
  utils::PrintStatus(0);
  return Ok();
}

// Deleting a value set that is not there sends no patch and ends with status 0, unlike the update,
// which ends with an error.
Status RunValuesetDelete(ValuesetDeleteCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  const ValueSetOwner owner = FindValueSetOwner(runner, scope, runner.Name, OwnerRead::kWriteBack);
  if (const ps::ValueSet* vs = owner.Named()) {
    auto patched = PatchEntry(scope, owner, "remove", *vs);
    u.HandleError(patched.error, "Error deleting Value Set.");
    utils::PrintOperands({"ValueSet Deleted from Paramset ID: ", AssetID(patched)});
  } else {
    (void)lib::io::Print(fmt::format("ValueSet {} does not exist in Paramset specified\n", runner.Name));
  }
  utils::PrintStatus(0);
  return Ok();
}

// Builds the new value set from the input, completes it with the old entries, and replaces the old
// one at its position.
Status RunValuesetUpdate(ValuesetUpdateCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  const ValueSetOwner owner = FindValueSetOwner(runner, scope, runner.Name, OwnerRead::kWriteBack);
  const ps::ValueSet* old = owner.Named();
  // HandleError does not return for this error, so old is not null below.
  if (old == nullptr)
    u.HandleError(Error(fmt::format("Valueset with name {} not found", runner.Name)), "Failed to update valuset");
  // A rename to the value set's present name is refused as well, since the search finds the value
  // set itself.
  if (!runner.Rename.empty() && PositionOf(owner.ValueSets(), runner.Rename))
    u.HandleError(Error(fmt::format("Cannot renamse ValueSet, ValueSet with that name exists: {}", runner.Rename)),
                  "Failed to Update ValueSet");
  ps::ValueSet vs;
  if (!runner.Filename.empty())
    ReadValueSetFile(u, runner.Filename, vs);
  else
    vs.Values = ParsedValues(u, runner.Values, owner.object);
  // Assigned after the file is read, so a name in the file has no effect.
  vs.Name = runner.Rename.empty() ? runner.Name : runner.Rename;
  if (!vs.Values) vs.Values.emplace();
  // Entries not mentioned in the input are kept and come after the new ones: old entries a=1 and
  // b=2 with b=3 given become b=3, a=1.
  if (old->Values) AppendMissing(vs, *old->Values, [](const ps::ValueSetEntry& e) { return e; });
  // The guard in PatchEntry tests the name as read from the owner, not the one in vs, so a rename
  // passes the test too.
  auto patched = PatchEntry(scope, owner, "replace", vs);
  u.HandleError(patched.error, "Error creating Value Set.");
  utils::PrintOperands({"ValueSet Updated for Paramset ID: ", AssetID(patched)});
  utils::PrintStatus(0);
  return Ok();
}

// The parameter-set kind's row reads, deletes and exports through this file.
void RegisterParamsetParts() { RegisterKindParts("parameter_set", {.read = ReadParamset, .remove = deleteParamsets, .entry = ParamsetEntry}); }

}  // namespace tessel::plugin::commands::veljob
