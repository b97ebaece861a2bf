#pragma once
// Following a pipeline run: the event-log feed, the node walk of each started pipeline (its start
// nodes side by side, loops iteration by iteration) and the printing of node logs, nested
// data-integration runs and nested pipeline runs included. Every piece runs on a task: a stop of
// the run's group ends the feed, the walks and their waits.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/authenticators.h"
#include "lib/base/error.h"
#include "lib/text/text_blocks.h"
#include "lib/text/text_set.h"
#include "plugin/commands/veljob/pipelines/pipeline.h"
#include "plugin/commands/veljob/frame/channel.h"
#include "plugin/commands/veljob/frame/tasks.h"

namespace tessel::plugin::commands::veljob {

// One number per enclosing loop, outermost first: the iteration walked.
using IterationPath = std::vector<int64_t>;
// "[0 2]"
std::string PathText(const IterationPath& path);

// Where a node belongs: the run it is part of (a nested run's nodes are its own) and the
// pipeline that holds it (node ids are keys within their pipeline).
struct NodeScope {
  std::string_view run;
  std::string_view pipeline;
};

// The one set that says whether a node's log was printed: the nodes whose walk ended, each in
// its run and pipeline and on its path, and of these the ones whose log was printed. Each access
// under its own lock, never held while printing or sending.
class NodeCache {
 public:
  // The node's log was printed on the path (an empty path: outside loops).
  bool Has(NodeScope scope, std::string_view id, const IterationPath& path = {}) const;
  void Add(NodeScope scope, std::string_view id, const IterationPath& path = {});
  // The node's walk on the path ended, its log printed or not.
  bool Ended(NodeScope scope, std::string_view id, const IterationPath& path) const;
  void End(NodeScope scope, std::string_view id, const IterationPath& path);
  // One log of the run, known by its identity (run, pipeline, node, iteration): its block went
  // out (whole, cut or said unreadable), or its skip lines did. Whatever marks the node bears,
  // the end prints each log of the run that is not here.
  bool LogDone(NodeScope scope, std::string_view id, const IterationPath& path) const;
  // The nested run the node names on the path was printed whole, as its own final record holds
  // it: each of its logs out, at every depth.
  bool RunDone(NodeScope scope, std::string_view id, const IterationPath& path) const;
  void AddRun(NodeScope scope, std::string_view id, const IterationPath& path);
  void AddLog(NodeScope scope, std::string_view id, const IterationPath& path);
  // A log is printed by one walker at a time: kMine claims it until EndLog, which with `out`
  // marks its block gone out. Once closed (the end took over at the final state) no walker
  // claims one any more (kClosed): the claims left are the fixed set of blocks the walks finish.
  enum class Claim { kMine, kDone, kBusy, kClosed };
  Claim ClaimLog(NodeScope scope, std::string_view id, const IterationPath& path);
  void EndLog(NodeScope scope, std::string_view id, const IterationPath& path, bool out);
  void Close();
  // A walker's block of this log is under way.
  bool Held(NodeScope scope, std::string_view id, const IterationPath& path) const;
  void Clear();
  // The nodes of the run printed outside loops: "map[a:{} b:{}]"
  std::string Text(std::string_view run) const;

 private:
  // The node's key; none when its scope was never met (nothing of it is in the set).
  std::optional<std::string> KeyLocked(NodeScope scope, std::string_view id, const IterationPath& path,
                                       bool make) const;
  // Whether the node holds the mark `kind`, and giving it the mark.
  bool MarkedAs(NodeScope scope, std::string_view id, const IterationPath& path, char kind) const;
  void Mark(NodeScope scope, std::string_view id, const IterationPath& path, char kind);
  mutable std::mutex mu_;
  // Each scope met as a small number, so that a key does not hold the run's and pipeline's ids.
  mutable std::unordered_map<std::string, uint32_t> scopes_;
  mutable std::vector<std::string> scope_runs_;
  // Each node on its path once: its key, then whether its log was printed.
  lib::text::TextSet keys_;
  // The logs being printed (few at a time).
  std::set<std::string> claimed_;
  bool closed_ = false;
};

// One walk of the chained trees, shared by everything that looks at them whole: each node once
// on each path, depth first in document order, a node before its children. A loop node's body
// is entered on each path the visitor gives for it, before the loop node's children.
struct VisitStep {
  bool children = true;
  std::vector<IterationPath> bodies;
};
using NodeVisitor = std::function<VisitStep(const Node& node, const std::string& pipeline_id, const IterationPath& path)>;
void VisitTrees(const std::unordered_map<std::string, Pipeline>& pipelines, const std::vector<std::string>& pipeline_ids,
                const IterationPath& path, const NodeVisitor& visit);
// The pipelines whose walk prints their nodes outside loops: every pipeline no loop runs, sorted.
std::vector<std::string> TopPipelines(const std::unordered_map<std::string, Pipeline>& pipelines);

// A run's flow document as the follower keeps it: for each pipeline its nodes' ids, the kinds and
// links its trees are chained from, and each node's app data as compact text holding only the
// members the walk reads (decoded again when the node is looked at). Texts live in blocks a
// pipeline, and nodes and links in chunks: a large document is never held as records, and never
// copied whole to grow.
struct FlowDocument {
  using Span = lib::text::TextBlocks::Handle;
  // What naming a node not out needs of its app data, known when the node is kept, so that the
  // common node is named from its id alone.
  enum class Naming : uint8_t {
    kDecode,  // a node of the rarer kinds (its logs in iterations, a job or a pipeline, skipped): decoded
    kNoRun,   // no run data: nothing to name
    kOwnLog,  // run data with its own log address, runs nothing: its log outside loops
    kNoLog,   // run data without a log address or iterations, not skipped, runs nothing: nothing to name
  };
  struct FlowNode {
    Span id = 0, type = 0, label = 0, ref = 0;  // label: the component label reference; ref: of a subflow
    Span data = 0;                              // the app data; empty when the node has none
    uint32_t links_at = 0;                      // its "inPort" links, in `FlowPipeline::links`
    uint32_t links : 30 = 0;
    uint32_t naming : 2 = 0;  // a Naming, packed beside the links' count: a node stays this size
    Naming NamingRoad() const { return static_cast<Naming>(naming); }
  };
  struct FlowPipeline {
    std::string id;
    lib::text::TextBlocks texts;
    std::deque<FlowNode> nodes;
    std::deque<Span> links;  // the ids the links name
    std::vector<uint32_t> by_id;  // the nodes in the order of their ids, each id's first first
    std::string_view Text(Span s) const { return texts.Text(s); }
    // The first node of the id.
    std::optional<uint32_t> Find(std::string_view id) const;
    // The node as a record, with its id and the app data members the walk reads.
    OfNode Node(uint32_t i) const;
  };
  std::vector<FlowPipeline> pipelines;
  // The run record's own state (empty when the record has none, or for a manifest alone).
  std::string state;
  // The bytes of its texts.
  size_t Bytes() const;
};
// The document of the decoded records.
FlowDocument LeanFlow(const OrchestrationFlow& flow);
// A flow manifest's text as kept: read token by token, each node decoded alone; a manifest that
// does not read so is decoded whole, which words its failure.
Result<FlowDocument> ReadFlowManifest(std::string_view manifest);

// Nodes of one document decoded, the last few asked kept: a node asked again and again (a loop
// node and its body's nodes on each iteration) is decoded once while it is asked, whatever the
// length of its iterations, and a large document is never held decoded.
class DecodedNodes {
 public:
  explicit DecodedNodes(const FlowDocument& doc) : doc_(&doc) {}
  DecodedNodes(const DecodedNodes&) = delete;
  DecodedNodes& operator=(const DecodedNodes&) = delete;
  // Node `node` of the document's pipeline at `pipeline`.
  std::shared_ptr<const OfNode> Get(size_t pipeline, uint32_t node) const;
  // The first node of the id in the pipelines of that id; none when no such node.
  std::shared_ptr<const OfNode> Find(std::string_view pipeline_id, std::string_view node_id) const;
  static constexpr size_t kKept = 32;

 private:
  const FlowDocument* doc_;
  mutable std::mutex mu_;
  // The most recently asked last.
  mutable std::vector<std::pair<uint64_t, std::shared_ptr<const OfNode>>> kept_;
};

// A run's flow document, the first failure, and the context that names the step that failed:
// "Error building request", "Error invoking pipeline run get", "Error marshaling response" or
// "Unable to read the pipeline nodes" (empty when none failed; the document is then empty).
struct RunFlow {
  FlowDocument flow;
  std::optional<Error> error;
  std::string_view context;
  // The document only when it was read whole.
  Result<FlowDocument> Whole() &&;
};
// How a run record is read: its manifest taken from the answer's literal in place (the answer is
// never held beside the manifest's unescaped text), falling back to the whole decode where that
// cannot give what the whole decode gives; or the whole decode alone (the record, then its
// manifest, as records).
enum class RecordRoad { kInPlace, kWhole };
// In place, the manifest's literal is read in segments of about this many bytes (each ends where
// an escape starts); read by ReadRunFlow, an answer of kGiveBackFrom bytes or more gives back its
// pages as they are read, so that it is not held beside the document read from it.
inline constexpr size_t kManifestSegment = size_t{1} << 20;
inline constexpr size_t kGiveBackFrom = size_t{4} << 20;
// The one decode of a run record: the walks, nested runs and get-pipeline-logs read a run so.
// A decode in place under way ends, between segments, once `stop` is done (the read's context:
// a large record's decode ends at the command's deadline, as its read does).
RunFlow ReadRunRecord(std::string body, RecordRoad road = RecordRoad::kInPlace, size_t segment = kManifestSegment,
                      const core::Context* stop = nullptr);
// The run `run_id` read with `call` (kRun, or kRunScoped for the scope header alone) and decoded
// by ReadRunRecord; a large answer given back as it was read whose manifest does not read node by
// node is asked for again and decoded whole, for its failure.
RunFlow ReadRunFlow(const ContextPtr& ctx, PipelineCall call, std::string_view project_id, std::string_view space_id,
                    const std::string& run_id, const std::shared_ptr<core::Authenticator>& authenticator);
// One Pipeline per pipeline of the flow, in document order; a cycle of links fails. And the
// pipeline of a run (the only one, else the one whose run data names the run).
Result<std::vector<Pipeline>> readPipeline(const FlowDocument& flow);
std::string getPipelineIDFromRun(const FlowDocument& flow, std::string_view run_id);

// The run's document as the walkers read it: one read serves every walker that asks within a
// poll (node_retry) of its arrival; a walker that finds a read under way waits for that read, and
// the reader waits on nothing but its request, so no walker waits on another's walk. A wait on
// another's read ends at the waiter's stop and at its own deadline, like any other wait.
class RunDocument {
 public:
  struct Read {
    FlowDocument flow;
    // For each pipeline id, the places of the pipelines of that id in `flow`, in order.
    std::unordered_map<std::string, std::vector<size_t>> nodes;
    // The nodes of `flow` as the walks look at them: decoded once per read.
    DecodedNodes decoded{flow};
    Read() = default;
    Read(const Read&) = delete;
    Read& operator=(const Read&) = delete;
    // A large document's memory goes back to the system with its last owner, on whatever
    // thread that is: the next read is made on another, whose heap would not take it up.
    ~Read();
  };
  using Fetch = std::function<Result<FlowDocument>(const ContextPtr&)>;
  // A read begun at `not_before` or later (a lookup that needs what came after an entry);
  // "context deadline exceeded" when `deadline` passes while another's read is under way.
  Result<std::shared_ptr<const Read>> Get(const utils::Task& task, const Fetch& fetch,
                                          utils::Clock::time_point not_before = {},
                                          utils::Clock::time_point deadline = utils::Clock::kNever);
  // The reads made so far.
  int64_t reads() const;
  // The last read that succeeded, without reading (none before one did).
  std::shared_ptr<const Read> Latest() const;
  // Called with the last read just before it is let go for a new one (none: not called).
  using Keep = std::function<void(const std::shared_ptr<const Read>&)>;
  void KeepBefore(Keep keep);

 private:
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::shared_ptr<const Read> last_;
  Keep keep_;
  utils::Clock::time_point at_{}, arrived_{};  // the last read's start and arrival
  bool reading_ = false;
  uint64_t generation_ = 0;
  std::optional<Error> failed_;
  int64_t reads_ = 0;
};

// Standard output of a followed run, one block at a time. While its task runs (PrinterTask),
// a whole block is handed over and never waits; a block printed in pieces as it is read (a
// node log, a nested job run) takes a turn, and what is handed over meanwhile goes out after it.
// Without the task, a block goes out at once, after the turn under way. After a failed write
// nothing more is printed.
class Printer {
 public:
  static Printer& Out();
  // False once a write failed: the block is dropped.
  bool Put(std::string block);
  bool Put(std::vector<std::string> pieces);
  // The piece at `escaped` is service text, escaped as a line (Escaped) block by block while it
  // is written: a large message is held once, as it came. `handed`: the bytes of it that were
  // counted on their way here (Handed), which it takes over.
  bool Put(std::vector<std::string> pieces, size_t escaped, size_t handed = 0);
  bool failed() const;
  // A write of a turn's holder failed.
  void Fail();
  // Without the task, flushes standard output; false once output failed.
  bool Flush();
  // The bytes handed over and not printed yet.
  size_t queued() const;
  // Bytes on their way to the printer (in a queue before it): they count in the backlog that
  // AwaitQueuedAtMost waits on from now, not in queued(), until the Put that hands them over.
  void Handed(size_t bytes);
  // Until at most `bytes` are handed over or on their way and not printed yet (or output
  // failed, or no task prints); false at the stop.
  bool AwaitQueuedAtMost(size_t bytes, std::stop_token stop);

  // Standard output for the holder alone, once every block handed over before it is out; not
  // held when the stop came first or output failed.
  class Turn {
   public:
    explicit Turn(std::stop_token stop = {});
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    bool held() const { return held_; }

   private:
    uint64_t id_ = 0;
    bool held_ = false;
  };

 private:
  friend class PrinterTask;
  struct Item {
    std::vector<std::string> pieces;
    uint64_t turn = 0;  // a turn's place in the queue
    size_t escaped = std::string::npos;  // the piece escaped as it is written
    // The turn's own waiter, woken alone when its turn comes.
    std::condition_variable_any* waiter = nullptr;
  };
  void Run();
  // Output was lost: every waiting turn gives up; mu_ held.
  void FailLocked();
  // Writes the pieces with mu_ released; false when a write failed.
  bool Write(std::unique_lock<std::mutex>& lock, const std::vector<std::string>& pieces,
             size_t escaped = std::string::npos);

  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<Item> queue_;
  size_t queued_ = 0;
  size_t on_way_ = 0;  // Handed and not Put yet
  // Output failed is standard output's own note of its first failed write (lib::io::OutError),
  // kept nowhere else.
  bool running_ = false, stopping_ = false, writing_ = false;
  uint64_t next_turn_ = 0, turn_ = 0;
};

// The most bytes handed to the printer and not printed yet before the wait's loop leaves entries
// in the feed's queue, and the feed fetches again: a large entry is never held by the printer
// while the next fetch holds it again.
inline constexpr size_t kPrintBacklog = size_t{16} << 20;

// The printer's task for the life of this object; its end waits until every block handed over
// is out.
class PrinterTask {
 public:
  PrinterTask();
  ~PrinterTask();
  PrinterTask(const PrinterTask&) = delete;
  PrinterTask& operator=(const PrinterTask&) = delete;

 private:
  std::jthread thread_;
};

// The text as one block; false once output failed.
bool PrintWhole(std::string_view text);

// `text` escaped as Escaped escapes it, in blocks of about `block` bytes (a character is never
// cut) handed to `out` in order; false once `out` returned false.
bool EscapeInBlocks(std::string_view text, size_t block, const std::function<bool(std::string_view)>& out);

// What the tasks following one run share: its scope and credentials, the pipelines of its flow
// (read only while no walk runs), and the printed nodes.
struct FollowedRun {
  std::string project_id;
  std::string space_id;
  std::string run_id;
  std::shared_ptr<core::Authenticator> authenticator;
  std::unordered_map<std::string, Pipeline> pipelines;
  NodeCache nodeCache;
  RunDocument document;
  // The run's document through `document`, the one reader of it: the map, the lookups of
  // started pipelines and the walks share its reads.
  Result<std::shared_ptr<const RunDocument::Read>> ReadDocument(
      const utils::Task& task, utils::Clock::time_point not_before = {},
      utils::Clock::time_point deadline = utils::Clock::kNever);
  // The run's own scope for a node of `pipeline_id`.
  NodeScope Scope(const std::string& pipeline_id) const { return {run_id, pipeline_id}; }
  // The one "already walked" rule: a node is walked once on one path (a node fed by two nodes
  // is reached twice); false while it is under way or once it ended (nodeCache).
  bool Claim(const std::string& pipeline_id, const std::string& node_id, const IterationPath& path);
  // No walk runs: the nodes whose walk was cut may be claimed again.
  void Reopen();
  // Branch tasks of the walks under way: a walk takes a width of follow_width less these.
  std::atomic<int> walkers{0};
  // Set once the run is final: a node without run data is then skipped, no longer awaited.
  std::atomic<bool> final{false};
  // The end took over (set by the wait at the final state): a walk's pause between two asks
  // of a node ends at once and the walk starts no new block; a block under way goes on to its
  // end.
  void EndWalks();
  bool WalksEnded() const;
  // Until `until`, the stop or the end's start.
  void PauseBeforeAsking(utils::Clock::time_point until, std::stop_token stop);

  // The node's walk ended, on its path (nodeCache).
  void End(const std::string& pipeline_id, const std::string& node_id, const IterationPath& path);
  // A node whose log was cut or could not be read: named at the end.
  void Unread(const std::string& pipeline_id, const std::string& node_id, const IterationPath& path);
  // A node of a loop not followed (nested too deep): named at the end unless its own log was
  // printed.
  void Cut(const std::string& pipeline_id, const std::string& node_id, const IterationPath& path);
  // What was not printed: once the end walked the final run (EndNamed), what it could not print
  // and the logs that went out cut or unreadable; else the walks' own account over the trees of
  // these pipelines (the nodes that did not end) and the logs cut: "a", "x [1]".
  std::vector<std::string> NotPrinted(const std::vector<std::string>& pipeline_ids);
  // What the end's walk of the final run could not print.
  void EndNamed(std::vector<std::string> names);
  // True the first time `key` is asked: a notice of a pass repeated is printed once.
  bool FirstTime(const std::string& key);

 private:
  using At = std::tuple<std::string, std::string, IterationPath>;  // pipeline, node, path
  std::mutex walked_mu_;
  // pending_, unread_ and cut_ are listed in order at the end; revisited_, as large as the flow,
  // is only asked (keyed by WalkedKey).
  std::set<At> pending_, unread_, cut_;
  std::optional<std::vector<std::string>> end_named_;
  std::set<std::string> said_;
  mutable std::mutex final_mu_;
  std::condition_variable_any final_cv_;
  bool walks_ended_ = false;

 public:

  FollowedRun(std::string project, std::string space, std::string run,
              std::shared_ptr<core::Authenticator> auth);
};

// Nodes named in one line: the first kNamedNodes joined by ", ", then how many more there are.
inline constexpr size_t kNamedNodes = 100;
std::string NamedNodes(const std::vector<std::string>& names);

// The error texts of a node whose data is not complete yet.
inline constexpr std::string_view kNotStarted = "NotStarted";
inline constexpr std::string_view kLogURLMissing = "logURL Missing";
inline constexpr std::string_view kTimedout = "Timedout";
// A loop nested past max_nesting: it and the loops around it end their following.
inline constexpr std::string_view kNestedTooDeep = "nested too deep";
// Every start node of an iteration was walked by another walker: the loop leaves the rest to it.
inline constexpr std::string_view kWalkedElsewhere = "walked by another walker";
// A node final without a log address: its walk ends and goes on below it, and the end asks its
// log again until the drain's end (still so, it has no log).
inline constexpr std::string_view kNoLogAddress = "final without a log address";

// The loops around a node being walked, innermost first: the loop node and the pipeline that
// holds it, so a node without run data can tell whether its iteration is over.
struct LoopScope {
  std::string pipeline_id;
  std::string node_id;
  const LoopScope* outer = nullptr;
};

// What the wait and its event-log feed tell each other: the run is final (set by the wait).
struct FeedState {
  std::atomic<bool> finishing{false};
  // Under `mu`, told through `cv`: the feed pauses after a failed fetch (set by the feed); the
  // feed's last entries and the state line are out (set by the wait's printing task).
  std::mutex mu;
  std::condition_variable_any cv;
  bool resting = false;
  bool fed = false;
  // The end's walk is over: the state line follows its prints (set by the wait).
  bool walked = false;
  // The run is final: a pause of the feed under way ends.
  void Finish() {
    {
      std::lock_guard lock(mu);
      finishing = true;
    }
    cv.notify_all();
  }
  void Set(bool FeedState::*flag, bool value) {
    {
      std::lock_guard lock(mu);
      this->*flag = value;
    }
    cv.notify_all();
  }
};

// The run's event log, polled until the task stops or event_log_tries requests in a row failed:
// each entry of a new key (created_at, event_type, message) goes into `logs` once, waiting for
// room; `logs` is closed when the feed ends.
// Once `state->finishing` (the run is final), the feed fetches until a fetch made a run_poll or
// more after it was set brings nothing new, and then closes `logs`; every fetch is followed by a
// pause (a short one after a fetch that succeeded once finishing). The pause after a failed
// fetch is event_log_pause, or as long as the service's Retry-After asks, finishing or not: the
// wait ends it by its stop. A feed stopped while finishing whose last fetch failed says so.
void getPipelineLogs(const FollowedRun& run, const utils::Task& task, utils::Channel<PipelineLog>& logs,
                     FeedState* state = nullptr);

// A follower's walk of one started pipeline: its start nodes side by side, each node's logs
// printed once it finished. Ends when every node was visited, the deadline passed (one level
// takes it: "Timedout") or the task stopped.
std::optional<Error> processParallel(FollowedRun& run, const utils::Task& task, const std::string& pipeline_id,
                                     const std::vector<NodePtr>& nodes, const IterationPath& path,
                                     utils::OnceDeadline& deadline, const LoopScope* loop = nullptr);
// The nodes one after another, each followed by its subtree; ErrEndOfIteration once one of these
// nodes (not of their subtrees or loops) reported it.
std::optional<Error> processPipeline(FollowedRun& run, const utils::Task& task, const std::string& pipeline_id,
                                     const std::vector<NodePtr>& nodes, const IterationPath& path,
                                     utils::OnceDeadline& deadline, const LoopScope* loop = nullptr);

// One node's logs for the iteration the path names, printed once the node finished: none when
// printed, skipped, already printed or not in the run's flow; ErrEndOfIteration past the
// node's iterations once its loop's iteration is over; another error while the logs are not
// there yet. A node without run data is awaited while the run (or its iteration, `loop`) is
// not final, and skipped once it is.
Status processLogs(FollowedRun& run, const utils::Task& task, const std::string& pipeline_id,
                   utils::OnceDeadline& deadline, const std::string& node_id, const IterationPath& path,
                   const LoopScope* loop = nullptr);

// The run ids being printed, outermost first: a nested run already among them is not entered again.
using RunsOnPath = std::vector<std::string>;

// Every node log of a run, nested pipeline runs included (once each on one path, at most
// max_nesting deep); a failure comes with the step's context text.
struct PrintedLogs {
  std::string context;
  std::optional<Error> error;
  // The nodes whose log could not be read (after the tries) or was cut.
  std::vector<std::string> unread;
  // Standard output failed: nothing more was asked for.
  bool write_failed = false;
  // The run was not printed to its end: the print was stopped, or a nested run could not be
  // read.
  bool cut = false;
};
PrintedLogs printPipelineLogs(FollowedRun& run, const ContextPtr& ctx, const std::string& run_id,
                              RunsOnPath on_path = {}, PrintedLogs* into = nullptr, std::stop_token stop = {});

// The end's reads of logs: up to `width` at once, each block made whole and printed in the
// order the logs were given; one not whole within the node retry's pause since its read began
// is passed over and printed once whole. Each log is marked out with its print; one read when
// the end stops is printed, one not read is left not out (named by the end).
class EndReads {
 public:
  struct Log {
    std::string run_id, pipeline_id, node_id;
    IterationPath path;
    std::string url, head;
    // Where a log not read whole is named: the followed run's pipeline and path of the node
    // that stands for it.
    std::string unread_pipeline;
    IterationPath unread_path;
  };
  EndReads(FollowedRun& run, const utils::Task& task, int width);
  EndReads(const EndReads&) = delete;
  EndReads& operator=(const EndReads&) = delete;
  ~EndReads();
  // Behind the others; waits while twice `width` are not printed. False when the log is held
  // here already (a read passed over).
  bool Add(Log log);
  // Waits until every log given was printed or passed over (with `all`, printed), `until` or
  // the stop; true when every log given was printed.
  bool Settle(utils::Clock::time_point until, bool all);

 private:
  struct Entry;
  void Reader(const utils::Task& task);
  void InOrder(const utils::Task& task);
  void Emit(Entry& e);
  bool Hold(Entry& e, std::stop_token stop);
  FollowedRun& run_;
  const int width_;
  std::mutex mu_;
  // `queued_cv_` wakes one idle reader a log; `cv_` the printer and whoever waits on the order,
  // so a change does not wake every reader.
  std::condition_variable_any cv_, queued_cv_;
  std::deque<std::shared_ptr<Entry>> order_, queued_;
  std::deque<std::shared_ptr<Entry>> passed_;
  std::unordered_set<std::string> keys_;  // the logs held, by identity
  size_t held_ = 0;
  uint64_t changes_ = 0;
  bool emitting_ = false;
  utils::TaskGroup group_;
};

// One pass of the follower over a run's logs, walked as the logs command walks them (its
// pipelines and nodes in document order, a node's own log or its iterations' logs, the nested
// run of a "Run Pipeline" node), printing each final log no block has gone out for (by its
// identity: NodeCache::LogDone), with the follower's tries (the end's through its reads), and entering nested runs at every
// depth (a "Run Pipeline" node without a log address or in a loop too). A node not final is not
// printed yet, neither header nor part of its log.
struct LogsPass {
  // The followed run's document: a read begun then or later, waited for until the deadline.
  utils::Clock::time_point not_before{};
  utils::Clock::time_point deadline = utils::Clock::kNever;
  // The end's last pass, at the drain's end: a final node without a log address has none.
  bool last = false;
  // No request at all, over `doc`: what no block went out for is named, final or not.
  bool naming = false;
  std::shared_ptr<const RunDocument::Read> doc;
  // A follower's walk of a nested run: it begins no new block once the end took over.
  bool beside = false;
  // The end's: its logs are read there, several at once.
  EndReads* reads = nullptr;
  // In a nested run: the followed run's pipeline and path of the node running it.
  const std::string* unread_pipeline = nullptr;
  const IterationPath* unread_path = nullptr;
  // Naming: each log of the followed run not out goes here (a nested run's by its node).
  std::function<void(std::string_view pipeline, std::string_view node, const IterationPath& path, bool nested)> sink;
};
struct RunProgress {
  bool read = true;          // the run's document was read
  bool whole = true;         // every node final and each of its logs out or named
  bool no_address = false;   // a final node without a log address: asked again later
  bool write_failed = false;
  bool stopped = false;      // cut by the stop: what is left is named
  std::vector<std::string> unread;  // nested runs' nodes whose log was cut or unreadable
  // Whole but for logs others finish (a walker's block under way, a nested run's log in the
  // end's reads): a pass once they are out says whether they went out, and marks the nested
  // runs they complete.
  bool pending = false;
};
// `owner_final`: the node that runs this run is final (or this is the followed run, final), so a
// node without run data will not run.
RunProgress FollowRunLogs(FollowedRun& run, const utils::Task& task, const std::string& run_id,
                          RunsOnPath on_path, bool owner_final, const LogsPass& pass);

// The logs of a node of `pipeline_id` that runs a data-integration job, and of one that runs a
// pipeline; the node belongs to the innermost run of `on_path` (the followed run when empty).
// `by_end`: the end prints it, claiming nothing (no walker begins a block once it took over).
Status processVelderLogs(FollowedRun& run, const ContextPtr& ctx, const std::string& pipeline_id, const OfNode& node,
                         const IterationPath& path, utils::OnceDeadline& deadline, std::stop_token stop = {},
                         bool by_end = false);
Status processPipelineLogs(FollowedRun& run, const ContextPtr& ctx, const std::string& pipeline_id, const OfNode& node,
                           const IterationPath& path, const RunsOnPath& on_path, PrintedLogs* into = nullptr,
                           std::stop_token stop = {});
// Each iteration with a log address: its number, status and log; nested iterations after it.
void logIterations(FollowedRun& run, const ContextPtr& ctx, const std::vector<OfNodeRunIterationData_>& iterations,
                   const std::string& node_id = {}, PrintedLogs* into = nullptr, std::stop_token stop = {});

// The value the path selects in a parameter's iterations.
Result<OfParamIteration> iterate(const std::optional<std::vector<OfParamIteration>>& iterations,
                                 const IterationPath& path);
// The run iteration the path selects in a node's run data.
Result<OfNodeRunIterationData_> iterateNode(const IterationPath& path, const OfNodeRunData& run_data);
// Whether the node's run (the path's iteration, with a path) was skipped; prints its block when so.
bool isSkipped(const OfNode& node, const IterationPath& path);
// The job or run id at the end of an asset path; empty when the text is none.
std::string parseID(std::string_view text);

}  // namespace tessel::plugin::commands::veljob
