// The walk of a followed run: each started pipeline's nodes, its start nodes side by side, loops
// iteration by iteration, and the step of each node (its own log, a nested run, a job run).
#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

#include "core/context.h"
#include "plugin/commands/veljob/frame/pool.h"
#include "plugin/commands/veljob/frame/rest.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "plugin/commands/veljob/jobs/follow.h"
#include "plugin/commands/veljob/pipelines/follow-parts.h"
#include "plugin/commands/veljob/pipelines/pipeline-follow.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {

using namespace follower;

namespace {

std::string NodeIdsText(const std::vector<NodePtr>& nodes) {
  std::string ids;
  for (const NodePtr& n : nodes) ids += (ids.empty() ? "" : " ") + n->ID;
  return "[" + ids + "]";
}

std::string WalkResultText(const std::optional<Error>& e) { return e ? e->message() : "<nil>"; }

// The walk ends at the stop, at the follower's deadline and once the end took over.
std::optional<Error> WalkEnded(const FollowedRun& run, const utils::Task& task, const utils::OnceDeadline& deadline) {
  if (task.stop.stop_requested() || run.WalksEnded()) return Error(core::kContextCanceled);
  // Nobody reads any more: nothing more is asked for.
  if (Printer::Out().failed()) return utils::WriteFailed();
  if (WalkClock().now() >= deadline.when()) return Error(std::string(kTimedout));
  return std::nullopt;
}

// Where the iteration a node is walked on stands, as far as the run's document tells.
enum class IterationState {
  kUnknown,  // the loop tells nothing of it (no iterations listed) and the run goes on
  kRunning,  // not over yet
  kFinal,    // over (or the run is final)
  kEnded,    // past the loop's last iteration
};

// The node decoded once per read (the read's DecodedNodes).
std::shared_ptr<const OfNode> FindNode(const RunDocument::Read& read, const std::string& pipeline_id,
                                       const std::string& node_id) {
  auto p = read.nodes.find(pipeline_id);
  if (p == read.nodes.end()) return nullptr;
  for (size_t i : p->second)
    if (auto at = read.flow.pipelines[i].Find(node_id)) return read.decoded.Get(i, *at);
  return nullptr;
}

IterationState StateOfIteration(const FollowedRun& run, const RunDocument::Read& read, const LoopScope* loop,
                                const IterationPath& path) {
  const bool final = run.final.load();
  if (path.empty()) return final ? IterationState::kFinal : IterationState::kRunning;
  if (!loop) return final ? IterationState::kFinal : IterationState::kUnknown;
  const std::shared_ptr<const OfNode> ln = FindNode(read, loop->pipeline_id, loop->node_id);
  const OfNodeRunData* rd = RunDataOf(ln);
  // A final run, or a loop whose own run data is final, has no iteration to come: a loop that
  // lists none has ended.
  if (!rd || !rd->Iterations || rd->Iterations->empty())
    return final || (rd && IsFinalState(rd->Status)) ? IterationState::kEnded : IterationState::kUnknown;
  auto it = IterationIn(rd->Iterations, path);
  if (!it) return final || IsFinalState(rd->Status) ? IterationState::kEnded : IterationState::kRunning;
  if (final || IsFinalState((*it)->Status) || (*it)->Status == "Skipped") return IterationState::kFinal;
  return IterationState::kRunning;
}

// A final node without a log address: the service may fill one in after the state, so the walk
// goes on below it and the end asks again until the drain's end.
Status NoLogAddress() { return Fail(std::string(kNoLogAddress)); }

// A node whose log is its own.
Status PlainNodeStep(FollowedRun& run, const utils::Task& task, const std::string& pipeline_id, const OfNode& node,
                     const IterationPath& path, IterationState state) {
  if (isSkipped(node, path)) {
    run.nodeCache.AddLog(run.Scope(pipeline_id), node.Id, path);
    PrintWhole(utils::OperandsLine({"Returning skipped", node.Id, " ", PathText(path)}));
    return Ok();
  }
  // Within its own run and pipeline, on its own path: a node of the same id elsewhere, or this
  // node outside its loop, never stands for it.
  if (run.nodeCache.Has(run.Scope(pipeline_id), node.Id, path)) {
    PrintWhole(utils::OperandsLine({"nodeCache has it", node.Id}));
    return Ok();
  }
  const OfNodeRunData& rd = *node.AppData->RunData;
  std::string url, name;
  if (!path.empty()) {
    printDebug([&] { return PathText(path); }, rd.Iterations ? rd.Iterations->size() : 0);
    auto it = IterationIn(rd.Iterations, path);
    if (!it) {
      // The loop's iteration goes on: the node may yet run in it.
      if (IsEndOfIteration(it.error()) && state == IterationState::kRunning) return Fail(std::string(kNotStarted));
      // A loop over nothing is over: no iteration is to come.
      if (state == IterationState::kEnded) return Fail(ErrEndOfIteration());
      return Fail(it.error());
    }
    if (!IsFinalState((*it)->Status)) return Fail(std::string(kLogURLMissing));
    if ((*it)->LogUrl.empty()) return NoLogAddress();
    url = (*it)->LogUrl;
    name = NodeNameOf(node);
  } else {
    // A loop body's node reached outside its loop (a follower of the body pipeline) has only
    // its iterations' logs, which the loop's walk prints.
    if (rd.LogUrl.empty() && rd.Iterations && !rd.Iterations->empty()) return Ok();
    // The run data does not change between tries: a node not final is asked again at the next poll.
    if (!IsFinalState(rd.Status)) return Fail(std::string(kLogURLMissing));
    if (rd.LogUrl.empty()) return NoLogAddress();
    url = rd.LogUrl;
    name = NodeHumanNameOf(node);
  }
  const NodeScope scope = run.Scope(pipeline_id);
  // Out already, or being printed by another walker; none is begun once the end took over.
  switch (run.nodeCache.ClaimLog(scope, node.Id, path)) {
    case NodeCache::Claim::kMine:
      break;
    case NodeCache::Claim::kClosed:
      return Fail(core::kContextCanceled);
    default:
      return Ok();
  }
  const std::string head = NodeHeader(node.Id, name) + RuleLine();
  LogPrint got = PrintLogWithTries(run, task.ctx, task.stop, node.Id, url, head, "\n" + RuleLine());
  const bool out = got.how != LogRead::kWriteFailed && got.how != LogRead::kStopped;
  run.nodeCache.EndLog(scope, node.Id, path, out);
  // A failed write ends the walk (WalkEnded); a stop leaves the node to be named.
  if (!out) return Fail(*got.error);
  // A log that cannot be read after its tries is named, and the walk goes on below it.
  if (got.how == LogRead::kFailed) PrintUnreadBlock(head, *got.error);
  if (path.empty()) run.nodeCache.Add(scope, node.Id);
  if (got.how != LogRead::kPrinted) run.Unread(pipeline_id, node.Id, path);
  return Ok();
}

// A node running a pipeline: its own log (in a loop, its iteration's) once it is final, and its
// nested run's logs as they become final, each pass printing what is final and not out yet. The
// node is printed once it is final and its nested run was printed to its end; a final node that
// names no nested run is a plain node.
Status RunPipelineStep(FollowedRun& run, const utils::Task& task, const std::string& pipeline_id, const OfNode& node,
                       const IterationPath& path, utils::OnceDeadline& deadline) {
  const NodeScope scope = run.Scope(pipeline_id);
  if (isSkipped(node, path)) {
    run.nodeCache.AddLog(scope, node.Id, path);
    return Ok();
  }
  const OfNodeRunData& rd = *node.AppData->RunData;
  const std::string* url = &rd.LogUrl;
  const std::string* status = &rd.Status;
  static const std::string kNone;
  if (!path.empty()) {
    auto it = IterationIn(rd.Iterations, path);
    // Not listed yet: the nested run's own lookup tells whether the iteration ran.
    url = it ? &(*it)->LogUrl : &kNone;
    status = it ? &(*it)->Status : &kNone;
  }
  const bool final = IsFinalState(*status);
  // Its own log being printed by another walker: the node is asked again.
  bool busy = false;
  if (final && !url->empty()) {
    const NodeCache::Claim claim = run.nodeCache.ClaimLog(scope, node.Id, path);
    if (claim == NodeCache::Claim::kClosed) return Fail(core::kContextCanceled);
    busy = claim == NodeCache::Claim::kBusy;
    if (claim == NodeCache::Claim::kMine) {
      const std::string head = NodeHeader(node.Id, path.empty() ? NodeHumanNameOf(node) : NodeNameOf(node)) + RuleLine();
      LogPrint got = PrintLogWithTries(run, task.ctx, task.stop, node.Id, *url, head, "\n" + RuleLine());
      const bool out = got.how != LogRead::kWriteFailed && got.how != LogRead::kStopped;
      run.nodeCache.EndLog(scope, node.Id, path, out);
      if (!out) return Fail(*got.error);
      if (got.how == LogRead::kFailed) PrintUnreadBlock(head, *got.error);
      if (got.how != LogRead::kPrinted) run.Unread(pipeline_id, node.Id, path);
    }
  }
  auto named = FindNamedRun(node, path);
  if (!named) {
    if (IsEndOfIteration(named.error())) return Fail(named.error());
    if (final) return Ok();
    return Fail(named.error());
  }
  if (named->skipped) return Ok();
  RunProgress nested =
      FollowRunLogs(run, task, named->run_id, {run.run_id}, final, {.deadline = deadline.when(), .beside = true});
  if (nested.write_failed) return Fail(utils::WriteFailed());
  for (const std::string& id : nested.unread) run.Unread(pipeline_id, id, path);
  if (nested.stopped || task.stop.stop_requested()) return Fail(core::kContextCanceled);
  if (!final || !nested.whole || busy) return Fail(std::string(kLogURLMissing));
  // A nested node final without a log address holds nothing here; the end asks it again.
  if (!nested.no_address) {
    run.nodeCache.Add(scope, node.Id, path);
    run.nodeCache.AddRun(scope, node.Id, path);
  }
  return Ok();
}

// One node of the walk, asked again every node_retry (longer when the service asks) until it
// answers, ends its loop, or the walk ends; asked before the final run's document was read, it
// is asked again on that read, which it shares.
std::optional<Error> NodeStep(FollowedRun& run, const utils::Task& task, const std::string& pipeline_id,
                              const Node& node, const IterationPath& path, utils::OnceDeadline& deadline,
                              const LoopScope* loop) {
  utils::Clock& clock = WalkClock();
  for (;;) {
    printDebug("Process logs for ", node.ID, " on ", pipeline_id, "iter ", [&] { return PathText(path); });
    Status r = processLogs(run, task, pipeline_id, deadline, node.ID, path, loop);
    printDebug("error ", [&] { return r ? std::string("<nil>") : r.error().message(); });
    if (r) return std::nullopt;
    if (IsEndOfIteration(r.error()) || r.error().message() == kNoLogAddress) return r.error();
    if (auto ended = WalkEnded(run, task, deadline)) return ended;
    const auto pause = PauseBeforeRetry(r.error(), GetSettings().node_retry);
    run.PauseBeforeAsking(std::min(clock.After(pause), deadline.when()), task.stop);
    if (auto ended = WalkEnded(run, task, deadline)) return ended;
  }
}

// A loop node: the pipeline it runs, walked once per iteration until an iteration reports
// that it does not exist. A body with no start node has nothing to print: the loop ends at once.
// A loop whose first iteration does not exist is inside a loop that ended (an index of the path
// ran out), so it reports the end too: a loop whose body starts with a loop ends. An iteration
// whose start nodes another walker walks (two loops over one body) is left to that walker.
std::optional<Error> LoopStep(FollowedRun& run, const utils::Task& task, const std::string& pipeline_id,
                              const Node& node, const IterationPath& path, utils::OnceDeadline& deadline,
                              const LoopScope* loop) {
  const Settings& s = GetSettings();
  IterationPath loop_path = path;
  loop_path.push_back(0);
  if (loop_path.size() > static_cast<size_t>(s.max_nesting)) {
    PrintWhole(utils::OperandsLine({"Loop node", node.ID, "is nested deeper than", std::to_string(s.max_nesting),
                          "loops; its iterations are not followed"}));
    // The logs not printed are named at the end: the nodes of the body with a log of their own,
    // through the loops inside it.
    VisitTrees(run.pipelines, {std::string(node.Ref)}, loop_path,
               [&](const Node& n, const std::string& body, const IterationPath& at) {
                 VisitStep step;
                 if (n.Ref.empty())
                   run.Cut(body, n.ID, at);
                 else
                   step.bodies.push_back(at);
                 return step;
               });
    return Error(std::string(kNestedTooDeep));
  }
  const LoopScope scope{pipeline_id, node.ID, loop};
  std::optional<Error> ended;
  bool walked = false;
  auto body = run.pipelines.find(std::string(node.Ref));
  if (body != run.pipelines.end() && !body->second.ParentNodes.empty()) {
    for (;;) {
      auto r = processParallel(run, task, std::string(node.Ref), body->second.ParentNodes, loop_path, deadline, &scope);
      printDebug("Iteration logs error ", [&] { return WalkResultText(r); });
      // A loop too deep inside ends the following of every loop around it, up to the outermost,
      // whose walk goes on with the next node.
      if (r && r->message() == kNestedTooDeep) {
        if (!path.empty()) ended = std::move(r);
        break;
      }
      if (r && IsEndOfIteration(*r)) {
        // Outside loops there is no iteration to end: the walk goes on below the loop.
        if (loop_path.back() == 0 && !path.empty()) ended = std::move(r);
        break;
      }
      if (r && r->message() == kWalkedElsewhere) {
        if (!walked) ended = std::move(r);
        break;
      }
      if (WalkEnded(run, task, deadline)) break;
      if (r) {
        run.PauseBeforeAsking(WalkClock().After(s.iteration_pause), task.stop);
        if (WalkEnded(run, task, deadline)) break;
        continue;
      }
      walked = true;
      ++loop_path.back();
    }
  }
  printDebug("Finished Iterations", [&] { return PathText(loop_path); });
  return ended;
}

}  // namespace

void FollowedRun::EndWalks() {
  nodeCache.Close();
  {
    std::lock_guard lock(final_mu_);
    walks_ended_ = true;
  }
  final_cv_.notify_all();
}

bool FollowedRun::WalksEnded() const {
  std::lock_guard lock(final_mu_);
  return walks_ended_;
}

void FollowedRun::PauseBeforeAsking(utils::Clock::time_point until, std::stop_token stop) {
  std::unique_lock lock(final_mu_);
  WalkClock().WaitUntil(final_cv_, lock, stop, until, [&] { return walks_ended_; });
}

std::optional<Error> processParallel(FollowedRun& run, const utils::Task& task, const std::string& pipeline_id,
                                     const std::vector<NodePtr>& nodes, const IterationPath& path,
                                     utils::OnceDeadline& deadline, const LoopScope* loop) {
  printDebug("Process Parallel", pipeline_id, [&] { return NodeIdsText(nodes); });
  if (nodes.empty()) return std::nullopt;
  // The branches go on a bounded group: the run's walks together take about follow_width
  // tasks, and a walk inside a busy one takes one.
  const Settings& s = GetSettings();
  const int spare = std::max(1, s.follow_width - run.walkers.load());
  const int width = static_cast<int>(std::min<size_t>(static_cast<size_t>(spare), nodes.size()));
  run.walkers += width;
  // The group's result: a loop cut off inside, else a branch's failure, else none when any
  // branch walked its iteration, else the end of iteration; only branches walked elsewhere
  // leave the iteration to that walker. (Whichever branch ends last no longer decides: a
  // branch that did not run in an iteration does not end its loop.)
  std::mutex mu;
  std::optional<Error> cut, failed, end;
  bool walked = false, elsewhere_only = true;
  auto branch = [&](const utils::Task& on, size_t i) {
    auto r = processPipeline(run, on, pipeline_id, {nodes[i]}, path, deadline, loop);
    printDebug("Process Parallel", pipeline_id, [&] { return NodeIdsText(nodes); }, "returned ", [&] { return WalkResultText(r); });
    std::lock_guard lock(mu);
    if (r && r->message() == kWalkedElsewhere) return;
    elsewhere_only = false;
    if (!r)
      walked = true;
    else if (r->message() == kNestedTooDeep)
      cut = std::move(r);
    else if (IsEndOfIteration(*r))
      end = std::move(r);
    else
      failed = std::move(r);
  };
  // One start node (a loop's body of one, iteration after iteration) is walked on this task:
  // no thread a step.
  if (nodes.size() == 1)
    branch(task, 0);
  else
    utils::RunBounded(nodes.size(), branch, task.stop, width);
  run.walkers -= width;
  if (task.stop.stop_requested()) {
    printDebug("Received call to quit");
    return std::nullopt;
  }
  if (WalkClock().now() >= deadline.when() && deadline.Take(WalkClock())) {
    printDebug("Timeout on the timer in the processParallel");
    return Error(std::string(kTimedout));
  }
  if (cut) return cut;
  if (failed) return failed;
  if (walked) return std::nullopt;
  if (end) return end;
  if (elsewhere_only) return Error(std::string(kWalkedElsewhere));
  return std::nullopt;
}

std::optional<Error> processPipeline(FollowedRun& run, const utils::Task& task, const std::string& pipeline_id,
                                     const std::vector<NodePtr>& nodes, const IterationPath& path,
                                     utils::OnceDeadline& deadline, const LoopScope* loop) {
  // Depth first without recursion: a long chain of nodes must not exhaust the stack.
  struct Level {
    const std::vector<NodePtr>* nodes;
    size_t next = 0;
    std::optional<Error> result;
  };
  std::vector<Level> stack;
  const bool trace = DebugOn();
  auto open = [&](const std::vector<NodePtr>& list) {
    printDebug("processPipeline ", pipeline_id, [&] { return PathText(path); }, list.size());
    // A level walked to its end with nothing to report only pops: a chain's levels are not all
    // held at once. (The trace names each level's end, so it keeps them.)
    if (!trace && stack.size() > 1 && stack.back().next == stack.back().nodes->size() && !stack.back().result)
      stack.pop_back();
    stack.push_back({&list});
  };
  open(nodes);
  // Whether this walker walked any of the given nodes itself.
  bool own = nodes.empty();
  for (;;) {
    if (stack.back().next == stack.back().nodes->size()) {
      std::optional<Error> r = std::move(stack.back().result);
      printDebug("Finished Iterations end", [&] { return PathText(path); }, " will return ", [&] { return WalkResultText(r); });
      stack.pop_back();
      if (stack.empty()) return r || own ? r : Error(std::string(kWalkedElsewhere));
      // A subtree past its loop's end ends that subtree only, with no pause.
      continue;
    }
    Level& top = stack.back();
    const Node& node = *(*top.nodes)[top.next++];
    printDebug("Process ", node.ID);
    // A node fed by several nodes hangs under each of them: the first to reach it walks it
    // and its subtree, on this path.
    if (!run.Claim(pipeline_id, node.ID, path)) {
      PrintWhole(utils::OperandsLine({"nodeCache has it", node.ID}));
      continue;
    }
    auto r = node.Ref.empty() ? NodeStep(run, task, pipeline_id, node, path, deadline, loop)
                              : LoopStep(run, task, pipeline_id, node, path, deadline, loop);
    // A loop whose iterations another walker walks walked nothing here.
    if (stack.size() == 1 && !(r && r->message() == kWalkedElsewhere)) own = true;
    if (r && r->message() == kWalkedElsewhere) r.reset();
    // A loop cut off below abandons the body being walked at once.
    if (r && r->message() == kNestedTooDeep) return r;
    if (auto ended = WalkEnded(run, task, deadline)) return ended;
    run.End(pipeline_id, node.ID, path);
    // Final without a log address: no hold on its subtree; the end asks its log again (by the
    // log's identity, whatever this walk did).
    if (r && r->message() == kNoLogAddress) {
      r.reset();
      if (!node.Children.empty()) open(node.Children);
      continue;
    }
    // Past the loop's end there is nothing below the node either: its subtree is not walked.
    if (r && IsEndOfIteration(*r)) {
      top.result = std::move(r);
      continue;
    }
    if (!node.Children.empty()) open(node.Children);
  }
}

Status processLogs(FollowedRun& run, const utils::Task& task, const std::string& pipeline_id,
                   utils::OnceDeadline& deadline, const std::string& node_id, const IterationPath& path,
                   const LoopScope* loop) {
  // Once the end took over, no new block is begun here.
  if (task.stop.stop_requested() || run.WalksEnded()) return Fail(core::kContextCanceled);
  // Nobody reads any more: nothing more is asked for.
  if (Printer::Out().failed()) return Fail(utils::WriteFailed());
  // A read younger than the node retry pause is shared (a long walk reads a large document a
  // few times, not once a node); an older one never stands in for the node's later state.
  std::shared_ptr<const OfNode> held;
  IterationState state = IterationState::kUnknown;
  {
    Result<std::shared_ptr<const RunDocument::Read>> read = run.ReadDocument(task, {}, deadline.when());
    if (!read) return Fail(read.error());
    auto pipelines = (*read)->nodes.find(pipeline_id);
    if (pipelines == (*read)->nodes.end()) return Ok();
    for (size_t i : pipelines->second) {
      if (auto at = (*read)->flow.pipelines[i].Find(node_id)) {
        // Decoded once per read: a loop's node is looked at on each iteration.
        held = (*read)->decoded.Get(i, *at);
        state = StateOfIteration(run, **read, loop, path);
        break;
      }
    }
    // The read is let go before the node's logs are asked for: the next read, made while this
    // node prints, is never decoded beside it.
  }
  if (run.WalksEnded()) return Fail(core::kContextCanceled);
  if (held) {
    const OfNode& node = *held;
    // A node without run data has not run yet: awaited while its run (or iteration) goes on,
    // skipped once that is over, and past the loop's end once the loop ended.
    if (!node.AppData || !node.AppData->RunData) {
      if (state == IterationState::kEnded) return Fail(ErrEndOfIteration());
      if (state != IterationState::kFinal) return Fail(std::string(kNotStarted));
      PrintWhole(utils::OperandsLine({"Returning skipped", node.Id, " ", PathText(path)}));
      return Ok();
    }
    const OfNodePipData* d = NodeDesignData(node);
    if (d && d->Inputs) {
      for (const OfParam& in : *d->Inputs) {
        if (!in.Type) continue;
        printDebug("type is ", in.Type->TypeName(), " node id ", node_id);
        const json::Value* kind = ParamAssetType(in.Type);
        if (!kind) continue;
        const bool velder = IsAssetKind(kind, "data_intg_flow") || IsAssetKind(kind, "job");
        if (velder || IsAssetKind(kind, "orchestration_flow")) {
          if (task.stop.stop_requested()) return Fail(core::kContextCanceled);
          if (velder) return processVelderLogs(run, task.ctx, pipeline_id, node, path, deadline, task.stop);
          return RunPipelineStep(run, task, pipeline_id, node, path, deadline);
        }
        printDebug("Calling logs on ", node_id, [&] { return PathText(path); });
        return PlainNodeStep(run, task, pipeline_id, node, path, state);
      }
    }
    return PlainNodeStep(run, task, pipeline_id, node, path, state);
  }
  return Ok();
}

}  // namespace tessel::plugin::commands::veljob
