#include "plugin/commands/spacev2/legacy_switch.h"

#include <array>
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
#include "utils/lookup.h"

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

// ---- the commands that borrow a legacy runner ----

// How long the legacy client may take for one request of the command.
enum class Limit { kDefault, kNone, kSpaceList };

// A runner value taken from the borrowing command's flag of that name.
struct Fill {
  std::string_view flag;
  std::string legacy::RunnerValues::*text = nullptr;
  double legacy::RunnerValues::*number = nullptr;
};

struct Borrow {
  std::string_view id;  // the borrowing command, "space-" dropped from export and import ids
  legacy::LegacyCommand which;
  std::array<Fill, 4> fills;
  Limit limit = Limit::kDefault;
};

using V = legacy::RunnerValues;
using C = legacy::LegacyCommand;
constexpr Fill kSpace{"space-id", &V::SpaceID};
constexpr Fill kExport{"export-id", &V::ExportID};
constexpr Fill kImport{"import-id", &V::ImportID};
constexpr Fill kStart{"start", &V::Start};
constexpr Fill kLimit{"limit", nullptr, &V::Limit};

const Borrow kBorrows[] = {
    {"space-get", C::kSpacesGet, {kSpace, Fill{"include", &V::Include}}},
    {"space-create", C::kSpacesCreate, {Fill{"name", &V::Name}, Fill{"description", &V::Description}, Fill{"tags", &V::Tags}}},
    {"space-delete", C::kSpacesDelete, {kSpace}},
    {"space-update", C::kSpacesUpdate,
     {kSpace, Fill{"json-patch", &V::JSONPatch}, Fill{"name", &V::Name}, Fill{"description", &V::Description}}},
    {"space-member-list", C::kSpacesListMembers, {kSpace, kStart, kLimit, Fill{"role", &V::Role}}},
    {"export-list", C::kSpacesListExports, {kSpace, kStart, kLimit}},
    {"export-cancel", C::kSpacesCancelExport, {kSpace, kExport}},
    {"export-get", C::kSpacesGetExportStatus, {kSpace, kExport}},
    {"export-download", C::kSpacesDownloadExported, {kSpace, kExport, Fill{"output-file", &V::OutputFilename}}, Limit::kNone},
    {"export-wait", C::kAssetExportsWait, {kSpace, kExport}},
    {"import-list", C::kSpacesListImports, {kSpace, kStart, kLimit}},
    {"import-start", C::kSpacesStartImport, {kSpace, Fill{"import-file", &V::ImportFile}}, Limit::kNone},
    {"import-cancel", C::kSpacesCancelImport, {kSpace, kImport}},
    {"import-get", C::kSpacesGetImportStatus, {kSpace, kImport}},
    {"import-wait", C::kAssetImportsWait, {kSpace, kImport}},
};

// The command's run action becomes the legacy runner's, with the values filled now.
void RunAs(Command& command, C which, std::shared_ptr<V> values) {
  command.SetRun([which, values](Command& cmd, const Args&) -> Status {
    legacy::RunCommand(which, *values, cmd);
    return Ok();
  });
}

std::shared_ptr<V> ValuesOf(utils::Utils& u, const Command& command, const Borrow& b) {
  auto values = std::make_shared<V>();
  values->utils = &u;
  for (const auto& f : b.fills) {
    if (f.text != nullptr) (*values).*f.text = Text(command, f.flag);
    if (f.number != nullptr) (*values).*f.number = Number(command, f.flag);
  }
  if (b.limit == Limit::kNone)
    values->sender = V4RequestSenderWithCustomTimeout{legacy::SenderOf(b.which), std::chrono::milliseconds(0)};
  if (b.limit == Limit::kSpaceList)
    values->sender = V4RequestSenderWithCustomTimeout{legacy::SenderOf(b.which), spaceListTimeout};
  return values;
}

// Switches the command to its legacy runner; false when it borrows none from the table.
bool SwitchBorrowed(utils::Utils& u, Command& command, std::string_view id) {
  for (const Borrow& b : kBorrows) {
    if (b.id != id) continue;
    RunAs(command, b.which, ValuesOf(u, command, b));
    return true;
  }
  return false;
}

// ---- the space commands ----

void SwitchSpaceCommand(utils::Utils& u, Command& command, std::string_view id) {
  if (SwitchBorrowed(u, command, id)) return;
  if (id == "space-list") {
    auto r = ValuesOf(u, command, {"space-list", C::kSpacesListCustom,
                               {kStart, kLimit, Fill{"include", &V::Include}, Fill{"tags", &V::TagValue}},
                               Limit::kSpaceList});
    r->Name = Text(command, "name");
    // The legacy runner filters by --tag-value; it must look given when --tags was.
    if (command.LocalFlag("tag-value") == nullptr) {
      auto added = command.AddFlag({.name = "tag-value", .def = r->TagValue});
      if (!added) u.Fail(added.error(), "Internal error");
    }
    if (!r->TagValue.empty()) SetFlagOrDie(u, command, "tag-value", r->TagValue);
    RunAs(command, C::kSpacesListCustom, r);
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
  if (SwitchBorrowed(u, command, id)) return;
  if (id == "export-start") {
    auto r = ValuesOf(u, command, {"export-start", C::kSpacesStartExport,
                               {kSpace, Fill{"name", &V::Name}, Fill{"description", &V::Description}}, Limit::kNone});
    r->Assets = AssetsToKestrelv4(u, Text(command, "assets"), r->SpaceID);
    RunAs(command, C::kSpacesStartExport, r);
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
  u->HandleError(utils::CheckListing(response ? response->StatusCode : 0, err), "Error getting space member list");
  // The identity filter is the service's: only a member of exactly that identity is the one.
  static const std::vector<v4::MemberResource> none;
  const v4::MemberResource* member = utils::FirstKeyed(
      members && members->Resources ? *members->Resources : none, identity,
      [](const v4::MemberResource& m) -> std::optional<std::string_view> {
        if (!m.Entity || !m.Entity->Identity) return std::nullopt;
        return std::string_view(*m.Entity->Identity);
      });
  if (member == nullptr) u->Fail(Error(fmt::format("unable to find member: '{}'", identity)), "Error getting space member");
  // The record id is what the member's path is made of: the lookup yields one or fails.
  auto id = utils::IdToJoin(member->Metadata ? member->Metadata->ID : std::nullopt, fmt::format("member '{}'", identity));
  if (!id) u->Fail(id.error(), "Error getting space member");
  return std::make_shared<v4::MemberResource>(*member);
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

// Present and not empty: the lookup refuses a member listed without it.
std::string MemberRecordID(const v4::MemberResource& member) { return *member.Metadata->ID; }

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
