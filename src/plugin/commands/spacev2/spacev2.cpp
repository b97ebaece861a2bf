#include "plugin/commands/spacev2/spacev2.h"

#include <map>
#include <string>

#include <fmt/format.h>

#include "i18n/i18n.h"
#include "lib/json/json.h"
#include "plugin/commands/spacev2/exports.h"
#include "plugin/commands/spacev2/legacy_switch.h"
#include "plugin/commands/spacev2/wait.h"
#include "sdk/haldenmachinelearningorielv4/haldenmachinelearningorielv4.h"
#include "utils/deserialize/deserialize.h"
#include "utils/result.h"
#include "utils/table_fields.h"

namespace tessel::plugin::commands::spacev2 {
namespace {

using lib::cli::Command;

Status AddTextFlag(Command& command, std::string_view name, std::string_view description_id) {
  auto added = command.AddFlag({.name = name, .usage = i18n::StaticText(description_id), .static_texts = true});
  if (!added) return std::unexpected(added.error());
  return Ok();
}

// Drops the members that the record encoder wrote as null although the user's element did
// not hold them, so that a patch value carries only what was given.
void DropUngivenNulls(json::Value& encoded, const json::Value& given) {
  if (!encoded.is_array() || !given.is_array()) return;
  auto& items = encoded.as_array();
  const auto& givens = given.as_array();
  for (size_t i = 0; i < items.size() && i < givens.size(); ++i) {
    if (!items[i].is_object() || !givens[i].is_object()) continue;
    json::Object kept;
    for (auto& [key, value] : items[i].as_object()) {
      if (!value.is_null() || givens[i].as_object().Contains(key)) kept.Append(key, std::move(value));
    }
    items[i] = json::Value(std::move(kept));
  }
}

// The patch of the given single-field flags, decoded through the patch record's field table;
// used only when --json-patch gave no operations.
template <class Request, class Options, class MakePatch>
Status PatchFromFields(utils::Utils& u, Command& command, Options& options,
                       std::span<const std::pair<std::string_view, std::string_view>> flags, MakePatch make) {
  if (options.JSONPatch && !options.JSONPatch->empty()) return Ok();
  const lib::model::RecordInfo& info = Request::Info();
  json::Value props = json::Value::MakeObject();
  std::map<std::string, json::Value> given_lists;
  std::string_view list_flag;
  for (const auto& [flag_name, member] : flags) {
    const lib::cli::Flag* flag = command.LocalFlag(flag_name);
    if (flag == nullptr || !flag->changed()) continue;
    const lib::model::FieldInfo* field = info.FindField(member);
    if (field == nullptr) return std::unexpected(Error(fmt::format("no patch field {}", member)));
    json::Value value(flag->GetString());
    if (field->shape == lib::model::Shape::List) {
      std::string message;
      auto bytes = utils::deserialize::GetJsonStringAsBytes(flag->GetString(), &message);
      if (!bytes) u.Fail(bytes.error(), message);
      auto parsed = json::Parse(*bytes);
      if (!parsed) u.Fail(parsed.error(), utils::deserialize::ParsingError(flag_name, "JSON"));
      if (!parsed->is_array()) {
        u.Fail(Error(fmt::format("cannot decode {} into a raw list", parsed->TypeName())),
               utils::deserialize::ParsingError(flag_name, "JSON"));
      }
      std::string pointer = "/";
      pointer += field->key;
      given_lists[pointer] = *parsed;
      list_flag = flag_name;
      value = std::move(*parsed);
    }
    props.as_object().Set(field->key, std::move(value));
  }
  Request request;
  if (auto st = lib::model::DecodeFields(info, &props, &request); !st) {
    u.Fail(st.error(), utils::deserialize::ParsingError(list_flag, "JSON"));
  }
  options.JSONPatch = make(&request);
  if (options.JSONPatch) {
    for (auto& op : *options.JSONPatch) {
      auto given = op.Path ? given_lists.find(*op.Path) : given_lists.end();
      if (given != given_lists.end() && op.Value) DropUngivenNulls(*op.Value, given->second);
    }
  }
  return Ok();
}

void WrapUpdate(pattern::Runner& runner) {
  Command& command = *runner.command;
  runner.RemoveRequiredFlag("json-patch");
  static constexpr std::pair<std::string_view, std::string_view> kFields[] = {
      {"compute", "Compute"}, {"description", "Description"}, {"name", "Name"}, {"stage-name", "Stagename"}};
  for (const auto& [name, member] : kFields) {
    std::string id = fmt::format("space-update-{}-flag-description", name);
    if (auto st = AddTextFlag(command, name, id); !st) {
      runner.utils().Fail(st.error(), "Internal error");
    }
    runner.extra_flags.push_back({std::string(name), [u = &runner.utils()](Command& cmd, void* o) {
                                    auto& options = *static_cast<sdk::spacev2::SpacesUpdateOptions*>(o);
                                    return PatchFromFields<sdk::spacev2::SpacePatchRequest>(
                                        *u, cmd, options, kFields, [](const sdk::spacev2::SpacePatchRequest* r) {
                                          return ServiceInstance()->NewSpacePatchRequestPatch(r);
                                        });
                                  }});
  }
}

void WrapMemberUpdate(pattern::Runner& runner) {
  Command& command = *runner.command;
  runner.RemoveRequiredFlag("json-patch");
  static constexpr std::pair<std::string_view, std::string_view> kFields[] = {{"role", "Role"}, {"state", "State"}};
  for (const auto& [name, member] : kFields) {
    std::string id = fmt::format("space-member-update-{}-flag-description", name);
    if (auto st = AddTextFlag(command, name, id); !st) runner.utils().Fail(st.error(), "Internal error");
    runner.extra_flags.push_back({std::string(name), [u = &runner.utils()](Command& cmd, void* o) {
                                    auto& options = *static_cast<sdk::spacev2::MembersUpdateOptions*>(o);
                                    return PatchFromFields<sdk::spacev2::MemberPatchRequest>(
                                        *u, cmd, options, kFields, [](const sdk::spacev2::MemberPatchRequest* r) {
                                          return ServiceInstance()->NewMemberPatchRequestPatch(r);
                                        });
                                  }});
  }
}

// Space and member records print as typed tables (members with their own columns); the
// printer must know them as records for that.
void RegisterTableFields() {
  static const bool done = [] {
    utils::RegisterResultType<sdk::spacev2::SpaceResource>();
    utils::RegisterResultType<sdk::spacev2::SpaceResources>();
    utils::RegisterResultType<sdk::spacev2::MemberResource>();
    utils::RegisterResultType<sdk::spacev2::MemberResources>();
    utils::RegisterResultType<sdk::spacev2::MemberArray>();
    (void)utils::TryRegisterCustomTableFieldsGetter(
        sdk::spacev2::MemberResource::Info(),
        [](const std::vector<utils::TableField>&) { return MemberResourceFields(); });
    (void)utils::TryRegisterCustomTableFieldsGetter(
        sdk::haldenmachinelearningorielv4::MemberResource::Info(),
        [](const std::vector<utils::TableField>&) { return Kestrelv4MemberResourceFields(); });
    return true;
  }();
  (void)done;
}

}  // namespace

std::vector<utils::TableField> MemberResourceFields() {
  return {utils::Column("ID", {"ID"}), utils::Column("Type", {"Type"}), utils::Column("Role", {"Role"}),
          utils::Column("State", {"State"})};
}

std::vector<utils::TableField> Kestrelv4MemberResourceFields() {
  return {utils::Column("ID", {"Identity"}), utils::Column("Type", {"IdentityType"}), utils::Column("Role", {"Role"})};
}

void ApplyWrappers(pattern::ServiceRuntime& runtime) {
  RegisterTableFields();
  if (pattern::Runner* list = runtime.Find("space-list")) {
    list->sender = RequestSenderWithCustomTimeout{list->sender, spaceListTimeout};
  }
  if (pattern::Runner* update = runtime.Find("space-update")) WrapUpdate(*update);
  if (pattern::Runner* update = runtime.Find("space-member-update")) WrapMemberUpdate(*update);
  InstallSpaceWaits(runtime);
  InstallSpaceLegacySwitch(runtime);
}

}  // namespace tessel::plugin::commands::spacev2
