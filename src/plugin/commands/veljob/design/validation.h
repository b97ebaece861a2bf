#pragma once
// Validation: connection tests, the reference checks of a flow or subflow document (external
// parameter sets, connections, subflows, flows), jobs whose flow or pipeline must still exist,
// and pipelines whose nodes must name existing jobs. The commands validate-connection,
// validate-flow, validate-subflow, validate-job and validate-pipeline print every finding and
// end with status 1 when any item failed; create-pipeline-job makes a job that runs a pipeline.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/json/json.h"
#include "plugin/commands/veljob/frame/commands.h"
#include "plugin/commands/veljob/records.h"

namespace tessel::sdk::connectionv2 {
struct ConnectionEntity;
}

namespace tessel::plugin::commands::veljob {

// What a reference's check found: whether it failed, and the exact report text it wrote, replayed
// unchanged when the reference is met again.
struct validationObject {
  std::optional<::tessel::Error> Error;
  std::string ErrorString;
};

// The results of one validation run, emptied where the commands say. Connections are keyed by
// their scope and id, so connections of one name in different scopes each get their own test.
struct ValidationCaches {
  std::map<std::string, validationObject> validatedConnections;
  std::map<std::string, validationObject> validatedSubflows;   // by subflow id
  std::map<std::string, validationObject> validatedParamSets;  // by parameter set id
  void Clear() {
    validatedConnections.clear();
    validatedSubflows.clear();
    validatedParamSets.clear();
  }
};

// The connections service's "test" action on the connection's ID: " OK\n", or
// " Failed\n  Error:<cause>\n" with the failure.
validationObject testConnection(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                                const OrielObject& connection);

// Names of connections whose properties are deeply equal (absent differs from empty), each group
// of two or more sorted, the groups by their first name descending.
std::vector<std::vector<std::string>> compareConnections(
    const std::vector<sdk::connectionv2::ConnectionEntity>& entities);

// The reference checks: each appends its findings to `report` and answers the failure, if any.
std::optional<Error> checkParamSets(const ContextPtr& ctx, const std::vector<json::Value>& entries,
                                    std::string& report, ValidationCaches& caches);
std::optional<Error> checkConnection(const ContextPtr& ctx, const json::Value& ref, std::string& report,
                                     std::set<std::string>& reported, ValidationCaches& caches);
std::optional<Error> checkSubflow(const ContextPtr& ctx, const json::Value& ref, std::string& report,
                                  ValidationCaches& caches);
std::optional<Error> checkFlow(const ContextPtr& ctx, const json::Value& ref, std::string& report);

// One asset validated: its report text and its failure.
struct Validated {
  std::string report;
  std::optional<Error> error;
};
Validated validateFlow(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                       const OrielObject& flow, ValidationCaches& caches);
// Empties the caches once the document is read.
Validated validateSubflow(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                          const OrielObject& subflow, ValidationCaches& caches);
Validated validateJob(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                      const OrielObject& job);

// The pipeline's flow document read (the volatile version first, the saved one when that is
// refused with 400) and its job nodes checked; the report and the last node failure.
Validated validatePipeline(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                           std::string_view pipeline_id, bool detail,
                           const std::shared_ptr<core::Authenticator>& authenticator);

}  // namespace tessel::plugin::commands::veljob
