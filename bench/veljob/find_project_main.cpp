// One lookup of a project by name through the job tool's findProject, against the platform at
// the URL: what bench/veljob/find_project.sh times next to a curl loop into jq.
//   veljob_find_project <url> <name>
#include <fmt/format.h>

#include <sstream>

#include "clisdk/cindral/terminal/ui.h"
#include "plugin/commands/one_profile.h"
#include "plugin/commands/projectv2/projectv2.h"
#include "core/context.h"
#include "plugin/commands/veljob/frame/lookup.h"
#include "plugin/commands/veljob/frame/service.h"
#include "utils/extended_utils.h"

namespace veljob = tessel::plugin::commands::veljob;

int main(int argc, char** argv) {
  if (argc != 3) {
    fmt::print(stderr, "usage: veljob_find_project <url> <name>\n");
    return 2;
  }
  std::istringstream in;
  std::ostringstream out, err;
  tessel::utils::ExtendedUtils u(tessel::clisdk::terminal::NewUI(in, out, err));
  veljob::Service() = &u;
  auto config = tessel::test_support::OneProfile(argv[1]);
  try {
    tessel::plugin::commands::projectv2::InitServiceOrDie(config, u, u);
  } catch (const tessel::utils::ProcessExit& e) {
    fmt::print(stderr, "{}", err.str());
    return 1;
  }
  auto id = veljob::findProject(tessel::core::Context::Background(), argv[2]);
  if (!id) {
    fmt::print(stderr, "{}\n", id.error().message());
    return 1;
  }
  fmt::print("{}\n", *id);
  return 0;
}
