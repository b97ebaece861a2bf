// Message handlers: create builds the handler's rules itself and list prints its own listing;
// get and delete are the kind's shapes.
#include <fmt/format.h>

#include <array>
#include <string>
#include <string_view>

#include "i18n/i18n.h"
#include "core/context.h"
#include "lib/io/stdio.h"
#include "lib/json/json.h"
#include "plugin/commands/veljob/frame/assets.h"
#include "plugin/commands/veljob/frame/lookup.h"
#include "plugin/commands/veljob/frame/rest.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/frame/tokens.h"
#include "plugin/commands/veljob/veljob_commands_assets.h"
#include "plugin/commands/veljob/workspace/velsettings.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

constexpr std::string_view kMsgHandlerType = "data_intg_message_handler";
constexpr std::array<std::string_view, 3> kActions = {"promote", "demote", "suppress"};

// The rules of the --rule values "msg:action:description"; a value's index is its position
// among all values, so a skipped one leaves a gap in the ids.
std::vector<MsgHandlerRule> RulesOf(const std::vector<std::string>& values) {
  std::vector<MsgHandlerRule> rules;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string& value = values[i];
    std::vector<std::string> parts = utils::SplitFields(value, ':', 2);
    if (parts.size() < 3) {
      utils::PrintOperands(
          {"Cannot process rule, expecting format `msg:action:description`. Invalid rule: ", value});
      continue;
    }
    if (std::find(kActions.begin(), kActions.end(), parts[1]) == kActions.end())
      utils::PrintOperands({"Rule action should be one of promote,demote or suppress, Invalid rule: ", value});
    rules.push_back(
        {.MSGID = parts[0], .Action = parts[1], .Description = parts[2], .ID = std::to_string(i)});
  }
  return rules;
}

}  // namespace

Status RunMsgHandlerCreate(MsgHndlrCreateCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner, Prologue::kNoConfirm);
  MsgHandlerEntity entity;
  if (!runner.FileName.empty()) {
    auto text = utils::ReadFile(runner.FileName);
    if (!text) u.Fail(text.error(), "Failed to open library file");
    if (Status st = DecodeAnswer(*text, entity); !st) u.Fail(st.error(), "Failed to marshal rules");
  } else {
    entity.Rules = RulesOf(runner.Rules);
  }
  if (!entity.Rules) entity.Rules.emplace();
  const std::string entity_json = json::ToCompact(lib::model::EncodeRecord(MsgHandlerEntity::Info(), &entity));

  auto authenticator = VelJobCredentials();
  if (!authenticator) u.Fail(authenticator.error(), i18n::T("credentials-error"));
  auto created = createAsset(*authenticator, scope.ProjectID, scope.SpaceID,
                             CreateAssetPayload(runner.Name, runner.Description, kMsgHandlerType, entity_json));
  if (!created) u.Fail(created.error(), "Error creating Asset");
  const auto* m = created->Metadata.get();
  const std::string id = m && m->AssetID ? *m->AssetID : std::string();
  utils::PrintLine(id);
  // The flag's promise: the new handler becomes the scope's default.
  if (runner.Default)
    u.HandleError(SetDefaultMessageHandler(scope, *authenticator, id), "Error setting the default Message Handler");
  utils::PrintStatus(0);
  return Ok();
}

Status RunMsgHandlerList(MsgHndlrListCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  const std::string_view sort = runner.SortByTime ? "-created_at<string>" : runner.Sort ? "+asset.name<string>" : "";
  OrielList found = getAssets(core::Context::Background(), scope.ProjectID, scope.SpaceID, kMsgHandlerType, sort);
  u.HandleError(found.error, "Failed to list Message Handlers");
  utils::PrintListing(std::move(found.items), {{"Name", "Asset Name"}, {"ID", "Asset ID"}, {"Time", "Created At"}},
                      runner.WithID, runner.Sort, runner.SortByTime, "  ");
  utils::PrintStatus(0);
  return Ok();
}

}  // namespace tessel::plugin::commands::veljob
