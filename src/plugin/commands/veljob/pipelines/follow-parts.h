#pragma once
// What the follower's files share among themselves (pipeline-follow.cpp and follow-*.cpp, this
// folder's alone): the node blocks' lines, the walk's clock, the iteration a path selects, the
// print of one node log with its tries, and the job or run a node names.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <stop_token>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "plugin/commands/veljob/pipelines/pipeline-follow.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob::follower {

inline constexpr std::string_view kRule = "--------------------------------------------------";

inline utils::Clock& WalkClock() { return *GetSettings().clock; }

inline std::string NodeHeader(const std::string& node_id, std::string_view name) {
  return "\n" + utils::OperandsLine({"Node ID: ", node_id, "(", name, ")"});
}

inline std::string RuleLine() { return std::string(kRule) + "\n"; }

// A node as the end names it: "x", "x [0 1]".
inline std::string NamedAt(const std::string& node, const IterationPath& path) {
  return path.empty() ? node : node + " " + PathText(path);
}

inline const OfNodeRunData* RunDataOf(const std::shared_ptr<const OfNode>& node) {
  return node && node->AppData ? node->AppData->RunData.get() : nullptr;
}

inline const OfNodePipData* NodeDesignData(const OfNode& node) {
  return node.AppData ? node.AppData->PipData.get() : nullptr;
}
std::string NodeNameOf(const OfNode& node);
std::string NodeHumanNameOf(const OfNode& node);

// The iteration the path selects in a list of iterations (each level's own "iterations"),
// looked up in place: "NotStarted" where a level lists none, the end of iteration past a
// level's last.
template <typename It>
Result<const It*> IterationIn(const std::optional<std::vector<It>>& iterations, const IterationPath& path) {
  const std::optional<std::vector<It>>* current = &iterations;
  const It* selected = nullptr;
  for (int64_t index : path) {
    if (!*current || (*current)->empty()) return Fail(std::string(kNotStarted));
    if (index < 0 || static_cast<size_t>(index) >= (*current)->size()) return Fail(ErrEndOfIteration());
    selected = &(**current)[static_cast<size_t>(index)];
    current = &selected->Iterations;
  }
  if (!selected) return Fail(std::string(kNotStarted));
  return selected;
}

// The length of `text` without a UTF-8 sequence cut at its end, as lib/text's decoder tells
// it: such a sequence waits for the next block, so escaping sees each character whole.
size_t WholeSequences(std::string_view text);

// The "asset_type" of a parameter's type, when the type is an asset reference.
const json::Value* ParamAssetType(const std::optional<json::Value>& type);
bool IsAssetKind(const json::Value* kind, std::string_view name);

// How a node log's block went out.
enum class LogRead {
  kPrinted,      // whole
  kFailed,       // the answer failed before its body: nothing printed, it may be tried again
  kCut,          // printed as far as it came, the failure after it
  kWriteFailed,  // standard output failed
  kStopped,      // the walk stopped (its deadline): not a failure of the log
};
struct LogPrint {
  LogRead how = LogRead::kPrinted;
  std::optional<Error> error;
};

// PrintLogBlock tried node_log_tries times, log_pause apart (longer when the service asks; a
// pause of retry_said or more is said). The pauses end at the stop.
// A block made in memory for its reader to print whole: one that grows to `cap` waits for
// `hold` (its turn in the reader's order; false at the stop) and is printed from then on as it
// is read, in its own turn (`streamed`).
struct BlockInto {
  std::string text;
  size_t cap = 0;
  std::function<bool()> hold;
  bool streamed = false;
};
// With `into`, the block is made there (printed once it outgrows the cap).
LogPrint PrintLogWithTries(FollowedRun& run, const ContextPtr& ctx, std::stop_token stop, const std::string& node_id,
                           const std::string& url, std::string_view head, std::string_view tail,
                           BlockInto* into = nullptr);
// A node whose log could not be read after its tries: its block says why.
void PrintUnreadBlock(std::string_view head, const Error& e);

// The job and run a node's outputs name, for the iteration the path selects.
struct NamedRun {
  bool skipped = false;
  std::string job_id;
  std::string run_id;
};
// The lines that say the node's run (the path's iteration) was skipped: empty for a node
// without run data, none when it was not skipped.
std::optional<std::string> SkipLines(const OfNode& node, const IterationPath& path);

// A skipped iteration's lines are printed unless `quiet`.
Result<NamedRun> FindNamedRun(const OfNode& node, const IterationPath& path, bool quiet = false);

// What a node's first typed input makes of it: its log is its own, a job run's, or it runs a
// pipeline.
enum class NodeKind { kPlain, kJob, kPipeline };
NodeKind KindOf(const OfNode& node);

}  // namespace tessel::plugin::commands::veljob::follower
