// The follower's walk of a run's logs as the logs command walks them: each log printed once by
// its identity, nested runs at every depth. The walk of a "Run Pipeline" node runs it over the
// nested run while the node goes on; the end runs it over the final run, so that the follower
// prints at least what the logs command prints of it.
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "core/context.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "plugin/commands/veljob/jobs/follow.h"
#include "plugin/commands/veljob/pipelines/follow-parts.h"
#include "plugin/commands/veljob/pipelines/pipeline-follow.h"
#include "sdk/jobv2/run_states.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {

using namespace follower;

namespace follower {

NodeKind KindOf(const OfNode& node) {
  const OfNodePipData* d = NodeDesignData(node);
  if (d && d->Inputs) {
    for (const OfParam& in : *d->Inputs) {
      if (!in.Type) continue;
      const json::Value* kind = ParamAssetType(in.Type);
      if (!kind) continue;
      if (IsAssetKind(kind, "data_intg_flow") || IsAssetKind(kind, "job")) return NodeKind::kJob;
      if (IsAssetKind(kind, "orchestration_flow")) return NodeKind::kPipeline;
      return NodeKind::kPlain;
    }
  }
  return NodeKind::kPlain;
}

}  // namespace follower

namespace {


// One log a node has as the logs command walks it: its own, or one of its iterations'.
struct LogUnit {
  IterationPath path;
  const std::string* url;
  const std::string* status;
  // An iteration holding iterations of its own: only the logs command's walk prints its log, so
  // a late address there is not waited for.
  bool outer = false;
};

// The node's own log, or, with no address of its own and iterations listed, each iteration's
// (nested ones after their iteration), on the path of its place in the lists.
std::vector<LogUnit> UnitsOf(const OfNodeRunData& rd) {
  if (!rd.LogUrl.empty() || !rd.Iterations || rd.Iterations->empty()) return {{{}, &rd.LogUrl, &rd.Status}};
  std::vector<LogUnit> units;
  struct Level {
    const std::vector<OfNodeRunIterationData_>* list;
    size_t next;
  };
  std::vector<Level> stack{{&*rd.Iterations, 0}};
  IterationPath path;
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next == top.list->size()) {
      stack.pop_back();
      if (!path.empty()) path.pop_back();
      continue;
    }
    const OfNodeRunIterationData_& it = (*top.list)[top.next];
    path.push_back(static_cast<int64_t>(top.next++));
    const bool outer = it.Iterations && !it.Iterations->empty();
    units.push_back({path, &it.LogUrl, &it.Status, outer});
    if (outer)
      stack.push_back({&*it.Iterations, 0});
    else
      path.pop_back();
  }
  return units;
}

}  // namespace

namespace {

// A log known by its identity.
std::string LogKey(const EndReads::Log& log) {
  return fmt::format("{}\n{}\n{}\n{}", log.run_id, log.pipeline_id, log.node_id, PathText(log.path));
}
}  // namespace

struct EndReads::Entry {
  Log log;
  // `streaming`: grown past what is held, printed as it is read in the order's turn.
  bool begun = false, read = false, streaming = false;
  utils::Clock::time_point since{};
  BlockInto into;
  LogPrint got;
};

EndReads::EndReads(FollowedRun& run, const utils::Task& task, int width)
    : run_(run), width_(std::max(1, width)), group_(task.stop) {
  for (int i = 0; i < width_; ++i) group_.Start([this](const utils::Task& t) { Reader(t); });
  group_.Start([this](const utils::Task& t) { InOrder(t); });
}

EndReads::~EndReads() {
  group_.stop();
  group_.join();
  // What was read is printed; what was not stays not out (named by the end).
  for (auto* list : {&passed_, &order_})
    for (const std::shared_ptr<Entry>& e : *list)
      if (e->read) Emit(*e);
}

bool EndReads::Add(Log log) {
  auto e = std::make_shared<Entry>();
  e->log = std::move(log);
  std::unique_lock lock(mu_);
  if (!keys_.insert(LogKey(e->log)).second) return false;
  WalkClock().WaitUntil(cv_, lock, group_.token(), utils::Clock::kNever,
                        [&] { return held_ < 2 * static_cast<size_t>(width_); });
  ++held_;
  order_.push_back(e);
  queued_.push_back(std::move(e));
  queued_cv_.notify_one();
  return true;
}

bool EndReads::Settle(utils::Clock::time_point until, bool all) {
  std::unique_lock lock(mu_);
  WalkClock().WaitUntil(cv_, lock, group_.token(), until,
                        [&] { return order_.empty() && !emitting_ && (!all || passed_.empty()); });
  return order_.empty() && passed_.empty() && !emitting_;
}

void EndReads::Reader(const utils::Task& task) {
  for (;;) {
    std::shared_ptr<Entry> e;
    {
      std::unique_lock lock(mu_);
      WalkClock().WaitUntil(queued_cv_, lock, task.stop, utils::Clock::kNever, [&] { return !queued_.empty(); });
      if (task.stop.stop_requested()) return;
      e = std::move(queued_.front());
      queued_.pop_front();
      e->begun = true;
      e->since = WalkClock().now();
      ++changes_;
      cv_.notify_all();
    }
    BlockInto into{.cap = kGiveBackFrom, .hold = [this, at = e.get(), stop = task.stop] { return Hold(*at, stop); }};
    // The reader's own context: its stop cuts a read under way at once.
    LogPrint got = PrintLogWithTries(run_, task.ctx, task.stop, e->log.node_id, e->log.url, e->log.head, "\n" + RuleLine(), &into);
    into.hold = nullptr;
    std::lock_guard lock(mu_);
    e->into = std::move(into);
    e->got = std::move(got);
    e->read = true;
    ++changes_;
    cv_.notify_all();
  }
}

// A log too large to hold waits for its turn: the order's first, or passed over already.
bool EndReads::Hold(Entry& e, std::stop_token stop) {
  std::unique_lock lock(mu_);
  auto passed = [&] {
    return std::any_of(passed_.begin(), passed_.end(), [&](const auto& p) { return p.get() == &e; });
  };
  WalkClock().WaitUntil(cv_, lock, stop, utils::Clock::kNever,
                        [&] { return !emitting_ && ((!order_.empty() && order_.front().get() == &e) || passed()); });
  if (stop.stop_requested()) return false;
  e.streaming = !order_.empty() && order_.front().get() == &e;
  return true;
}

// Prints the logs read, in their order; the first one not read within the node retry's pause
// of its read's start is passed over (printed once read).
void EndReads::InOrder(const utils::Task& task) {
  const auto retry = GetSettings().node_retry;
  std::unique_lock lock(mu_);
  for (;;) {
    auto ready = [&] {
      if (std::any_of(passed_.begin(), passed_.end(), [](const auto& e) { return e->read; })) return true;
      if (order_.empty()) return false;
      const Entry& front = *order_.front();
      return front.read || (front.begun && !front.streaming && WalkClock().now() >= front.since + retry);
    };
    // Woken by every change: a read begun sets the time to pass over it.
    const auto until = !order_.empty() && order_.front()->begun && !order_.front()->read ? order_.front()->since + retry
                                                                                       : utils::Clock::kNever;
    const uint64_t seen = changes_;
    WalkClock().WaitUntil(cv_, lock, task.stop, until, [&] { return changes_ != seen || ready(); });
    if (task.stop.stop_requested()) return;
    std::vector<std::shared_ptr<Entry>> out;
    for (auto it = passed_.begin(); it != passed_.end();) {
      if ((*it)->read) {
        out.push_back(std::move(*it));
        it = passed_.erase(it);
      } else {
        ++it;
      }
    }
    while (!order_.empty() && (order_.front()->read || (order_.front()->begun && !order_.front()->streaming &&
                                                        WalkClock().now() >= order_.front()->since + retry))) {
      if (order_.front()->read)
        out.push_back(std::move(order_.front()));
      else
        passed_.push_back(std::move(order_.front()));
      order_.pop_front();
    }
    ++changes_;
    cv_.notify_all();
    if (out.empty()) continue;
    emitting_ = true;
    lock.unlock();
    for (const std::shared_ptr<Entry>& e : out) Emit(*e);
    lock.lock();
    emitting_ = false;
    held_ -= out.size();
    for (const std::shared_ptr<Entry>& e : out) keys_.erase(LogKey(e->log));
    ++changes_;
    cv_.notify_all();
  }
}

// The log's block out, marked so; one not read whole is named.
void EndReads::Emit(Entry& e) {
  bool out = e.got.how != LogRead::kStopped && e.got.how != LogRead::kWriteFailed && !Printer::Out().failed();
  if (out && !e.into.streamed) {
    if (e.got.how == LogRead::kFailed)
      PrintUnreadBlock(e.log.head, *e.got.error);
    else
      PrintWhole(e.into.text);
  }
  out = out && !Printer::Out().failed();
  std::string().swap(e.into.text);
  if (out) run_.nodeCache.AddLog({e.log.run_id, e.log.pipeline_id}, e.log.node_id, e.log.path);
  if (out && e.got.how != LogRead::kPrinted) run_.Unread(e.log.unread_pipeline, e.log.node_id, e.log.unread_path);
}

namespace {

// One pass over one run (the followed run, or a nested one at any depth): what it found so far,
// and where it stands.
struct RunPass {
  FollowedRun& run;
  const utils::Task& task;
  const LogsPass& pass;
  RunsOnPath on_path;
  const bool top;
  RunProgress out;
  std::string_view pipeline_id;

  bool Ended() const {
    return task.stop.stop_requested() || (task.ctx && task.ctx->Done()) || Printer::Out().failed() ||
           (pass.beside && run.WalksEnded());
  }
  // Cut: what is left is named over the run's last document. False, so the pass returns.
  bool Stop() {
    out.whole = false;
    out.stopped = true;
    return false;
  }
  bool WriteFailed() {
    out.write_failed = true;
    return false;
  }
  // A log not out: named at the followed run's level (a nested run's by the node running it).
  void Missing(const std::string& id, const IterationPath& path, bool nested = false) {
    out.whole = false;
    if (top && pass.sink) pass.sink(pipeline_id, id, path, nested);
  }

  // A final log with an address that no block went out for: the end hands it to its reads,
  // unless a walker's block of it is under way; a walker's pass prints it when it claims it.
  bool PrintLog(const FlowDocument::FlowPipeline& p, NodeScope scope, const OfNode& node, const IterationPath& path,
                const std::string& url, bool job) {
    const std::string head = NodeHeader(node.Id, path.empty() && !job ? NodeHumanNameOf(node) : NodeNameOf(node)) + RuleLine();
    if (pass.reads) {
      if (run.nodeCache.Held(scope, node.Id, path)) {
        // A walker's block under way: the end awaits it.
        out.pending = true;
      } else if (!pass.reads->Add({std::string(scope.run), p.id, node.Id, path, url, head,
                                   top ? p.id : *pass.unread_pipeline, top ? path : *pass.unread_path})) {
        // Still being read, passed over by an earlier pass.
        out.pending = true;
      } else if (!top) {
        // A nested run is whole once its logs are out: a later pass marks it so.
        out.pending = true;
      }
      return true;
    }
    const NodeCache::Claim claim = run.nodeCache.ClaimLog(scope, node.Id, path);
    if (claim == NodeCache::Claim::kClosed) return Stop();
    if (claim == NodeCache::Claim::kBusy) out.whole = false;
    if (claim != NodeCache::Claim::kMine) return true;
    LogPrint got = PrintLogWithTries(run, task.ctx, task.stop, node.Id, url, head, "\n" + RuleLine());
    run.nodeCache.EndLog(scope, node.Id, path, got.how != LogRead::kWriteFailed && got.how != LogRead::kStopped);
    if (got.how == LogRead::kWriteFailed) return WriteFailed();
    if (got.how == LogRead::kStopped) return Stop();
    if (got.how == LogRead::kFailed) PrintUnreadBlock(head, *got.error);
    if (got.how != LogRead::kPrinted) out.unread.push_back(node.Id);
    return true;
  }

  // A job node of the followed run: its job run's log, printed by the end itself.
  bool JobLog(const FlowDocument::FlowPipeline& p, NodeScope scope, const OfNode& node, const IterationPath& path) {
    if (pass.naming) {
      Missing(node.Id, path);
    } else if (run.nodeCache.Held(scope, node.Id, path)) {
      // A walker's block under way: the end awaits it.
      out.pending = true;
    } else {
      utils::OnceDeadline until(pass.deadline);
      Status r = processVelderLogs(run, task.ctx, p.id, node, path, until, task.stop, true);
      if (Printer::Out().failed()) return WriteFailed();
      if (!r) out.whole = false;
    }
    return true;
  }

  // The nested run a "Run Pipeline" node names, entered whatever the node's marks (each log in
  // it is known by its identity), once on a path and at most max_nesting deep.
  bool Nested(const FlowDocument::FlowPipeline& p, NodeScope scope, const OfNode& node, const IterationPath& path,
              bool final, const std::string& nested) {
    if (std::find(on_path.begin(), on_path.end(), nested) != on_path.end()) {
      if (!pass.naming && run.FirstTime(fmt::format("cycle {} {} {}", on_path.back(), node.Id, nested)))
        PrintWhole(utils::OperandsLine({"Pipeline run", nested, "of node", node.Id, "is already being printed; not entered again"}));
      return true;
    }
    const int limit = GetSettings().max_nesting;
    if (on_path.size() >= static_cast<size_t>(limit)) {
      if (!pass.naming && run.FirstTime(fmt::format("deep {} {} {}", on_path.back(), node.Id, nested))) {
        PrintWhole(utils::OperandsLine({"Pipeline run", nested, "of node", node.Id, "is nested deeper than",
                                        std::to_string(limit), "runs; not entered"}));
        out.unread.push_back(fmt::format("{} (run {} not entered)", node.Id, nested));
      }
      return true;
    }
    if (pass.naming) {
      if (!run.nodeCache.RunDone(scope, node.Id, path)) Missing(node.Id, path, true);
      return true;
    }
    LogsPass inner = pass;
    if (top) {
      inner.unread_pipeline = &p.id;
      inner.unread_path = &path;
    }
    RunProgress sub = FollowRunLogs(run, task, nested, on_path, final, inner);
    if (sub.write_failed) return WriteFailed();
    for (std::string& id : sub.unread) {
      if (top)
        run.Unread(p.id, id, path);
      else
        out.unread.push_back(std::move(id));
    }
    out.no_address = out.no_address || sub.no_address;
    out.pending = out.pending || sub.pending;
    if (sub.stopped) return Stop();
    // Printed whole once already (its final record): a read that fails now loses nothing.
    if (!sub.whole && !run.nodeCache.RunDone(scope, node.Id, path)) out.whole = false;
    // Printed to its end (at the last pass, a final node without a log address has none): the
    // node stands for it from now on.
    if (sub.whole && !sub.pending && final && (!sub.no_address || pass.last)) {
      run.nodeCache.Add(scope, node.Id, path);
      run.nodeCache.AddRun(scope, node.Id, path);
    }
    return true;
  }

  // Each log of one node, as the logs command walks them. False: the pass ends here.
  bool Node(const FlowDocument::FlowPipeline& p, uint32_t i, NodeScope scope, bool body, bool holder_final) {
    const bool naming = pass.naming;
    // Named without a decode: the common node is named from its id alone, as below.
    if (const FlowDocument::Naming road = p.nodes[i].NamingRoad(); naming && road != FlowDocument::Naming::kDecode) {
      const std::string_view id = p.Text(p.nodes[i].id);
      if (road == FlowDocument::Naming::kNoRun) {
        if (!holder_final) out.whole = false;
      } else if (road == FlowDocument::Naming::kOwnLog) {
        if (!run.nodeCache.LogDone(scope, id, {})) Missing(std::string(id), {});
      } else if (p.Text(p.nodes[i].ref).empty() && !body && !run.nodeCache.LogDone(scope, id, {})) {
        out.no_address = true;
      }
      return true;
    }
    const OfNode node = p.Node(i);
    if (!node.AppData || !node.AppData->RunData) {
      if (!holder_final) out.whole = false;
      return true;
    }
    const OfNodeRunData& rd = *node.AppData->RunData;
    // A loop (or a node with its logs in iterations) goes on while its own state is not final,
    // whatever the iterations listed so far say.
    if (rd.LogUrl.empty() && rd.Iterations && !rd.Iterations->empty() && !IsFinalState(rd.Status) &&
        rd.Status != "Skipped" && !naming)
      out.whole = false;
    const bool loop = !p.Text(p.nodes[i].ref).empty();
    const NodeKind kind = KindOf(node);
    const bool pipeline = kind == NodeKind::kPipeline || node.AppData->ComponentLabelRef == "Run Pipeline";
    // A job node of the followed run stands for its job run's log (its walk prints that).
    const bool job = top && kind == NodeKind::kJob;
    for (const LogUnit& unit : UnitsOf(rd)) {
      // Named at the end whatever its state: a log not final is not read part-way.
      const bool final = IsFinalState(*unit.status) || *unit.status == "Skipped" || naming;
      const bool done = run.nodeCache.LogDone(scope, node.Id, unit.path);
      auto named = job || pipeline ? FindNamedRun(node, unit.path, true) : Result<NamedRun>(Fail(std::string(kNotStarted)));
      if (!done && job && named) {
        if (!named->skipped && !JobLog(p, scope, node, unit.path)) return false;
        continue;
      }
      if (!done && job && !final) {
        if (unit.url->empty())
          out.whole = false;
        else
          Missing(node.Id, unit.path);
      } else if (!done && !final) {
        // Not printed part-way: named unless a later pass prints it.
        if (unit.url->empty())
          out.whole = false;
        else
          Missing(node.Id, unit.path);
      } else if (!done && unit.url->empty()) {
        // No log (yet): the service may fill its address in after the state. Waited for only
        // where the node walk asks again for it: not an outer iteration's, nor a "Run Pipeline"
        // node's own log beside the run it names.
        if (!loop && !(body && unit.path.empty()) && *unit.status != "Skipped" && !unit.outer && !(pipeline && named))
          out.no_address = true;
      } else if (!done && naming) {
        Missing(node.Id, unit.path);
      } else if (!done && !PrintLog(p, scope, node, unit.path, *unit.url, job)) {
        return false;
      }
      if (!pipeline) continue;
      // The nested run, once the node names it; one it does not name is none once final.
      if (!named) {
        if (!final) out.whole = false;
        continue;
      }
      if (!named->skipped && !Nested(p, scope, node, unit.path, final, named->run_id)) return false;
    }
    return true;
  }
};

}  // namespace

RunProgress FollowRunLogs(FollowedRun& run, const utils::Task& task, const std::string& run_id, RunsOnPath on_path,
                          bool owner_final, const LogsPass& pass) {
  const bool top = on_path.empty();
  RunPass walk{run, task, pass, std::move(on_path), top};
  RunProgress& out = walk.out;
  // The followed run through its one reader; a nested run read alone.
  std::shared_ptr<const RunDocument::Read> shared;
  RunFlow own;
  const FlowDocument* doc = nullptr;
  if (walk.top) {
    shared = pass.doc;
    if (!pass.naming) {
      auto got = run.ReadDocument(task, pass.not_before, pass.deadline);
      if (got) shared = *got;
    }
    if (!shared) {
      out.read = out.whole = false;
      return out;
    }
    doc = &shared->flow;
  } else {
    if (pass.naming || walk.Ended()) {
      out.whole = false;
      out.stopped = !pass.naming;
      return out;
    }
    own = ReadRunFlow(task.ctx, PipelineCall::kRun, run.project_id, run.space_id, run_id, run.authenticator);
    // Asked again at the next pass, at every depth.
    if (own.error) {
      out.read = out.whole = false;
      return out;
    }
    doc = &own.flow;
  }
  // A node without run data will not run once the run holding it is final by its own record (a
  // record whose state is none the run states know goes by the node that runs it).
  const sdk::jobv2::RunStateRow* own_state = walk.top ? nullptr : sdk::jobv2::FindRunState(doc->state);
  const bool holder_final = own_state ? own_state->final : owner_final;
  walk.on_path.push_back(run_id);
  // A loop body's node has its logs in its iterations: one that lists none has no log to await.
  std::set<std::string_view> bodies;
  for (const FlowDocument::FlowPipeline& p : doc->pipelines)
    for (const FlowDocument::FlowNode& n : p.nodes)
      if (std::string_view ref = p.Text(n.ref); !ref.empty()) bodies.insert(ref);
  for (const FlowDocument::FlowPipeline& p : doc->pipelines) {
    const NodeScope scope{walk.on_path.back(), p.id};
    walk.pipeline_id = p.id;
    const bool body = bodies.contains(p.id);
    for (uint32_t i = 0; i < p.nodes.size(); ++i) {
      if (!pass.naming && walk.Ended()) {
        walk.Stop();
        return out;
      }
      if (!walk.Node(p, i, scope, body, holder_final)) return out;
    }
  }
  return out;
}

}  // namespace tessel::plugin::commands::veljob
