// One run's flow document decoded and its pipelines chained into node trees, driven by
// bench/veljob/flow_chain.sh: prints the pipelines, the distinct nodes reached and the time.
//   veljob_flow_chain <flow.json>
#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unordered_set>

#include "plugin/commands/veljob/pipelines/pipeline-follow.h"

namespace veljob = tessel::plugin::commands::veljob;

int main(int argc, char** argv) {
  if (argc != 2) {
    fmt::print(stderr, "usage: veljob_flow_chain <flow.json>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // Timing starts once the file is in memory, so reading it is not counted. The copy that
  // text.str() makes falls into the decode time.
  const auto start = std::chrono::steady_clock::now();
  auto flow = veljob::ReadFlowManifest(text.str());
  if (!flow) {
    fmt::print(stderr, "{}\n", flow.error().message());
    return 1;
  }
  const auto decoded = std::chrono::steady_clock::now();
  auto pipelines = veljob::readPipeline(*flow);
  if (!pipelines) {
    fmt::print(stderr, "{}\n", pipelines.error().message());
    return 1;
  }
  const auto chained = std::chrono::steady_clock::now();
  // Keyed by address, not by ID: a node that several parents share is one object and counts once.
  std::unordered_set<const veljob::Node*> seen;
  std::function<void(const veljob::NodePtr&)> reach = [&](const veljob::NodePtr& n) {
    // A node already seen ends the descent here. Without this a child reached along many paths
    // would be walked again for each of them. The recursion goes as deep as the longest path of
    // new nodes, so a long chain costs that much stack.
    if (!seen.insert(n.get()).second) return;
    for (const auto& c : n->Children) reach(c);
  };
  for (const auto& p : *pipelines)
    for (const auto& r : p.ParentNodes) reach(r);
  // Both arguments are steady_clock points, so a change of the system time cannot skew the
  // figures.
  auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
  fmt::print("{} pipelines, {} nodes; decode {:.1f} ms, chain {:.1f} ms\n", pipelines->size(), seen.size(),
             ms(start, decoded), ms(decoded, chained));
  return 0;
}
