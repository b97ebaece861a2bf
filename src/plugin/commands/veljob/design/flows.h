#pragma once
// Flows: the reads other commands use (a flow's name by id, the flow or pipeline a job runs, a
// flow by id, the delete of many), the flow kind's lookup, read and delete, create-flow and
// compile.
// list-flows, get-flow and delete-flow are the design-asset shapes over the flow kind's row.
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "plugin/commands/veljob/frame/commands.h"
#include "plugin/commands/veljob/frame/kinds.h"
#include "plugin/commands/veljob/records.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "sdk/runtime/operation.h"
#include "plugin/commands/veljob/frame/pool.h"
#include "sdk/velderv3/velderv3.h"

namespace tessel::plugin::commands::veljob {

// The flow's id and name, read by its id; "Failed to fetch the flow with id:<id>, error: <e>".
Result<OrielObject> findFlowName(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                                 std::string_view flow_id);
// The name of the asset the job runs when it is of the expected kind ("data_intg_flow",
// "orchestration_flow"): "specified job does not exist" when the job cannot be read, "Flow/Pipeline
// Cannot be Found" when it runs no asset of that kind.
Result<std::string> findFlowFromJob(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                                    std::string_view job_id, std::string_view expected_kind);
// One flow by id.
sdk::runtime::Response<sdk::velderv3::DataIntgFlowJSON> GetFlow(const ContextPtr& ctx, std::string_view project_id,
                                                               std::string_view space_id, std::string_view flow_id);
// Deletes the flows in one request.
Status deleteFlows(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                   std::span<const std::string> ids);

// The flow kind's row: every flow, or the one of exactly that name; a flow read (its
// attachments, or the whole record).
OrielList LookupFlows(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                      std::string_view name, std::string_view only = {});
ReadRecord ReadFlow(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                    std::string_view flow_id, RecordPart part);

// Compiles each flow once (a flow listed twice twice) on the worker pool of ClampWorkers(threads)
// workers, each flow's outcome line printed whole as it finishes; the counters say how many
// compiled and how many failed.
struct CompileOptions {
  int threads = 5;
  bool osh = false;           // the compiler's details after each clean compile
  bool sql_pushdown = false;  // sent always, "true" or "false"
};
void CompileFlows(const Scope& scope, std::vector<OrielObject> flows, const CompileOptions& options,
                  utils::PoolCounters& counters, const utils::LinePrinter& print = utils::PrintToStdout);

}  // namespace tessel::plugin::commands::veljob
