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

RunProgress FollowRunLogs(FollowedRun& run, const utils::Task& task, const std::string& run_id, RunsOnPath on_path,
                          bool owner_final, const LogsPass& pass) {
  RunProgress out;
  const bool top = on_path.empty();
  bool naming = pass.naming;
  auto ended = [&] {
    return task.stop.stop_requested() || (task.ctx && task.ctx->Done()) || Printer::Out().failed();
  };
  // The followed run through its one reader; a nested run read alone.
  std::shared_ptr<const RunDocument::Read> shared;
  RunFlow own;
  const FlowDocument* doc = nullptr;
  if (top) {
    shared = pass.doc;
    if (!naming) {
      auto got = run.ReadDocument(task, pass.not_before, pass.deadline);
      if (got) shared = *got;
    }
    if (!shared) {
      out.read = out.whole = false;
      return out;
    }
    doc = &shared->flow;
  } else {
    if (naming || ended()) {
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
  const sdk::jobv2::RunStateRow* own_state = top ? nullptr : sdk::jobv2::FindRunState(doc->state);
  const bool holder_final = own_state ? own_state->final : owner_final;
  const int limit = GetSettings().max_nesting;
  on_path.push_back(run_id);
  // A log not out: named at the followed run's level (a nested run's by the node running it).
  std::string_view pipeline_id;
  auto missing = [&](const std::string& id, const IterationPath& path, bool nested = false) {
    out.whole = false;
    if (!top) return;
    if (pass.sink)
      pass.sink(pipeline_id, id, path, nested);
    else
      out.missing.push_back({NamedAt(id, path), std::string(pipeline_id), id, path, nested});
  };
  // A loop body's node has its logs in its iterations: one that lists none has no log to await.
  std::set<std::string_view> bodies;
  for (const FlowDocument::FlowPipeline& p : doc->pipelines)
    for (const FlowDocument::FlowNode& n : p.nodes)
      if (std::string_view ref = p.Text(n.ref); !ref.empty()) bodies.insert(ref);
  // A large document of the followed run serves the walks beside the pass until it ends, so that
  // no next document is made beside it.
  // It goes with the pass's progress: the end keeps it until the followers ended.
  if (top && !naming && doc->Bytes() >= kGiveBackFrom) {
    run.document.Pin(shared.get());
    out.pin = std::shared_ptr<const void>(shared.get(), [document = &run.document](const void* read) {
      document->Unpin(static_cast<const RunDocument::Read*>(read));
    });
  }
  for (const FlowDocument::FlowPipeline& p : doc->pipelines) {
    const NodeScope scope{on_path.back(), p.id};
    pipeline_id = p.id;
    const bool body = bodies.contains(p.id);
    for (uint32_t i = 0; i < p.nodes.size(); ++i) {
      if (!naming && ended()) {
        naming = true;
        out.stopped = true;
      }
      if (out.write_failed) return out;
      // Named without a decode: the common node is named from its id alone, as below.
      if (const FlowDocument::Naming road = p.nodes[i].NamingRoad(); naming && road != FlowDocument::Naming::kDecode) {
        const std::string_view id = p.Text(p.nodes[i].id);
        if (road == FlowDocument::Naming::kNoRun) {
          if (!holder_final) out.whole = false;
        } else if (road == FlowDocument::Naming::kOwnLog) {
          if (!run.nodeCache.LogDone(scope, id, {})) missing(std::string(id), {});
        } else if (p.Text(p.nodes[i].ref).empty() && !body && !run.nodeCache.LogDone(scope, id, {})) {
          out.no_address = true;
        }
        continue;
      }
      const OfNode node = p.Node(i);
      if (!node.AppData || !node.AppData->RunData) {
        if (!holder_final) out.whole = false;
        continue;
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
          if (named->skipped) continue;
          if (naming) {
            missing(node.Id, unit.path);
            continue;
          }
          utils::OnceDeadline until(pass.deadline);
          Status r = processVelderLogs(run, task.ctx, p.id, node, unit.path, until, task.stop);
          if (Printer::Out().failed()) {
            out.write_failed = true;
            return out;
          }
          if (!r) missing(node.Id, unit.path);
          continue;
        }
        if (!done && !(job && !final)) {
          if (!final) {
            // Not printed part-way: named unless a later pass prints it.
            if (unit.url->empty())
              out.whole = false;
            else
              missing(node.Id, unit.path);
          } else if (unit.url->empty()) {
            // No log (yet): the service may fill its address in after the state. Waited for only
            // where the node walk asks again for it: not an outer iteration's, nor a "Run
            // Pipeline" node's own log beside the run it names.
            if (!loop && !(body && unit.path.empty()) && *unit.status != "Skipped" && !unit.outer && !(pipeline && named))
              out.no_address = true;
          } else if (naming) {
            missing(node.Id, unit.path);
          } else if (const NodeCache::Claim claim = run.nodeCache.ClaimLog(scope, node.Id, unit.path);
                     claim != NodeCache::Claim::kMine) {
            // Being printed by a walk: the end awaits its print; the last pass names it if it is
            // not out (before that, a list of every such log would be the pass's largest part).
            if (claim == NodeCache::Claim::kBusy) {
              ++out.busy;
              if (top && pass.last) out.missing.push_back({NamedAt(node.Id, unit.path), std::string(pipeline_id), node.Id, unit.path, false});
            }
          } else {
            const std::string head =
                NodeHeader(node.Id, unit.path.empty() && !job ? NodeHumanNameOf(node) : NodeNameOf(node)) + RuleLine();
            LogPrint got = PrintLogWithTries(run, task.ctx, task.stop, node.Id, *unit.url, head, "\n" + RuleLine());
            run.nodeCache.EndLog(scope, node.Id, unit.path,
                                 got.how != LogRead::kWriteFailed && got.how != LogRead::kStopped);
            if (got.how == LogRead::kWriteFailed) {
              out.write_failed = true;
              return out;
            }
            if (got.how == LogRead::kStopped) {
              naming = out.stopped = true;
              missing(node.Id, unit.path);
            } else {
              if (got.how == LogRead::kFailed) PrintUnreadBlock(head, *got.error);
              if (got.how != LogRead::kPrinted) {
                if (top)
                  run.Unread(p.id, node.Id, unit.path);
                else
                  out.unread.push_back(node.Id);
              }
            }
          }
        } else if (!done && job) {
          if (unit.url->empty())
            out.whole = false;
          else
            missing(node.Id, unit.path);
        }
        if (!pipeline) continue;
        // The nested run, once the node names it; one it does not name is none once final.
        if (!named) {
          if (!final) out.whole = false;
          continue;
        }
        // Entered whatever the node's marks: each log in it is known by its identity.
        if (named->skipped) continue;
        const bool run_done = run.nodeCache.RunDone(scope, node.Id, unit.path);
        const std::string& nested = named->run_id;
        if (std::find(on_path.begin(), on_path.end(), nested) != on_path.end()) {
          if (!naming && run.FirstTime(fmt::format("cycle {} {} {}", on_path.back(), node.Id, nested)))
            PrintWhole(utils::OperandsLine({"Pipeline run", nested, "of node", node.Id, "is already being printed; not entered again"}));
          continue;
        }
        if (on_path.size() >= static_cast<size_t>(limit)) {
          if (!naming && run.FirstTime(fmt::format("deep {} {} {}", on_path.back(), node.Id, nested))) {
            PrintWhole(utils::OperandsLine({"Pipeline run", nested, "of node", node.Id, "is nested deeper than",
                                            std::to_string(limit), "runs; not entered"}));
            out.unread.push_back(fmt::format("{} (run {} not entered)", node.Id, nested));
          }
          continue;
        }
        if (naming) {
          missing(node.Id, unit.path, true);
          continue;
        }
        RunProgress sub = FollowRunLogs(run, task, nested, on_path, final, pass);
        if (sub.write_failed) {
          out.write_failed = true;
          return out;
        }
        for (std::string& id : sub.unread) {
          if (top)
            run.Unread(p.id, id, unit.path);
          else
            out.unread.push_back(std::move(id));
        }
        out.no_address = out.no_address || sub.no_address;
        if (sub.stopped) naming = out.stopped = true;
        const bool sub_busy = sub.busy > 0;
        if (sub_busy) {
          // Printed to its end only once those went out: a later pass says so.
          out.nested_busy = true;
          out.busy += sub.busy;
        }
        if (!sub.whole) {
          // Printed whole once already (its final record): a read that fails now loses nothing.
          if (!run_done) missing(node.Id, unit.path, true);
        } else if (sub_busy) {
          if (top) out.missing.push_back({NamedAt(node.Id, unit.path), std::string(pipeline_id), node.Id, unit.path, true});
        } else if (final && (!sub.no_address || pass.last)) {
          // Printed to its end: the node stands for it from now on.
          run.nodeCache.Add(scope, node.Id, unit.path);
          if (!sub.no_address) run.nodeCache.AddRun(scope, node.Id, unit.path);
        }
      }
    }
  }
  return out;
}

}  // namespace tessel::plugin::commands::veljob
