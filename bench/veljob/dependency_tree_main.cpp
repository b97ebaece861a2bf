// One item's --deep dependency tree printed from a graph in memory, driven by
// bench/veljob/dependency_tree.sh: a chain (each flow uses the next) or a full binary tree of
// N flows, the lines written to standard output as list-dependencies writes them.
//   veljob_dependency_tree chain|tree N
#include <fmt/format.h>

#include <cstdio>
#include <string>

#include "lib/io/stdio.h"
#include "plugin/commands/veljob/transfer/asset-report.h"

namespace veljob = tessel::plugin::commands::veljob;

int main(int argc, char** argv) {
  if (argc != 3) {
    fmt::print(stderr, "usage: veljob_dependency_tree chain|tree N\n");
    return 2;
  }
  const std::string shape = argv[1];
  const int n = std::stoi(argv[2]);
  veljob::ProjectObj p;
  auto rel = [](int i) {
    veljob::AssetResource r;
    r.AssetID = "f-" + std::to_string(i);
    r.AssetType = "data_intg_flow";
    r.VelName = fmt::format("flow{:05d}", i);
    return r;
  };
  for (int i = 0; i < n; ++i) {
    auto& uses = p.Uses["f-" + std::to_string(i)];
    if (shape == "chain" && i + 1 < n) uses.push_back(rel(i + 1));
    if (shape == "tree")
      for (int c : {2 * i + 1, 2 * i + 2})
        if (c < n) uses.push_back(rel(c));
  }
  std::string out;
  size_t lines = 0;
  std::set<std::string> visited;
  const bool written = veljob::printDepsUses(
      [&](std::string_view line) {
        ++lines;
        out += line;
        if (out.size() < 64 * 1024) return true;
        const bool ok = tessel::lib::io::Print(out);
        out.clear();
        return ok;
      },
      "f-0", "", visited, true, p);
  if (!written || !tessel::lib::io::Print(out)) return 1;
  if (!tessel::lib::io::FlushOut()) return 1;
  fmt::print(stderr, "{} lines\n", lines);
  return 0;
}
