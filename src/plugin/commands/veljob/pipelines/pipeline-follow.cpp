// Following a pipeline run: the event-log feed, the node walk and the node logs.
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
#include "plugin/commands/veljob/jobs/follow.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "plugin/commands/veljob/frame/pool.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/frame/scope.h"
#include "plugin/commands/veljob/veljob_commands_pipelines.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {

std::string PathText(const IterationPath& path) { return fmt::format("[{}]", fmt::join(path, " ")); }

std::string NamedNodes(const std::vector<std::string>& names) {
  const size_t shown = std::min(names.size(), kNamedNodes);
  std::string line = fmt::format("{}", fmt::join(names.begin(), names.begin() + static_cast<ptrdiff_t>(shown), ", "));
  if (names.size() > shown) line += fmt::format(" and {} more", names.size() - shown);
  return line;
}

Printer& Printer::Out() {
  static Printer printer;
  return printer;
}

namespace {
// Standard output failed: its first failed write, as Print and FlushOut note it. An atomic read
// (utils::OutputLost also asks the stream, whose lock a write blocked on a full pipe holds): the
// printer looks at it under its own lock, where nothing may wait.
bool OutputFailed() { return lib::io::OutError() != 0; }
}  // namespace

// The size of the blocks service text is escaped in as it is written.
constexpr size_t kEscapeBlock = size_t{64} << 10;

bool Printer::Write(std::unique_lock<std::mutex>& lock, const std::vector<std::string>& pieces, size_t escaped) {
  writing_ = true;
  lock.unlock();
  bool ok = true;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const std::string& piece = pieces[i];
    if (!ok || piece.empty()) continue;
    ok = i == escaped ? EscapeInBlocks(piece, kEscapeBlock, [](std::string_view t) { return lib::io::Print(t); })
                      : lib::io::Print(piece);
  }
  lock.lock();
  writing_ = false;
  if (!ok) FailLocked();
  cv_.notify_all();
  return ok;
}

void Printer::FailLocked() {
  for (const Item& i : queue_)
    if (i.waiter) i.waiter->notify_all();
  cv_.notify_all();
}

bool Printer::Put(std::string block) {
  std::vector<std::string> pieces;
  pieces.push_back(std::move(block));
  return Put(std::move(pieces));
}

bool Printer::Put(std::vector<std::string> pieces) { return Put(std::move(pieces), std::string::npos); }

bool Printer::Put(std::vector<std::string> pieces, size_t escaped, size_t handed) {
  std::unique_lock lock(mu_);
  // Taken over under the same lock as it is queued: the backlog never reads as empty between.
  on_way_ -= std::min(on_way_, handed);
  if (OutputFailed()) return false;
  if (running_) {
    for (const std::string& p : pieces) queued_ += p.size();
    queue_.push_back({std::move(pieces), 0, escaped});
    cv_.notify_all();
    return true;
  }
  GetSettings().clock->WaitUntil(cv_, lock, {}, utils::Clock::kNever, [&] { return turn_ == 0 && !writing_; });
  return !OutputFailed() && Write(lock, pieces, escaped);
}

bool Printer::failed() const {
  std::lock_guard lock(mu_);
  return OutputFailed();
}

void Printer::Fail() {
  std::lock_guard lock(mu_);
  FailLocked();
}

bool Printer::Flush() {
  std::unique_lock lock(mu_);
  if (OutputFailed() || running_) return !OutputFailed();
  GetSettings().clock->WaitUntil(cv_, lock, {}, utils::Clock::kNever, [&] { return turn_ == 0 && !writing_; });
  return lib::io::FlushOut();
}

size_t Printer::queued() const {
  std::lock_guard lock(mu_);
  return queued_;
}

void Printer::Handed(size_t bytes) {
  std::lock_guard lock(mu_);
  on_way_ += bytes;
}

bool Printer::AwaitQueuedAtMost(size_t bytes, std::stop_token stop) {
  std::unique_lock lock(mu_);
  return GetSettings().clock->WaitUntil(cv_, lock, stop, utils::Clock::kNever,
                                        [&] { return queued_ + on_way_ <= bytes || OutputFailed() || !running_; });
}

void Printer::Run() {
  utils::Clock& clock = *GetSettings().clock;
  std::unique_lock lock(mu_);
  for (;;) {
    clock.WaitUntil(cv_, lock, {}, utils::Clock::kNever, [&] { return !queue_.empty() || stopping_; });
    if (queue_.empty()) return;
    Item item = std::move(queue_.front());
    queue_.pop_front();
    if (item.turn != 0) {
      turn_ = item.turn;
      // Only the thread whose turn it is wakes; the others wait on for theirs.
      if (item.waiter) item.waiter->notify_all();
      clock.WaitUntil(cv_, lock, {}, utils::Clock::kNever, [&] { return turn_ != item.turn; });
      continue;
    }
    size_t bytes = 0;
    for (const std::string& p : item.pieces) bytes += p.size();
    if (!OutputFailed()) (void)Write(lock, item.pieces, item.escaped);
    queued_ -= bytes;
    cv_.notify_all();
  }
}

Printer::Turn::Turn(std::stop_token stop) {
  Printer& p = Out();
  utils::Clock& clock = *GetSettings().clock;
  std::unique_lock lock(p.mu_);
  if (OutputFailed()) return;
  id_ = ++p.next_turn_;
  if (p.running_) {
    std::condition_variable_any mine;
    p.queue_.push_back({{}, id_, std::string::npos, &mine});
    p.cv_.notify_all();
    clock.WaitUntil(mine, lock, stop, utils::Clock::kNever, [&] { return p.turn_ == id_ || OutputFailed(); });
    if (p.turn_ != id_) {
      // Not reached yet: the place is given up.
      std::erase_if(p.queue_, [&](const Item& i) { return i.turn == id_; });
      return;
    }
  } else {
    if (!clock.WaitUntil(p.cv_, lock, stop, utils::Clock::kNever, [&] { return (p.turn_ == 0 && !p.writing_) || OutputFailed(); }) ||
        OutputFailed())
      return;
    p.turn_ = id_;
  }
  held_ = !OutputFailed();
  if (!held_) p.turn_ = 0;
}

Printer::Turn::~Turn() {
  if (id_ == 0) return;
  Printer& p = Out();
  {
    std::lock_guard lock(p.mu_);
    if (p.turn_ != id_) return;
    p.turn_ = 0;
  }
  p.cv_.notify_all();
}

PrinterTask::PrinterTask() {
  Printer& p = Printer::Out();
  {
    std::lock_guard lock(p.mu_);
    p.running_ = true;
    p.stopping_ = false;
    // What an earlier follow counted on its way and never handed over (its queue dropped).
    p.on_way_ = 0;
    // What was printed before (the run's id) tells whether anybody reads.
    (void)lib::io::FlushOut();
  }
  thread_ = std::jthread([&p] { p.Run(); });
}

PrinterTask::~PrinterTask() {
  Printer& p = Printer::Out();
  {
    std::lock_guard lock(p.mu_);
    p.stopping_ = true;
  }
  p.cv_.notify_all();
  thread_.join();
  std::lock_guard lock(p.mu_);
  p.running_ = false;
  p.stopping_ = false;
  p.on_way_ = 0;
}

bool PrintWhole(std::string_view text) { return Printer::Out().Put(std::string(text)); }

namespace {

void AppendCount(std::string& key, size_t n) {
  for (;; n >>= 7) {
    key += static_cast<char>((n & 0x7f) | (n >= 0x80 ? 0x80 : 0));
    if (n < 0x80) break;
  }
}
size_t ReadCount(std::string_view key, size_t& at) {
  size_t n = 0;
  for (int shift = 0; at < key.size(); shift += 7) {
    const auto c = static_cast<unsigned char>(key[at++]);
    n |= static_cast<size_t>(c & 0x7f) << shift;
    if (!(c & 0x80)) break;
  }
  return n;
}

// A node on a path as one text, after its scope's number: the path's length and numbers before
// the id, so that no id and path make the text of another.
std::string WalkedKey(uint32_t scope, std::string_view node_id, const IterationPath& path) {
  std::string key;
  key.reserve(4 + path.size() * sizeof(int64_t) + node_id.size());
  AppendCount(key, scope);
  AppendCount(key, path.size());
  for (int64_t i : path) key.append(reinterpret_cast<const char*>(&i), sizeof i);
  key += node_id;
  return key;
}

std::string ScopeKey(NodeScope scope) {
  std::string key;
  AppendCount(key, scope.run.size());
  key += scope.run;
  key += scope.pipeline;
  return key;
}

}  // namespace

// A node's key in the cache: its walked key and whether its log was printed.
constexpr char kEndedOnly = 0, kPrinted = 1;

std::optional<std::string> NodeCache::KeyLocked(NodeScope scope, std::string_view id, const IterationPath& path,
                                                bool make) const {
  std::string name = ScopeKey(scope);
  auto at = scopes_.find(name);
  if (at == scopes_.end()) {
    if (!make) return std::nullopt;
    at = scopes_.emplace(std::move(name), static_cast<uint32_t>(scope_runs_.size())).first;
    scope_runs_.emplace_back(scope.run);
  }
  return WalkedKey(at->second, id, path);
}

bool NodeCache::Has(NodeScope scope, std::string_view id, const IterationPath& path) const {
  std::lock_guard lock(mu_);
  auto key = KeyLocked(scope, id, path, false);
  return key && keys_.Contains(*key + kPrinted);
}
void NodeCache::Add(NodeScope scope, std::string_view id, const IterationPath& path) {
  std::lock_guard lock(mu_);
  keys_.Insert(*KeyLocked(scope, id, path, true) + kPrinted);
}
bool NodeCache::Ended(NodeScope scope, std::string_view id, const IterationPath& path) const {
  std::lock_guard lock(mu_);
  auto key = KeyLocked(scope, id, path, false);
  return key && (keys_.Contains(*key + kPrinted) || keys_.Contains(*key + kEndedOnly));
}
void NodeCache::End(NodeScope scope, std::string_view id, const IterationPath& path) {
  std::lock_guard lock(mu_);
  std::string key = *KeyLocked(scope, id, path, true);
  if (!keys_.Contains(key + kPrinted)) keys_.Insert(key + kEndedOnly);
}
void NodeCache::Clear() {
  std::lock_guard lock(mu_);
  keys_.Clear();
  scopes_.clear();
  scope_runs_.clear();
}
std::string NodeCache::Text(std::string_view run) const {
  std::set<std::string> ids;
  {
    std::lock_guard lock(mu_);
    for (std::string_view key : keys_.Sorted()) {
      if (key.empty() || key.back() != kPrinted) continue;
      size_t at = 0;
      const size_t scope = ReadCount(key, at);
      // Outside loops: a path of length 0.
      if (scope >= scope_runs_.size() || scope_runs_[scope] != run || ReadCount(key, at) != 0) continue;
      ids.emplace(key.substr(at, key.size() - 1 - at));
    }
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
      authenticator(std::move(auth)) {}

bool FollowedRun::Claim(const std::string& pipeline_id, const std::string& node_id, const IterationPath& path) {
  std::lock_guard lock(walked_mu_);
  if (nodeCache.Ended(Scope(pipeline_id), node_id, path)) return false;
  return pending_.emplace(pipeline_id, node_id, path).second;
}

void FollowedRun::Reopen() {
  std::lock_guard lock(walked_mu_);
  pending_.clear();
  revisited_.Clear();
  revisit_scopes_.clear();
}

bool FollowedRun::Revisit(const std::string& pipeline_id, const std::string& node_id, const IterationPath& path) {
  std::lock_guard lock(walked_mu_);
  auto scope = revisit_scopes_.try_emplace(pipeline_id, static_cast<uint32_t>(revisit_scopes_.size())).first->second;
  return revisited_.Insert(WalkedKey(scope, node_id, path));
}

void FollowedRun::ForgetRevisits() {
  std::lock_guard lock(walked_mu_);
  revisited_.Clear();
  revisit_scopes_.clear();
}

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

void FollowedRun::End(const std::string& pipeline_id, const std::string& node_id, const IterationPath& path) {
  std::lock_guard lock(walked_mu_);
  nodeCache.End(Scope(pipeline_id), node_id, path);
  pending_.erase({pipeline_id, node_id, path});
}

void FollowedRun::Unread(const std::string& pipeline_id, const std::string& node_id, const IterationPath& path) {
  std::lock_guard lock(walked_mu_);
  unread_.emplace(pipeline_id, node_id, path);
}

bool FollowedRun::OwnLogPrinted(const std::string& pipeline_id, const std::string& node_id, const IterationPath& path) {
  std::lock_guard lock(walked_mu_);
  return own_logs_.contains({pipeline_id, node_id, path});
}

void FollowedRun::OwnLog(const std::string& pipeline_id, const std::string& node_id, const IterationPath& path) {
  std::lock_guard lock(walked_mu_);
  own_logs_.emplace(pipeline_id, node_id, path);
}

void FollowedRun::Cut(const std::string& pipeline_id, const std::string& node_id, const IterationPath& path) {
  std::lock_guard lock(walked_mu_);
  cut_.emplace(pipeline_id, node_id, path);
}

void VisitTrees(const std::unordered_map<std::string, Pipeline>& pipelines, const std::vector<std::string>& pipeline_ids,
                const IterationPath& path, const NodeVisitor& visit) {
  // Paths are kept once each and known by their number; a node is visited once on each.
  std::vector<IterationPath> paths;
  std::map<IterationPath, uint32_t> numbers;
  auto number = [&](const IterationPath& p) {
    auto [at, made] = numbers.try_emplace(p, static_cast<uint32_t>(paths.size()));
    if (made) paths.push_back(p);
    return at->second;
  };
  struct SeenHash {
    size_t operator()(const std::pair<const Node*, uint32_t>& k) const {
      return std::hash<const void*>()(k.first) ^ (static_cast<size_t>(k.second) * 0x9e3779b97f4a7c15ull);
    }
  };
  std::unordered_set<std::pair<const Node*, uint32_t>, SeenHash> seen;
  struct Frame {
    const std::vector<NodePtr>* nodes;
    size_t next;
    const std::string* pipeline;
    uint32_t path;
  };
  std::vector<Frame> stack;
  auto open = [&](const std::string& id, uint32_t at) {
    auto p = pipelines.find(id);
    if (p != pipelines.end() && !p->second.ParentNodes.empty()) stack.push_back({&p->second.ParentNodes, 0, &p->first, at});
  };
  const uint32_t first = number(path);
  for (auto id = pipeline_ids.rbegin(); id != pipeline_ids.rend(); ++id) open(*id, first);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.nodes->size()) {
      stack.pop_back();
      continue;
    }
    const Node& n = *(*top.nodes)[top.next++];
    const std::string& pipeline = *top.pipeline;
    const uint32_t at = top.path;
    if (!seen.emplace(&n, at).second) continue;
    VisitStep step = visit(n, pipeline, paths[at]);
    // Held by value: the stack grows below.
    if (step.children && !n.Children.empty()) stack.push_back({&n.Children, 0, &pipeline, at});
    if (!n.Ref.empty())
      for (auto body = step.bodies.rbegin(); body != step.bodies.rend(); ++body) open(std::string(n.Ref), number(*body));
  }
}

std::vector<std::string> TopPipelines(const std::unordered_map<std::string, Pipeline>& pipelines) {
  std::vector<std::string> all;
  for (const auto& [id, p] : pipelines) all.push_back(id);
  std::set<std::string, std::less<>> bodies;
  VisitTrees(pipelines, all, {}, [&](const Node& n, const std::string&, const IterationPath&) {
    if (!n.Ref.empty()) bodies.emplace(n.Ref);
    return VisitStep{};
  });
  std::vector<std::string> top;
  for (const std::string& id : all)
    if (!bodies.contains(id)) top.push_back(id);
  std::sort(top.begin(), top.end());
  return top;
}

namespace {

std::string NamedAt(const std::string& node, const IterationPath& path) {
  return path.empty() ? node : node + " " + PathText(path);
}

const OfNodeRunData* RunDataOf(const std::shared_ptr<const OfNode>& node) {
  return node && node->AppData ? node->AppData->RunData.get() : nullptr;
}

// The run iterations of a node listed at the level the path names (its iterations' iterations
// along the path): none when the run data lists none there.
const std::vector<OfNodeRunIterationData_>* IterationsAt(const OfNodeRunData& rd, const IterationPath& path) {
  const std::optional<std::vector<OfNodeRunIterationData_>>* current = &rd.Iterations;
  for (int64_t index : path) {
    if (!*current || index < 0 || static_cast<size_t>(index) >= (*current)->size()) return nullptr;
    current = &(**current)[static_cast<size_t>(index)].Iterations;
  }
  return *current && !(*current)->empty() ? &**current : nullptr;
}

// The node's logs with an address, its own and its iterations', as the logs command prints
// them; named by the node's id and the iteration's place: "x", "x [0 1]".
void LogsOfNode(const OfNodeRunData& rd, const std::string& id, const std::function<void(const std::string&)>& name) {
  if (!rd.LogUrl.empty() && IsFinalState(rd.Status)) name(id);
  struct Level {
    const std::vector<OfNodeRunIterationData_>* list;
    size_t next;
  };
  if (!rd.Iterations) return;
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
    if (!it.LogUrl.empty() && IsFinalState(it.Status)) name(NamedAt(id, path));
    if (it.Iterations && !it.Iterations->empty())
      stack.push_back({&*it.Iterations, 0});
    else
      path.pop_back();
  }
}

}  // namespace

// The iteration the path selects in a list of iterations (each level's own "iterations"),
// looked up in place: "NotStarted" where a level lists none, the end of iteration past a
// level's last.
template <typename It>
static Result<const It*> IterationIn(const std::optional<std::vector<It>>& iterations, const IterationPath& path) {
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

std::vector<std::string> FollowedRun::NotPrinted(const std::vector<std::string>& pipeline_ids, const FlowDocument* last) {
  std::lock_guard lock(walked_mu_);
  std::vector<std::string> out;
  std::set<std::string> listed;
  auto name = [&](const std::string& n) {
    if (listed.insert(n).second) out.push_back(n);
  };
  const size_t max_paths = static_cast<size_t>(std::max(0, GetSettings().max_nesting));
  // Each node of the last document decoded once while it is looked at (a loop's body on each
  // of its iterations).
  std::optional<DecodedNodes> decoded;
  if (last) decoded.emplace(*last);
  // Visited outside loops, per pipeline: whether every node of its document is in a tree.
  std::unordered_map<std::string, size_t> reached;
  std::set<std::string> walked(pipeline_ids.begin(), pipeline_ids.end());
  VisitTrees(pipelines, pipeline_ids, {}, [&](const Node& n, const std::string& pipeline, const IterationPath& path) {
    VisitStep step;
    if (path.empty()) ++reached[pipeline];
    if (!n.Ref.empty()) walked.emplace(n.Ref);
    if (nodeCache.Ended(Scope(pipeline), n.ID, path)) return step;
    if (n.Ref.empty()) {
      if (path.empty() || !last) {
        name(NamedAt(n.ID, path));
        return step;
      }
      // In a loop: named when its iteration has a log to print.
      const std::shared_ptr<const OfNode> doc = decoded->Find(pipeline, n.ID);
      const OfNodeRunData* rd = RunDataOf(doc);
      if (!doc) {
        name(NamedAt(n.ID, path));
      } else if (rd) {
        auto it = IterationIn(rd->Iterations, path);
        if (it && !(*it)->LogUrl.empty()) name(NamedAt(n.ID, path));
      }
      return step;
    }
    // A loop cut short stands for its iterations: each one the loop lists, on its own path.
    const std::shared_ptr<const OfNode> doc = last ? decoded->Find(pipeline, n.ID) : nullptr;
    const OfNodeRunData* rd = RunDataOf(doc);
    const std::vector<OfNodeRunIterationData_>* its = rd ? IterationsAt(*rd, path) : nullptr;
    if (path.size() + 1 > max_paths) return step;  // a loop too deep: its body is named as cut
    if (!its) {
      name(NamedAt(n.ID, path));
      return step;
    }
    for (size_t i = 0; i < its->size(); ++i) {
      IterationPath p = path;
      p.push_back(static_cast<int64_t>(i));
      step.bodies.push_back(std::move(p));
    }
    return step;
  });
  for (const auto& [pipeline, node, path] : pending_)
    if (!path.empty()) name(NamedAt(node, path));
  // Nodes in no tree (fed only from a node the pipeline lacks, or from each other) are never
  // walked: those with a log are named.
  if (last) {
    for (const FlowDocument::FlowPipeline& p : last->pipelines) {
      if (!walked.contains(p.id)) continue;
      size_t ids = 0;
      for (size_t k = 0; k < p.by_id.size(); ++k)
        ids += k == 0 || p.Text(p.nodes[p.by_id[k]].id) != p.Text(p.nodes[p.by_id[k - 1]].id);
      auto in_trees = pipelines.find(p.id);
      if (in_trees == pipelines.end() || reached[p.id] >= ids) continue;
      std::unordered_set<std::string_view> found;
      VisitTrees(pipelines, {p.id}, {}, [&](const Node& n, const std::string&, const IterationPath&) {
        found.insert(n.ID);
        return VisitStep{};
      });
      for (size_t k = 0; k < p.by_id.size(); ++k) {
        const uint32_t i = p.by_id[k];
        const std::string_view id = p.Text(p.nodes[i].id);
        if ((k > 0 && id == p.Text(p.nodes[p.by_id[k - 1]].id)) || found.contains(id)) continue;
        const OfNode node = p.Node(i);
        if (node.AppData && node.AppData->RunData) LogsOfNode(*node.AppData->RunData, node.Id, name);
      }
    }
  }
  for (const auto& [pipeline, node, path] : unread_) name(NamedAt(node, path));
  // A node of a cut loop whose own log was printed after all, outside loops (a loop over its
  // own pipeline), is not named.
  for (const auto& [pipeline, node, path] : cut_)
    if (!nodeCache.Has(Scope(pipeline), node)) name(NamedAt(node, path));
  return out;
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
  const auto started = clock.now();
  lock.unlock();
  // Its memory goes back to the system when this was its last owner: the next read is made on
  // another thread, whose heap would not take it up.
  if (stale && stale.use_count() == 1) {
    stale.reset();
#ifdef __GLIBC__
    malloc_trim(0);
#endif
  }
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

int64_t RunDocument::reads() const {
  std::lock_guard lock(mu_);
  return reads_;
}

std::shared_ptr<const RunDocument::Read> RunDocument::Latest() const {
  std::lock_guard lock(mu_);
  return last_;
}

namespace {

constexpr std::string_view kRule = "--------------------------------------------------";

utils::Clock& WalkClock() { return *GetSettings().clock; }

std::string NodeHeader(const std::string& node_id, std::string_view name) {
  return "\n" + utils::OperandsLine({"Node ID: ", node_id, "(", name, ")"});
}

std::string RuleLine() { return std::string(kRule) + "\n"; }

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
  // Nobody reads any more: nothing more is asked for.
  if (Printer::Out().failed()) return utils::WriteFailed();
  if (WalkClock().now() >= deadline.when()) return Error(std::string(kTimedout));
  return std::nullopt;
}

// The length of `text` without a UTF-8 sequence cut at its end, as lib/text's decoder tells
// it: such a sequence waits for the next block, so escaping sees each character whole.
size_t WholeSequences(std::string_view text) {
  const size_t n = text.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    size_t len = 0;
    if (lib::text::DecodeAt(text, n - back, &len) >= 0 && len == back) return n;
    // The tail completed with continuation bytes: a sequence that needs more than is there. A
    // lead alone takes the least second byte it allows (F0 0x90, E0 0xA0), or it reads as no
    // UTF-8 and its character is cut.
    for (char second : {'\x80', '\x90', '\xa0'}) {
      char tail[4] = {'\x80', second, '\x80', '\x80'};
      for (size_t i = 0; i < back; ++i) tail[i] = text[n - back + i];
      if (lib::text::DecodeAt(std::string_view(tail, 4), 0, &len) >= 0 && len > back) return n - back;
      if (back > 1) break;
    }
  }
  return n;
}

}  // namespace

bool EscapeInBlocks(std::string_view text, size_t block, const std::function<bool(std::string_view)>& out) {
  block = std::max<size_t>(block, 4);
  while (!text.empty()) {
    size_t n = std::min(block, text.size());
    // A character cut at the block's end goes with the next block (a block of one cut
    // character, not UTF-8 as a whole, goes as it is).
    if (n < text.size()) n = std::max<size_t>(WholeSequences(text.substr(0, n)), 1);
    if (!out(utils::Escaped(text.substr(0, n)))) return false;
    text.remove_prefix(n);
  }
  return true;
}

namespace {

// How a node log's block went out.
enum class LogRead {
  kPrinted,      // whole
  kFailed,       // the answer failed before its body: nothing printed, it may be tried again
  kCut,          // printed as far as it came, the failure after it
  kWriteFailed,  // standard output failed
  kStopped,      // the walk stopped (its deadline): not a failure of the log
};
// A pause asked by the service this long or longer is said before it is waited.
constexpr std::chrono::seconds kPauseSaid{300};
struct LogPrint {
  LogRead how = LogRead::kPrinted;
  std::optional<Error> error;
};

// `head`, the log at `url` as it is read (escaped block by block, never held whole), then
// `tail`: one block, printed in its own turn at standard output, taken only once the log's body
// comes. An answer that fails before its body prints nothing.
LogPrint PrintLogBlock(FollowedRun& run, const ContextPtr& ctx, std::stop_token stop, const std::string& url,
                       std::string_view head, std::string_view tail) {
  // Nobody reads any more: the log is not asked for.
  if (Printer::Out().failed()) return {LogRead::kWriteFailed, utils::WriteFailed()};
  RawRequest request = PipelineRequest(PipelineCall::kNodeLog, run.project_id, run.space_id, {}, {{"log_url", url}});
  if (request.error)
    PrintWhole(utils::OperandsLine(
        {"Failed to build request to get pipeline node logs for ", url, " Error: ", request.error->message()}));
  std::optional<Printer::Turn> out;
  bool begun = false, write_failed = false;
  auto print = [&](std::string_view text) {
    if (!write_failed && !lib::io::Print(text)) {
      write_failed = true;
      Printer::Out().Fail();
    }
    return !write_failed;
  };
  auto begin = [&] {
    if (begun) return !write_failed && out->held();
    begun = true;
    out.emplace(stop);
    if (!out->held()) {
      write_failed = Printer::Out().failed();
      return false;
    }
    return print(head);
  };
  std::string pending;
  RawSink sink;
  sink.block = [&](std::string_view block) -> Status {
    if (!begin()) return std::unexpected(write_failed ? utils::WriteFailed() : Error(core::kContextCanceled));
    pending.append(block);
    const size_t whole = WholeSequences(pending);
    if (!print(lib::text::EscapeMessageControls(std::string_view(pending).substr(0, whole))))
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
  // A stopped read ends the block where it was cut, without the stop's text.
  if (answer.error && !write_failed && !stopped) rest += lib::text::EscapeMessageControls(answer.error->message());
  print(rest);
  print(tail);
  if (write_failed) return {LogRead::kWriteFailed, utils::WriteFailed()};
  if (answer.error) return {stopped ? LogRead::kStopped : LogRead::kCut, std::move(answer.error)};
  return {};
}

// PrintLogBlock tried node_log_tries times, log_pause apart (longer when the service asks; a
// pause of retry_said or more is said). The pauses end at the stop.
LogPrint PrintLogWithTries(FollowedRun& run, const ContextPtr& ctx, std::stop_token stop, const std::string& node_id,
                           const std::string& url, std::string_view head, std::string_view tail) {
  const Settings& s = GetSettings();
  LogPrint got;
  for (int attempt = std::max(1, s.node_log_tries); attempt >= 1; --attempt) {
    printDebug("trying to get log ", attempt, "on ", node_id);
    got = PrintLogBlock(run, ctx, stop, url, head, tail);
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
  // A final run has no iteration to come: a loop that lists none has ended.
  if (!rd || !rd->Iterations || rd->Iterations->empty())
    return final ? IterationState::kEnded : IterationState::kUnknown;
  auto it = IterationIn(rd->Iterations, path);
  if (!it) return final || IsFinalState(rd->Status) ? IterationState::kEnded : IterationState::kRunning;
  if (final || IsFinalState((*it)->Status) || (*it)->Status == "Skipped") return IterationState::kFinal;
  return IterationState::kRunning;
}

// A final node without a log address: the service may fill one in after the state, so the walk
// goes on below it and the last walk asks again; there, over a read after the run's final
// state, the node has no log.
Status NoLogAddress(const FollowedRun& run) {
  if (run.quiet) return Ok();
  return Fail(std::string(kNoLogAddress));
}

// A node whose log is its own.
Status PlainNodeStep(FollowedRun& run, const utils::Task& task, const std::string& pipeline_id, const OfNode& node,
                     const IterationPath& path, IterationState state) {
  if (isSkipped(node, path)) {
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
      return Fail(it.error());
    }
    if (!IsFinalState((*it)->Status)) return Fail(std::string(kLogURLMissing));
    if ((*it)->LogUrl.empty()) return NoLogAddress(run);
    url = (*it)->LogUrl;
    name = NodeNameOf(node);
  } else {
    // A loop body's node reached outside its loop (a follower of the body pipeline) has only
    // its iterations' logs, which the loop's walk prints.
    if (rd.LogUrl.empty() && rd.Iterations && !rd.Iterations->empty()) return Ok();
    // The run data does not change between tries: a node not final is asked again at the next poll.
    if (!IsFinalState(rd.Status)) return Fail(std::string(kLogURLMissing));
    if (rd.LogUrl.empty()) return NoLogAddress(run);
    url = rd.LogUrl;
    name = NodeHumanNameOf(node);
  }
  const std::string head = NodeHeader(node.Id, name) + RuleLine();
  LogPrint got = PrintLogWithTries(run, task.ctx, task.stop, node.Id, url, head, "\n" + RuleLine());
  // A failed write ends the walk (WalkEnded); a stop leaves the node to be named.
  if (got.how == LogRead::kWriteFailed || got.how == LogRead::kStopped) return Fail(*got.error);
  // A log that cannot be read after its tries is named, and the walk goes on below it.
  if (got.how == LogRead::kFailed) PrintUnreadBlock(head, *got.error);
  if (path.empty()) run.nodeCache.Add(run.Scope(pipeline_id), node.Id);
  if (got.how != LogRead::kPrinted) run.Unread(pipeline_id, node.Id, path);
  return Ok();
}

// A node running a pipeline has a log of its own too (in a loop, each iteration's), printed
// before its nested run once it is final, as the logs command prints it; once only on its path
// (a nested run that cannot be read yet makes the node be asked again).
Status PrintOwnLog(FollowedRun& run, const utils::Task& task, const std::string& pipeline_id, const OfNode& node,
                   const IterationPath& path) {
  const OfNodeRunData& rd = *node.AppData->RunData;
  const std::string* url = &rd.LogUrl;
  const std::string* status = &rd.Status;
  if (!path.empty()) {
    auto it = IterationIn(rd.Iterations, path);
    // Not listed yet: the nested run's own lookup tells whether the iteration ran.
    if (!it) return Ok();
    url = &(*it)->LogUrl;
    status = &(*it)->Status;
  }
  if (url->empty() || *status == "Skipped") return Ok();
  // The nested run must be named first: a node that names none yet is asked again, unprinted.
  if (auto named = FindNamedRun(node, path); !named || named->skipped) return Ok();
  if (run.OwnLogPrinted(pipeline_id, node.Id, path)) return Ok();
  if (!IsFinalState(*status)) return Fail(std::string(kLogURLMissing));
  const std::string head = NodeHeader(node.Id, path.empty() ? NodeHumanNameOf(node) : NodeNameOf(node)) + RuleLine();
  LogPrint got = PrintLogWithTries(run, task.ctx, task.stop, node.Id, *url, head, "\n" + RuleLine());
  if (got.how == LogRead::kWriteFailed || got.how == LogRead::kStopped) return Fail(*got.error);
  if (got.how == LogRead::kFailed) PrintUnreadBlock(head, *got.error);
  if (got.how != LogRead::kPrinted) run.Unread(pipeline_id, node.Id, path);
  run.OwnLog(pipeline_id, node.Id, path);
  return Ok();
}

// One node of the walk, asked again every node_retry (longer when the service asks) until it
// answers, ends its loop, or the walk ends.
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
    if (auto ended = WalkEnded(task, deadline)) return ended;
    const auto pause = PauseBeforeRetry(r.error(), GetSettings().node_retry);
    clock.SleepUntil(std::min(clock.After(pause), deadline.when()), task.stop);
    if (auto ended = WalkEnded(task, deadline)) return ended;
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
      if (WalkEnded(task, deadline)) break;
      if (r) {
        if (!WalkClock().SleepFor(s.iteration_pause, task.stop)) break;
        continue;
      }
      walked = true;
      ++loop_path.back();
    }
  }
  printDebug("Finished Iterations", [&] { return PathText(loop_path); });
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

// The feed's pause after a fetch that succeeded: cut short once the run is final, so its last
// fetch comes at once.
bool SleepUnlessFinishing(utils::Clock& clock, utils::Clock::duration d, std::stop_token stop,
                          FeedState* state) {
  if (!state) return clock.SleepFor(d, stop);
  std::unique_lock lock(state->mu);
  clock.WaitUntil(state->cv, lock, stop, clock.After(d), [&] { return state->finishing.load(); });
  return !stop.stop_requested();
}

}  // namespace

void getPipelineLogs(const FollowedRun& run, const utils::Task& task, utils::Channel<PipelineLog>& logs,
                     FeedState* state) {
  const Settings& s = GetSettings();
  utils::Clock& clock = WalkClock();
  auto finishing = [&] { return state && state->finishing.load(); };
  // Why the last fetch brought nothing; none once one succeeded.
  std::optional<Error> unread;
  auto unread_line = [&](const Error& e) {
    return utils::OperandsLine({"Failed to call get pipeline run logs for ", run.run_id, " Error: ", e.message()});
  };
  auto quit = [&] {
    // Cut while the run's last entries were not read: said, as after the last failed try.
    if (finishing() && unread) PrintWhole(unread_line(*unread));
    printDebug("quit channel on getPipelineLogs ");
    logs.close();
  };
  // The entries sent, by a digest of their key: a large message is not kept a second time.
  std::unordered_set<uint64_t> seen;
  RawRequest request =
      PipelineRequest(PipelineCall::kRunLogs, run.project_id, run.space_id, {}, {{"run_id", run.run_id}});
  if (request.error)
    utils::PrintOperands(
        {"Failed to build request to get pipeline run logs for ", run.run_id, " Error: ", request.error->message()});
  // Once the run is final the feed fetches until a fetch made a poll after the final state
  // brings nothing new: an entry written just after the final state still comes.
  std::optional<utils::Clock::time_point> final_seen;
  const auto drain_pause = std::min(s.log_pause, s.run_poll);
  int tries = 0;
  for (;;) {
    if (task.stop.stop_requested()) return quit();
    // The entries sent are out first (those still in the queue before the printer too), so a
    // large one is not held by the printer and by the next fetch at once.
    if (!Printer::Out().AwaitQueuedAtMost(kPrintBacklog, task.stop)) return quit();
    // Nobody reads any more: nothing more is asked for.
    if (Printer::Out().failed()) {
      unread.reset();
      return quit();
    }
    const bool draining = finishing();
    if (draining && !final_seen) final_seen = clock.now();
    const auto asked = clock.now();
    if (state) state->fetching = true;
    RawAnswer answer = pipelineGetRestAPI(run.authenticator, request, task.ctx);
    if (state) state->fetching = false;
    if (answer.error) {
      unread = answer.error;
      // The pause between failed fetches holds after the final state too; the wait's end, which
      // never waits for it, ends it by the stop.
      if (state) state->Set(&FeedState::resting, true);
      const bool slept = clock.SleepFor(PauseBeforeRetry(*answer.error, s.event_log_pause), task.stop);
      if (state) state->Set(&FeedState::resting, false);
      if (!slept) return quit();
      printDebug("Failed to get logs try#:", ++tries);
      if (tries >= s.event_log_tries) {
        PrintWhole(unread_line(*answer.error));
        logs.close();
        return;
      }
      continue;
    }
    tries = 0;
    unread.reset();
    // The body goes as it is decoded: a large entry is held by the text and the entry alone.
    PipelineLogs got;
    const Status decoded = DecodeAnswer(std::move(answer.body), got);
    if (!decoded)
      PrintWhole(utils::OperandsLine({"Failed to read get pipeline run logs for ", run.run_id, " Error: ", decoded.error().message()}));
    // Every entry of a new key, whatever the number of entries: a changed entry counts too.
    int fresh = 0;
    if (got.Logs) {
      for (PipelineLog& entry : *got.Logs) {
        if (!seen.insert(EntryKey(entry)).second) continue;
        ++fresh;
        // Counted in the printer's backlog from here: the next fetch waits for it to be out.
        Printer::Out().Handed(entry.Message.size());
        if (logs.send(std::move(entry), task.stop) != utils::ChannelStatus::kOk) return quit();
      }
    }
    if (draining && fresh == 0 && asked - *final_seen >= s.run_poll) return quit();
    if (task.stop.stop_requested()) return quit();
    // A growing log is fetched a poll apart, as an unchanged one is.
    if (draining) {
      if (!clock.SleepFor(drain_pause, task.stop)) return quit();
    } else if (!SleepUnlessFinishing(clock, s.log_pause, task.stop, state)) {
      return quit();
    }
  }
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
      // The last walk passes what was walked and goes on below it, once per node.
      if (run.quiet) {
        if (!node.Children.empty() && run.Revisit(pipeline_id, node.ID, path)) open(node.Children);
        continue;
      }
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
    if (auto ended = WalkEnded(task, deadline)) return ended;
    // Final without a log address: not ended (the last walk asks it again), not walked again
    // by this walk, and no hold on its subtree.
    if (r && r->message() == kNoLogAddress) {
      r.reset();
      if (!node.Children.empty()) open(node.Children);
      continue;
    }
    run.End(pipeline_id, node.ID, path);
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
  if (task.stop.stop_requested()) return Fail(core::kContextCanceled);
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
          if (Status own = PrintOwnLog(run, task, pipeline_id, node, path); !own) return own;
          PrintedLogs nested;
          Status r = processPipelineLogs(run, task.ctx, pipeline_id, node, path, {run.run_id}, &nested, task.stop);
          if (nested.write_failed) return Fail(utils::WriteFailed());
          for (const std::string& id : nested.unread) run.Unread(pipeline_id, id, path);
          if (!r || !nested.cut) return r;
          // Cut by the stop: the node did not end, and is named unless a later walk prints it.
          if (task.stop.stop_requested() || (task.ctx && task.ctx->Done())) return Fail(core::kContextCanceled);
          // A run inside the nested one could not be read: the node is named.
          run.Unread(pipeline_id, node.Id, path);
          return Ok();
        }
        printDebug("Calling logs on ", node_id, [&] { return PathText(path); });
        return PlainNodeStep(run, task, pipeline_id, node, path, state);
      }
    }
    return PlainNodeStep(run, task, pipeline_id, node, path, state);
  }
  return Ok();
}

Status processVelderLogs(FollowedRun& run, const ContextPtr& ctx, const std::string& pipeline_id, const OfNode& node,
                         const IterationPath& path, utils::OnceDeadline& deadline, std::stop_token stop) {
  auto named = FindNamedRun(node, path);
  if (!named) return Fail(named.error());
  if (named->skipped) return Ok();
  RunWait wait;
  {
    // The job run's log is printed as it comes, in one turn at standard output.
    Printer::Turn turn(stop);
    if (!turn.held()) return Fail(Printer::Out().failed() ? utils::WriteFailed() : Error(core::kContextCanceled));
    if (!lib::io::Print(NodeHeader(node.Id, NodeNameOf(node)) + RuleLine())) Printer::Out().Fail();
    wait = processJobRunLogs(ctx, run.project_id, run.space_id, named->job_id, named->run_id, deadline.when(), stop);
    if (!lib::io::Print(RuleLine()) || !lib::io::FlushOut()) Printer::Out().Fail();
  }
  if (wait.error) return Fail(*wait.error);
  // The node stands for its job run's log: printed only when that was printed to its end. Cut
  // by the stop or the deadline, the node did not end and is named.
  if (!wait.whole) {
    if (stop.stop_requested() || (ctx && ctx->Done())) return Fail(core::kContextCanceled);
    if (WalkClock().now() >= deadline.when()) return Fail(std::string(kTimedout));
    run.Unread(pipeline_id, node.Id, path);
  }
  run.nodeCache.Add(run.Scope(pipeline_id), node.Id, path);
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

bool isSkipped(const OfNode& node, const IterationPath& path) {
  if (!node.AppData || !node.AppData->RunData) return true;
  const OfNodeRunData& rd = *node.AppData->RunData;
  if (!path.empty()) {
    const int64_t index = path.back();
    if (!rd.Iterations || index < 0 || static_cast<size_t>(index) >= rd.Iterations->size()) return false;
    const OfNodeRunIterationData_& it = (*rd.Iterations)[static_cast<size_t>(index)];
    if (it.Status != "Skipped") return false;
    PrintWhole(RuleLine() +
                   utils::Escaped(fmt::format("Iteration {} for node {} is skipped.", it.IterationNumber, node.Id)) +
                   "\n" + RuleLine());
    return true;
  }
  if (rd.Status != "Skipped") return false;
  PrintWhole(RuleLine() + utils::Escaped(fmt::format("Run for node {} is skipped.", node.Id)) + "\n" + RuleLine());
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
