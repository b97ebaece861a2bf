#pragma once
// Pipelines of the pipelines service: its requests (one table, all over the raw layer), the
// pipeline lookups, and the node trees the walks that follow a run go through (chained from a
// run's document by readPipeline, pipeline-follow.h).
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/authenticators.h"
#include "lib/base/error.h"
#include "lib/base/tree.h"
#include "plugin/commands/veljob/frame/catalog.h"
#include "plugin/commands/veljob/frame/commands.h"
#include "plugin/commands/veljob/pipelines.h"
#include "plugin/commands/veljob/records.h"
#include "plugin/commands/veljob/frame/rest.h"

namespace tessel::plugin::commands::veljob {

// The pipelines service's requests the job tool sends.
enum class PipelineCall {
  kList,       // GET pipelines; query page_token from the second page on
  kGet,        // GET one pipeline; {pipeline_id}
  kDelete,     // DELETE one pipeline; {pipeline_id}
  kTemplates,  // GET a pipeline's template and flow; {pipeline_id}, query format and volatile
  kUpload,     // POST a pipeline file as a new pipeline
  kVersions,   // GET the versions; query resource_key.id
  kRun,        // GET one run; {run_id}
  kRunScoped,  // the same with the scope header alone (the node walk's reads)
  kRunLogs,    // GET a run's event log; {run_id}
  kNodeLog,    // GET a node's log: the path is its run data's log_url, given as {log_url}
};

// The request prepared with its row's method, path and headers, and the scope header:
// Project-ID when the project id is not empty, else Space-ID (sent even when empty).
RawRequest PipelineRequest(PipelineCall call, std::string_view project_id, std::string_view space_id,
                           const TextMap& query = {}, const TextMap& path_values = {});

// The answer of a templates request as its members, each of which must be a text.
Result<TextMap> TextMembers(std::string_view body);

// The scope header alone.
TextMap PipelineScopeHeader(std::string_view project_id, std::string_view space_id);

// The pipeline id of the catalog's first asset named exactly `name`; none: the error
// "Failed to find the Pipeline <name>". `only` (utils::LookupArgs): the name must name one
// pipeline, so called in the failure (catalog::GetOnlyObjectID).
Result<std::string> findPipeline(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                                 std::string_view name, std::string_view only = {});
// `id` when given, else findPipeline of `name`; a failure ends the command under "Error running
// veljob: Finding Pipeline".
struct Scope;
std::string PipelineIDOf(const ContextPtr& ctx, const Scope& scope, const std::string& name, const std::string& id,
                         Utilities& u);
// The context of a pipeline command's failure to make its authenticator.
inline constexpr std::string_view kPipelineAuthContext = "Error creating authenticator";
// The newest run of the jobs of the pipeline (`id`, else the one named `name`); no run ends the
// command under "Error running veljob: Finding Job Runs for the Pipeline".
std::string NewestRunOfPipeline(Utilities& u, const ContextPtr& ctx, const Scope& scope, const std::string& name,
                                const std::string& id);
// The pipeline's name as the service reads it; each failing step prints its line, and the
// name is then whatever the answer held (usually empty). `failed`, when given, gets the first
// failure.
std::string getPipelineName(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                            std::string_view pipeline_id, const std::shared_ptr<core::Authenticator>& authenticator,
                            std::optional<Error>* failed = nullptr);
// Every pipeline of the scope, page by page, each with UpdatedAt set to its CreatedAt; on a
// failure what came before it, with the error.
Gathered<OrielObject> getAllPipelines(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                                      const std::shared_ptr<core::Authenticator>& authenticator);
// The versions answer as it came (a PipelineVersionArray), and the raw layer's error.
RawAnswer getPipelineVersions(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                              std::string_view pipeline_id, const std::shared_ptr<core::Authenticator>& authenticator);

// DELETE of the pipeline: "Error building request <cause>" when it cannot be made, else the
// raw layer's error.
Status deletePipeline(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                      const std::string& pipeline_id, const std::shared_ptr<core::Authenticator>& authenticator);

// A node chained to the nodes its outputs feed. A node fed by several nodes is one object
// reached from each of them, so trees share their common subtrees; they are only read once made.
struct Node;
using NodePtr = std::shared_ptr<const Node>;
struct Node {
  std::string ID;
  // Kinds and pipeline ids are few: each is kept once for the process (NodeText), not once a node.
  std::string_view Type;  // "super_node", else the component label reference
  std::string_view Ref;   // of a "super_node": the id of the pipeline it runs
  // Freed without recursion: a chain is as long as the flow's.
  lib::SharedChildren<Node> Children;
};
struct Pipeline {
  std::string ID;
  std::vector<NodePtr> ParentNodes;  // the roots, in document order
};

// The text as kept for the life of the process, once whatever the times it is asked for.
std::string_view NodeText(std::string_view text);

// Nodes by id, unchained; children's ids by parent id, in document order (repeats kept).
using NodeMap = std::unordered_map<std::string, Node>;
using ChildMap = std::unordered_map<std::string, std::vector<std::string>>;

}  // namespace tessel::plugin::commands::veljob
