#include "plugin/commands/spacev2/spacev2.h"

#include <string>

#include <fmt/format.h>

#include "core/base_service.h"
#include "core/http.h"
#include "i18n/i18n.h"
#include "lib/json/json.h"
#include "utils/deserialize/deserialize.h"

namespace tessel::plugin::commands::spacev2 {
namespace {

using lib::cli::Command;

void RemoveFromUse(Command& command, std::string_view part) {
  std::string use(command.use());
  if (auto at = use.find(part); at != std::string::npos) use.erase(at, part.size());
  command.SetUse(use);
}

// Runs one send with the client's HTTP time-out set, restoring the previous one after.
pattern::SendOutcome SendWithTimeout(const pattern::Sender& inner, void* options) {
  std::shared_ptr<core::HttpClient> http;
  if (ServiceInstance() && ServiceInstance()->Service) http = ServiceInstance()->Service->GetHTTPClient();
  if (!http) return inner(options);
  auto previous = http->timeout;
  http->timeout = spaceListTimeout;
  pattern::SendOutcome out = inner(options);
  http->timeout = previous;
  return out;
}

Status AddTextFlag(Command& command, std::string_view name, std::string_view description_id) {
  auto added = command.AddFlag({.name = name, .usage = i18n::StaticText(description_id), .static_texts = true});
  if (!added) return std::unexpected(added.error());
  return Ok();
}

// The patch of the given single-field flags, decoded through the patch record's field table;
// used only when --json-patch gave no operations.
template <class Request, class Options, class MakePatch>
Status PatchFromFields(Command& command, Options& options, std::span<const std::pair<std::string_view, std::string_view>> flags,
                       MakePatch make) {
  if (options.JSONPatch && !options.JSONPatch->empty()) return Ok();
  const lib::model::RecordInfo& info = Request::Info();
  json::Value props = json::Value::MakeObject();
  for (const auto& [flag_name, member] : flags) {
    const lib::cli::Flag* flag = command.LocalFlag(flag_name);
    if (flag == nullptr || !flag->changed()) continue;
    const lib::model::FieldInfo* field = info.FindField(member);
    if (field == nullptr) return std::unexpected(Error(fmt::format("no patch field {}", member)));
    json::Value value(flag->GetString());
    if (field->shape == lib::model::Shape::List) {
      std::string message;
      auto bytes = utils::deserialize::GetJsonStringAsBytes(flag->GetString(), &message);
      if (!bytes) return std::unexpected(bytes.error());
      auto parsed = json::Parse(*bytes);
      if (!parsed) return std::unexpected(parsed.error());
      value = std::move(*parsed);
    }
    props.as_object().Set(field->key, std::move(value));
  }
  Request request;
  if (auto st = lib::model::DecodeFields(info, &props, &request); !st) return st;
  options.JSONPatch = make(&request);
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
    runner.extra_flags.push_back({std::string(name), [](Command& cmd, void* o) {
                                    auto& options = *static_cast<sdk::spacev2::SpacesUpdateOptions*>(o);
                                    return PatchFromFields<sdk::spacev2::SpacePatchRequest>(
                                        cmd, options, kFields, [](const sdk::spacev2::SpacePatchRequest* r) {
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
    runner.extra_flags.push_back({std::string(name), [](Command& cmd, void* o) {
                                    auto& options = *static_cast<sdk::spacev2::MembersUpdateOptions*>(o);
                                    return PatchFromFields<sdk::spacev2::MemberPatchRequest>(
                                        cmd, options, kFields, [](const sdk::spacev2::MemberPatchRequest* r) {
                                          return ServiceInstance()->NewMemberPatchRequestPatch(r);
                                        });
                                  }});
  }
}

}  // namespace

void ApplyWrappers(pattern::ServiceRuntime& runtime) {
  if (pattern::Runner* list = runtime.Find("space-list")) {
    if (lib::cli::Flag* f = list->command->LocalFlag("name")) f->SetHidden(true);
    RemoveFromUse(*list->command, "[--name NAME] ");
    pattern::Sender inner = list->sender;
    list->sender = [inner](void* options) { return SendWithTimeout(inner, options); };
  }
  if (pattern::Runner* update = runtime.Find("space-update")) WrapUpdate(*update);
  if (pattern::Runner* update = runtime.Find("space-member-update")) WrapMemberUpdate(*update);
}

}  // namespace tessel::plugin::commands::spacev2
