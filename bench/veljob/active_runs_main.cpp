// list-active-runs in process at a given fan-out width, against the platform at the URL: what
// bench/veljob/active_runs.sh times next to `xargs -P 20 curl` of the same searches. A width of 0
// runs one task per project at once. Prints the table, then the peak of the process's threads
// (sampled every millisecond from /proc/self/status) on standard error.
//   veljob_active_runs <url> <width>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "bench/common/process_stats.h"
#include "clisdk/cindral/terminal/ui.h"
#include "lib/cli/command.h"
#include "plugin/commands/jobv2/jobv2.h"
#include "plugin/commands/one_profile.h"
#include "plugin/commands/projectv2/projectv2.h"
#include "plugin/commands/tovrinv2/tovrinv2.h"
#include "plugin/commands/veljob/frame/commands.h"
#include "plugin/commands/veljob/frame/service.h"
#include "plugin/commands/veljob/frame/settings.h"
#include "utils/extended_utils.h"

namespace veljob = tessel::plugin::commands::veljob;

using ::tessel::bench::Threads;

int main(int argc, char** argv) {
  if (argc != 3) {
    fmt::print(stderr, "usage: veljob_active_runs <url> <width>\n");
    return 2;
  }
  std::istringstream in;
  std::ostringstream out, err;
  tessel::utils::ExtendedUtils u(tessel::clisdk::terminal::NewUI(in, out, err));
  veljob::Service() = &u;
  auto config = tessel::test_support::OneProfile(argv[1]);
  try {
    tessel::plugin::commands::projectv2::InitServiceOrDie(config, u, u);
    tessel::plugin::commands::jobv2::InitServiceOrDie(config, u);
    tessel::plugin::commands::tovrinv2::InitServiceOrDie(config, u);
    veljob::InitServiceOrDie(config, u);
  } catch (const tessel::utils::ProcessExit& e) {
    fmt::print(stderr, "{}", err.str());
    return 1;
  }
  const int width = std::stoi(argv[2]);
  veljob::GetSettings().fan_out = width > 0 ? width : 1 << 20;
  std::atomic<bool> done{false};
  std::atomic<int> peak{0};
  std::thread sampler([&] {
    while (!done.load()) {
      peak = std::max(peak.load(), Threads());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  tessel::lib::cli::Command root("veljob");
  for (const auto& leaf : veljob::Leaves())
    if (leaf.name == "list-active-runs") root.AddCommand(veljob::BuildLeaf(leaf, u));
  int status = 0;
  try {
    std::vector<std::string> args{"list-active-runs"};
    if (!root.Execute(tessel::lib::cli::Args(args.begin(), args.end())).status) status = 1;
  } catch (const tessel::utils::ProcessExit& e) {
    status = e.code;
  }
  done = true;
  sampler.join();
  // The sampler itself is not counted.
  fmt::print(stderr, "peak threads {}\n{}", peak.load() - 1, err.str());
  return status;
}
