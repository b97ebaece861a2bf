#include "plugin/commands/spacev2/legacy_switch.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base_service.h"
#include "core/context.h"
#include "core/http.h"
#include "core/retry.h"
#include "lib/json/json.h"
#include "plugin/commands/haldenmachinelearningorielv4/haldenmachinelearningorielv4.h"
#include "plugin/commands/spacev2/spacev2.h"
#include "plugin/commands/spacev2/tovrin_helper.h"
#include "sdk/config/config.h"
#include "sdk/spacev2/spacev2.h"
#include "utils/deserialize/deserialize.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::spacev2 {
namespace {

namespace legacy = ::tessel::plugin::commands::haldenmachinelearningorielv4;
namespace v4 = ::tessel::sdk::haldenmachinelearningorielv4;
using lib::cli::Args;
using lib::cli::Command;

// ---- flag values as this command line gave them ----

std::string Text(const Command& command, std::string_view name) {
  const lib::cli::Flag* flag = command.Lookup(name);
  return flag == nullptr ? std::string() : flag->GetString();
}

double Number(const Command& command, std::string_view name) {
  const lib::cli::Flag* flag = command.Lookup(name);
  return flag == nullptr ? 0 : flag->GetFloat();
}

void SetFlagOrDie(utils::Utils& u, Command& command, std::string_view name, std::string_view value) {
  if (auto st = command.SetFlag(name, value); !st) u.Fail(st.error(), "Internal error");
}

// Replaces the command's run action by the legacy runner's Run.
template <class R>
void RunAs(Command& command, std::shared_ptr<R> runner) {
  command.SetRun([runner](Command& cmd, const Args& args) -> Status {
    runner->Run(cmd, args);
    return Ok();
  });
}

template <class R>
std::shared_ptr<R> NewRunner(utils::Utils& u) {
  auto runner = std::make_shared<R>();
  runner->utils = &u;
  return runner;
}

pattern::Sender NoTimeLimit(pattern::Sender sender) {
  return V4RequestSenderWithCustomTimeout{std::move(sender), std::chrono::milliseconds(0)};
}

// ---- the space commands ----

void SwitchSpaceCommand(utils::Utils& u, Command& command, std::string_view id) {
  if (id == "space-list") {
    auto r = NewRunner<legacy::SpacesListCustomCommandRunner>(u);
    r->Start = Text(command, "start");
    r->Limit = Number(command, "limit");
    r->Include = Text(command, "include");
    r->TagValue = Text(command, "tags");
    r->Name = Text(command, "name");
    r->sender = V4RequestSenderWithCustomTimeout{legacy::SpacesListRequestSender{}, spaceListTimeout};
    // The legacy runner filters by --tag-value; it must look given when --tags was.
    if (command.LocalFlag("tag-value") == nullptr) {
      auto added = command.AddFlag({.name = "tag-value", .def = r->TagValue});
      if (!added) u.Fail(added.error(), "Internal error");
    }
    if (!r->TagValue.empty()) SetFlagOrDie(u, command, "tag-value", r->TagValue);
    RunAs(command, r);
  } else if (id == "space-get") {
    auto r = NewRunner<legacy::SpacesGetCommandRunner>(u);
    r->SpaceID = Text(command, "space-id");
    r->Include = Text(command, "include");
    r->sender = legacy::SpacesGetRequestSender{};
    RunAs(command, r);
  } else if (id == "space-create") {
    auto r = NewRunner<legacy::SpacesCreateCommandRunner>(u);
    r->Name = Text(command, "name");
    r->Description = Text(command, "description");
    r->Tags = Text(command, "tags");
    r->sender = legacy::SpacesCreateRequestSender{};
    RunAs(command, r);
  } else if (id == "space-delete") {
    auto r = NewRunner<legacy::SpacesDeleteCommandRunner>(u);
    r->SpaceID = Text(command, "space-id");
    r->sender = legacy::SpacesDeleteRequestSender{};
    RunAs(command, r);
  } else if (id == "space-update") {
    auto r = NewRunner<legacy::SpacesUpdateCommandRunner>(u);
    r->SpaceID = Text(command, "space-id");
    r->JSONPatch = Text(command, "json-patch");
    r->Name = Text(command, "name");
    r->Description = Text(command, "description");
    r->sender = legacy::SpacesUpdateRequestSender{};
    RunAs(command, r);
  } else if (id == "space-member-list") {
    auto r = NewRunner<legacy::SpacesListMembersCommandRunner>(u);
    r->SpaceID = Text(command, "space-id");
    r->Start = Text(command, "start");
    r->Limit = Number(command, "limit");
    r->Role = Text(command, "role");
    r->sender = legacy::SpacesListMembersRequestSender{};
    r->allPagesSender = legacy::SpacesListMembersAllPagesRequestSender{};
    RunAs(command, r);
  } else if (id == "space-member-get") {
    command.SetRun([&u](Command& cmd, const Args&) -> Status {
      MembersGetKestrelv4Run(u, cmd);
      return Ok();
    });
  } else if (id == "space-member-create") {
    command.SetRun([&u](Command& cmd, const Args&) -> Status {
      MembersCreateKestrelv4Run(u, cmd);
      return Ok();
    });
  } else if (id == "space-member-delete") {
    command.SetRun([&u](Command& cmd, const Args& args) -> Status {
      MembersDeleteKestrelv4Run(u, cmd, args);
      return Ok();
    });
  } else if (id == "space-member-update") {
    command.SetRun([&u](Command& cmd, const Args& args) -> Status {
      MembersUpdateKestrelv4Run(u, cmd, args);
      return Ok();
    });
  }
}

constexpr std::string_view kSpaceCommands[] = {
    "space-list",        "space-create",        "space-delete",        "space-get",        "space-update",
    "space-member-list", "space-member-create", "space-member-delete", "space-member-get", "space-member-update",
};

// ---- the export and import commands ----

void SwitchExportImportCommand(utils::Utils& u, Command& command, std::string_view id) {
  if (id == "export-list") {
    auto r = NewRunner<legacy::SpacesListExportsCommandRunner>(u);
    r->SpaceID = Text(command, "space-id");
    r->Start = Text(command, "start");
    r->Limit = Number(command, "limit");
    r->sender = legacy::SpacesListExportsRequestSender{};
    r->allPagesSender = legacy::SpacesListExportsAllPagesRequestSender{};
    RunAs(command, r);
  } else if (id == "export-start") {
    auto r = NewRunner<legacy::SpacesStartExportCommandRunner>(u);
    r->SpaceID = Text(command, "space-id");
    r->Name = Text(command, "name");
    r->Description = Text(command, "description");
    r->Assets = AssetsToKestrelv4(u, Text(command, "assets"), r->SpaceID);
    r->sender = NoTimeLimit(legacy::SpacesStartExportRequestSender{});
    RunAs(command, r);
  } else if (id == "export-cancel") {
    auto r = NewRunner<legacy::SpacesCancelExportCommandRunner>(u);
    r->SpaceID = Text(command, "space-id");
    r->ExportID = Text(command, "export-id");
    r->sender = legacy::SpacesCancelExportRequestSender{};
    RunAs(command, r);
  } else if (id == "export-get") {
    auto r = NewRunner<legacy::SpacesGetExportStatusCommandRunner>(u);
    r->SpaceID = Text(command, "space-id");
    r->ExportID = Text(command, "export-id");
    r->sender = legacy::SpacesGetExportStatusRequestSender{};
    RunAs(command, r);
  } else if (id == "export-download") {
    auto r = NewRunner<legacy::SpacesDownloadExportedCommandRunner>(u);
    r->SpaceID = Text(command, "space-id");
    r->ExportID = Text(command, "export-id");
    r->OutputFilename = Text(command, "output-file");
    r->sender = NoTimeLimit(legacy::SpacesDownloadExportedRequestSender{});
    RunAs(command, r);
  } else if (id == "export-wait") {
    auto r = NewRunner<legacy::AssetExportsWaitCommandRunner>(u);
    r->SpaceID = Text(command, "space-id");
    r->ExportID = Text(command, "export-id");
    RunAs(command, r);
  } else if (id == "import-list") {
    auto r = NewRunner<legacy::SpacesListImportsCommandRunner>(u);
    r->SpaceID = Text(command, "space-id");
    r->Start = Text(command, "start");
    r->Limit = Number(command, "limit");
    r->sender = legacy::SpacesListImportsRequestSender{};
    r->allPagesSender = legacy::SpacesListImportsAllPagesRequestSender{};
    RunAs(command, r);
  } else if (id == "import-start") {
    auto r = NewRunner<legacy::SpacesStartImportCommandRunner>(u);
    r->SpaceID = Text(command, "space-id");
    r->ImportFile = Text(command, "import-file");
    r->sender = NoTimeLimit(legacy::SpacesStartImportRequestSender{});
    RunAs(command, r);
  } else if (id == "import-cancel") {
    auto r = NewRunner<legacy::SpacesCancelImportCommandRunner>(u);
    r->SpaceID = Text(command, "space-id");
    r->ImportID = Text(command, "import-id");
    r->sender = legacy::SpacesCancelImportRequestSender{};
    RunAs(command, r);
  } else if (id == "import-get") {
    auto r = NewRunner<legacy::SpacesGetImportStatusCommandRunner>(u);
    r->SpaceID = Text(command, "space-id");
    r->ImportID = Text(command, "import-id");
    r->sender = legacy::SpacesGetImportStatusRequestSender{};
    RunAs(command, r);
  } else if (id == "import-wait") {
    auto r = NewRunner<legacy::AssetImportsWaitCommandRunner>(u);
    r->SpaceID = Text(command, "space-id");
    r->ImportID = Text(command, "import-id");
    RunAs(command, r);
  } else {
    u.Fail(Error(fmt::format("no legacy form of the command '{}'", id)), "Internal error");
  }
}

}  // namespace

bool IsLegacySpacesRelease(utils::Utils& u) {
  const sdk::config::Profile* recorded = ActiveProfile();
  if (recorded == nullptr) return false;
  auto* shared = dynamic_cast<utils::ExtendedUtils*>(&u);
  if (shared == nullptr) u.Fail(Error("the release test needs the shared utilities object"), "Internal error");
  sdk::config::Profile profile = *recorded;
  bool legacy_release = utils::ActiveProfile(&profile, *shared).IsOriel301();
  // Keep a probed release so that the probe is made once.
  if (profile.Properties.Version != recorded->Properties.Version) SetActiveProfile(&profile);
  return legacy_release;
}

pattern::SendOutcome V4RequestSenderWithCustomTimeout::Send(void* options) const {
  std::shared_ptr<core::HttpClient> http;
  const auto& client = legacy::ServiceInstance();
  if (client && client->Service) http = client->Service->GetHTTPClient();
  core::ScopedTimeLimit limit(http, timeout);
  return sender(options);
}

void InstallSpaceLegacySwitch(pattern::ServiceRuntime& runtime) {
  for (std::string_view id : kSpaceCommands) {
    pattern::Runner* runner = runtime.Find(id);
    if (runner == nullptr || runner->command == nullptr) continue;
    Command& command = *runner->command;
    utils::Utils* u = &runner->utils();
    lib::cli::Hook before = command.pre_run();
    command.SetPreRun([before = std::move(before), u, id](Command& cmd, const Args& args) -> Status {
      if (before) {
        if (auto st = before(cmd, args); !st) return st;
      }
      if (IsLegacySpacesRelease(*u)) SwitchSpaceCommand(*u, cmd, id);
      return Ok();
    });
  }
}

void ApplyExportImportLegacySwitch(utils::Utils& u, Command& command, std::string_view command_id) {
  if (command_id.starts_with("space-")) command_id.remove_prefix(6);
  if (!IsLegacySpacesRelease(u)) return;
  SwitchExportImportCommand(u, command, command_id);
}

// ---- the member commands on the legacy interface ----

KestrelV4SpacesHelper NewKestrelV4SpacesHelper(utils::Utils& u, std::string space_id, Command& command) {
  if (legacy::ServiceCommandHelper* helper = legacy::Service()) {
    helper->InitializeServiceInstance(command);
  } else {
    legacy::HaldenMachineLearningOrielV4CommandHelper own(u);
    own.InitializeServiceInstance(command);
  }
  return KestrelV4SpacesHelper{.SpaceID = std::move(space_id), .ServiceInstance = legacy::ServiceInstance(), .u = &u};
}

std::shared_ptr<v4::MemberResource> KestrelV4SpacesHelper::GetMemberByIdentityKestrelv4(
    const std::string& identity) const {
  if (SpaceID.empty()) u->Fail(Error(fmt::format("invalid space ID: '{}'", SpaceID)), "Error getting space member");
  if (identity.empty()) u->Fail(Error(fmt::format("invalid member ID: '{}'", identity)), "Error getting space member");
  v4::SpacesListMembersOptions options;
  options.SetSpaceID(SpaceID);
  options.SetIdentity(identity);
  auto [members, response, err] = ServiceInstance->SpacesListMembersWithContext(core::Context::Background(), &options);
  if (err) u->Fail(*err, "Error getting space member list");
  if (!members || !members->Resources || members->Resources->empty()) {
    u->Fail(Error(fmt::format("unable to find member: '{}'", identity)), "Error getting space member");
  }
  return std::make_shared<v4::MemberResource>(members->Resources->front());
}

void KestrelV4SpacesHelper::AddMemberKestrelv4(sdk::spacev2::MemberResource& member) const {
  if (!member.ID) u->Fail(Error("member 'id' not provided"), "Error creating space member");
  if (!member.Role) u->Fail(Error("member 'role' not provided"), "Error creating space member");
  const std::string identity_type = member.ID->starts_with("ServiceId-") ? "service" : "user";
  v4::SpacesCreateMemberOptions options;
  options.SetSpaceID(SpaceID);
  options.SetIdentity(*member.ID);
  options.SetIdentityType(identity_type);
  options.SetRole(*member.Role);
  auto [created, response, err] = ServiceInstance->SpacesCreateMemberWithContext(core::Context::Background(), &options);
  if (err) u->Fail(*err, "Error creating space member");
  member.State = "active";
}

namespace {

std::string MemberRecordID(const v4::MemberResource& member) {
  return member.Metadata && member.Metadata->ID ? *member.Metadata->ID : std::string();
}

}  // namespace

void MembersGetKestrelv4Run(utils::Utils& u, Command& command) {
  u.ConfirmRunningCommand();
  KestrelV4SpacesHelper helper = NewKestrelV4SpacesHelper(u, Text(command, "space-id"), command);
  auto member = helper.GetMemberByIdentityKestrelv4(Text(command, "member-id"));
  u.PrintOutput(utils::ResultValue::Of(member));
}

void MembersCreateKestrelv4Run(utils::Utils& u, Command& command) {
  u.ConfirmRunningCommand();
  KestrelV4SpacesHelper helper = NewKestrelV4SpacesHelper(u, Text(command, "space-id"), command);
  std::string context;
  auto bytes = utils::deserialize::GetJsonStringAsBytes(Text(command, "members"), &context);
  if (!bytes) u.Fail(bytes.error(), context);
  auto parsed = json::Parse(*bytes);
  if (!parsed) u.Fail(parsed.error(), "Error creating member");
  json::Value holder = json::Value::MakeObject();
  holder.as_object().Set("members", std::move(*parsed));
  std::optional<std::vector<sdk::spacev2::MemberResource>> members;
  if (auto st = lib::model::UnmarshalModelSlice(&holder, "members", &members, &sdk::spacev2::UnmarshalMemberResource);
      !st) {
    u.Fail(st.error(), "Error creating member");
  }
  std::vector<sdk::spacev2::MemberResource> list = members.value_or(std::vector<sdk::spacev2::MemberResource>{});
  for (auto& member : list) helper.AddMemberKestrelv4(member);
  u.PrintOutput(utils::ResultValue::Of(list));
}

void MembersDeleteKestrelv4Run(utils::Utils& u, Command& command, const Args& args) {
  KestrelV4SpacesHelper helper = NewKestrelV4SpacesHelper(u, Text(command, "space-id"), command);
  auto member = helper.GetMemberByIdentityKestrelv4(Text(command, "member-id"));
  legacy::SpacesDeleteMemberCommandRunner runner;
  runner.SpaceID = Text(command, "space-id");
  runner.MemberID = MemberRecordID(*member);
  runner.sender = legacy::SpacesDeleteMemberRequestSender{};
  runner.utils = &u;
  runner.Run(command, args);
}

void MembersUpdateKestrelv4Run(utils::Utils& u, Command& command, const Args& args) {
  KestrelV4SpacesHelper helper = NewKestrelV4SpacesHelper(u, Text(command, "space-id"), command);
  auto member = helper.GetMemberByIdentityKestrelv4(Text(command, "member-id"));
  std::string patch = Text(command, "json-patch");
  if (patch.empty()) {
    json::Array ops;
    for (std::string_view field : {"role", "state"}) {
      std::string value = Text(command, field);
      if (value.empty()) continue;
      json::Value op = json::Value::MakeObject();
      op.as_object().Set("op", json::Value("replace"));
      op.as_object().Set("path", json::Value(fmt::format("/{}", field)));
      op.as_object().Set("value", json::Value(std::move(value)));
      ops.push_back(std::move(op));
    }
    // No operation at all reads as no patch, which the service refuses.
    patch = ops.empty() ? "null" : json::ToCompact(json::Value(std::move(ops)));
    SetFlagOrDie(u, command, "json-patch", patch);
  }
  legacy::SpacesUpdateMemberCommandRunner runner;
  runner.SpaceID = Text(command, "space-id");
  runner.MemberID = MemberRecordID(*member);
  runner.JSONPatch = patch;
  runner.sender = legacy::SpacesUpdateMemberRequestSender{};
  runner.utils = &u;
  runner.Run(command, args);
}

}  // namespace tessel::plugin::commands::spacev2
