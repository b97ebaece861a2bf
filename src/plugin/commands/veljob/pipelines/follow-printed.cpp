// The printed set and the naming of a followed run: which nodes ended and were printed, each in
// its run, pipeline and path (NodeCache), the walkers' claims, the one visitor of the trees, and
// what the end names as not printed.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <unordered_set>
#include <utility>

#include "plugin/commands/veljob/frame/settings.h"
#include "plugin/commands/veljob/jobs/follow.h"
#include "plugin/commands/veljob/pipelines/follow-parts.h"
#include "plugin/commands/veljob/pipelines/pipeline-follow.h"

namespace tessel::plugin::commands::veljob {

using namespace follower;

std::string PathText(const IterationPath& path) { return fmt::format("[{}]", fmt::join(path, " ")); }

std::string NamedNodes(const std::vector<std::string>& names) {
  const size_t shown = std::min(names.size(), kNamedNodes);
  std::string line = fmt::format("{}", fmt::join(names.begin(), names.begin() + static_cast<ptrdiff_t>(shown), ", "));
  if (names.size() > shown) line += fmt::format(" and {} more", names.size() - shown);
  return line;
}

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
constexpr char kEndedOnly = 0, kPrinted = 1, kLogOut = 2, kRunOut = 3;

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

bool NodeCache::MarkedAs(NodeScope scope, std::string_view id, const IterationPath& path, char kind) const {
  std::lock_guard lock(mu_);
  auto key = KeyLocked(scope, id, path, false);
  return key && keys_.Contains(*key + kind);
}
void NodeCache::Mark(NodeScope scope, std::string_view id, const IterationPath& path, char kind) {
  std::lock_guard lock(mu_);
  keys_.Insert(*KeyLocked(scope, id, path, true) + kind);
}
bool NodeCache::Has(NodeScope scope, std::string_view id, const IterationPath& path) const {
  return MarkedAs(scope, id, path, kPrinted);
}
void NodeCache::Add(NodeScope scope, std::string_view id, const IterationPath& path) { Mark(scope, id, path, kPrinted); }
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
bool NodeCache::LogDone(NodeScope scope, std::string_view id, const IterationPath& path) const {
  return MarkedAs(scope, id, path, kLogOut);
}
void NodeCache::AddLog(NodeScope scope, std::string_view id, const IterationPath& path) { Mark(scope, id, path, kLogOut); }
bool NodeCache::RunDone(NodeScope scope, std::string_view id, const IterationPath& path) const {
  return MarkedAs(scope, id, path, kRunOut);
}
void NodeCache::AddRun(NodeScope scope, std::string_view id, const IterationPath& path) { Mark(scope, id, path, kRunOut); }
NodeCache::Claim NodeCache::ClaimLog(NodeScope scope, std::string_view id, const IterationPath& path) {
  std::lock_guard lock(mu_);
  std::string key = *KeyLocked(scope, id, path, true);
  if (keys_.Contains(key + kLogOut)) return Claim::kDone;
  if (closed_) return Claim::kClosed;
  return claimed_.insert(std::move(key)).second ? Claim::kMine : Claim::kBusy;
}
void NodeCache::EndLog(NodeScope scope, std::string_view id, const IterationPath& path, bool out) {
  std::lock_guard lock(mu_);
  std::string key = *KeyLocked(scope, id, path, true);
  if (out) keys_.Insert(key + kLogOut);
  claimed_.erase(key);
}
void NodeCache::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
}
bool NodeCache::Held(NodeScope scope, std::string_view id, const IterationPath& path) const {
  std::lock_guard lock(mu_);
  auto key = KeyLocked(scope, id, path, false);
  return key && claimed_.contains(*key);
}
void NodeCache::Clear() {
  std::lock_guard lock(mu_);
  keys_.Clear();
  claimed_.clear();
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

bool FollowedRun::FirstTime(const std::string& key) {
  std::lock_guard lock(walked_mu_);
  return said_.insert(key).second;
}

void FollowedRun::EndNamed(std::vector<std::string> names) {
  std::lock_guard lock(walked_mu_);
  end_named_ = std::move(names);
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



}  // namespace

namespace {

// The first of each name, in order. Hashed and sorted as numbers: a cut million-node run names
// most of its nodes, and a set of the texts would cost most of the end.
void KeepFirstOfEach(std::vector<std::string>& names) {
  std::vector<std::pair<size_t, size_t>> keyed(names.size());
  for (size_t i = 0; i < names.size(); ++i) keyed[i] = {std::hash<std::string>{}(names[i]), i};
  std::sort(keyed.begin(), keyed.end());
  std::vector<bool> drop(names.size());
  for (size_t a = 0; a < keyed.size();) {
    size_t b = a;
    while (b < keyed.size() && keyed[b].first == keyed[a].first) ++b;
    // One hash: the later of two equal names goes (the indices ascend).
    for (size_t x = a; x < b; ++x)
      for (size_t y = x + 1; y < b && !drop[keyed[x].second]; ++y)
        if (!drop[keyed[y].second] && names[keyed[y].second] == names[keyed[x].second]) drop[keyed[y].second] = true;
    a = b;
  }
  size_t kept = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    if (drop[i]) continue;
    if (kept != i) names[kept] = std::move(names[i]);
    ++kept;
  }
  names.resize(kept);
}

}  // namespace

std::vector<std::string> FollowedRun::NotPrinted(const std::vector<std::string>& pipeline_ids) {
  std::lock_guard lock(walked_mu_);
  std::vector<std::string> out;
  // The end walked the final run as the logs command does: what it could not print, and the
  // logs that went out cut or unreadable.
  if (end_named_) {
    out = *end_named_;
    for (const auto& [pipeline, node, path] : unread_) out.push_back(NamedAt(node, path));
    KeepFirstOfEach(out);
    return out;
  }
  // Else the walks' own account over the trees: the nodes that did not end, on their paths.
  VisitTrees(pipelines, pipeline_ids, {}, [&](const Node& n, const std::string& pipeline, const IterationPath& path) {
    if (!nodeCache.Ended(Scope(pipeline), n.ID, path)) out.push_back(NamedAt(n.ID, path));
    return VisitStep{};
  });
  for (const auto& [pipeline, node, path] : pending_)
    if (!path.empty()) out.push_back(NamedAt(node, path));
  for (const auto& [pipeline, node, path] : unread_) out.push_back(NamedAt(node, path));
  // A node of a cut loop whose own log was printed after all, outside loops (a loop over its
  // own pipeline), is not named.
  for (const auto& [pipeline, node, path] : cut_)
    if (!nodeCache.Has(Scope(pipeline), node)) out.push_back(NamedAt(node, path));
  KeepFirstOfEach(out);
  return out;
}

}  // namespace tessel::plugin::commands::veljob
