// Running a pipeline through a job: the trial job, the run with its parameters, and the wait that
// prints the run's event log and follows each started pipeline until the run ends.
#include "plugin/commands/veljob/pipelines/pipeline-run.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <expected>
#include <functional>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "lib/io/stdio.h"
#include "plugin/commands/veljob/frame/deadline.h"
#include "plugin/commands/veljob/jobs/follow.h"
#include "plugin/commands/veljob/jobs/jobs.h"
#include "plugin/commands/veljob/jobs/parameters.h"
#include "plugin/commands/veljob/frame/params.h"
#include "plugin/commands/veljob/pipelines/follow-parts.h"
#include "plugin/commands/veljob/pipelines/pipeline-follow.h"
#include "plugin/commands/veljob/frame/rest.h"
#include "plugin/commands/veljob/jobs/run.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "plugin/commands/veljob/frame/numbers.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/veljob_commands_pipelines.h"
#include "sdk/jobv2/jobv2.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {
namespace {

namespace jb = sdk::jobv2;

std::string StateOfRun(const jb::JobRun* run) {
  if (run == nullptr || !run->Entity || !run->Entity->JobRun || !run->Entity->JobRun->State) return {};
  return *run->Entity->JobRun->State;
}

// A refused creation's error: the service's own message when its body carries one.
Error RefusedCreation(const sdk::runtime::Response<jb::JobRun>& r) {
  if (r.response && r.response->StatusCode != 200)
    if (const json::Object* body = r.response->GetResultAsMap())
      if (const json::Value* reason = body->Find("reason"); reason != nullptr && reason->is_object())
        if (const json::Value* message = reason->as_object().Find("error_message"))
          return Error("\n" + utils::GenericText(*message));
  return *r.error;
}

double SecondsSince(utils::Clock::time_point start) {
  return std::chrono::duration<double>(GetSettings().clock->now() - start).count();
}

}  // namespace

ParsedMessage parseMessage(std::string_view project_id, std::string_view space_id, std::string_view message) {
  static const RE2 node(R"(^\s*.*Node ID\:\s*(\w+)*\)$)");
  static const RE2 started(R"(^\s*Pipeline started\s+\(PipelineRun\: (\w+-\w+-\w+-\w+-\w+).*)");
  static const RE2 velder(R"(^\s*Job run (\w+-\w+-\w+-\w+-\w+) for data_intg_flow (\w+-\w+-\w+-\w+-\w+).*)");
  static const RE2 flow(R"(^\s*Job run (\w+-\w+-\w+-\w+-\w+) for orchestration_flow (\w+-\w+-\w+-\w+-\w+).*)");
  static const RE2 loop(R"(Pipeline completed .PipelineRun\: pipeline-(\w+-\w+-\w+)-\w+-\w+,\s+iteration\:\s+(\d+),.*$)");
  const re2::StringPiece text(message.data(), message.size());
  std::string a, b;
  if (RE2::PartialMatch(text, node, &a)) return {a, "", ""};
  if (RE2::PartialMatch(text, started, &a)) return {"Pipeline", a, ""};
  if (RE2::PartialMatch(text, velder, &a, &b) || RE2::PartialMatch(text, flow, &a, &b)) {
    std::string asset = !project_id.empty() ? fmt::format("/projects/{}/assets/{}", project_id, b)
                                            : fmt::format("/spaces/{}/assets/{}", space_id, b);
    return {std::move(asset), a, ""};
  }
  if (RE2::PartialMatch(text, loop, &a, &b)) return {a, b, "control_parallel_for"};
  return {};
}

void printPipeline(PipelineLog entry) {
  // One block in pieces: the message goes to the printer as it came, escaped while written, so
  // a large one is held once.
  std::string rest = "\n" + utils::OperandsLine({"Created At:  ", entry.CreatedAt}) +
                     utils::OperandsLine({"Status:      ", entry.Status}) +
                     utils::OperandsLine({"Event Type:  ", entry.EventType}) +
                     utils::OperandsLine({"Runtime ID:  ", entry.RunName});
  // The feed counted the message on its way (Printer::Handed): this hands it over.
  const size_t handed = entry.Message.size();
  std::vector<std::string> pieces;
  pieces.push_back("\nMessage:      ");  // the 13-character label and the blank of OperandsLine
  pieces.push_back(std::move(entry.Message));
  pieces.push_back(std::move(rest));
  Printer::Out().Put(std::move(pieces), 1, handed);
}

std::string ParamLine(const std::vector<ParamSpec>& params) {
  std::string line = "{[";
  for (size_t i = 0; i < params.size(); ++i)
    line += fmt::format("{}{{{} {}}}", i == 0 ? "" : " ", params[i].Name, params[i].Value);
  return line + "]}";
}

Status checkJob(const ContextPtr& ctx, std::string_view project_id, std::string_view space_id,
                std::string_view job_id, std::string_view pipeline_id) {
  Jobs();
  auto got = getJob(ctx, project_id, space_id, job_id);
  if (got.error) return std::unexpected(*got.error);
  const jb::JobEntityJob* job = got.result && got.result->Entity ? got.result->Entity->Job.get() : nullptr;
  if (job != nullptr && job->AssetRef == pipeline_id && job->AssetRefType == kPipelineJobType) return Ok();
  return Fail(fmt::format("Job specified does not belong to the pipeline: {}", pipeline_id));
}

bool waitTimeout(FollowerCount& followers, utils::Clock::duration limit) {
  utils::Clock& clock = *GetSettings().clock;
  std::unique_lock lock(followers.mu);
  return !clock.WaitUntil(followers.cv, lock, {}, clock.After(limit), [&] { return followers.count == 0; });
}

namespace {

PipelineOutcome Failed(std::string context, Error e) { return PipelineOutcome{-1, std::move(context), std::move(e)}; }

// What the run is made from: the pipeline's definition and the job's.
struct Resolved {
  PipelineObject pipeline;
  jb::JobEntityJob job;
};
std::expected<Resolved, PipelineOutcome> ReadPipelineAndJob(const ContextPtr& ctx, const PipelineJobRun& a) {
  RawRequest request = PipelineRequest(PipelineCall::kGet, a.project_id, a.space_id, {}, {{"pipeline_id", a.pipeline_id}});
  if (request.error) return std::unexpected(Failed("Error building request", *request.error));
  RawAnswer answer = pipelineGetRestAPI(a.authenticator, request, ctx);
  if (answer.error) return std::unexpected(Failed("Error getting pipeline information", *answer.error));
  Resolved out;
  if (Status st = DecodeAnswer(answer.body, out.pipeline); !st)
    return std::unexpected(Failed("Error reading pipeline information", st.error()));

  auto read = getJob(ctx, a.project_id, a.space_id, a.job_id);
  if (read.error) return std::unexpected(Failed("Error reading Job information", *read.error));
  if (read.result && read.result->Entity && read.result->Entity->Job) out.job = *read.result->Entity->Job;
  return out;
}

// The given parameters, applied to the job as for any run.
std::expected<ParamMap, PipelineOutcome> MergeParams(const ContextPtr& ctx, const PipelineJobRun& a,
                                                     jb::JobEntityJob& job) {
  auto applied = ApplyGivenParams(
      ctx, a.project_id, a.space_id, a.job_id,
      {.params = a.params, .param_file = a.param_file, .paramsets = a.paramsets, .env = a.env}, job);
  if (!applied) return std::unexpected(Failed(std::move(applied.error().context), std::move(applied.error().error)));
  return std::move(*applied);
}

// The parameters as listed: the pipeline's own first, in its order, then the others. The
// pipeline's own are taken out of `params`: they are not job parameters of the run.
std::vector<ParamSpec> TakePipelineParams(const PipelineObject& pipeline, ParamMap& params) {
  std::vector<ParamSpec> listed;
  if (pipeline.Parameters)
    for (const ParamSpec& p : *pipeline.Parameters) {
      if (p.Name.find("pipelinerun_name") != std::string::npos) continue;
      auto at = params.find(p.Name);
      if (at == params.end()) continue;
      listed.push_back({p.Name, utils::GenericText(at->second)});
      params.erase(at);
    }
  for (const auto& [name, value] : params) listed.push_back({name, utils::GenericText(value)});
  return listed;
}

// The run's request: the job parameters and a reference per paramset (NAME or NAME.VALUESET).
std::shared_ptr<jb::JobRunPostBodyJobRun> RunBody(const ParamMap& params, const std::vector<std::string>& paramsets) {
  auto body = std::make_shared<jb::JobRunPostBodyJobRun>();
  body->Configuration = std::make_shared<jb::JobRunPostBodyJobRunConfiguration>();
  if (!params.empty()) {
    std::vector<jb::JobParameter> values;
    for (const auto& [name, value] : params) values.push_back({name, value});
    body->JobParameters = std::move(values);
  }
  if (!paramsets.empty()) {
    std::vector<jb::ParameterSets> sets;
    for (const std::string& name : paramsets) {
      jb::ParameterSets set;
      if (auto dot = name.find('.'); dot != std::string::npos) {
        set.Name = name.substr(0, dot);
        set.ValueSet = name.substr(dot + 1);
      } else {
        set.Name = name;
      }
      sets.push_back(std::move(set));
    }
    body->ParameterSets = std::move(sets);
  }
  return body;
}

// The run as created: its id and its first state.
struct Created {
  std::string run_id, state;
};
std::expected<Created, PipelineOutcome> CreateRun(const ContextPtr& ctx, const PipelineJobRun& a,
                                                  const std::shared_ptr<jb::JobRunPostBodyJobRun>& body) {
  sdk::runtime::Response<jb::JobRun> created;
  CreateWithRetries([&] {
    jb::JobRunsCreateOptions o;
    o.JobID = a.job_id;
    o.JobRun = body;
    SetScope(o, a.project_id, a.space_id);
    created = Jobs()->JobRunsCreateWithContext(ctx, &o);
    return CreateTry{created.response ? created.response->StatusCode : 0, created.error};
  });
  if (created.error) return std::unexpected(Failed("Error creating Job", RefusedCreation(created)));

  const jb::JobRun* made = created.result.get();
  Created out;
  if (made != nullptr && made->Entity && made->Entity->JobRun && made->Entity->JobRun->RuntimeJobID)
    out.run_id = *made->Entity->JobRun->RuntimeJobID;
  else
    out.run_id = utils::ptrValue(made != nullptr && made->Metadata ? made->Metadata->AssetID : std::nullopt);
  out.state = StateOfRun(made);
  return out;
}

// What a document left not out, held compact (a million nodes not out are their ids and little
// more): each entry's pipeline by number, whether it stands for a nested run, its path and its
// node id, in one text.
class NotOutList {
 public:
  void Add(std::string_view pipeline, std::string_view node, const IterationPath& path, bool nested) {
    if (pipelines_.empty() || pipelines_[current_] != pipeline) {
      current_ = static_cast<uint32_t>(std::find(pipelines_.begin(), pipelines_.end(), pipeline) - pipelines_.begin());
      if (current_ == pipelines_.size()) pipelines_.emplace_back(pipeline);
    }
    Put(current_);
    bytes_ += static_cast<char>(nested);
    Put(static_cast<uint32_t>(path.size()));
    for (int64_t i : path) bytes_.append(reinterpret_cast<const char*>(&i), sizeof i);
    Put(static_cast<uint32_t>(node.size()));
    bytes_ += node;
  }
  // The names of what is still not out.
  std::vector<std::string> NotOut(const FollowedRun& run) const {
    std::vector<std::string> names;
    for (size_t at = 0; at < bytes_.size();) {
      const std::string& pipeline = pipelines_[Get(at)];
      const bool nested = bytes_[at++] != 0;
      IterationPath path(Get(at));
      for (int64_t& i : path) {
        std::memcpy(&i, bytes_.data() + at, sizeof i);
        at += sizeof i;
      }
      const size_t n = Get(at);
      const std::string node = bytes_.substr(at, n);
      at += n;
      const NodeScope scope = run.Scope(pipeline);
      if (!(nested ? run.nodeCache.RunDone(scope, node, path) : run.nodeCache.LogDone(scope, node, path)))
        names.push_back(follower::NamedAt(node, path));
    }
    return names;
  }

 private:
  void Put(uint32_t n) { bytes_.append(reinterpret_cast<const char*>(&n), sizeof n); }
  uint32_t Get(size_t& at) const {
    uint32_t n = 0;
    std::memcpy(&n, bytes_.data() + at, sizeof n);
    at += sizeof n;
    return n;
  }
  std::vector<std::string> pipelines_;
  uint32_t current_ = 0;
  std::string bytes_;
};

// A final run's outcome, once its walks ended: its status line when it did not complete, and
// every log of its last document not printed (the outcome is then incomplete).
PipelineOutcome FinalOutcome(const std::string& state, const FollowerCount& followers, FollowedRun& run) {
  PipelineOutcome outcome{RunStatusCode(state), "", std::nullopt};
  std::string lines;
  if (state != "Completed" && state != "CompletedWithWarnings") lines += utils::OperandsLine({"Job run status: ", state});
  if (!followers.mapped) {
    lines += utils::OperandsLine({"The run's nodes could not be read, so their logs were not printed:",
                                  followers.unread ? followers.unread->message() : std::string()});
    outcome.incomplete = true;
  } else if (std::vector<std::string> missed = run.NotPrinted(TopPipelines(run.pipelines)); !missed.empty()) {
    lines += utils::OperandsLine({"Node logs not printed:", NamedNodes(missed)});
    outcome.incomplete = true;
  }
  PrintWhole(lines);
  return outcome;
}

// The run's pipelines, from the first document read that succeeds; every read goes through
// the run's one reader.
struct RunMap {
  const PipelineJobRun& a;
  const std::string& run_id;
  FollowedRun run;
  FollowerCount followers;

  RunMap(const PipelineJobRun& a, const std::string& run_id)
      : a(a), run_id(run_id), run(a.project_id, a.space_id, run_id, a.authenticator) {}

  void Offer(const FlowDocument& flow) {
    std::lock_guard lock(followers.mu);
    if (followers.mapped || followers.map_failed) return;
    auto pipelines = readPipeline(flow);
    if (!pipelines) {
      followers.map_failed = pipelines.error();
      return;
    }
    for (Pipeline& p : *pipelines) run.pipelines.insert_or_assign(p.ID, std::move(p));
    followers.mapped = true;
    followers.unread.reset();
    printDebug("PipelineMap", [&] {
      std::string ids;
      for (const auto& [id, p] : run.pipelines) ids += " " + id;
      return ids;
    });
  }
  // The document (read at `not_before` or later), the map made of it when none was yet; null
  // when the read failed. The read, or the wait on a walker's read, ends by `within`.
  std::shared_ptr<const RunDocument::Read> Read(const utils::ClockDeadline& within,
                                                utils::Clock::time_point not_before = {}) {
    auto got = run.ReadDocument(utils::Task{{}, within.ctx()}, not_before, within.when());
    if (!got) {
      std::lock_guard lock(followers.mu);
      followers.unread = got.error();
      return nullptr;
    }
    Offer((*got)->flow);
    return *got;
  }
  std::optional<Error> Failure() {
    std::lock_guard lock(followers.mu);
    return followers.map_failed;
  }
  // The run was started: the failure says that it goes on unfollowed.
  PipelineOutcome Unfollowed(Error e) const {
    return Failed(fmt::format("Failed to read pipeline information; job run {} goes on and is not followed", run_id),
                  std::move(e));
  }
};

// Past kPrintBacklog the loop leaves entries in the feed's queue (which then holds the feed):
// the loop itself never waits on printing.

// The wait on a started run: one loop owns the deadline, the polls of the run's state, the
// entries of its event log and the lookups of the pipelines they start; it starts one
// follower per pipeline found and hands every block to the printer. Once the run is final,
// what is left is walked over the last document and every node not printed is named.
class RunFollow {
 public:
  RunFollow(const ContextPtr& ctx, RunMap& map, const utils::ClockDeadline& wait)
      : ctx_(ctx),
        a_(map.a),
        map_(map),
        wait_(wait),
        deadline_(wait.when()),
        logs_(static_cast<size_t>(settings_.log_queue_capacity), clock_) {
    feed_group_.Start([this](const utils::Task& task) { getPipelineLogs(map_.run, task, logs_, &feed_); });
    // Each line reaches a pipe when made, so a closed one is seen at once.
    flushed_.emplace();
  }

  PipelineOutcome Wait(std::string state) {
    next_poll_ = clock_.After(settings_.run_poll);
    for (;;) {
      if (Printer::Out().failed()) return WriteFailure();
      if (auto e = map_.Failure()) {
        EndGroup();
        return map_.Unfollowed(*e);
      }
      if (clock_.now() >= deadline_) return TimedOut(state);
      const auto tick = std::min({deadline_, next_poll_, NextLookup()});
      if (feed_open_ && Printer::Out().queued() < kPrintBacklog) {
        auto entry = logs_.receive({}, tick);
        if (entry) {
          Take(std::move(*entry));
          continue;
        }
        if (entry.error() == utils::ChannelStatus::kClosed) feed_open_ = false;
      } else {
        clock_.SleepUntil(tick, {});
      }
      // Nobody reads any more: no poll or lookup is sent.
      if (Printer::Out().failed()) return WriteFailure();
      const auto now = clock_.now();
      if (now >= deadline_) return TimedOut(state);
      if (now >= NextLookup()) LookUp(wait_);
      if (now < next_poll_) continue;
      // Polls keep their pace whatever the feed brings.
      if (PolledFinal(state)) return Finish(state);
      // A document not read yet is read again at each poll.
      if (!Mapped()) (void)map_.Read(wait_);
      next_poll_ = clock_.After(2 * settings_.run_poll);
    }
  }

 private:
  // A started pipeline not found yet: its tries, the next one, and the earliest read it takes.
  struct Lookup {
    int tries = 0;
    utils::Clock::time_point next, since;
  };

  bool Mapped() {
    std::lock_guard lock(map_.followers.mu);
    return map_.followers.mapped;
  }

  utils::Clock::time_point NextLookup() const {
    auto next = utils::Clock::kNever;
    for (const auto& [id, l] : lookups_) next = std::min(next, l.next);
    return next;
  }

  // The lookups that are due, on one read of the document made since the earliest of them
  // asked: found ones start their follower; the others try again a lookup pause later, up to
  // their tries (the end's walk of the final run takes what is left).
  void LookUp(const utils::ClockDeadline& within, bool all = false) {
    const auto now = clock_.now();
    auto since = utils::Clock::kNever;
    for (const auto& [id, l] : lookups_)
      if (all || l.next <= now) since = std::min(since, l.since);
    if (since == utils::Clock::kNever) return;
    std::optional<Error> failed;
    auto doc = map_.Read(within, since);
    if (!doc) {
      std::lock_guard lock(map_.followers.mu);
      failed = map_.followers.unread;
    }
    for (auto it = lookups_.begin(); it != lookups_.end();) {
      Lookup& l = it->second;
      if (!all && l.next > now) {
        ++it;
        continue;
      }
      std::string id = doc ? getPipelineIDFromRun(doc->flow, it->first) : std::string();
      printDebug(it->first, " got ", id);
      if (!id.empty()) {
        StartFollower(id);
        it = lookups_.erase(it);
        continue;
      }
      if (++l.tries >= settings_.pipeline_lookup_tries) {
        it = lookups_.erase(it);
        continue;
      }
      const auto pause = failed ? PauseBeforeRetry(*failed, settings_.pipeline_lookup_pause) : settings_.pipeline_lookup_pause;
      l.next = clock_.After(pause);
      l.since = clock_.now();
      ++it;
    }
  }

  // One follower per pipeline; its walk ends at the wait's end (the group's stop).
  void StartFollower(const std::string& id) {
    FollowerCount& followers = map_.followers;
    {
      std::lock_guard lock(followers.mu);
      if (!followers.mapped || !followers.started.insert(id).second) return;
      ++followers.count;
    }
    group_.Start([this, id](const utils::Task& task) {
      struct Leave {
        FollowerCount& f;
        ~Leave() { f.Leave(); }
      } leave{map_.followers};
      auto at = map_.run.pipelines.find(id);
      if (at == map_.run.pipelines.end()) return;
      utils::OnceDeadline own(utils::Clock::kNever);
      (void)processParallel(map_.run, task, at->second.ID, at->second.ParentNodes, {}, own);
    });
  }

  void EndGroup() {
    EndFeed();
    EndFollowers();
  }
  void EndFollowers() {
    group_.stop();
    group_.join();
  }
  // The feed ends; the entries it queued before its end are still printed by the caller.
  void EndFeed() {
    feed_group_.stop();
    feed_group_.join();
  }
  static PipelineOutcome WriteFailure() { return Failed("Error writing the run's output", utils::WriteFailed()); }

  void Take(PipelineLog&& entry) {
    ParsedMessage m = parseMessage(a_.project_id, a_.space_id, entry.Message);
    printPipeline(std::move(entry));
    if (m.kind != "Pipeline" || lookups_.contains(m.id) || !asked_.insert(m.id).second) return;
    const auto now = clock_.now();
    lookups_[m.id] = Lookup{0, now, now};
  }

  // The poll and the document's reads end by the deadline too, on the settings' clock.
  ContextPtr WithinWait() const { return wait_.ctx(); }

  PipelineOutcome TimedOut(const std::string& state) {
    // The followers end first, so the outcome lines land after their last block.
    EndGroup();
    PrintWhole(utils::OperandsLine({"Timeout occured before Job run completed"}) +
               utils::OperandsLine({"Job Status: ", state}));
    return {RunStatusCode(state), "", std::nullopt};
  }

  // Reads the run's state into `state`; true when it was read and is final.
  bool PolledFinal(std::string& state) {
    jb::JobRunsGetOptions o;
    o.JobID = a_.job_id;
    o.RunID = map_.run_id;
    SetScope(o, a_.project_id, a_.space_id);
    auto polled = Jobs()->JobRunsGetWithContext(WithinWait(), &o);
    if (!polled.error) {
      if (std::string now = StateOfRun(polled.result.get()); !now.empty()) state = std::move(now);
    }
    return !polled.error && IsFinalState(state);
  }

  // Final: nodes without run data are skipped from now on. The drain after the final state is
  // the walks' own: the followers end within it, and the end's walk of the final run beside
  // them prints what they left (pipelines whose start came late or never, nodes added to the
  // document meanwhile, walks that were cut, logs that came late). Beside them the feed makes
  // its last fetches and a task of its own prints what they bring; the state line follows the
  // feed's last entry and the end's prints. The command ends once the walks are done and the
  // feed's last fetch came (or the feed pauses after a failed one), within the drain.
  PipelineOutcome Finish(const std::string& state) {
    FollowerCount& followers = map_.followers;
    map_.run.final = true;
    // The walks' pauses end and they begin no new block: the end prints what is left.
    map_.run.EndWalks();
    feed_.Finish();
    const auto finished = clock_.now();
    const auto drain_end = clock_.After(settings_.follower_wait);
    const utils::ClockDeadline drain(clock_, settings_.follower_wait, ctx_);
    utils::TaskGroup printing;
    printing.Start([&](const utils::Task&) {
      // Until the feed closes its queue: the entries it queued before its end are printed too.
      for (;;) {
        auto entry = logs_.receive();
        if (!entry) break;
        printPipeline(std::move(*entry));
      }
      // After every print of the end.
      {
        std::unique_lock lock(feed_.mu);
        clock_.WaitUntil(feed_.cv, lock, {}, utils::Clock::kNever, [&] { return feed_.walked; });
      }
      PrintWhole(utils::OperandsLine({"------------------- JOB STATE ", state}));
      feed_.Set(&FeedState::fed, true);
    });
    // The feed ends (its queue then closes) and the state line is out.
    auto end_feed = [&] {
      EndFeed();
      printing.join();
      feed_open_ = false;
    };
    // Once the run is final, what a document left not out is kept before it is let go for the
    // next read, so that the end names from it should no read succeed again.
    map_.run.document.KeepBefore([this](const std::shared_ptr<const RunDocument::Read>& stale) { KeepNotOut(stale); });
    auto last = map_.Read(drain, finished);
    if (auto e = map_.Failure()) {
      EndFollowers();
      map_.run.document.KeepBefore(nullptr);
      feed_.Set(&FeedState::walked, true);
      end_feed();
      return map_.Unfollowed(*e);
    }
    if (last && !lookups_.empty()) LookUp(drain, true);
    // Not held while the followers read the run again: one document at a time.
    last.reset();
    EndWalk(finished, drain_end);
    map_.run.document.KeepBefore(nullptr);
    feed_.Set(&FeedState::walked, true);
    // The end waits for the feed's last fetches, never for its pause after a failed one; a
    // fetch under way holds it only to the wait (or two polls past the final state).
    const auto fetch_end = std::min(drain_end, std::max(deadline_, finished + 2 * settings_.run_poll));
    {
      std::unique_lock lock(feed_.mu);
      clock_.WaitUntil(feed_.cv, lock, {}, fetch_end, [&] { return feed_.fed || feed_.resting; });
    }
    end_feed();
    if (Printer::Out().failed()) return WriteFailure();
    printDebug(" Run finished and waited ", SecondsSince(finished));
    return FinalOutcome(state, followers, map_.run);
  }

  // The end's account of the final run, walked as the logs command walks it. At the final state
  // the walks began no new block; the blocks they had under way are theirs to finish, within the
  // drain. The end starts at once (a large run's once the walks ended, at most a node retry on,
  // so that their trees go before it reads the run again) and prints every other log no block
  // went out for, read side by side, each block whole in the document's order. It reads the run
  // again a node retry apart while a log it waits for is not readable yet (a node not final, a
  // failed read, a final node without a log address), and a last time a log pause before the
  // drain's end (its read has time). The walks end with it, or at the drain's end; what is not out
  // then is named over the last document, with no request.
  void EndWalk(utils::Clock::time_point finished, utils::Clock::time_point drain_end) {
    FollowerCount& followers = map_.followers;
    FollowedRun& run = map_.run;
    const auto last_at = drain_end - std::min<utils::Clock::duration>(settings_.log_pause, drain_end - finished);
    auto walks_ended = [&](utils::Clock::time_point until, std::stop_token stop) {
      std::unique_lock lock(followers.mu);
      return clock_.WaitUntil(followers.cv, lock, stop, until, [&] { return followers.count == 0; });
    };
    auto walks_over = [&] {
      std::lock_guard lock(followers.mu);
      return followers.count == 0;
    };
    if (Mapped() && !Printer::Out().failed()) {
      std::mutex mu;
      std::condition_variable_any cv;
      bool done = false;
      utils::TaskGroup walk;
      walk.Start([&](const utils::Task& task) {
        const bool large = [&] {
          const auto latest = run.document.Latest();
          return latest && latest->flow.Bytes() >= kGiveBackFrom;
        }();
        if (large) walks_ended(std::min(clock_.After(settings_.node_retry), last_at), task.stop);
        EndReads reads(run, task, settings_.follow_width);
        // The first pass may take the final state's read; a pass that only confirms what others
        // finished takes the same one.
        for (auto not_before = finished;;) {
          if (walks_over()) LetTreesGo();
          const bool last = clock_.now() >= last_at;
          RunProgress p = FollowRunLogs(run, task, run.run_id, {}, true,
                                        {.not_before = not_before, .deadline = drain_end, .last = last, .reads = &reads});
          if (p.write_failed || p.stopped || task.stop.stop_requested()) break;
          // The last pass's blocks are read until the drain's end.
          if (last) {
            reads.Settle(drain_end, true);
            break;
          }
          if (p.read && p.whole && !p.no_address) {
            // What is left are blocks under way (the walks', or the end's own passed over): once
            // they are out the end is over, or a pass over the same document says they went out.
            const bool printed = reads.Settle(last_at, true);
            if (printed && !p.pending) break;
            walks_ended(last_at, task.stop);
            continue;
          }
          clock_.SleepUntil(std::min(clock_.After(settings_.node_retry), last_at), task.stop);
          not_before = clock_.now();
        }
        // The walks' blocks under way go on to their end within the drain.
        walks_ended(drain_end, task.stop);
        std::lock_guard lock(mu);
        done = true;
        cv.notify_all();
      });
      std::unique_lock lock(mu);
      clock_.WaitUntil(cv, lock, {}, drain_end, [&] { return done; });
      lock.unlock();
      EndFollowers();
      walk.stop();
      walk.join();
    } else {
      EndFollowers();
    }
    if (!Mapped()) return;
    // Named: what is still not out, now that nothing prints any more, over the last document;
    // where the last read failed, over what the document let go for it left not out.
    std::optional<std::vector<std::string>> names;
    if (auto latest = run.document.Latest()) {
      std::vector<std::string> found;
      if (NamingPass(latest, [&](std::string_view, std::string_view node, const IterationPath& path, bool) {
            found.push_back(follower::NamedAt(std::string(node), path));
          }))
        names = std::move(found);
    } else {
      std::lock_guard keep(kept_.mu);
      if (kept_.list) names = kept_.list->NotOut(run);
    }
    if (names) {
      run.EndNamed(std::move(*names));
      // The end's account stands for the walks' now: their trees are not visited again.
      LetTreesGo();
      return;
    }
    // Nor is there a document to name over, and the trees are gone: the nodes were not read.
    if (trees_gone_) {
      std::lock_guard lock(followers.mu);
      followers.mapped = false;
      followers.unread = Error("the run's document could not be read again after its final state");
    }
  }

  // The walks' trees, once the walks ended: a large run's trees and its next document are never
  // held together.
  void LetTreesGo() {
    if (trees_gone_) return;
    map_.run.pipelines.clear();
    trees_gone_ = true;
#ifdef __GLIBC__
    malloc_trim(0);
#endif
  }

  // Each log a document leaves not out (a nested run's by its node), named over it with no
  // request; false when there is no document to name over.
  bool NamingPass(const std::shared_ptr<const RunDocument::Read>& doc, decltype(LogsPass::sink) sink) {
    return FollowRunLogs(map_.run, utils::Task{}, map_.run.run_id, {}, true,
                         {.naming = true, .doc = doc, .sink = std::move(sink)})
        .read;
  }

  // What a document let go after the final state left not out, kept for the naming should no
  // read succeed again.
  void KeepNotOut(const std::shared_ptr<const RunDocument::Read>& stale) {
    NotOutList list;
    if (!NamingPass(stale, [&](std::string_view pipeline, std::string_view node, const IterationPath& path, bool nested) {
          list.Add(pipeline, node, path, nested);
        }))
      return;
    std::lock_guard lock(kept_.mu);
    kept_.list = std::move(list);
  }

  const Settings& settings_ = GetSettings();
  utils::Clock& clock_ = *settings_.clock;
  const ContextPtr& ctx_;
  const PipelineJobRun& a_;
  RunMap& map_;
  const utils::ClockDeadline& wait_;
  const utils::Clock::time_point deadline_;
  utils::Channel<PipelineLog> logs_;
  // The feed's last fetches, once the run is final: what came before the outcome is printed.
  FeedState feed_;
  // Declared before the groups: the tasks end before the printer's last block goes out.
  PrinterTask printer_;
  utils::TaskGroup group_;
  // The event-log feed alone, so that the drain can end it while the walks go on.
  utils::TaskGroup feed_group_;
  std::optional<lib::io::LineFlushed> flushed_;
  bool feed_open_ = true;
  utils::Clock::time_point next_poll_{};
  std::unordered_map<std::string, Lookup> lookups_;
  std::unordered_set<std::string> asked_;
  // The compact list of what the last document let go after the final state left not out.
  struct {
    std::mutex mu;
    std::optional<NotOutList> list;
  } kept_;
  bool trees_gone_ = false;
};

// Waits for the started run within the wait: prints its event log, follows each pipeline it
// starts, polls its state, and once it is final prints what is left and the outcome lines.
PipelineOutcome FollowAndPoll(const ContextPtr& ctx, const PipelineJobRun& a, const std::string& run_id,
                              std::string state) {
  RunMap map(a, run_id);
  // The wait's one deadline: every request of the loop, the first read included, ends by it.
  using std::chrono::seconds;
  const auto longest = std::chrono::duration_cast<seconds>(utils::Clock::duration::max());
  const utils::ClockDeadline wait(*GetSettings().clock, std::min(seconds(a.wait), longest), ctx);
  (void)map.Read(wait);
  if (auto e = map.Failure()) return map.Unfollowed(*e);
  RunFollow follow(ctx, map, wait);
  return follow.Wait(std::move(state));
}

}  // namespace

PipelineOutcome runPipeline(const ContextPtr& ctx, const PipelineJobRun& a) {
  Jobs();
  auto resolved = ReadPipelineAndJob(ctx, a);
  if (!resolved) return std::move(resolved.error());
  auto params = MergeParams(ctx, a, resolved->job);
  if (!params) return std::move(params.error());
  utils::PrintLine(ParamLine(TakePipelineParams(resolved->pipeline, *params)));
  auto created = CreateRun(ctx, a, RunBody(*params, a.paramsets));
  if (!created) return std::move(created.error());
  utils::PrintOperands({"Job Run ID: ", created->run_id});
  if (IsFinalState(created->state) || a.wait < 1) return {};
  return FollowAndPoll(ctx, a, created->run_id, std::move(created->state));
}

Status RunPipelineRun(PipelineRunCommandRunner& runner, lib::cli::Command&, const lib::cli::Args&) {
  Utilities& u = *runner.utils;
  const Scope scope = ResolveScope(runner, Prologue::kNoConfirm);
  auto authenticator = VelJobAuthenticator(u, kPipelineAuthContext);
  const ContextPtr ctx = core::Context::Background();
  std::string id = PipelineIDOf(ctx, scope, runner.Name, runner.ID, u);
  std::string name = runner.Name;
  if (name.empty()) {
    // A pipeline that cannot be read is not run: nothing is created for it.
    std::optional<Error> lookup;
    name = getPipelineName(ctx, scope.ProjectID, scope.SpaceID, id, authenticator, &lookup);
    if (lookup) u.Fail(*lookup, "Error running veljob: Finding Pipeline");
  }
  const std::string job_name = runner.JobName.empty() ? "Trial job - " + name : runner.JobName;

  auto found = findJob(ctx, scope.ProjectID, scope.SpaceID, job_name);
  std::string job_id;
  if (!found || found->empty()) {
    auto job = std::make_shared<jb::JobPostBodyJob>();
    job->Name = job_name;
    job->Description = fmt::format("Trial job and run created for the pipeline: {}", name);
    job->AssetRef = id;
    job->Configuration = std::make_shared<jb::JobPostBodyConfiguration>();
    job->Configuration->EnvID = "";
    job->Configuration->Version = runner.Version.empty() ? id + "-0" : runner.Version;
    job->Configuration->SetProperty("sub_type", json::Value("oflow_trial_run"));
    jb::JobsCreateOptions o;
    o.Job = std::move(job);
    SetScope(o, scope);
    auto r = Jobs()->JobsCreateWithContext(ctx, &o);
    if (r.error)
      u.Fail(*r.error, fmt::format("Error creating Job to run, {}", r.response ? r.response->String() : std::string()));
    job_id = utils::ptrValue(r.result && r.result->Metadata ? r.result->Metadata->AssetID : std::nullopt);
    utils::PrintLine(job_id);
  } else {
    job_id = *found;
    u.HandleError(checkJob(ctx, scope.ProjectID, scope.SpaceID, job_id, id),
                  fmt::format("Error incorrect Job specified, {}", job_name));
  }

  const auto start = GetSettings().clock->now();
  PipelineOutcome outcome =
      runPipeline(ctx, {.project_id = scope.ProjectID, .space_id = scope.SpaceID, .pipeline_id = id,
                        .job_id = job_id, .params = runner.Param, .paramsets = runner.ParamSet,
                        .param_file = runner.ParamFile, .env = runner.Env, .wait = runner.Wait,
                        .authenticator = authenticator, .version = runner.Version});
  if (outcome.error) u.Fail(*outcome.error, outcome.context);
  // The run's outcome shows in the code alone; the command itself succeeded unless node logs
  // were lost.
  (void)lib::io::Print(RunOutcomeText(outcome.code, SecondsSince(start), true, outcome.incomplete));
  if (outcome.incomplete) u.NonZeroExit();
  return Ok();
}

// The run command runs pipeline jobs through the jobs wing's hook, which this wing fills: the
// jobs wing never names a pipeline.
void RegisterPipelineJobsRun() { RunPipelineHook() = runPipeline; }

}  // namespace tessel::plugin::commands::veljob
