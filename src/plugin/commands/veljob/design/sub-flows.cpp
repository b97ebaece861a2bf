// Subflows: the reads and deletes other commands use, the subflow kind's read, and
// create-subflow. The lookup's row is in lookup.cpp with the other listings.
#include "plugin/commands/veljob/design/sub-flows.h"

#include "core/context.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/shapes.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/veljob_commands_design.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

namespace v3 = sdk::velderv3;

}  // namespace

// A failed request comes back inside the response. Nothing is checked here, so a caller has to
// look at `error` before it uses `result`.
sdk::runtime::Response<v3::DataIntgFlowJSON> GetSubflow(const ContextPtr& ctx, std::string_view project_id,
                                                       std::string_view space_id, std::string_view id) {
  v3::GetVelderSubflowsOptions o;
  o.DataIntgSubflowID = std::string(id);
  SetScope(o, project_id, space_id);
  return VelderV3()->GetVelderSubflowsWithContext(ctx, &o);
}

// The request is all or nothing from the caller's side: one Status covers the whole list, and it
// doesn't say which id caused a failure.
Status deleteSubflows(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                      std::span<const std::string> ids) {
  // The ids are checked before the options are built, so a refused list sends no request.
  if (Status st = CheckJoinedIds(ids); !st) return st;
  v3::DeleteVelderSubflowsOptions o;
  // The span only borrows the caller's strings; the options get their own copies.
  o.ID = std::vector<std::string>(ids.begin(), ids.end());
  SetScope(o, project_id, space_id);
  auto r = VelderV3()->DeleteVelderSubflowsWithContext(ctx, &o);
  if (r.error) return std::unexpected(std::move(*r.error));
  return Ok();
}

ReadRecord ReadSubflow(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                       std::string_view id, RecordPart part) {
  // The member pointer tells RecordPartOf which field of the response holds the document, as
  // opposed to the whole record. The response goes in unexamined, error included.
  return RecordPartOf(GetSubflow(ctx, project_id, space_id, id), part, &v3::DataIntgFlowJSON::Attachments);
}

// Failures are reported through the runner's utilities, not the returned Status, which is Ok
// whenever the end is reached.
Status RunSubflowCreate(SubflowCreateCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner);
  v3::CreateVelderSubflowsOptions o;
  SetScope(o, scope);
  o.DataIntgSubflowName = runner.Name;
  o.PipelineFlows = readPipelineFile(u, runner.PipelineFile);
  auto created = VelderV3()->CreateVelderSubflowsWithContext(core::Context::Background(), &o);
  u.HandleError(created.error, "Error creating Subflow.");
  // The result, its Metadata and the AssetID can each be absent. Testing the two pointers in this
  // order avoids a null dereference, and any gap prints an empty string.
  utils::PrintLine(created.result && created.result->Metadata ? created.result->Metadata->AssetID.value_or("")
                                                              : std::string());
  utils::PrintStatus(0);
  return Ok();
}

// The subflow kind's row reads and deletes through this file.
void RegisterSubflowParts() { RegisterKindParts("data_intg_subflow", {.read = ReadSubflow, .remove = deleteSubflows}); }

}  // namespace tessel::plugin::commands::veljob
