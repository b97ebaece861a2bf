// A run's flow document as the follower keeps it: read token by token, each node decoded on its
// own and kept as the few texts the walk reads, and the pipelines' trees chained from it.
#include <fmt/format.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "lib/json/json.h"
#include "lib/json/locate.h"
#include "lib/json/tree.h"
#include "lib/model/codec.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/frame/rest.h"
#include "plugin/commands/veljob/pipelines/flow-document.h"
#include "plugin/commands/veljob/pipelines/follow-parts.h"
#include "plugin/commands/veljob/pipelines/pipeline-follow.h"

namespace tessel::plugin::commands::veljob {
namespace {

// The value with only the members named kept.
json::Value KeepMembers(json::Value&& v, std::initializer_list<std::string_view> keys) {
  if (!v.is_object()) return std::move(v);
  json::Value out = json::Value::MakeObject();
  for (std::string_view k : keys)
    if (json::Value* m = v.Find(k)) out.as_object().Set(std::string(k), std::move(*m));
  return out;
}

// Each object element of a list with only the members named kept.
void KeepInEachElement(json::Value* list, std::initializer_list<std::string_view> keys) {
  if (list == nullptr || !list->is_array()) return;
  for (json::Value& e : list->as_array()) e = KeepMembers(std::move(e), keys);
}

// A node's app data with the members the walk reads: names, parameter kinds and values, and the
// run data's id, log, status and iterations.
json::Value WalkedAppData(json::Value&& app) {
  json::Value out = KeepMembers(std::move(app), {"pipeline_data", "run_data", "componentLabelRef"});
  if (!out.is_object()) return out;
  if (json::Value* pd = out.Find("pipeline_data"); pd != nullptr && pd->is_object()) {
    *pd = KeepMembers(std::move(*pd), {"name", "human_name", "inputs", "outputs"});
    KeepInEachElement(pd->Find("inputs"), {"type"});
    KeepInEachElement(pd->Find("outputs"), {"type", "value", "iterations"});
  }
  // A run data without a log address but with iterations is kept whole: the logs command
  // prints it.
  if (json::Value* rd = out.Find("run_data"); rd != nullptr && rd->is_object()) {
    const json::Value* url = rd->Find("log_url");
    const json::Value* its = rd->Find("iterations");
    const bool printed = !(url && url->is_string() && !url->as_string().empty()) && its && its->is_array() &&
                         !its->as_array().empty();
    if (!printed) *rd = KeepMembers(std::move(*rd), {"id", "log_url", "status", "iterations"});
  }
  return out;
}

// What naming the node asks of its app data: the kinds FollowRunLogs names from the id alone, as
// its decode of the node would name them; the rest is decoded there.
FlowDocument::Naming NamingOf(const OfNode& n) {
  using Naming = FlowDocument::Naming;
  if (!n.AppData || !n.AppData->RunData) return Naming::kNoRun;
  if (n.AppData->ComponentLabelRef == "Run Pipeline" || follower::KindOf(n) != follower::NodeKind::kPlain)
    return Naming::kDecode;
  const OfNodeRunData& rd = *n.AppData->RunData;
  if (!rd.LogUrl.empty()) return Naming::kOwnLog;
  if ((rd.Iterations && !rd.Iterations->empty()) || rd.Status == "Skipped") return Naming::kDecode;
  return Naming::kNoLog;
}

// A million-node document holds a million of these.
static_assert(sizeof(FlowDocument::FlowNode) == 5 * sizeof(FlowDocument::Span) + 2 * sizeof(uint32_t));

// The node's ids, kinds and links into the pipeline; its app data (a tree, when given) as text.
void AddFlowNode(FlowDocument::FlowPipeline& p, const OfNode& n, json::Value* app_data) {
  FlowDocument::FlowNode f;
  f.id = p.texts.Put(n.Id);
  // Kinds repeat from node to node: a text like the last node's is kept once.
  const FlowDocument::FlowNode* last = p.nodes.empty() ? nullptr : &p.nodes.back();
  auto again = [&](FlowDocument::Span was, std::string_view text) {
    return last && p.Text(was) == text ? was : p.texts.Put(text);
  };
  f.type = again(last ? last->type : FlowDocument::Span{}, n.Type);
  if (n.AppData) f.label = again(last ? last->label : FlowDocument::Span{}, n.AppData->ComponentLabelRef);
  if (n.SubflowRef) f.ref = p.texts.Put(n.SubflowRef->PipelineIdRef);
  f.links_at = static_cast<uint32_t>(p.links.size());
  if (n.Inputs)
    for (const InputPort& port : *n.Inputs) {
      if (port.Id != "inPort" || !port.Links) continue;
      for (const PortLink& link : *port.Links) p.links.push_back(p.texts.Put(link.NodeIdRef));
    }
  f.links = static_cast<uint32_t>(p.links.size() - f.links_at);
  if (n.AppData) {
    json::Value app = app_data ? std::move(*app_data) : lib::model::EncodeRecord(OfNodeAppData::Info(), n.AppData.get());
    f.data = p.texts.Put(json::ToCompact(WalkedAppData(std::move(app))));
  }
  f.naming = static_cast<uint32_t>(NamingOf(n));
  p.nodes.push_back(f);
}

// The ids indexed, once a pipeline is whole. (The buffers are not made to measure: a copy would
// hold them twice, and room never written takes no memory.)
void SealPipeline(FlowDocument::FlowPipeline& p) {
  p.by_id.resize(p.nodes.size());
  for (uint32_t i = 0; i < p.nodes.size(); ++i) p.by_id[i] = i;
  std::stable_sort(p.by_id.begin(), p.by_id.end(),
                   [&p](uint32_t a, uint32_t b) { return p.Text(p.nodes[a].id) < p.Text(p.nodes[b].id); });
}

// The manifest read token by token: every node of every pipeline is decoded alone, kept as its
// texts and let go; the rest of the document is built as a tree to be decoded as a whole, so it
// fails where the whole document fails. Any node that does not decode stops the reading (the
// whole document is then decoded, for its failure).
class FlowReader : public json::StreamEvents {
 public:
  std::vector<FlowDocument::FlowPipeline> pipelines;
  bool failed = false;
  json::TreeBuilder rest;

  bool Null() override { return Scalar([](json::TreeBuilder& t) { return t.Null(); }); }
  bool Bool(bool b) override { return Scalar([b](json::TreeBuilder& t) { return t.Bool(b); }); }
  bool Int(int64_t i) override { return Scalar([i](json::TreeBuilder& t) { return t.Int(i); }); }
  bool UInt(uint64_t u) override { return Scalar([u](json::TreeBuilder& t) { return t.UInt(u); }); }
  bool Double(double d) override { return Scalar([d](json::TreeBuilder& t) { return t.Double(d); }); }
  bool RawNumber(std::string&& s) override {
    return Scalar([&s](json::TreeBuilder& t) { return t.RawNumber(std::move(s)); });
  }
  bool String(std::string&& s) override {
    return Scalar([&s](json::TreeBuilder& t) { return t.String(std::move(s)); });
  }
  bool Key(std::string&& k) override {
    if (node_) return node_->Key(std::move(k));
    next_ = Role::kOther;
    if (Top() == Role::kRoot && k == "pipelines") {
      next_ = Role::kPipelines;
      pipelines.clear();
    } else if (Top() == Role::kPipeline && k == "nodes") {
      next_ = Role::kNodes;
      FlowDocument::FlowPipeline& p = pipelines.back();
      p.nodes.clear();
      p.links.clear();
      p.texts.Clear();
    }
    return rest.Key(std::move(k));
  }
  bool StartObject() override { return Open(true); }
  bool StartArray() override { return Open(false); }
  bool EndObject() override { return Close(); }
  bool EndArray() override { return Close(); }

 private:
  enum class Role { kNone, kRoot, kPipelines, kPipeline, kNodes, kOther };
  Role Top() const { return roles_.empty() ? Role::kNone : roles_.back(); }

  template <class F>
  bool Scalar(F put) {
    if (node_ || Top() == Role::kNodes) {
      if (!node_) node_.emplace();
      put(*node_);
      return Taken();
    }
    if (Top() == Role::kPipelines) pipelines.emplace_back();
    next_ = Role::kOther;
    return put(rest);
  }
  bool Open(bool object) {
    if (node_ || Top() == Role::kNodes) {
      if (!node_) node_.emplace();
      return object ? node_->StartObject() : node_->StartArray();
    }
    Role role = Role::kOther;
    if (roles_.empty()) {
      role = object ? Role::kRoot : Role::kOther;
    } else if (Top() == Role::kPipelines) {
      pipelines.emplace_back();
      if (object) role = Role::kPipeline;
    } else if (next_ == Role::kPipelines || next_ == Role::kNodes) {
      if (!object) role = next_;
    }
    next_ = Role::kOther;
    roles_.push_back(role);
    return object ? rest.StartObject() : rest.StartArray();
  }
  bool Close() {
    if (node_) {
      node_->EndObject();  // the builder closes whichever container is open
      return Taken();
    }
    roles_.pop_back();
    return rest.EndArray();
  }
  // A whole node: decoded as the list would decode it, and kept.
  bool Taken() {
    if (!node_->done()) return true;
    json::Value v = node_->Take();
    node_.reset();
    std::optional<std::vector<OfNode>> one;
    if (!lib::model::Member<std::optional<std::vector<OfNode>>>::Append(&v, &one) || !one || one->size() != 1) {
      failed = true;
      return false;
    }
    json::Value* app = v.is_object() ? v.Find("app_data") : nullptr;
    AddFlowNode(pipelines.back(), one->front(), app);
    return true;
  }

  std::vector<Role> roles_;  // of the containers open in `rest`
  Role next_ = Role::kOther;
  std::optional<json::TreeBuilder> node_;
};

// The manifest as kept; a document that does not decode fails as DecodeAnswer fails on it.
std::optional<FlowDocument> ReadNodeByNode(const json::ByteSource& manifest) {
  FlowReader reader;
  auto read = json::ReadStream(manifest, reader);
  if (!read || reader.failed || !reader.rest.value().is_object()) return std::nullopt;
  OrchestrationFlow flow;
  json::Value tree = reader.rest.Take();
  if (!lib::model::DecodeFields(OrchestrationFlow::Info(), &tree, &flow)) return std::nullopt;
  const size_t n = flow.Pipelines ? flow.Pipelines->size() : 0;
  if (n != reader.pipelines.size()) return std::nullopt;
  FlowDocument out;
  out.pipelines = std::move(reader.pipelines);
  for (size_t i = 0; i < n; ++i) {
    out.pipelines[i].id = (*flow.Pipelines)[i].Id;
    SealPipeline(out.pipelines[i]);
  }
  return out;
}

// The manifest decoded whole, as the records it holds, and kept.
Result<FlowDocument> ManifestDecodedWhole(std::string_view manifest) {
  OrchestrationFlow flow;
  if (Status st = DecodeAnswer(manifest, flow); !st) return std::unexpected(st.error());
  return LeanFlow(flow);
}

// An answer in memory mapped for it alone, which only its reader reads: grown as the answer
// arrives, and its read pages given back to the system (unmapped, so that nothing reads them
// again) while the rest is still being read.
class AnswerPages {
 public:
  AnswerPages() = default;
  AnswerPages(const AnswerPages&) = delete;
  AnswerPages& operator=(const AnswerPages&) = delete;
  ~AnswerPages() { Free(); }

  // n bytes, the first ones kept; null when there is no room (or its pages are going back).
  char* Resize(size_t n) {
    if (n > mapped_) {
      if (given_ > 0) return nullptr;
      const size_t want = (std::max(n, mapped_ * 2) + Page() - 1) / Page() * Page();
      void* at = base_ ? ::mremap(base_, mapped_, want, MREMAP_MAYMOVE)
                       : ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (at == MAP_FAILED) return nullptr;
      base_ = static_cast<char*>(at);
      mapped_ = want;
    }
    size_ = n;
    return base_;
  }
  // The answer; past given() only, once pages have gone back.
  std::string_view Text() const { return {base_, size_}; }
  size_t size() const { return size_; }
  size_t given() const { return given_; }
  // The bytes before `to` are not read again: their whole pages go back.
  void GiveBack(size_t to) {
    const size_t end = std::min(to, size_) / Page() * Page();
    if (end <= given_) return;
    if (::munmap(base_ + given_, end - given_) == 0) given_ = end;
  }
  void Free() {
    if (base_ != nullptr) ::munmap(base_ + given_, mapped_ - given_);
    base_ = nullptr;
    mapped_ = size_ = given_ = 0;
  }

 private:
  static size_t Page() {
    static const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return page;
  }
  char* base_ = nullptr;
  size_t mapped_ = 0, size_ = 0, given_ = 0;
};

// Whether an escape starts at `p` of the text, counting the backslashes before it back to `from`
// at most: `from` is no place inside an escape (a segment's start).
bool EscapeStarts(std::string_view text, size_t from, size_t p) {
  if (text[p] != '\\') return false;
  size_t run = 0;
  while (p - run > from && text[p - 1 - run] == '\\') ++run;
  return run % 2 == 0;
}

// Whether the escape at `p` is the second half of a surrogate pair (\udc00 to \udfff).
bool LowSurrogateAt(std::string_view text, size_t p) {
  if (p + 6 > text.size() || text[p + 1] != 'u') return false;
  const std::string_view hex = text.substr(p + 2, 4);
  return (hex[0] == 'd' || hex[0] == 'D') && std::string_view("cdefCDEF").find(hex[1]) != std::string_view::npos;
}

// A string literal of the answer read as StringLiteralSource reads it, a segment at a time: each
// segment ends where an escape starts (never inside an escape, a surrogate pair or a character),
// is copied and read as a literal of its own. Nothing before a segment's start is read again, so
// the answer's pages before it go back once it is copied, when the answer's pages are given.
class LiteralInSegments {
 public:
  LiteralInSegments(std::string_view body, std::string_view literal, size_t segment, AnswerPages* pages,
                    const core::Context* stop)
      : body_(body), at_(static_cast<size_t>(literal.data() - body.data()) + 1),
        end_(at_ + literal.size() - 2), segment_(std::max<size_t>(segment, 1)), pages_(pages), stop_(stop) {}

  Result<size_t> Read(char* buf, size_t n) {
    for (;;) {
      if (source_) {
        auto got = source_(buf, n);
        if (!got || *got > 0) return got;
        source_ = nullptr;
      }
      if (at_ >= end_) return 0;
      if (stop_ && stop_->Done()) return Fail(*stop_->Err());
      Next();
    }
  }

 private:
  // A place where a segment may end: an escape starts there and is not a pair's second half.
  bool Cut(size_t p) const { return EscapeStarts(body_, at_, p) && !LowSurrogateAt(body_, p); }
  void Next() {
    size_t cut = std::min(at_ + segment_, end_);
    if (cut < end_) {
      size_t back = cut;
      while (back > at_ && !Cut(back)) --back;
      if (back > at_) {
        cut = back;
      } else {
        while (cut < end_ && !Cut(cut)) ++cut;
      }
    }
    piece_.assign(1, '"').append(body_.substr(at_, cut - at_)).push_back('"');
    at_ = cut;
    if (pages_) pages_->GiveBack(at_);
    source_ = json::StringLiteralSource(piece_);
  }

  const std::string_view body_;
  size_t at_;
  const size_t end_;
  const size_t segment_;
  AnswerPages* const pages_;
  const core::Context* const stop_;
  std::string piece_;
  json::ByteSource source_;
};

// The record read with its manifest taken from the literal in place, so that the answer is
// never held beside the manifest's unescaped text: the other members are decoded from a copy
// without it, as the whole record decodes them. None where this cannot give what the whole
// record's decoding gives; that decoding then also words the failure (unless pages of the answer
// went back: `pages->given()`).
std::optional<FlowDocument> ReadInPlace(std::string_view body, size_t segment, AnswerPages* pages,
                                        const core::Context* stop) {
  const auto literal = json::FindStringMember(body, {"pipeline_runtime", "flow_manifest"});
  if (!literal) return std::nullopt;
  std::string state;
  {
    const size_t at = static_cast<size_t>(literal->data() - body.data());
    std::string rest;
    rest.reserve(body.size() - literal->size() + 2);
    rest.append(body.substr(0, at)).append("\"\"").append(body.substr(at + literal->size()));
    PipelineRunStatus status;
    if (!lib::model::DecodeFieldsFromText(PipelineRunStatus::Info(), rest, json::AnswerOptions(), &status))
      return std::nullopt;
    if (status.Run) state = std::move(status.Run->Status);
  }
  auto segments = std::make_shared<LiteralInSegments>(body, *literal, segment, pages, stop);
  auto read = ReadNodeByNode([segments](char* buf, size_t n) { return segments->Read(buf, n); });
  if (read) read->state = std::move(state);
  return read;
}

// ReadRunRecord of the answer `body`; `drop` lets the answer go. With `pages` (the answer's own,
// `body` their text) they go back as the manifest is read, and `reread` is then set where the
// whole decode would need the answer again.
RunFlow DecodeRunRecord(std::string_view body, const std::function<void()>& drop, RecordRoad road, size_t segment,
                        AnswerPages* pages, bool* reread, const core::Context* stop) {
  RunFlow out;
  auto failed = [&out](std::string_view context, Error error) {
    out.context = context;
    out.error = std::move(error);
    out.flow = FlowDocument();
    return std::move(out);
  };
  if (road == RecordRoad::kInPlace) {
    if (auto kept = ReadInPlace(body, segment, pages, stop)) {
      out.flow = std::move(*kept);
      return out;
    }
    if (stop && stop->Done()) return failed("Unable to read the pipeline nodes", *stop->Err());
    if (pages && pages->given() > 0) {
      *reread = true;
      return out;
    }
  }
  std::string manifest, state;
  {
    PipelineRunStatus status;
    if (Status st = DecodeAnswer(body, status); !st) return failed("Error marshaling response", st.error());
    // The answer goes before the manifest is read: a large document is not held twice.
    drop();
    if (status.Runtime) manifest = std::move(status.Runtime->FlowManifest);
    if (status.Run) state = std::move(status.Run->Status);
  }
  auto kept = road == RecordRoad::kInPlace ? ReadFlowManifest(manifest) : ManifestDecodedWhole(manifest);
  if (!kept) return failed("Unable to read the pipeline nodes", kept.error());
  out.flow = std::move(*kept);
  out.flow.state = std::move(state);
  return out;
}

}  // namespace

std::string_view NodeText(std::string_view text) {
  static std::mutex mu;
  static lib::text::TextSet kept;
  std::lock_guard lock(mu);
  return kept.Keep(text);
}

size_t FlowDocument::Bytes() const {
  size_t n = 0;
  for (const FlowPipeline& p : pipelines) n += p.texts.Bytes();
  return n;
}

std::optional<uint32_t> FlowDocument::FlowPipeline::Find(std::string_view id) const {
  auto at = std::lower_bound(by_id.begin(), by_id.end(), id,
                             [this](uint32_t n, std::string_view want) { return Text(nodes[n].id) < want; });
  if (at == by_id.end() || Text(nodes[*at].id) != id) return std::nullopt;
  return *at;
}

OfNode FlowDocument::FlowPipeline::Node(uint32_t i) const {
  const FlowNode& f = nodes[i];
  OfNode n;
  if (!Text(f.data).empty()) {
    if (auto app = json::ParseAnswer(Text(f.data))) {
      json::Value wrap = json::Value::MakeObject();
      wrap.as_object().Set("app_data", std::move(*app));
      (void)lib::model::DecodeFields(OfNode::Info(), &wrap, &n);
    }
  }
  n.Id = Text(f.id);
  n.Type = Text(f.type);
  return n;
}

FlowDocument LeanFlow(const OrchestrationFlow& flow) {
  FlowDocument out;
  if (!flow.Pipelines) return out;
  for (const OfPipeline& op : *flow.Pipelines) {
    FlowDocument::FlowPipeline& p = out.pipelines.emplace_back();
    p.id = op.Id;
    if (op.Nodes)
      for (const OfNode& n : *op.Nodes) AddFlowNode(p, n, nullptr);
    SealPipeline(p);
  }
  return out;
}

Result<FlowDocument> ReadFlowManifest(std::string_view manifest) {
  if (auto kept = ReadNodeByNode(json::TextSource(manifest))) return std::move(*kept);
  return ManifestDecodedWhole(manifest);
}

Result<FlowDocument> RunFlow::Whole() && {
  if (error) return Fail(std::move(*error));
  return std::move(flow);
}

RunFlow ReadRunRecord(std::string body, RecordRoad road, size_t segment, const core::Context* stop) {
  bool reread = false;
  return DecodeRunRecord(body, [&body] { std::string().swap(body); }, road, segment, nullptr, &reread, stop);
}

RunFlow ReadRunFlow(const ContextPtr& ctx, PipelineCall call, std::string_view project_id, std::string_view space_id,
                    const std::string& run_id, const std::shared_ptr<core::Authenticator>& authenticator) {
  return ReadRunFlow(ctx, call, project_id, space_id, run_id, authenticator, RecordReading{});
}

RunFlow ReadRunFlow(const ContextPtr& ctx, PipelineCall call, std::string_view project_id, std::string_view space_id,
                    const std::string& run_id, const std::shared_ptr<core::Authenticator>& authenticator,
                    const RecordReading& reading) {
  RunFlow out;
  RawRequest request = PipelineRequest(call, project_id, space_id, {}, {{"run_id", run_id}});
  if (request.error) {
    out.context = "Error building request";
    out.error = *request.error;
    return out;
  }
  AnswerPages pages;
  RawAnswer answer = pipelineGetRestAPI(authenticator, request, ctx, [&pages](size_t n) { return pages.Resize(n); });
  if (answer.error) {
    out.context = "Error invoking pipeline run get";
    out.error = *answer.error;
    return out;
  }
  bool reread = false;
  out = DecodeRunRecord(pages.Text(), [&pages] { pages.Free(); }, RecordRoad::kInPlace, reading.segment,
                        pages.size() >= reading.give_back_from ? &pages : nullptr, &reread, ctx.get());
  if (!reread) return out;
  // Pages of the answer went back as it was read and its manifest did not read node by node: it
  // is asked for again, decoded whole for its failure.
  pages.Free();
  answer = pipelineGetRestAPI(authenticator, request, ctx);
  if (answer.error) {
    out = RunFlow();
    out.context = "Error invoking pipeline run get";
    out.error = *answer.error;
    return out;
  }
  return ReadRunRecord(std::move(answer.body), RecordRoad::kWhole, kManifestSegment, ctx.get());
}

Result<std::vector<Pipeline>> readPipeline(const FlowDocument& flow) {
  std::vector<Pipeline> out;
  const bool trace = DebugOn();
  for (const FlowDocument::FlowPipeline& p : flow.pipelines) {
    // Each id once, as a number: links and children are numbers, not maps of texts. The nodes'
    // ids come sorted (by_id), so a link finds its node by a search and no table of the ids is
    // made; the ids links name that no node has are numbered after them.
    std::vector<std::string_view> names;
    std::vector<uint32_t> node_key(p.nodes.size());
    for (uint32_t i : p.by_id) {
      const std::string_view id = p.Text(p.nodes[i].id);
      if (names.empty() || names.back() != id) names.push_back(id);
      node_key[i] = static_cast<uint32_t>(names.size() - 1);
    }
    const auto known_end = static_cast<std::ptrdiff_t>(names.size());
    std::vector<uint32_t> link_key(p.links.size());
    std::vector<uint32_t> unknown;  // links to no node, by the place of the link
    for (uint32_t l = 0; l < p.links.size(); ++l) {
      const std::string_view id = p.Text(p.links[l]);
      auto at = std::lower_bound(names.begin(), names.begin() + known_end, id);
      if (at != names.begin() + known_end && *at == id)
        link_key[l] = static_cast<uint32_t>(at - names.begin());
      else
        unknown.push_back(l);
    }
    std::stable_sort(unknown.begin(), unknown.end(),
                     [&p](uint32_t a, uint32_t b) { return p.Text(p.links[a]) < p.Text(p.links[b]); });
    for (size_t u = 0; u < unknown.size(); ++u) {
      const std::string_view id = p.Text(p.links[unknown[u]]);
      if (u == 0 || p.Text(p.links[unknown[u - 1]]) != id) names.push_back(id);
      link_key[unknown[u]] = static_cast<uint32_t>(names.size() - 1);
    }
    std::vector<uint32_t>().swap(unknown);
    const size_t count = names.size();
    // A later node of an id stands for every node of that id.
    std::vector<int64_t> content(count, -1);
    std::vector<uint32_t> kids_at(count + 1, 0);
    std::vector<uint32_t> roots;
    for (size_t i = 0; i < p.nodes.size(); ++i) {
      const FlowDocument::FlowNode& n = p.nodes[i];
      content[node_key[i]] = static_cast<int64_t>(i);
      if (n.links == 0) roots.push_back(node_key[i]);
      for (uint32_t l = n.links_at; l < n.links_at + n.links; ++l) ++kids_at[link_key[l] + 1];
    }
    for (size_t k = 0; k < count; ++k) kids_at[k + 1] += kids_at[k];
    std::vector<uint32_t> kids(kids_at[count]);
    {
      std::vector<uint32_t> fill(kids_at.begin(), kids_at.end() - 1);
      for (size_t i = 0; i < p.nodes.size(); ++i)
        for (uint32_t l = p.nodes[i].links_at; l < p.nodes[i].links_at + p.nodes[i].links; ++l)
          kids[fill[link_key[l]]++] = node_key[i];
    }
    auto kind = [&](const FlowDocument::FlowNode& n) {
      return NodeText(p.Text(n.type) == "super_node" ? p.Text(n.type) : p.Text(n.label));
    };
    if (trace) {
      NodeMap nodes;
      ChildMap children;
      for (size_t i = 0; i < p.nodes.size(); ++i) {
        const FlowDocument::FlowNode& n = p.nodes[i];
        printDebug("CompLableRef ", std::string(p.Text(n.label)), " Type ", std::string(p.Text(n.type)));
        for (uint32_t l = n.links_at; l < n.links_at + n.links; ++l)
          children[std::string(p.Text(p.links[l]))].push_back(std::string(p.Text(n.id)));
        nodes.insert_or_assign(std::string(p.Text(n.id)), Node{.ID = std::string(p.Text(n.id)), .Type = kind(n)});
      }
      std::string ids, links, parents;
      for (const auto& [id, node] : nodes) ids += fmt::format(" {}:{}", id, node.Type);
      for (const auto& [id, kids] : children) links += fmt::format(" {}:[{}]", id, fmt::join(kids, " "));
      std::vector<std::string_view> root_ids;
      for (uint32_t r : roots) root_ids.push_back(names[r]);
      printDebug("\nNodeMap ", ids, "\nParentChild ", links, "\nParentsArray ", fmt::format("{}", fmt::join(root_ids, " ")));
    }
    auto make = [&](uint32_t k) {
      auto node = std::make_shared<Node>();
      if (content[k] < 0) return node;
      const FlowDocument::FlowNode& n = p.nodes[static_cast<size_t>(content[k])];
      node->ID = p.Text(n.id);
      node->Type = kind(n);
      if (node->Type == "super_node" && p.Text(n.type) == "super_node") node->Ref = NodeText(p.Text(n.ref));
      return node;
    };
    Pipeline made{.ID = p.id};
    std::vector<NodePtr> chained(count);
    std::vector<char> on_path(count, 0);
    // Depth first without recursion: a long chain of nodes must not exhaust the stack.
    struct Frame {
      uint32_t key, next;
      std::shared_ptr<Node> node;
    };
    std::vector<Frame> stack;
    for (uint32_t root : roots) {
      if (!chained[root]) {
        stack.push_back({root, kids_at[root], make(root)});
        on_path[root] = 1;
        while (!stack.empty()) {
          Frame& top = stack.back();
          if (top.next < kids_at[top.key + 1]) {
            const uint32_t kid = kids[top.next++];
            if (chained[kid]) {
              top.node->Children.push_back(chained[kid]);
              continue;
            }
            if (on_path[kid])
              return Fail(fmt::format("pipeline {}: the links of node {} lead back to it", p.id, names[kid]));
            stack.push_back({kid, kids_at[kid], make(kid)});
            on_path[kid] = 1;
            continue;
          }
          NodePtr done = std::move(top.node);
          on_path[top.key] = 0;
          chained[top.key] = done;
          stack.pop_back();
          if (!stack.empty()) stack.back().node->Children.push_back(std::move(done));
        }
      }
      if (trace) printDebug("Processing ", std::string(names[root]));
      made.ParentNodes.push_back(chained[root]);
    }
    out.push_back(std::move(made));
  }
  return out;
}

std::string getPipelineIDFromRun(const FlowDocument& flow, std::string_view run_id) {
  if (flow.pipelines.empty()) return {};
  if (flow.pipelines.size() == 1) return flow.pipelines.front().id;
  const std::string in_url = fmt::format("/{}/", run_id);
  for (const FlowDocument::FlowPipeline& p : flow.pipelines) {
    for (uint32_t i = 0; i < p.nodes.size(); ++i) {
      if (p.Text(p.nodes[i].data).empty()) continue;
      const OfNode n = p.Node(i);
      // A node that has not run yet tells nothing; the others still may.
      if (!n.AppData || !n.AppData->RunData) continue;
      const OfNodeRunData& data = *n.AppData->RunData;
      printDebug(data.Id, "----", run_id);
      if (data.Id.starts_with(run_id) || data.LogUrl.find(in_url) != std::string::npos) return p.id;
    }
  }
  return {};
}

}  // namespace tessel::plugin::commands::veljob
