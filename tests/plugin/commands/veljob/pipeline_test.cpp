// The flow document of a pipeline decoded, its run data written back, and its pipelines chained
// into node trees: order, shared children, cycles refused.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "lib/datetime/datetime.h"
#include "lib/json/json.h"
#include "plugin/commands/veljob/pipelines/pipeline-follow.h"
#include "plugin/commands/veljob/frame/printing.h"

namespace tessel::plugin::commands::veljob {
namespace {

// A failed decode is recorded but does not stop the test: the caller gets whatever part of the
// flow was filled. That is why the first test asserts a pointer before it looks through it.
OrchestrationFlow Decode(const std::string& text) {
  OrchestrationFlow flow;
  Status st = DecodeAnswer(text, flow);
  EXPECT_TRUE(st) << (st ? "" : st.error().message());
  return flow;
}

// The document's pipelines chained, as a run's document is read.
Result<std::vector<Pipeline>> Chained(const std::string& text) {
  // Two stages that can fail separately. Only a failure to read the text counts against the test
  // here; a refusal by readPipeline goes back to the caller, so the cycle cases can expect it.
  // Without this check a malformed test document could pass for a refused cycle.
  auto flow = ReadFlowManifest(text);
  EXPECT_TRUE(flow) << (flow ? "" : flow.error().message());
  // The error is wrapped again because the two results hold different value types: a flow there, a
  // vector of pipelines here.
  if (!flow) return std::unexpected(flow.error());
  return readPipeline(*flow);
}

// A run's copy of a document: run data with its embedded status and times, loop iterations,
// free values, members nobody reads.
const char* kRunDocument = R"({
  "string": "doc-1", "primary_pipeline": "main", "doc_type": "pipeline", "unknown": {"deep": [1, 2]},
  "app_data": {"run_data": {"id": "run-1", "status": "Running", "start_time": "2026-12-01T10:00:00.123456Z",
                            "total_tasks": {"completed": 3, "failed": 1}, "variables": {"log_url": "/l", "status": "ok"}}},
  "pipelines": [{
    "id": "main",
    "nodes": [
      {"id": "loop", "type": "super_node", "subflow_ref": {"pipeline_id_ref": "body"},
       "app_data": {"componentLabelRef": "Loop", "ui_data": {"label": "Each file", "x_pos": 1.5, "y_pos": -2},
                    "run_data": {"id": "run-1-loop", "pod_name": "pod", "log_url": "/logs/loop", "status": "Completed",
                                 "message": "", "completion_time": "2026-12-01T10:05:00+01:00",
                                 "iterations": [{"iteration_number": 1, "iteration_item_value": {"file": "a.csv", "n": 2},
                                                 "status": "Completed", "log_url": "/logs/loop/1",
                                                 "iterations": [{"iteration_number": 7}]}]},
                    "pipeline_data": {"name": "loop", "over": ["a.csv", 2, true, null],
                                      "inputs": [{"name": "job", "type": {"OrielPath": {"asset_type": "job"}},
                                                  "value": "/projects/p/jobs/j-1",
                                                  "iterations": [{"iteration_number": 1, "value": 10,
                                                                  "iterations": [{"iteration_number": 2, "value": "x"}]}]}]}}},
      {"id": "bare", "type": "execution_node"}
    ]
  }]
})";

TEST(PipelineDocument, DecodesARunsFlow) {
  OrchestrationFlow flow = Decode(kRunDocument);
  EXPECT_EQ(flow.Id, "doc-1");
  EXPECT_EQ(flow.PrimaryPipeline, "main");
  ASSERT_TRUE(flow.AppData && flow.AppData->RunData);
  const OfFlowRunData& run = *flow.AppData->RunData;
  EXPECT_EQ(run.Status, "Running");
  ASSERT_TRUE(run.StartTime.has_value());
  // The fraction .123456 of a second is 123456000 nanoseconds, so the decoded value keeps all six
  // digits. The formatted text below carries three, and the same time reads .123Z.
  EXPECT_EQ(run.StartTime->nanos, 123456000);
  EXPECT_EQ(lib::datetime::FormatDateTime(*run.StartTime), "2026-12-01T10:00:00.123Z");
  ASSERT_TRUE(run.TotalTasks);
  EXPECT_EQ(run.TotalTasks->Completed, 3);
  // The document's total_tasks names only completed and failed. A count it leaves out reads as 0
  // and is no error.
  EXPECT_EQ(run.TotalTasks->Running, 0);
  ASSERT_TRUE(run.Variables);
  EXPECT_EQ(run.Variables->LogUrl, "/l");
  // The run has a status of its own, "Running", and its variables have one too, "ok". Checking
  // both shows that members of the same name at different depths are not mixed up.
  EXPECT_EQ(run.Variables->Status, "ok");

  ASSERT_TRUE(flow.Pipelines);
  ASSERT_EQ(flow.Pipelines->size(), 1u);
  const auto& nodes = *(*flow.Pipelines)[0].Nodes;
  ASSERT_EQ(nodes.size(), 2u);
  const OfNode& loop = nodes[0];
  // Each of these may be absent, as the bare node below shows, so they are asserted together
  // before the lines that follow dereference them.
  ASSERT_TRUE(loop.SubflowRef && loop.AppData && loop.AppData->RunData && loop.AppData->PipData);
  EXPECT_EQ(loop.AppData->UIData->Label, "Each file");
  EXPECT_EQ(loop.AppData->UIData->XPos, 1.5);
  const OfNodeRunData& rd = *loop.AppData->RunData;
  EXPECT_EQ(rd.LogUrl, "/logs/loop");
  ASSERT_TRUE(rd.CompletionTime.has_value());
  // The input carries an offset: 10:05 at +01:00 is 09:05 in UTC. A time without a fraction is
  // still written with three zeros.
  EXPECT_EQ(lib::datetime::FormatDateTime(*rd.CompletionTime), "2026-12-01T09:05:00.000Z");
  ASSERT_TRUE(rd.Iterations);
  const OfNodeRunIterationData_& it = (*rd.Iterations)[0];
  EXPECT_EQ(it.IterationNumber, 1);
  ASSERT_TRUE(it.ItemValue && it.ItemValue->is_object());
  // An item value has no fixed shape, so it is kept as JSON and compared as text. Written back it
  // has no spaces, unlike the source.
  EXPECT_EQ(json::Write(*it.ItemValue), R"({"file":"a.csv","n":2})");
  ASSERT_TRUE(it.Iterations);
  // Iterations nest in their own type. The inner one holds nothing but its number, which is enough
  // to decode it.
  EXPECT_EQ((*it.Iterations)[0].IterationNumber, 7);

  const OfNodePipData& pd = *loop.AppData->PipData;
  ASSERT_TRUE(pd.Over);
  // A string, a number, a boolean and a null: elements of mixed kinds are accepted in one list,
  // and the null counts as an element.
  EXPECT_EQ(pd.Over->size(), 4u);
  const OfParam& job = (*pd.Inputs)[0];
  ASSERT_TRUE(job.Type && job.Type->is_object());
  EXPECT_EQ(json::Write(*job.Type), R"({"OrielPath":{"asset_type":"job"}})");
  ASSERT_TRUE(job.Value && job.Value->is_string());
  ASSERT_TRUE(job.Iterations);
  const OfParamIteration& first = (*job.Iterations)[0];
  ASSERT_TRUE(first.Iterations);
  // The outer iteration's value is the number 10 and the inner one's the string "x", so a value's
  // kind may change from one level to the next. Written as JSON, the string keeps its quotes.
  EXPECT_EQ(json::Write(*(*first.Iterations)[0].Value), R"("x")");

  // No app_data: nothing to read, nothing assumed.
  EXPECT_FALSE(nodes[1].AppData);
  EXPECT_FALSE(nodes[1].Inputs);
}

// The run data as the log following prints it: declared order with the embedded members in
// place, empty members left out.
TEST(PipelineDocument, RunDataWrittenWithoutEmptyMembers) {
  OrchestrationFlow flow = Decode(kRunDocument);
  const OfNodeRunData& rd = *(*(*flow.Pipelines)[0].Nodes)[0].AppData->RunData;
  // The comparison is on text, so the order of members matters. In the document the iteration has
  // status before log_url; here log_url comes first, which shows that the order is that of the
  // record and not of the input. The empty message is gone, and the completion time comes out in
  // UTC.
  EXPECT_EQ(json::Write(lib::model::EncodeRecord(OfNodeRunData::Info(), &rd)),
            R"({"id":"run-1-loop","pod_name":"pod","log_url":"/logs/loop","status":"Completed",)"
            R"("completion_time":"2026-12-01T09:05:00.000Z","iterations":[{"iteration_number":1,)"
            R"("iteration_item_value":{"file":"a.csv","n":2},"log_url":"/logs/loop/1","status":"Completed",)"
            R"("iterations":[{"iteration_number":7}]}]})");
}

// The trees as text: each node "id(type:ref)" with its children in brackets.
std::string Tree(const NodePtr& n) {
  // A node is written out again under each parent, so a shared node appears as often as there are
  // paths to it. That suits the small documents of the shape cases; on the 30 diamonds below the
  // text would explode. With kind and reference both empty the parentheses are dropped, giving
  // "a"; a reference adds a colon, as in "s(super_node:p2)".
  std::string s = n->ID;
  if (!n->Type.empty() || !n->Ref.empty())
    s += fmt::format("({}{}{})", n->Type, n->Ref.empty() ? "" : ":", n->Ref);
  if (!n->Children.empty()) {
    std::vector<std::string> kids;
    for (const NodePtr& c : n->Children) kids.push_back(Tree(c));
    s += fmt::format("[{}]", fmt::join(kids, " "));
  }
  return s;
}
std::string Trees(const std::vector<Pipeline>& pipelines) {
  std::vector<std::string> out;
  for (const Pipeline& p : pipelines) {
    std::vector<std::string> roots;
    for (const NodePtr& r : p.ParentNodes) roots.push_back(Tree(r));
    // Roots are joined by a comma, pipelines by a semicolon. A pipeline without roots still leaves
    // its id, "p1: ", which tells it apart from a document with no pipelines, whose text is empty.
    out.push_back(p.ID + ": " + fmt::format("{}", fmt::join(roots, ", ")));
  }
  return fmt::format("{}", fmt::join(out, "; "));
}

// A node: id, links into "inPort" from these ids.
std::string N(const std::string& id, std::vector<std::string> from = {}, const std::string& extra = "") {
  // The port is written even when no ids are given, with an empty list of links, and such a node
  // is a root. Doubled braces are fmt's escape for literal ones. The extra text is pasted in after
  // the inputs, so it must bring its own leading comma.
  std::vector<std::string> links;
  for (const auto& f : from) links.push_back(fmt::format(R"({{"node_id_ref":"{}"}})", f));
  return fmt::format(R"({{"id":"{}","type":"execution_node","app_data":{{"componentLabelRef":"Job"}},)"
                     R"("inputs":[{{"id":"inPort","links":[{}]}}]{}}})",
                     id, fmt::join(links, ","), extra);
}
// Pipelines are named by position, p1 first, and p1 is always the primary one. A case that refers
// to "p2" relies on this numbering.
std::string Doc(const std::vector<std::vector<std::string>>& pipelines) {
  std::vector<std::string> ps;
  for (size_t i = 0; i < pipelines.size(); ++i)
    ps.push_back(fmt::format(R"({{"id":"p{}","nodes":[{}]}})", i + 1, fmt::join(pipelines[i], ",")));
  return fmt::format(R"({{"primary_pipeline":"p1","pipelines":[{}]}})", fmt::join(ps, ","));
}

TEST(PipelineChain, TreesOfEachShape) {
  struct Case {
    std::string name, document, trees;
  };
  // In the third case b comes before a, the node that feeds it, and still ends up below a, so
  // linking cannot depend on parents coming first. A node fed only by an unknown id is neither
  // root nor child: b and the c below it drop out, leaving "p1: a(Job)". With a repeated id both
  // entries show the later node, so it is listed twice as a root.
  const Case cases[] = {
      {"no pipelines", R"({"pipelines":[]})", ""},
      {"a pipeline without nodes", Doc({{}}), "p1: "},
      {"roots and children in document order", Doc({{N("b", {"a"}), N("a"), N("c", {"a"}), N("z")}}),
       "p1: a(Job)[b(Job) c(Job)], z(Job)"},
      {"links on another port leave a root",
       Doc({{N("a"), R"({"id":"b","type":"x","app_data":{"componentLabelRef":"Job"},)"
                     R"("inputs":[{"id":"errPort","links":[{"node_id_ref":"a"}]}]})"}}),
       "p1: a(Job), b(Job)"},
      {"a node fed by two nodes under each", Doc({{N("a"), N("b", {"a"}), N("c", {"a"}), N("d", {"b", "c"}), N("e", {"d"})}}),
       "p1: a(Job)[b(Job)[d(Job)[e(Job)]] c(Job)[d(Job)[e(Job)]]]"},
      {"two links from one node", Doc({{N("a"), N("b", {"a", "a"})}}), "p1: a(Job)[b(Job) b(Job)]"},
      {"fed from outside the pipeline", Doc({{N("a"), N("b", {"elsewhere"}), N("c", {"b"})}}), "p1: a(Job)"},
      {"super_node runs a pipeline, whatever its label",
       Doc({{R"({"id":"s","type":"super_node","subflow_ref":{"pipeline_id_ref":"p2"},"app_data":{"componentLabelRef":"Loop"}})",
             R"({"id":"t","type":"super_node"})"},
            {N("in")}}),
       "p1: s(super_node:p2), t(super_node); p2: in(Job)"},
      {"no app_data: an empty kind", Doc({{R"({"id":"a","type":"execution_node"})"}}), "p1: a"},
      {"a later node of the same id replaces the earlier",
       Doc({{N("a"), R"({"id":"a","type":"super_node","subflow_ref":{"pipeline_id_ref":"p9"}})"}}),
       "p1: a(super_node:p9), a(super_node:p9)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pipelines = Chained(c.document);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a result that holds a value.
    ASSERT_TRUE(pipelines) << pipelines.error().message();
    EXPECT_EQ(Trees(*pipelines), c.trees);
  }
}

TEST(PipelineChain, CyclesRefusedNamingTheNode) {
  struct Case {
    std::string name, document, error;
  };
  // Each document has a separate root that feeds a, so the pipeline has a place to start and the
  // loop hangs below it. In the first case a feeds b and b feeds a; the error names a, the node
  // the root leads to, and not b.
  const Case cases[] = {
      {"two nodes", Doc({{N("root"), N("a", {"root", "b"}), N("b", {"a"})}}), "pipeline p1: the links of node a lead back to it"},
      {"a self-link", Doc({{N("root"), N("a", {"root", "a"})}}), "pipeline p1: the links of node a lead back to it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pipelines = Chained(c.document);
    ASSERT_FALSE(pipelines);
    EXPECT_EQ(pipelines.error().message(), c.error);
  }
}

// 30 diamonds in a row: copied under each parent the tree would have 2^30 paths; shared, it
// holds one object per node.
TEST(PipelineChain, DiamondsShareTheirSubtrees) {
  std::vector<std::string> nodes = {N("n0")};
  for (int i = 0; i < 30; ++i) {
    const std::string top = fmt::format("n{}", i);
    // One diamond adds three nodes. For i = 0, l0 and r0 are both fed by n0, and n1 is fed by both
    // of them; n1 is then the top of the next diamond.
    nodes.push_back(N(fmt::format("l{}", i), {top}));
    nodes.push_back(N(fmt::format("r{}", i), {top}));
    nodes.push_back(N(fmt::format("n{}", i + 1), {fmt::format("l{}", i), fmt::format("r{}", i)}));
  }
  auto pipelines = Chained(Doc({nodes}));
  ASSERT_TRUE(pipelines) << pipelines.error().message();
  ASSERT_EQ((*pipelines)[0].ParentNodes.size(), 1u);
  std::set<const Node*> seen;
  std::function<void(const NodePtr&)> count = [&](const NodePtr& n) {
    // Nodes are told apart by address, not by id, so copies of one node would be counted
    // separately. Stopping at a node already seen also keeps the walk short: without it the 2^30
    // paths would be followed one by one.
    if (!seen.insert(n.get()).second) return;
    for (const NodePtr& c : n->Children) count(c);
  };
  const NodePtr& root = (*pipelines)[0].ParentNodes[0];
  count(root);
  // n0 and three nodes for each of the 30 diamonds: 1 + 30 * 3 = 91.
  EXPECT_EQ(seen.size(), 91u);
  // Both sides of a diamond reach the same node object.
  EXPECT_EQ(root->Children[0]->Children[0].get(), root->Children[1]->Children[0].get());
}

// A chain of 1,000,000 nodes, and one whose nodes are shared by two parents each, freed
// when the last owner lets go: without recursion, so the stack holds whatever the depth; a
// node still owned elsewhere stays whole.
TEST(PipelineChain, LongChainsAreFreedWithoutRecursion) {
  constexpr int kNodes = 1'000'000;
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "chain");
    std::shared_ptr<Node> root = std::make_shared<Node>();
    // A plain pointer walks down the chain, so the test holds no extra ownership of the nodes. It
    // stays valid because the parent's child list already owns the node when the pointer moves on
    // to it.
    Node* at = root.get();
    NodePtr kept;
    for (int i = 0; i < kNodes; ++i) {
      auto next = std::make_shared<Node>();
      next->ID = std::to_string(i);
      Node* n = next.get();
      at->Children.push_back(next);
      // The same parent lists the node twice, so one of the two entries going away must not free
      // it; it may go only with the second.
      if (shared) at->Children.push_back(next);
      if (i == kNodes / 2) kept = next;
      at = n;
    }
    // This frees the root and nodes 0 to 499999. Node 500000 is still owned by the kept pointer,
    // so the freeing has to stop there. The lower half goes when that pointer leaves scope at the
    // end of the pass.
    root.reset();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->ID, std::to_string(kNodes / 2));
    // The half below the kept node is still whole.
    size_t below = 0;
    // Following the first child is enough in both passes, since in the shared one both entries are
    // the same node. Below node 500000 are 500001 to 999999: 1000000 - 500000 - 1 = 499999 nodes.
    for (const Node* n = kept.get(); !n->Children.empty(); n = n->Children[0].get()) ++below;
    EXPECT_EQ(below, static_cast<size_t>(kNodes - kNodes / 2 - 1));
  }
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob
