// generate-build-stage and generate-wrapped-stage: the service generates a stored stage's code
// from its definition; one run function over the kind's row.
#include <fmt/format.h>

#include <string>

#include "core/base_service.h"
#include "core/context.h"
#include "lib/json/json.h"
#include "lib/model/model.h"
#include "plugin/commands/veljob/frame/writeback.h"
#include "plugin/commands/veljob/frame/assets.h"
#include "plugin/commands/veljob/frame/kinds.h"
#include "plugin/commands/veljob/frame/lookup.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/veljob_commands_assets.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {
namespace v3 = sdk::velderv3;

// The first exception's "error_message" of an error answer's body; empty when it has none.
std::string ErrorDetail(const std::shared_ptr<core::DetailedResponse>& response) {
  if (!response) return "";
  const json::Object* body = response->GetResultAsMap();
  const json::Value* message = body ? body->Find("message") : nullptr;
  const json::Value* list = message ? message->Find("exceptions") : nullptr;
  if (!list || !list->is_array() || list->as_array().empty()) return "";
  const json::Value* text = list->as_array().front().Find("error_message");
  return text && text->is_string() ? text->as_string() : "";
}
}  // namespace

Status RunStageGenerate(BuildOpGenerateCommandRunner& runner, const AssetKind& kind, lib::cli::Command&,
                        const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  const auto ctx = core::Context::Background();
  if (runner.ID.empty()) {
    auto found = findAsset(ctx, scope.ProjectID, scope.SpaceID, runner.Name, kind.asset_type);
    if (!found) u.Fail(found.error(), "Error finding asset ID");
    runner.ID = found->ID;
  }
  auto got = GetAsset(ctx, scope.ProjectID, scope.SpaceID, runner.ID);
  // The code is generated from what the read holds and stored for this stage: only the stage's
  // own read counts, as for any read a write is made from.
  u.HandleError(CheckWriteBackRead({.what = "stage", .id = runner.ID, .object = "entity"}, got,
                                   [](const v3::VelAsset& a) { return a.Entity.has_value(); },
                                   MetadataAssetID<v3::VelAsset>),
                "Error finding asset details");

  // Only the shared sections and this kind's own are taken, whatever the stored stage's kind;
  // decoding into the records drops what they do not define at every depth.
  json::Object definition;
  if (got.result && got.result->Entity)
    for (std::string_view key : {std::string_view("general"), kind.codegen_section, std::string_view("properties"),
                                 std::string_view("schemas")})
      if (auto it = got.result->Entity->find(std::string(key)); it != got.result->Entity->end() && !it->second.is_null())
        definition.Set(std::string(key), it->second);
  v3::GenerateVelderBuildopOptions o;
  const json::Value tree(std::move(definition));
  u.HandleError(lib::model::DecodeFields(v3::GenerateVelderBuildopOptions::Info(), &tree, &o),
                "Failed to parse asset details");
  o.DataIntgBldopID = runner.ID;
  SetScope(o, scope.ProjectID, scope.SpaceID);
  o.Type = std::string(kind.codegen_type);

  auto answer = VelderV3()->GenerateVelderBuildopWithContext(ctx, &o);
  const std::string failed = fmt::format("{}: ", kind.texts.create_failed);
  const int64_t status = answer.response ? answer.response->GetStatusCode() : 0;
  // A 200 that does not parse, or that reports a failed generation, is a failure too.
  if (answer.error) u.Fail(*answer.error, status == 200 ? failed : failed + ErrorDetail(answer.response));
  if (status == 200) {
    const json::Value* result = nullptr;
    if (answer.result && answer.result->Message)
      if (auto it = answer.result->Message->find("result"); it != answer.result->Message->end()) result = &it->second;
    if (!result || !result->is_string()) u.Fail(Error("the answer holds no result"), failed);
    if (result->as_string() != "success") u.Fail(Error(result->as_string()), failed);
    utils::PrintLine("Successfully generated code");
  }
  utils::PrintStatus(0);
  return Ok();
}

}  // namespace tessel::plugin::commands::veljob
