// Flows: the reads other commands use, the flow kind's row functions, and create-flow.
#include "plugin/commands/veljob/frame/flows.h"

#include <fmt/format.h>

#include "core/context.h"
#include "plugin/commands/veljob/frame/catalog.h"
#include "plugin/commands/veljob/frame/lookup.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/shapes.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/veljob_commands_design.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

namespace v3 = sdk::velderv3;

const json::Value* EntryMember(const json::Value* v, std::string_view key) {
  return v != nullptr && v->is_object() ? v->as_object().Find(key) : nullptr;
}

}  // namespace

Result<OrielObject> findFlowName(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                                 std::string_view flow_id) {
  auto flow = GetFlow(ctx, project_id, space_id, flow_id);
  if (flow.error)
    return Fail(fmt::format("Failed to fetch the flow with id:{}, error: {}", flow_id, flow.error->message()));
  OrielObject o;
  if (flow.result && flow.result->Metadata) {
    o.ID = flow.result->Metadata->AssetID.value_or("");
    o.Name = flow.result->Metadata->Name.value_or("");
  }
  return o;
}

Result<std::string> findFlowFromJob(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                                    std::string_view job_id, std::string_view expected_kind) {
  auto job = getGenericAsset(ctx, project_id, space_id, job_id);
  if (job.error || !job.result) return Fail("specified job does not exist");
  const json::Value* entry = nullptr;
  if (job.result->Entity) {
    auto it = job.result->Entity->find("job");
    if (it != job.result->Entity->end()) entry = &it->second;
  }
  const json::Value* type = EntryMember(entry, "asset_ref_type");
  const json::Value* ref = EntryMember(entry, "asset_ref");
  if (type == nullptr || !type->is_string() || type->as_string() != expected_kind || ref == nullptr ||
      !ref->is_string())
    return Fail("Flow/Pipeline Cannot be Found");
  auto asset = getGenericAsset(ctx, project_id, space_id, ref->as_string());
  if (asset.error) return std::unexpected(std::move(*asset.error));
  return utils::ptrValue(asset.result && asset.result->Metadata ? asset.result->Metadata->Name : std::nullopt);
}

sdk::runtime::Response<v3::DataIntgFlowJSON> GetFlow(const ContextPtr& ctx, std::string_view project_id,
                                                    std::string_view space_id, std::string_view flow_id) {
  v3::GetVelderFlowsOptions o;
  o.DataIntgFlowID = std::string(flow_id);
  SetScope(o, project_id, space_id);
  return VelderV3()->GetVelderFlowsWithContext(ctx, &o);
}

Status deleteFlows(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                   std::span<const std::string> ids) {
  if (Status st = CheckJoinedIds(ids); !st) return st;
  v3::DeleteVelderFlowsOptions o;
  o.ID = std::vector<std::string>(ids.begin(), ids.end());
  SetScope(o, project_id, space_id);
  auto r = VelderV3()->DeleteVelderFlowsWithContext(ctx, &o);
  if (r.error) return std::unexpected(std::move(*r.error));
  return Ok();
}

OrielList LookupFlows(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                      std::string_view name, std::string_view only) {
  return findFlows(ctx, project_id, space_id, name, false, only);
}

ReadRecord ReadFlow(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                    std::string_view flow_id, RecordPart part) {
  return RecordPartOf(GetFlow(ctx, project_id, space_id, flow_id), part, &v3::DataIntgFlowJSON::Attachments);
}

Status RunFlowCreate(FlowCreateCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  v3::CreateVelderFlowsOptions o;
  if (!scope.ProjectID.empty()) o.ProjectID = scope.ProjectID;
  if (!scope.SpaceID.empty()) o.SpaceID = scope.SpaceID;
  o.DataIntgFlowName = runner.Name;
  // The description has no place in the request.
  o.PipelineFlows = readPipelineFile(u, runner.PipelineFile);
  auto created = VelderV3()->CreateVelderFlowsWithContext(core::Context::Background(), &o);
  u.HandleError(created.error, "Error creating Flow.");
  utils::PrintLine(created.result && created.result->Metadata ? created.result->Metadata->AssetID.value_or("")
                                                              : std::string());
  utils::PrintStatus(0);
  return Ok();
}

}  // namespace tessel::plugin::commands::veljob
