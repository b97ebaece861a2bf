// A scope's data-integration settings: get-vel-settings and update-vel-settings, over the raw
// layer. The update reads the settings asset, changes what its flags name and writes it back
// whole.
#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <set>
#include <span>

#include "core/context.h"
#include "lib/io/stdio.h"
#include "plugin/commands/veljob/frame/lookup.h"
#include "plugin/commands/veljob/frame/output.h"
#include "plugin/commands/veljob/frame/rest.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "plugin/commands/veljob/veljob_commands_workspace.h"
#include "plugin/commands/veljob/frame/velsettings.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

constexpr std::string_view kSettingsPath = "/data_intg/v3/assets/velder_settings";
// The settings are written with two blanks a level, as the service keeps them.
constexpr int kSettingsIndent = 2;

Result<VelProjectSettingsAsset> getProjectSettings(const Scope& scope,
                                                   const std::shared_ptr<core::Authenticator>& authenticator) {
  RawRequest request = getBuilder("GET", JSONHeaders(), RawScope(scope.ProjectID, scope.SpaceID), kSettingsPath);
  if (request.error) return Fail(fmt::format("Error building request {}", request.error->message()));
  RawAnswer answer = pipelineGetRestAPI(authenticator, request);
  if (!answer) return Fail(fmt::format("Failed to get Project Settings {}", answer.error->message()));
  VelProjectSettingsAsset asset;
  if (auto st = DecodeAnswer(answer.body, asset); !st) return std::unexpected(st.error());
  return asset;
}

// Writes the settings' entity back whole, over the asset's id.
Status putProjectSettings(const Scope& scope, const std::shared_ptr<core::Authenticator>& authenticator,
                          const VelProjectSettingsAsset& asset) {
  const std::string asset_id = asset.Metadata && asset.Metadata->AssetID ? *asset.Metadata->AssetID : std::string();
  RawRequest request = getBuilder("PUT", JSONHeaders(), RawScope(scope.ProjectID, scope.SpaceID),
                                  std::string(kSettingsPath) + "/{asset_id}", {{"asset_id", asset_id}});
  if (request.error) return Fail(fmt::format("Error building request {}", request.error->message()));
  request.builder.SetBodyContentString(utils::IndentedJSON(*asset.Entity, kSettingsIndent));
  RawAnswer answer = pipelineGetRestAPI(authenticator, request);
  if (answer.error) return std::unexpected(*answer.error);
  return Ok();
}

// The steps both commands open with: scope, authenticator, the settings as read.
struct ReadSettings {
  Scope scope;
  std::shared_ptr<core::Authenticator> authenticator;
  VelProjectSettingsAsset asset;
};

template <class Runner>
ReadSettings Read(Runner& runner) {
  ReadSettings r;
  r.scope = ResolveScope(runner);
  r.authenticator = VelJobAuthenticator(*runner.utils, "Error creating authenticator");
  auto asset = getProjectSettings(r.scope, r.authenticator);
  if (!asset) runner.utils->Fail(asset.error(), "Error getting Velder project settings");
  r.asset = std::move(*asset);
  return r;
}

// A text setting with a closed set of values; "default" (where accepted) is the empty text.
struct Choice {
  std::string VelSettingsUpdateCommandRunner::*flag;
  std::string VelProjectSettings::*field;
  std::initializer_list<std::string_view> accepted;
  std::string_view refused;
};
// Made on first use: the lists of accepted values are built at run time.
std::span<const Choice> Choices() {
  // An array, so each list of accepted values lives as long as it does.
  static const Choice choices[] = {
    {&VelSettingsUpdateCommandRunner::Priority, &VelProjectSettings::RunPriorityQueue, {"Low", "Medium", "High"},
     "Not valid value of priority, value must be: 'Low', 'Medium' or 'High', but received:"},
    {&VelSettingsUpdateCommandRunner::Separator, &VelProjectSettings::FormatDecimalSeparator, {",", "."},
     "Not valid value of separator, value must be: ',' or '.' but received:"},
    {&VelSettingsUpdateCommandRunner::DateFmt, &VelProjectSettings::FormatDateString,
     {"yyyy:mm:dd", "mm:dd:yyyy", "dd:mm:yyyy", "default"}, "Not valid value of date format, value is not valid:"},
    {&VelSettingsUpdateCommandRunner::TimeFmt, &VelProjectSettings::FormatTimeString, {"hh:mm:ss", "default"},
     "Not valid value of time format, value is not valid:"},
    {&VelSettingsUpdateCommandRunner::DateTimeFmt, &VelProjectSettings::FormatTimestampString,
     {"yyyy-mm-dd hh:nn:ss", "mm-dd-yyyy hh:nn:ss", "dd-mm-yyyy hh:nn:ss", "default"},
     "Not valid value of datetime format, value is not valid:"},
  };
  return choices;
}

// Every given choice applied or refused; false when one was refused (each refusal one line).
bool ApplyChoices(const VelSettingsUpdateCommandRunner& runner, VelProjectSettings& s) {
  bool good = true;
  for (const Choice& c : Choices()) {
    const std::string& value = runner.*c.flag;
    if (value.empty()) continue;
    if (std::find(c.accepted.begin(), c.accepted.end(), value) == c.accepted.end()) {
      utils::PrintOperands({c.refused, value});
      good = false;
      continue;
    }
    s.*c.field = value == "default" ? std::string() : value;
  }
  return good;
}

// The first occurrence of each id, in order.
std::vector<std::string> FirstOfEach(const std::vector<std::string>& ids) {
  std::vector<std::string> kept;
  std::set<std::string_view> seen;
  for (const std::string& id : ids)
    if (seen.insert(id).second) kept.push_back(id);
  return kept;
}

}  // namespace

Status RunVelSettingsGet(VelSettingsGetCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const ReadSettings read = Read(runner);
  std::string text = "null";
  if (runner.WithMetadata)
    text = utils::IndentedJSON(read.asset, kSettingsIndent);
  else if (read.asset.Entity && read.asset.Entity->Project)
    text = utils::IndentedJSON(*read.asset.Entity->Project, kSettingsIndent);
  ShowRawGet(u, text, {.file_name = runner.Filename}, "Unable to read the Velder project settings");
  return Ok();
}

Status RunVelSettingsUpdate(VelSettingsUpdateCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  ReadSettings read = Read(runner);
  const Scope& scope = read.scope;
  // An answer without settings has nothing to write back over.
  if (!read.asset.Entity || !read.asset.Entity->Project)
    u.Fail(Error("the settings answer holds no entity.project"), "Error getting Velder project settings");
  VelProjectSettings& s = *read.asset.Entity->Project;

  const bool good = ApplyChoices(runner, s);
  const ContextPtr ctx = core::Context::Background();
  if (!runner.MessageHandler.empty()) {
    auto found = findAsset(ctx, scope.ProjectID, scope.SpaceID, runner.MessageHandler, "data_intg_message_handler");
    if (!found) u.Fail(found.error(), "Error finding asset ID");
    s.RunMessageHandlerID = found->ID;
  }
  std::vector<std::string> ids = s.RunEnvironmentIds.value_or(std::vector<std::string>{});
  ids.insert(ids.end(), runner.EnvIds.begin(), runner.EnvIds.end());
  for (const std::string& name : runner.Envs) {
    auto id = findEnv(ctx, scope.ProjectID, scope.SpaceID, name, "velder");
    if (!id) u.Fail(id.error(), fmt::format("Error finding environment: {}", name));
    ids.push_back(*id);
  }
  s.RunEnvironmentIds = FirstOfEach(ids);  // always a list, [] when empty
  if (runner.KeepDays > 0 || runner.KeepRuns > 0) {
    auto retention = std::make_shared<RunArtifactRetention>();
    retention->Enabled = true;
    retention->RetentionData = std::make_shared<RetentionData>();
    if (runner.KeepDays > 0)
      retention->RetentionData->Days = runner.KeepDays;
    else
      retention->RetentionData->Amount = runner.KeepRuns;
    s.RunArtifactRetention = std::move(retention);
  }
  if (!runner.NLSMap.empty()) s.NlsMap = runner.NLSMap;

  if (!good) {
    (void)lib::io::Print(utils::IndentedJSON(*read.asset.Entity, kSettingsIndent) + "\n");
    u.Fail(Error("Cannot update project settings"), "Aborting due to errors found in the input");
  }
  u.HandleError(putProjectSettings(scope, read.authenticator, read.asset), "Error updating Velder project settings");
  return Ok();
}

Status SetDefaultMessageHandler(const Scope& scope, const std::shared_ptr<core::Authenticator>& authenticator,
                                std::string_view handler_id) {
  auto asset = getProjectSettings(scope, authenticator);
  if (!asset) return std::unexpected(asset.error());
  if (!asset->Entity || !asset->Entity->Project) return Fail("the settings answer holds no entity.project");
  asset->Entity->Project->RunMessageHandlerID = std::string(handler_id);
  return putProjectSettings(scope, authenticator, *asset);
}

}  // namespace tessel::plugin::commands::veljob
