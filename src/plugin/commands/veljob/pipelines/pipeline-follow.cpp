// Following a pipeline run: the run's one document reader, node logs with their tries, the
// nested runs and job runs a node stands for, and get-pipeline-logs. The walk, the feed, the
// printed set and the printer are the follow-*.cpp files (docs/pipeline-follower.md).
#include "plugin/commands/veljob/pipelines/pipeline-follow.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <set>
#include <mutex>
#include <unordered_set>
#include <utility>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "core/context.h"
#include "lib/io/stdio.h"
#include "lib/text/controls.h"
#include "plugin/commands/veljob/pipelines/follow-parts.h"
#include "plugin/commands/veljob/jobs/follow.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "plugin/commands/veljob/frame/pool.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "plugin/commands/veljob/veljob_commands_pipelines.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {

using namespace follower;

Result<std::shared_ptr<const RunDocument::Read>> FollowedRun::ReadDocument(const utils::Task& task,
                                                                            utils::Clock::time_point not_before,
                                                                            utils::Clock::time_point deadline) {
  return document.Get(
      task,
      [&](const ContextPtr& ctx) {
        return ReadRunFlow(ctx, PipelineCall::kRunScoped, project_id, space_id, run_id, authenticator).Whole();
      },
      not_before, deadline);
}

std::shared_ptr<const OfNode> DecodedNodes::Get(size_t pipeline, uint32_t node) const {
  const uint64_t key = (static_cast<uint64_t>(pipeline) << 32) | node;
  {
    std::lock_guard lock(mu_);
    for (auto at = kept_.rbegin(); at != kept_.rend(); ++at)
      if (at->first == key) {
        auto found = at->second;
        // Kept as the most recent.
        std::rotate(std::prev(at.base()), at.base(), kept_.end());
        return found;
      }
  }
  // Decoded outside the lock: a large node holds no other walker.
  auto decoded = std::make_shared<const OfNode>(doc_->pipelines[pipeline].Node(node));
  std::lock_guard lock(mu_);
  if (kept_.size() >= kKept) kept_.erase(kept_.begin());
  kept_.emplace_back(key, decoded);
  return decoded;
}

std::shared_ptr<const OfNode> DecodedNodes::Find(std::string_view pipeline_id, std::string_view node_id) const {
  for (size_t i = 0; i < doc_->pipelines.size(); ++i)
    if (doc_->pipelines[i].id == pipeline_id)
      if (auto at = doc_->pipelines[i].Find(node_id)) return Get(i, *at);
  return nullptr;
}

Result<std::shared_ptr<const RunDocument::Read>> RunDocument::Get(const utils::Task& task, const Fetch& fetch,
                                                                  utils::Clock::time_point not_before,
                                                                  utils::Clock::time_point deadline) {
  utils::Clock& clock = *GetSettings().clock;
  const auto share = GetSettings().node_retry;
  std::unique_lock lock(mu_);
  for (;;) {
    if (task.stop.stop_requested()) return Fail(core::kContextCanceled);
    // Its age counts from its arrival: a read slower than the pause still serves the walk.
    if (last_ && at_ >= not_before && clock.now() - arrived_ < share) return last_;
    if (!reading_) break;
    const uint64_t generation = generation_;
    // Another's read, however slow or stalled, holds this one no longer than its own deadline.
    clock.WaitUntil(cv_, lock, task.stop, deadline, [&] { return generation_ != generation; });
    if (generation_ == generation)
      return Fail(task.stop.stop_requested() ? core::kContextCanceled : core::kContextDeadlineExceeded);
    if (failed_) return Fail(*failed_);
    if (last_ && at_ >= not_before) return last_;
  }
  reading_ = true;
  // A stale read is let go before the next comes: two large documents are never held by it.
  std::shared_ptr<const Read> stale = std::move(last_);
  const Keep keep = keep_;
  const auto started = clock.now();
  lock.unlock();
  if (stale && keep) keep(stale);
  stale.reset();
  Result<FlowDocument> got = fetch(task.ctx);
  std::shared_ptr<Read> read;
  if (got) {
    read = std::make_shared<Read>();
    read->flow = std::move(*got);
    for (size_t i = 0; i < read->flow.pipelines.size(); ++i) read->nodes[read->flow.pipelines[i].id].push_back(i);
  }
  lock.lock();
  reading_ = false;
  ++generation_;
  ++reads_;
  if (read) {
    last_ = read;
    at_ = started;
    arrived_ = clock.now();
    failed_.reset();
  } else {
    failed_ = got.error();
  }
  lock.unlock();
  cv_.notify_all();
  if (!read) return Fail(got.error());
  return std::shared_ptr<const Read>(std::move(read));
}

RunDocument::Read::~Read() {
  const size_t bytes = flow.Bytes();
  nodes.clear();
  std::vector<FlowDocument::FlowPipeline>().swap(flow.pipelines);
#ifdef __GLIBC__
  if (bytes >= kGiveBackFrom) malloc_trim(0);
#endif
}

void RunDocument::KeepBefore(Keep keep) {
  std::lock_guard lock(mu_);
  keep_ = std::move(keep);
}

int64_t RunDocument::reads() const {
  std::lock_guard lock(mu_);
  return reads_;
}

std::shared_ptr<const RunDocument::Read> RunDocument::Latest() const {
  std::lock_guard lock(mu_);
  return last_;
}

namespace {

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

}  // namespace

namespace follower {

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

}  // namespace follower

namespace {

// A pause asked by the service this long or longer is said before it is waited.
constexpr std::chrono::seconds kPauseSaid{300};

// `head`, the log at `url` as it is read (escaped block by block, never held whole), then
// `tail`: one block, printed in its own turn at standard output, taken only once the log's body
// comes; or, with `into`, the block made there, for its reader to print whole. An answer that
// fails before its body prints nothing.
LogPrint PrintLogBlock(FollowedRun& run, const ContextPtr& ctx, std::stop_token stop, const std::string& url,
                       std::string_view head, std::string_view tail, BlockInto* into) {
  // Nobody reads any more: the log is not asked for.
  if (Printer::Out().failed()) return {LogRead::kWriteFailed, utils::WriteFailed()};
  RawRequest request = PipelineRequest(PipelineCall::kNodeLog, run.project_id, run.space_id, {}, {{"log_url", url}});
  if (request.error)
    PrintWhole(utils::OperandsLine(
        {"Failed to build request to get pipeline node logs for ", url, " Error: ", request.error->message()}));
  std::optional<Printer::Turn> out;
  bool begun = false, write_failed = false;
  auto held = [&] { return into && !into->streamed; };
  auto print = [&](std::string_view text) {
    if (held()) {
      into->text.append(text);
      if (into->text.size() < into->cap) return true;
      // Too large to hold: its own turn once the reader's order reaches it, then as it is read.
      if (!into->hold()) return false;
      out.emplace(stop);
      if (!out->held()) {
        write_failed = Printer::Out().failed();
        return false;
      }
      into->streamed = true;
      const std::string whole = std::move(into->text);
      std::string().swap(into->text);
      text = whole;
      if (!lib::io::Print(text)) {
        write_failed = true;
        Printer::Out().Fail();
      }
      return !write_failed;
    }
    if (!write_failed && !lib::io::Print(text)) {
      write_failed = true;
      Printer::Out().Fail();
    }
    return !write_failed;
  };
  auto begin = [&] {
    if (begun) return !write_failed && (held() || (out && out->held()));
    begun = true;
    if (held()) return print(head);
    out.emplace(stop);
    if (!out->held()) {
      write_failed = Printer::Out().failed();
      return false;
    }
    return print(head);
  };
  std::string pending;
  // Whether the log's text printed so far ends its line (an empty log does).
  bool line_ended = true;
  RawSink sink;
  sink.block = [&](std::string_view block) -> Status {
    if (!begin()) return std::unexpected(write_failed ? utils::WriteFailed() : Error(core::kContextCanceled));
    pending.append(block);
    const size_t whole = WholeSequences(pending);
    std::string text = lib::text::EscapeMessageControls(std::string_view(pending).substr(0, whole));
    if (!text.empty()) line_ended = text.back() == '\n';
    if (!print(text))
      return std::unexpected(utils::WriteFailed());
    pending.erase(0, whole);
    return Ok();
  };
  StreamedAnswer answer = pipelineGetRestAPI(run.authenticator, request, sink, ctx);
  const bool stopped = stop.stop_requested() || (ctx && ctx->Done());
  if (answer.error && !begun) return {stopped ? LogRead::kStopped : LogRead::kFailed, std::move(answer.error)};
  // An empty log begins here; a turn not taken (the stop) prints nothing.
  if (!begin()) {
    if (write_failed) return {LogRead::kWriteFailed, utils::WriteFailed()};
    return {LogRead::kStopped, Error(core::kContextCanceled)};
  }
  std::string rest = lib::text::EscapeMessageControls(pending);
  if (!rest.empty()) line_ended = rest.back() == '\n';
  // A stopped read ends the block where it was cut, without the stop's text; a cut one says why
  // on a line of its own.
  if (answer.error && !write_failed && !stopped)
    rest += (line_ended ? "" : "\n") + lib::text::EscapeMessageControls(answer.error->message());
  print(rest);
  print(tail);
  if (write_failed) return {LogRead::kWriteFailed, utils::WriteFailed()};
  if (answer.error) return {stopped ? LogRead::kStopped : LogRead::kCut, std::move(answer.error)};
  return {};
}

}  // namespace

namespace follower {

// PrintLogBlock tried node_log_tries times, log_pause apart (longer when the service asks; a
// pause of retry_said or more is said). The pauses end at the stop.
LogPrint PrintLogWithTries(FollowedRun& run, const ContextPtr& ctx, std::stop_token stop, const std::string& node_id,
                           const std::string& url, std::string_view head, std::string_view tail, BlockInto* into) {
  const Settings& s = GetSettings();
  LogPrint got;
  for (int attempt = std::max(1, s.node_log_tries); attempt >= 1; --attempt) {
    printDebug("trying to get log ", attempt, "on ", node_id);
    got = PrintLogBlock(run, ctx, stop, url, head, tail, into);
    if (got.how != LogRead::kFailed) return got;
    if (attempt == 1) break;
    const auto pause = PauseBeforeRetry(*got.error, s.log_pause);
    if (pause >= kPauseSaid)
      PrintWhole(utils::OperandsLine({"The service asks to wait", fmt::format("{} s", std::chrono::duration_cast<std::chrono::seconds>(pause).count()),
                                      "before the log of node", node_id, "is asked for again; waiting"}));
    if (!WalkClock().SleepFor(pause, stop) || (ctx && ctx->Done())) return {LogRead::kStopped, got.error};
  }
  return got;
}

// A node whose log could not be read after its tries: its block says why.
void PrintUnreadBlock(std::string_view head, const Error& e) {
  PrintWhole(std::string(head) + utils::OperandsLine({"The node's log could not be read:", e.message()}) + RuleLine());
}

std::string NodeNameOf(const OfNode& node) {
  const OfNodePipData* d = NodeDesignData(node);
  return d ? d->Name : std::string();
}
std::string NodeHumanNameOf(const OfNode& node) {
  const OfNodePipData* d = NodeDesignData(node);
  return d ? d->HumanName : std::string();
}

Result<NamedRun> FindNamedRun(const OfNode& node, const IterationPath& path, bool quiet) {
  NamedRun out;
  const OfNodePipData* d = NodeDesignData(node);
  if (d && d->Outputs) {
    for (const OfParam& p : *d->Outputs) {
      const json::Value* kind = ParamAssetType(p.Type);
      const bool job = IsAssetKind(kind, "job");
      if (!job && !IsAssetKind(kind, "job_run")) continue;
      std::optional<json::Value> value;
      if (!path.empty()) {
        if (quiet ? SkipLines(node, path).has_value() : isSkipped(node, path)) {
          out.skipped = true;
          return out;
        }
        auto selected = IterationIn(p.Iterations, path);
        if (!selected) return Fail(selected.error());
        value = (*selected)->Value;
      } else {
        value = p.Value;
      }
      std::string id = value && value->is_string() ? parseID(value->as_string()) : std::string();
      printDebug("Passed ", [&] { return value ? json::ToCompact(*value) : std::string("<nil>"); }, job ? " Got jobid " : " Got runid ",
                 id);
      (job ? out.job_id : out.run_id) = std::move(id);
    }
  }
  if (out.job_id.empty() || out.run_id.empty()) return Fail(std::string(kNotStarted));
  return out;
}

}  // namespace follower

Status processVelderLogs(FollowedRun& run, const ContextPtr& ctx, const std::string& pipeline_id, const OfNode& node,
                         const IterationPath& path, utils::OnceDeadline& deadline, std::stop_token stop, bool by_end) {
  auto named = FindNamedRun(node, path);
  if (!named) return Fail(named.error());
  const NodeScope scope = run.Scope(pipeline_id);
  if (named->skipped) {
    run.nodeCache.AddLog(scope, node.Id, path);
    return Ok();
  }
  // Its job run's log goes out once: printed already, or being printed beside this walk (asked
  // again); a walk begins none once the end took over.
  switch (by_end ? NodeCache::Claim::kMine : run.nodeCache.ClaimLog(scope, node.Id, path)) {
    case NodeCache::Claim::kDone:
      run.nodeCache.Add(scope, node.Id, path);
      return Ok();
    case NodeCache::Claim::kBusy:
      return Fail(std::string(kLogURLMissing));
    case NodeCache::Claim::kClosed:
      return Fail(core::kContextCanceled);
    case NodeCache::Claim::kMine:
      break;
  }
  bool out = false;
  struct EndClaim {
    FollowedRun& run;
    NodeScope scope;
    const std::string& id;
    const IterationPath& path;
    const bool& out;
    ~EndClaim() { run.nodeCache.EndLog(scope, id, path, out); }
  } end_claim{run, scope, node.Id, path, out};
  RunWait wait;
  {
    // The job run's log is printed as it comes, in one turn at standard output.
    Printer::Turn turn(stop);
    if (!turn.held()) return Fail(Printer::Out().failed() ? utils::WriteFailed() : Error(core::kContextCanceled));
    // The header once the job run was read: a first read that fails prints nothing before the
    // node is asked again.
    bool begun = false;
    wait = processJobRunLogs(ctx, run.project_id, run.space_id, named->job_id, named->run_id, deadline.when(), stop, [&] {
      begun = true;
      if (!lib::io::Print(NodeHeader(node.Id, NodeNameOf(node)) + RuleLine())) Printer::Out().Fail();
    });
    if (begun && (!lib::io::Print(RuleLine()) || !lib::io::FlushOut())) Printer::Out().Fail();
  }
  if (wait.error) return Fail(*wait.error);
  // The node stands for its job run's log: printed only when that was printed to its end. Cut
  // by the stop or the deadline, the node did not end and is named.
  if (!wait.whole) {
    if (stop.stop_requested() || (ctx && ctx->Done())) return Fail(core::kContextCanceled);
    if (WalkClock().now() >= deadline.when()) return Fail(std::string(kTimedout));
    run.Unread(pipeline_id, node.Id, path);
  }
  out = true;
  run.nodeCache.Add(scope, node.Id, path);
  return Ok();
}

Status processPipelineLogs(FollowedRun& run, const ContextPtr& ctx, const std::string& pipeline_id, const OfNode& node,
                           const IterationPath& path, const RunsOnPath& on_path, PrintedLogs* into,
                           std::stop_token stop) {
  auto named = FindNamedRun(node, path);
  if (!named) return Fail(named.error());
  if (named->skipped) return Ok();
  const int limit = GetSettings().max_nesting;
  Status result = Ok();
  PrintedLogs own;
  PrintedLogs& out = into ? *into : own;
  // Whether this node's run was printed to its end, apart from what was cut before it.
  const bool cut_before = out.cut;
  out.cut = false;
  // A run that names a run it is part of would be printed without end.
  if (std::find(on_path.begin(), on_path.end(), named->run_id) != on_path.end()) {
    PrintWhole(utils::OperandsLine({"Pipeline run", named->run_id, "of node", node.Id, "is already being printed; not entered again"}));
  } else if (on_path.size() >= static_cast<size_t>(limit)) {
    PrintWhole(utils::OperandsLine({"Pipeline run", named->run_id, "of node", node.Id, "is nested deeper than",
                          std::to_string(limit), "runs; not entered"}));
    // Its logs are not printed: the node is named at the end.
    out.unread.push_back(fmt::format("{} (run {} not entered)", node.Id, named->run_id));
  } else if (PrintedLogs printed = printPipelineLogs(run, ctx, named->run_id, on_path, &out, stop); printed.error) {
    result = Fail(*printed.error);
  }
  // The node stands for its nested run: printed once that was printed to its end. The node is
  // its own run's: a nested run's node never stands for the outer run's of its id.
  if (result && !out.cut && !out.write_failed)
    run.nodeCache.Add({on_path.empty() ? std::string_view(run.run_id) : std::string_view(on_path.back()), pipeline_id},
                      node.Id, path);
  out.cut = out.cut || cut_before;
  return result;
}

PrintedLogs printPipelineLogs(FollowedRun& run, const ContextPtr& ctx, const std::string& run_id, RunsOnPath on_path,
                              PrintedLogs* into, std::stop_token stop) {
  PrintedLogs own;
  PrintedLogs& out = into ? *into : own;
  auto done = [&]() -> PrintedLogs {
    if (into) return {};
    return std::move(own);
  };
  on_path.push_back(run_id);
  if (Printer::Out().failed()) {
    out.write_failed = true;
    return done();
  }
  RunFlow read = ReadRunFlow(ctx, PipelineCall::kRun, run.project_id, run.space_id, run_id, run.authenticator);
  if (read.error) {
    PrintedLogs failed = done();
    failed.context = std::string(read.context);
    failed.error = std::move(*read.error);
    return failed;
  }
  for (const FlowDocument::FlowPipeline& p : read.flow.pipelines) {
    for (uint32_t i = 0; i < p.nodes.size(); ++i) {
      // A stopped follower, or a reader gone, asks for no more of the run.
      if ((ctx && ctx->Done()) || stop.stop_requested() || out.write_failed) {
        out.cut = true;
        return done();
      }
      const OfNode node = p.Node(i);
      // Each node's lines go out as one block.
      std::string block = NodeHeader(node.Id, NodeHumanNameOf(node));
      if (!node.AppData) {
        PrintWhole(block + "node.AppData is nil\n");
        continue;
      }
      if (!node.AppData->RunData) {
        PrintWhole(block + "node.AppData.Rundata is nil\n");
        continue;
      }
      const OfNodeRunData& rd = *node.AppData->RunData;
      if (rd.LogUrl.empty()) {
        if (rd.Iterations && !rd.Iterations->empty()) {
          PrintWhole(block + RunDataText(rd) + "\n");
          logIterations(run, ctx, *rd.Iterations, node.Id, &out, stop);
          if (out.cut) return done();
        } else {
          PrintWhole(block);
          printDebug("logURL is missing");
        }
        if (!Printer::Out().Flush()) out.write_failed = true;
        continue;
      }
      const std::string head = block + RuleLine();
      LogPrint got = PrintLogWithTries(run, ctx, stop, node.Id, rd.LogUrl, head, "\n" + RuleLine());
      if (got.how == LogRead::kWriteFailed || !Printer::Out().Flush()) {
        out.write_failed = true;
        return done();
      }
      // Stopped (the deadline): what is left is named by the caller, not shown as a failed read.
      if (got.how == LogRead::kStopped) {
        out.cut = true;
        return done();
      }
      if (got.how == LogRead::kFailed) PrintUnreadBlock(head, *got.error);
      if (got.how != LogRead::kPrinted) out.unread.push_back(node.Id);
      // A nested run that cannot be read is not printed (the logs command goes on); the run
      // holding it was not printed to its end.
      if (node.AppData->ComponentLabelRef == "Run Pipeline")
        if (Status nested = processPipelineLogs(run, ctx, p.id, node, {}, on_path, &out, stop);
            !nested && nested.error().message() != kNotStarted)
          out.cut = true;
    }
  }
  return done();
}

void logIterations(FollowedRun& run, const ContextPtr& ctx, const std::vector<OfNodeRunIterationData_>& iterations,
                   const std::string& node_id, PrintedLogs* into, std::stop_token stop) {
  for (const OfNodeRunIterationData_& it : iterations) {
    if ((ctx && ctx->Done()) || stop.stop_requested() || (into && into->write_failed)) {
      if (into) into->cut = true;
      return;
    }
    if (!it.LogUrl.empty()) {
      const std::string head =
          RuleLine() + utils::OperandsLine({"Iteration:", std::to_string(it.IterationNumber), "Status:", it.Status});
      LogPrint got = PrintLogWithTries(run, ctx, stop, node_id, it.LogUrl, head, "\n" + RuleLine());
      if (got.how == LogRead::kWriteFailed || !Printer::Out().Flush()) {
        if (into) into->write_failed = true;
        return;
      }
      if (got.how == LogRead::kStopped) {
        if (into) into->cut = true;
        return;
      }
      if (got.how == LogRead::kFailed) PrintUnreadBlock(head, *got.error);
      if (got.how != LogRead::kPrinted && into)
        into->unread.push_back(fmt::format("{} (iteration {})", node_id, it.IterationNumber));
    }
    if (it.Iterations) logIterations(run, ctx, *it.Iterations, node_id, into, stop);
    if (into && into->cut) return;
  }
}

Result<OfParamIteration> iterate(const std::optional<std::vector<OfParamIteration>>& iterations,
                                 const IterationPath& path) {
  auto at = IterationIn(iterations, path);
  if (!at) return Fail(at.error());
  return **at;
}

Result<OfNodeRunIterationData_> iterateNode(const IterationPath& path, const OfNodeRunData& run_data) {
  auto at = IterationIn(run_data.Iterations, path);
  if (!at) return Fail(at.error());
  return **at;
}

namespace follower {

std::optional<std::string> SkipLines(const OfNode& node, const IterationPath& path) {
  if (!node.AppData || !node.AppData->RunData) return std::string();
  const OfNodeRunData& rd = *node.AppData->RunData;
  if (!path.empty()) {
    const int64_t index = path.back();
    if (!rd.Iterations || index < 0 || static_cast<size_t>(index) >= rd.Iterations->size()) return std::nullopt;
    const OfNodeRunIterationData_& it = (*rd.Iterations)[static_cast<size_t>(index)];
    if (it.Status != "Skipped") return std::nullopt;
    return RuleLine() + utils::Escaped(fmt::format("Iteration {} for node {} is skipped.", it.IterationNumber, node.Id)) +
           "\n" + RuleLine();
  }
  if (rd.Status != "Skipped") return std::nullopt;
  return RuleLine() + utils::Escaped(fmt::format("Run for node {} is skipped.", node.Id)) + "\n" + RuleLine();
}

}  // namespace follower

bool isSkipped(const OfNode& node, const IterationPath& path) {
  std::optional<std::string> lines = SkipLines(node, path);
  if (!lines) return false;
  if (!lines->empty()) PrintWhole(*lines);
  return true;
}

std::string parseID(std::string_view text) {
  static const RE2 pattern(R"(^\s*oriel:///(?:projects|spaces)/.*/(?:jobs|job_runs)/(\w+-\w+-\w+-\w+-\w+).*)");
  std::string id;
  if (!RE2::PartialMatch(text, pattern, &id)) return {};
  return id;
}

// get-pipeline-logs: the run given, else the newest run of the pipeline's jobs.
Status RunPipelineLogs(PipelineLogsCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  u.ConfirmRunningCommand();
  if (runner.RunID.empty() && runner.Name.empty() && runner.ID.empty())
    u.Fail(Error("Error: Invalid input"), "Please specifiy one of Pipeline Name, Pipeline ID or Run ID");
  const Scope scope = ResolveScope(runner, Prologue::kNoConfirm);
  const ContextPtr ctx = core::Context::Background();
  if (runner.RunID.empty()) runner.RunID = NewestRunOfPipeline(u, ctx, scope, runner.Name, runner.ID);
  auto authenticator = VelJobAuthenticator(u, kPipelineAuthContext);
  FollowedRun run(scope.ProjectID, scope.SpaceID, runner.RunID, authenticator);
  // Each line reaches a pipe when made: a reader gone is seen at the next block.
  lib::io::LineFlushed flushed;
  PrintedLogs printed = printPipelineLogs(run, ctx, runner.RunID);
  if (printed.error) u.Fail(*printed.error, printed.context);
  if (printed.write_failed) u.Fail(utils::WriteFailed(), "Error writing the pipeline logs");
  if (!printed.unread.empty())
    u.Fail(Error(fmt::format("the logs of these nodes could not be read whole: {}", NamedNodes(printed.unread))),
           "Error reading node logs");
  return Ok();
}

}  // namespace tessel::plugin::commands::veljob
