// A scope's data-integration settings: get-vel-settings and update-vel-settings, over the raw
// layer. The update reads the settings asset, changes what its flags name and writes it back
// whole: the read's own members, with the change applied.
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
#include "plugin/commands/veljob/workspace/velsettings.h"
#include "plugin/commands/veljob/frame/writeback.h"
#include "lib/json/json.h"
#include "lib/model/model.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

constexpr std::string_view kSettingsPath = "/data_intg/v3/assets/velder_settings";
// The settings are written with two blanks a level, as the service keeps them.
constexpr int kSettingsIndent = 2;

// The settings as read: the record, and the answer's JSON that a write-back keeps.
struct SettingsRead {
  VelProjectSettingsAsset asset;
  json::Value raw;
};

// `checked`: the read is to be written back, so it counts only as a 200 holding the settings and
// their asset id, and not naming another scope as theirs (utils/writeback.h): a PUT over the id
// of another scope's settings, or of a read that held none, would overwrite what the user never
// named.
Result<SettingsRead> getProjectSettings(const Scope& scope, const std::shared_ptr<core::Authenticator>& authenticator,
                                        bool checked = false) {
  RawRequest request = getBuilder("GET", JSONHeaders(), RawScope(scope.ProjectID, scope.SpaceID), kSettingsPath);
  if (request.error) return Fail(fmt::format("Error building request {}", request.error->message()));
  RawAnswer answer = pipelineGetRestAPI(authenticator, request);
  if (!answer && !checked) return Fail(fmt::format("Failed to get Project Settings {}", answer.error->message()));
  SettingsRead read;
  Status decoded = Ok();
  if (answer) {
    auto parsed = ParseAnswer(answer.body);
    decoded = parsed ? lib::model::DecodeFields(VelProjectSettingsAsset::Info(), &*parsed, &read.asset)
                     : Status(std::unexpected(parsed.error()));
    if (parsed) read.raw = std::move(*parsed);
  }
  if (!checked) {
    if (!decoded) return std::unexpected(decoded.error());
    return read;
  }
  const bool project = !scope.ProjectID.empty();
  const auto* meta = read.asset.Metadata.get();
  const bool holds = decoded && read.asset.Entity && read.asset.Entity->Project && meta != nullptr &&
                     !meta->AssetID.value_or("").empty() && read.raw.is_object();
  // The settings name their scope when their metadata carries it: another scope's are refused.
  const std::string& asked = project ? scope.ProjectID : scope.SpaceID;
  std::optional<std::string_view> named;
  if (meta != nullptr) {
    const std::optional<std::string>& own = project ? meta->ProjectID : meta->SpaceID;
    named = own ? std::string_view(*own) : std::string_view(asked);
  }
  if (Status st = CheckWriteBackRead({.what = project ? "the settings of project" : "the settings of space",
                                      .id = asked,
                                      .object = "entity.project and metadata.asset_id"},
                                     answer.status, answer.error, holds, named);
      !st)
    return std::unexpected(st.error());
  return read;
}

// The entity to write back: the read's own JSON with what the command changed (from `before`, the
// settings as read, to the asset's) applied, so members the record does not model stay as read.
std::string SettingsBody(const SettingsRead& read, const VelProjectSettings& before) {
  json::Value entity = *read.raw.as_object().Find("entity");
  json::Value& project = entity.as_object()["project"];
  ::tessel::utils::ApplyChange(project, lib::model::EncodeRecord(VelProjectSettings::Info(), &before),
                               lib::model::EncodeRecord(VelProjectSettings::Info(), read.asset.Entity->Project.get()));
  return utils::IndentedJSON(entity, kSettingsIndent);
}

// Writes the settings' entity back whole (SettingsBody), over the asset's id.
Status putProjectSettings(const Scope& scope, const std::shared_ptr<core::Authenticator>& authenticator,
                          const SettingsRead& read, const VelProjectSettings& before) {
  const std::string asset_id = *read.asset.Metadata->AssetID;
  RawRequest request = getBuilder("PUT", JSONHeaders(), RawScope(scope.ProjectID, scope.SpaceID),
                                  std::string(kSettingsPath) + "/{asset_id}", {{"asset_id", asset_id}});
  if (request.error) return Fail(fmt::format("Error building request {}", request.error->message()));
  request.builder.SetBodyContentString(SettingsBody(read, before));
  RawAnswer answer = pipelineGetRestAPI(authenticator, request);
  if (answer.error) return std::unexpected(*answer.error);
  return Ok();
}

// The steps both commands open with: scope, authenticator, the settings as read.
struct ReadSettings {
  Scope scope;
  std::shared_ptr<core::Authenticator> authenticator;
  SettingsRead read;
};

template <class Runner>
ReadSettings Read(Runner& runner, bool checked = false) {
  ReadSettings r;
  r.scope = ResolveScope(runner);
  r.authenticator = VelJobAuthenticator(*runner.utils, "Error creating authenticator");
  auto read = getProjectSettings(r.scope, r.authenticator, checked);
  if (!read) runner.utils->Fail(read.error(), "Error getting Velder project settings");
  r.read = std::move(*read);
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
  const VelProjectSettingsAsset& asset = read.read.asset;
  std::string text = "null";
  if (runner.WithMetadata)
    text = utils::IndentedJSON(asset, kSettingsIndent);
  else if (asset.Entity && asset.Entity->Project)
    text = utils::IndentedJSON(*asset.Entity->Project, kSettingsIndent);
  ShowRawGet(u, text, {.file_name = runner.Filename}, "Unable to read the Velder project settings");
  return Ok();
}

Status RunVelSettingsUpdate(VelSettingsUpdateCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  ReadSettings read = Read(runner, true);
  const Scope& scope = read.scope;
  VelProjectSettings& s = *read.read.asset.Entity->Project;
  const VelProjectSettings before = s;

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
    (void)lib::io::Print(SettingsBody(read.read, before) + "\n");
    u.Fail(Error("Cannot update project settings"), "Aborting due to errors found in the input");
  }
  u.HandleError(putProjectSettings(scope, read.authenticator, read.read, before),
                "Error updating Velder project settings");
  return Ok();
}

Status SetDefaultMessageHandler(const Scope& scope, const std::shared_ptr<core::Authenticator>& authenticator,
                                std::string_view handler_id) {
  auto read = getProjectSettings(scope, authenticator, true);
  if (!read) return std::unexpected(read.error());
  VelProjectSettings& s = *read->asset.Entity->Project;
  const VelProjectSettings before = s;
  s.RunMessageHandlerID = std::string(handler_id);
  return putProjectSettings(scope, authenticator, *read, before);
}

}  // namespace tessel::plugin::commands::veljob
