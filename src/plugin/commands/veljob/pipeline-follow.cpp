// Following a pipeline run: the event-log feed, the node walk and the node logs.
#include "plugin/commands/veljob/pipeline-follow.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <condition_variable>
#include <unordered_set>
#include <utility>

#include "core/context.h"
#include "lib/io/stdio.h"
#include "lib/text/controls.h"
#include "plugin/commands/veljob/follow.h"
#include "plugin/commands/veljob/service.h"
#include "plugin/commands/veljob/settings.h"
#include "plugin/commands/veljob/utils/pool.h"
#include "plugin/commands/veljob/utils/printing.h"

namespace tessel::plugin::commands::veljob {

std::string PathText(const IterationPath& path) { return fmt::format("[{}]", fmt::join(path, " ")); }

bool NodeCache::Has(const std::string& id) const {
  std::lock_guard lock(mu_);
  return ids_.contains(id);
}
void NodeCache::Add(const std::string& id) {
  std::lock_guard lock(mu_);
  ids_.insert(id);
}
void NodeCache::Clear() {
  std::lock_guard lock(mu_);
  ids_.clear();
}
std::string NodeCache::Text() const {
  std::set<std::string> ids;
  {
    std::lock_guard lock(mu_);
    ids = ids_;
  }
  std::string out = "map[";
  bool first = true;
  for (const std::string& id : ids) {
    out += fmt::format("{}{}:{{}}", first ? "" : " ", id);
    first = false;
  }
  return out + "]";
}

FollowedRun::FollowedRun(std::string project, std::string space, std::string run,
                         std::shared_ptr<core::Authenticator> auth)
    : project_id(std::move(project)),
      space_id(std::move(space)),
      run_id(std::move(run)),
      authenticator(std::move(auth)),
      mm(*GetSettings().clock) {}

bool FollowedRun::Claim(const std::string& node_id, const IterationPath& path) {
  std::lock_guard lock(walked_mu_);
  return walked_.emplace(node_id, path).second;
}

Result<std::shared_ptr<const RunDocument::Read>> RunDocument::Get(const utils::Task& task, const Fetch& fetch) {
  utils::Clock& clock = *GetSettings().clock;
  const auto share = GetSettings().node_retry;
  std::unique_lock lock(mu_);
  for (;;) {
    if (task.stop.stop_requested()) return Fail(core::kContextCanceled);
    if (last_ && clock.now() - at_ < share) return last_;
    if (!reading_) break;
    const uint64_t generation = generation_;
    clock.WaitUntil(cv_, lock, task.stop, utils::Clock::kNever, [&] { return generation_ != generation; });
    if (generation_ == generation) return Fail(core::kContextCanceled);
    if (failed_) return Fail(*failed_);
    if (last_) return last_;
  }
  reading_ = true;
  const auto started = clock.now();
  lock.unlock();
  Result<OrchestrationFlow> got = fetch(task.ctx);
  std::shared_ptr<Read> read;
  if (got) {
    read = std::make_shared<Read>();
    read->flow = std::move(*got);
    if (read->flow.Pipelines)
      for (const OfPipeline& p : *read->flow.Pipelines) {
        auto& byId = read->nodes[p.Id].emplace_back();
        if (p.Nodes)
          for (const OfNode& n : *p.Nodes) byId.emplace(n.Id, &n);
      }
  }
  lock.lock();
  reading_ = false;
  ++generation_;
  ++reads_;
  if (read) {
    last_ = read;
    at_ = started;
    failed_.reset();
  } else {
    failed_ = got.error();
  }
  lock.unlock();
  cv_.notify_all();
  if (!read) return Fail(got.error());
  return std::shared_ptr<const Read>(std::move(read));
}

int64_t RunDocument::reads() const {
  std::lock_guard lock(mu_);
  return reads_;
}

namespace {

constexpr std::string_view kRule = "--------------------------------------------------";

utils::Clock& WalkClock() { return *GetSettings().clock; }

std::string NodeHeader(const std::string& node_id, std::string_view name) {
  return "\n" + utils::OperandsLine({"Node ID: ", node_id, "(", name, ")"});
}

std::string RuleLine() { return std::string(kRule) + "\n"; }

// A node's log block: its header, the log as the service sent it, between rules.
// The log's line feeds and tabs kept, its other control characters and bad bytes shown.
std::string NodeBlock(const std::string& node_id, std::string_view name, std::string_view log) {
  return NodeHeader(node_id, name) + RuleLine() + lib::text::EscapeMessageControls(log) + "\n" + RuleLine();
}


std::string NodeIdsText(const std::vector<NodePtr>& nodes) {
  std::string ids;
  for (const NodePtr& n : nodes) ids += (ids.empty() ? "" : " ") + n->ID;
  return "[" + ids + "]";
}

// A node's run data as printed: its members in their declared order, the free-form item values
// of its iterations with their keys in byte order.
std::string RunDataText(const OfNodeRunData& rd) {
  json::Value v = lib::model::EncodeRecord(OfNodeRunData::Info(), &rd);
  std::vector<json::Value*> open{&v};
  while (!open.empty()) {
    json::Value* at = open.back();
    open.pop_back();
    if (json::Value* item = at->Find("iteration_item_value")) json::SortKeys(*item);
    if (json::Value* list = at->Find("iterations"); list && list->is_array())
      for (json::Value& it : list->as_array())
        if (it.is_object()) open.push_back(&it);
  }
  return utils::IndentedJSON(v);
}

std::string WalkResultText(const std::optional<Error>& e) { return e ? e->message() : "<nil>"; }

// The "asset_type" of a parameter's type, when the type is an asset reference.
const json::Value* ParamAssetType(const std::optional<json::Value>& type) {
  if (!type || !type->is_object()) return nullptr;
  const json::Value* path = type->Find("OrielPath");
  if (!path || !path->is_object()) return nullptr;
  return path->Find("asset_type");
}

bool IsAssetKind(const json::Value* kind, std::string_view name) {
  return kind && kind->is_string() && kind->as_string() == name;
}

// The walk ends at the stop and at the follower's deadline.
std::optional<Error> WalkEnded(const utils::Task& task, const utils::OnceDeadline& deadline) {
  if (task.stop.stop_requested()) return Error(core::kContextCanceled);
  if (WalkClock().now() >= deadline.when()) return Error(std::string(kTimedout));
  return std::nullopt;
}

RawAnswer getNodeLogs(const FollowedRun& run, const ContextPtr& ctx, const std::string& log_url) {
  RawRequest request = pipelineRequest(PipelineCall::kNodeLog, run.project_id, run.space_id, {}, {{"log_url", log_url}});
  if (request.error)
    utils::PrintOperands(
        {"Failed to build request to get pipeline node logs for ", log_url, " Error: ", request.error->message()});
  return pipelineGetRestAPI(run.authenticator, request, ctx);
}

// The length of `text` up to its last whole UTF-8 sequence: a sequence cut at the end of a block
// waits for the next one, so escaping sees each character whole.
size_t WholeUTF8(std::string_view text) {
  const size_t n = text.size();
  for (size_t back = 1; back <= 4 && back <= n; ++back) {
    const auto c = static_cast<unsigned char>(text[n - back]);
    if ((c & 0xC0) == 0x80) continue;
    const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return need > back ? n - back : n;
  }
  return n;
}

// A node log printed as it is read, escaped block by block: a large log is never held whole.
// A failed read shows its error after what came.
void PrintStreamedLog(const FollowedRun& run, const ContextPtr& ctx, const std::string& log_url) {
  RawRequest request = pipelineRequest(PipelineCall::kNodeLog, run.project_id, run.space_id, {}, {{"log_url", log_url}});
  if (request.error)
    utils::PrintOperands(
        {"Failed to build request to get pipeline node logs for ", log_url, " Error: ", request.error->message()});
  std::string pending;
  RawSink sink;
  sink.block = [&](std::string_view block) -> Status {
    pending.append(block);
    const size_t whole = WholeUTF8(pending);
    lib::io::Print(lib::text::EscapeMessageControls(std::string_view(pending).substr(0, whole)));
    pending.erase(0, whole);
    return Ok();
  };
  StreamedAnswer answer = pipelineGetRestAPI(run.authenticator, request, sink, ctx);
  std::string rest = lib::text::EscapeMessageControls(pending);
  if (answer.error) rest += lib::text::EscapeMessageControls(answer.error->message());
  lib::io::Print(rest);
}

const OfNodePipData* NodeDesignData(const OfNode& node) { return node.AppData ? node.AppData->PipData.get() : nullptr; }

std::string NodeNameOf(const OfNode& node) {
  const OfNodePipData* d = NodeDesignData(node);
  return d ? d->Name : std::string();
}
std::string NodeHumanNameOf(const OfNode& node) {
  const OfNodePipData* d = NodeDesignData(node);
  return d ? d->HumanName : std::string();
}

// The job and run a node's outputs name, for the iteration the path selects.
struct NamedRun {
  bool skipped = false;
  std::string job_id;
  std::string run_id;
};

Result<NamedRun> FindNamedRun(const OfNode& node, const IterationPath& path) {
  NamedRun out;
  const OfNodePipData* d = NodeDesignData(node);
  if (d && d->Outputs) {
    for (const OfParam& p : *d->Outputs) {
      const json::Value* kind = ParamAssetType(p.Type);
      const bool job = IsAssetKind(kind, "job");
      if (!job && !IsAssetKind(kind, "job_run")) continue;
      std::optional<json::Value> value;
      if (!path.empty()) {
        if (isSkipped(node, path)) {
          out.skipped = true;
          return out;
        }
        auto selected = iterate(p.Iterations, path);
        if (!selected) return Fail(selected.error());
        value = selected->Value;
      } else {
        value = p.Value;
      }
      std::string id = value && value->is_string() ? parseID(value->as_string()) : std::string();
      printDebug("Passed ", value ? json::ToCompact(*value) : std::string("<nil>"), job ? " Got jobid " : " Got runid ",
                 id);
      (job ? out.job_id : out.run_id) = std::move(id);
    }
  }
  if (out.job_id.empty() || out.run_id.empty()) return Fail(std::string(kNotStarted));
  return out;
}

// A node whose log is its own.
Status PlainNodeStep(FollowedRun& run, const utils::Task& task, const OfNode& node, const IterationPath& path) {
  if (isSkipped(node, path)) {
    utils::PrintOperands({"Returning skipped", node.Id, " ", PathText(path)});
    return Ok();
  }
  if (run.nodeCache.Has(node.Id)) {
    utils::PrintOperands({"nodeCache has it", node.Id});
    return Ok();
  }
  const OfNodeRunData& rd = *node.AppData->RunData;
  if (!path.empty()) {
    printDebug(PathText(path), rd.Iterations ? rd.Iterations->size() : 0);
    auto it = iterateNode(path, rd);
    if (!it) return Fail(it.error());
    if (IsFinalState(it->Status) && !it->LogUrl.empty()) {
      RawAnswer log = getNodeLogs(run, task.ctx, it->LogUrl);
      if (log) {
        lib::io::Print(NodeBlock(node.Id, NodeNameOf(node), log.body));
        return Ok();
      }
    }
    return Fail(std::string(kLogURLMissing));
  }
  const Settings& s = GetSettings();
  for (int attempt = s.node_log_tries; attempt >= 1; --attempt) {
    printDebug("trying to get log ", attempt, "on ", node.Id);
    if (!rd.LogUrl.empty() && IsFinalState(rd.Status)) {
      RawAnswer log = getNodeLogs(run, task.ctx, rd.LogUrl);
      if (log) {
        run.nodeCache.Add(node.Id);
        lib::io::Print(NodeBlock(node.Id, NodeHumanNameOf(node), log.body));
        return Ok();
      }
    }
    if (!WalkClock().SleepFor(s.log_pause, task.stop)) return Fail(core::kContextCanceled);
  }
  return Fail(std::string(kLogURLMissing));
}

// One node of the walk, asked again every node_retry until it answers, ends its loop, or the
// walk ends.
std::optional<Error> NodeStep(FollowedRun& run, const utils::Task& task, const std::string& pipeline_id,
                              const Node& node, const IterationPath& path, utils::OnceDeadline& deadline) {
  utils::Clock& clock = WalkClock();
  for (;;) {
    printDebug("Process logs for ", node.ID, " on ", pipeline_id, "iter ", PathText(path));
    Status r = processLogs(run, task, pipeline_id, deadline, node.ID, path);
    printDebug("error ", r ? std::string("<nil>") : r.error().message());
    if (r) return std::nullopt;
    if (IsEndOfIteration(r.error())) return r.error();
    if (auto ended = WalkEnded(task, deadline)) return ended;
    clock.SleepUntil(std::min(clock.After(GetSettings().node_retry), deadline.when()), task.stop);
    if (auto ended = WalkEnded(task, deadline)) return ended;
  }
}

// A loop node: the pipeline it runs, walked once per iteration until an iteration reports
// that it does not exist. A body with no start node has nothing to print: the loop ends at once.
// A loop whose first iteration does not exist is inside a loop that ended (an index of the path
// ran out), so it reports the end too: a loop whose body starts with a loop ends.
std::optional<Error> LoopStep(FollowedRun& run, const utils::Task& task, const Node& node, const IterationPath& path,
              utils::OnceDeadline& deadline) {
  const Settings& s = GetSettings();
  IterationPath loop_path = path;
  loop_path.push_back(0);
  if (loop_path.size() > static_cast<size_t>(s.max_nesting)) {
    utils::PrintOperands({"Loop node", node.ID, "is nested deeper than", std::to_string(s.max_nesting),
                          "loops; its iterations are not followed"});
    return Error(std::string(kNestedTooDeep));
  }
  std::optional<Error> ended;
  auto body = run.pipelines.find(node.Ref);
  if (body != run.pipelines.end() && !body->second.ParentNodes.empty()) {
    for (;;) {
      auto r = processParallel(run, task, node.Ref, body->second.ParentNodes, loop_path, deadline);
      printDebug("Iteration logs error ", WalkResultText(r));
      // A loop too deep inside ends the following of every loop around it, up to the outermost,
      // whose walk goes on with the next node.
      if (r && r->message() == kNestedTooDeep) {
        if (!path.empty()) ended = std::move(r);
        break;
      }
      if (r && IsEndOfIteration(*r)) {
        if (loop_path.back() == 0) ended = std::move(r);
        break;
      }
      if (WalkEnded(task, deadline)) break;
      if (r) {
        if (!WalkClock().SleepFor(s.iteration_pause, task.stop)) break;
        continue;
      }
      ++loop_path.back();
    }
  }
  printDebug("Finished Iterations", PathText(loop_path));
  return ended;
}

// A 64-bit digest (FNV-1a) of an entry's key: created_at, event_type and message joined.
uint64_t EntryKey(const PipelineLog& e) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](std::string_view piece) {
    for (unsigned char c : piece) h = (h ^ c) * 1099511628211ull;
  };
  mix(e.CreatedAt);
  mix(e.EventType);
  mix(e.Message);
  return h;
}

// The feed's pause: cut short once the run is final, so its last fetch comes at once.
bool SleepUnlessFinishing(utils::Clock& clock, utils::Clock::duration d, std::stop_token stop,
                          const std::atomic<bool>* finishing) {
  if (!finishing) return clock.SleepFor(d, stop);
  const auto until = clock.After(d);
  const auto step = std::max<utils::Clock::duration>(d / 8, std::chrono::milliseconds(1));
  while (clock.now() < until) {
    if (finishing->load()) return !stop.stop_requested();
    if (!clock.SleepUntil(std::min(until, clock.After(step)), stop)) return false;
  }
  return true;
}

}  // namespace

void getPipelineLogs(const FollowedRun& run, const utils::Task& task, utils::Channel<PipelineLog>& logs,
                     const std::atomic<bool>* finishing) {
  const Settings& s = GetSettings();
  utils::Clock& clock = WalkClock();
  auto quit = [&] {
    printDebug("quit channel on getPipelineLogs ");
    logs.close();
  };
  // The entries sent, by a digest of their key: a large message is not kept a second time.
  std::unordered_set<uint64_t> seen;
  RawRequest request =
      pipelineRequest(PipelineCall::kRunLogs, run.project_id, run.space_id, {}, {{"run_id", run.run_id}});
  if (request.error)
    utils::PrintOperands(
        {"Failed to build request to get pipeline run logs for ", run.run_id, " Error: ", request.error->message()});
  int tries = 0;
  for (;;) {
    if (task.stop.stop_requested()) return quit();
    // Asked for once the run is final: this fetch is the last.
    const bool last = finishing && finishing->load();
    RawAnswer answer = pipelineGetRestAPI(run.authenticator, request, task.ctx);
    if (answer.error) {
      if (last) return quit();
      if (!clock.SleepFor(s.event_log_pause, task.stop)) return quit();
      printDebug("Failed to get logs try#:", ++tries);
      if (tries >= s.event_log_tries) {
        utils::PrintOperands(
            {"Failed to call get pipeline run logs for ", run.run_id, " Error: ", answer.error->message()});
        logs.close();
        return;
      }
      continue;
    }
    tries = 0;
    PipelineLogs got;
    if (Status st = DecodeAnswer(answer.body, got); !st)
      utils::PrintOperands({"Failed to read get pipeline run logs for ", run.run_id, " Error: ", st.error().message()});
    // Every entry of a new key, whatever the number of entries: a changed entry counts too.
    if (got.Logs) {
      for (PipelineLog& entry : *got.Logs) {
        if (!seen.insert(EntryKey(entry)).second) continue;
        if (logs.send(std::move(entry), task.stop) != utils::ChannelStatus::kOk) return quit();
      }
    }
    if (last || task.stop.stop_requested()) return quit();
    // A growing log is fetched a poll apart, as an unchanged one is.
    if (!SleepUnlessFinishing(clock, s.log_pause, task.stop, finishing)) return quit();
  }
}

std::optional<Error> processParallel(FollowedRun& run, const utils::Task& task, const std::string& pipeline_id,
                                     const std::vector<NodePtr>& nodes, const IterationPath& path,
                                     utils::OnceDeadline& deadline) {
  printDebug("Process Parallel", pipeline_id, NodeIdsText(nodes));
  if (nodes.empty()) return std::nullopt;
  // The branches go on a bounded group: the run's walks together take about follow_width
  // tasks, and a walk inside a busy one takes one.
  const Settings& s = GetSettings();
  const int spare = std::max(1, s.follow_width - run.walkers.load());
  const int width = static_cast<int>(std::min<size_t>(static_cast<size_t>(spare), nodes.size()));
  run.walkers += width;
  std::mutex mu;
  std::optional<Error> slot;
  bool cut = false;
  utils::RunBounded(
      nodes.size(),
      [&](const utils::Task& branch, size_t i) {
        auto r = processPipeline(run, branch, pipeline_id, {nodes[i]}, path, deadline);
        printDebug("Process Parallel", pipeline_id, NodeIdsText(nodes), "returned ", WalkResultText(r));
        std::lock_guard lock(mu);
        // A loop cut off inside a branch ends the whole walk's loops, whichever branch ends last.
        if (cut) return;
        cut = r && r->message() == kNestedTooDeep;
        slot = std::move(r);
      },
      task.stop, width);
  run.walkers -= width;
  if (task.stop.stop_requested()) {
    printDebug("Received call to quit");
    return std::nullopt;
  }
  if (WalkClock().now() >= deadline.when() && deadline.Take(WalkClock())) {
    printDebug("Timeout on the timer in the processParallel");
    return Error(std::string(kTimedout));
  }
  return slot;
}

std::optional<Error> processPipeline(FollowedRun& run, const utils::Task& task, const std::string& pipeline_id,
                                     const std::vector<NodePtr>& nodes, const IterationPath& path,
                                     utils::OnceDeadline& deadline) {
  // Depth first without recursion: a long chain of nodes must not exhaust the stack.
  struct Level {
    const std::vector<NodePtr>* nodes;
    size_t next = 0;
    std::optional<Error> result;
  };
  std::vector<Level> stack;
  auto open = [&](const std::vector<NodePtr>& list) {
    printDebug("processPipeline ", pipeline_id, PathText(path), list.size());
    stack.push_back({&list});
  };
  open(nodes);
  for (;;) {
    if (stack.back().next == stack.back().nodes->size()) {
      std::optional<Error> r = std::move(stack.back().result);
      printDebug("Finished Iterations end", PathText(path), " will return ", WalkResultText(r));
      stack.pop_back();
      if (stack.empty()) return r;
      // A subtree's error costs a pause and nothing else.
      if (r && !WalkClock().SleepFor(GetSettings().iteration_pause, task.stop)) return Error(core::kContextCanceled);
      continue;
    }
    Level& top = stack.back();
    const Node& node = *(*top.nodes)[top.next++];
    printDebug("Process ", node.ID);
    // A node fed by several nodes hangs under each of them: the first to reach it walks it
    // and its subtree, on this path.
    if (!run.Claim(node.ID, path)) {
      utils::PrintOperands({"nodeCache has it", node.ID});
      continue;
    }
    auto r = node.Ref.empty() ? NodeStep(run, task, pipeline_id, node, path, deadline)
                              : LoopStep(run, task, node, path, deadline);
    // A loop cut off below abandons the body being walked at once.
    if (r && r->message() == kNestedTooDeep) return r;
    if (r && IsEndOfIteration(*r)) top.result = std::move(r);
    if (auto ended = WalkEnded(task, deadline)) return ended;
    if (!node.Children.empty()) open(node.Children);
  }
}

Status processLogs(FollowedRun& run, const utils::Task& task, const std::string& pipeline_id,
                   utils::OnceDeadline& deadline, const std::string& node_id, const IterationPath& path) {
  auto read = run.document.Get(task, [&](const ContextPtr& ctx) {
    return ReadRunFlow(ctx, PipelineCall::kRunScoped, run.project_id, run.space_id, run.run_id, run.authenticator)
        .Whole();
  });
  if (!read) return Fail(read.error());
  auto pipelines = (*read)->nodes.find(pipeline_id);
  if (pipelines == (*read)->nodes.end()) return Ok();
  // The pipeline's key holds its blocks together; taken once, whatever repeats its id.
  std::optional<utils::KeyedLock::Guard> key;
  for (const auto& byId : pipelines->second) {
    if (!key) {
      key.emplace(run.mm, pipeline_id, GetSettings().keyed_lock_wait, task.stop);
      if (task.stop.stop_requested()) return Fail(core::kContextCanceled);
    }
    auto at = byId.find(node_id);
    if (at == byId.end()) continue;
    const OfNode& node = *at->second;
    // Inside a loop a node without run data has not started this iteration yet: asked again at
    // the next poll, so the loop neither races past the iterations nor loses them.
    if (!path.empty() && (!node.AppData || !node.AppData->RunData)) return Fail(std::string(kNotStarted));
    const OfNodePipData* d = NodeDesignData(node);
    if (d && d->Inputs) {
      for (const OfParam& in : *d->Inputs) {
        if (!in.Type) continue;
        printDebug("type is ", in.Type->TypeName(), " node id ", node_id);
        const json::Value* kind = ParamAssetType(in.Type);
        if (!kind) continue;
        if (IsAssetKind(kind, "data_intg_flow") || IsAssetKind(kind, "job"))
          return processVelderLogs(run, task.ctx, node, path, deadline, task.stop);
        if (IsAssetKind(kind, "orchestration_flow")) return processPipelineLogs(run, task.ctx, node, path, {run.run_id});
        printDebug("Calling logs on ", node_id, PathText(path));
        return PlainNodeStep(run, task, node, path);
      }
    }
    return PlainNodeStep(run, task, node, path);
  }
  return Ok();
}

Status processVelderLogs(FollowedRun& run, const ContextPtr& ctx, const OfNode& node, const IterationPath& path,
                         utils::OnceDeadline& deadline, std::stop_token stop) {
  auto named = FindNamedRun(node, path);
  if (!named) return Fail(named.error());
  if (named->skipped) return Ok();
  lib::io::Print(NodeHeader(node.Id, NodeNameOf(node)) + RuleLine());
  RunWait wait = processJobRunLogs(ctx, run.project_id, run.space_id, named->job_id, named->run_id, deadline.when(), stop);
  run.nodeCache.Add(node.Id);
  lib::io::Print(RuleLine());
  if (wait.error) return Fail(*wait.error);
  return Ok();
}

Status processPipelineLogs(FollowedRun& run, const ContextPtr& ctx, const OfNode& node, const IterationPath& path,
                           const RunsOnPath& on_path) {
  auto named = FindNamedRun(node, path);
  if (!named) return Fail(named.error());
  if (named->skipped) return Ok();
  const int limit = GetSettings().max_nesting;
  Status result = Ok();
  // A run that names a run it is part of would be printed without end.
  if (std::find(on_path.begin(), on_path.end(), named->run_id) != on_path.end()) {
    utils::PrintOperands({"Pipeline run", named->run_id, "of node", node.Id, "is already being printed; not entered again"});
  } else if (on_path.size() >= static_cast<size_t>(limit)) {
    utils::PrintOperands({"Pipeline run", named->run_id, "of node", node.Id, "is nested deeper than",
                          std::to_string(limit), "runs; not entered"});
  } else if (PrintedLogs printed = printPipelineLogs(run, ctx, named->run_id, on_path); printed.error) {
    result = Fail(*printed.error);
  }
  run.nodeCache.Add(node.Id);
  return result;
}

PrintedLogs printPipelineLogs(FollowedRun& run, const ContextPtr& ctx, const std::string& run_id, RunsOnPath on_path) {
  run.nodeCache.Clear();
  on_path.push_back(run_id);
  RunFlow read = ReadRunFlow(ctx, PipelineCall::kRun, run.project_id, run.space_id, run_id, run.authenticator);
  if (read.error) return {std::string(read.context), std::move(*read.error)};
  const OrchestrationFlow& flow = read.flow;
  if (!flow.Pipelines) return {};
  for (const OfPipeline& p : *flow.Pipelines) {
    if (!p.Nodes) continue;
    for (const OfNode& node : *p.Nodes) {
      // A stopped follower prints no more of the run.
      if (ctx && ctx->Done()) return {};
      // Each node's lines go out as one block.
      std::string block = NodeHeader(node.Id, NodeHumanNameOf(node));
      if (!node.AppData) {
        lib::io::Print(block + "node.AppData is nil\n");
        continue;
      }
      if (!node.AppData->RunData) {
        lib::io::Print(block + "node.AppData.Rundata is nil\n");
        continue;
      }
      const OfNodeRunData& rd = *node.AppData->RunData;
      if (rd.LogUrl.empty()) {
        if (rd.Iterations && !rd.Iterations->empty()) {
          lib::io::Print(block + RunDataText(rd) + "\n");
          logIterations(run, ctx, *rd.Iterations);
        } else {
          lib::io::Print(block);
          printDebug("logURL is missing");
        }
        continue;
      }
      lib::io::Print(block + RuleLine());
      PrintStreamedLog(run, ctx, rd.LogUrl);
      lib::io::Print("\n" + RuleLine());
      if (node.AppData->ComponentLabelRef == "Run Pipeline") (void)processPipelineLogs(run, ctx, node, {}, on_path);
    }
  }
  return {};
}

void logIterations(const FollowedRun& run, const ContextPtr& ctx,
                   const std::vector<OfNodeRunIterationData_>& iterations) {
  for (const OfNodeRunIterationData_& it : iterations) {
    if (ctx && ctx->Done()) return;
    if (!it.LogUrl.empty()) {
      lib::io::Print(RuleLine() +
                     utils::OperandsLine({"Iteration:", std::to_string(it.IterationNumber), "Status:", it.Status}));
      PrintStreamedLog(run, ctx, it.LogUrl);
      lib::io::Print("\n" + RuleLine());
    }
    if (it.Iterations) logIterations(run, ctx, *it.Iterations);
  }
}

Result<OfParamIteration> iterate(const std::optional<std::vector<OfParamIteration>>& iterations,
                                 const IterationPath& path) {
  const std::optional<std::vector<OfParamIteration>>* current = &iterations;
  const OfParamIteration* selected = nullptr;
  for (int64_t index : path) {
    if (!*current || (*current)->empty()) return Fail(std::string(kNotStarted));
    if (index < 0 || static_cast<size_t>(index) >= (*current)->size()) return Fail(ErrEndOfIteration());
    selected = &(**current)[static_cast<size_t>(index)];
    current = &selected->Iterations;
  }
  if (!selected) return Fail(std::string(kNotStarted));
  return *selected;
}

Result<OfNodeRunIterationData_> iterateNode(const IterationPath& path, const OfNodeRunData& run_data) {
  const std::optional<std::vector<OfNodeRunIterationData_>>* current = &run_data.Iterations;
  const OfNodeRunIterationData_* selected = nullptr;
  for (int64_t index : path) {
    if (!*current || (*current)->empty()) return Fail(std::string(kNotStarted));
    if (index < 0 || static_cast<size_t>(index) >= (*current)->size()) return Fail(ErrEndOfIteration());
    selected = &(**current)[static_cast<size_t>(index)];
    current = &selected->Iterations;
  }
  if (!selected) return Fail(std::string(kNotStarted));
  return *selected;
}

bool isSkipped(const OfNode& node, const IterationPath& path) {
  if (!node.AppData || !node.AppData->RunData) return true;
  const OfNodeRunData& rd = *node.AppData->RunData;
  if (!path.empty()) {
    const int64_t index = path.back();
    if (!rd.Iterations || index < 0 || static_cast<size_t>(index) >= rd.Iterations->size()) return false;
    const OfNodeRunIterationData_& it = (*rd.Iterations)[static_cast<size_t>(index)];
    if (it.Status != "Skipped") return false;
    lib::io::Print(RuleLine() +
                   utils::Escaped(fmt::format("Iteration {} for node {} is skipped.", it.IterationNumber, node.Id)) +
                   "\n" + RuleLine());
    return true;
  }
  if (rd.Status != "Skipped") return false;
  lib::io::Print(RuleLine() + utils::Escaped(fmt::format("Run for node {} is skipped.", node.Id)) + "\n" + RuleLine());
  return true;
}

std::string parseID(std::string_view text) {
  static const RE2 pattern(R"(^\s*oriel:///(?:projects|spaces)/.*/(?:jobs|job_runs)/(\w+-\w+-\w+-\w+-\w+).*)");
  std::string id;
  if (!RE2::PartialMatch(text, pattern, &id)) return {};
  return id;
}

}  // namespace tessel::plugin::commands::veljob
