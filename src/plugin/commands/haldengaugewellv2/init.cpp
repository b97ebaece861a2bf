// The assembly of `skerry`: the generated groups, then each resource's wait command appended to
// the group of its path.
#include "plugin/commands/haldengaugewellv2/haldengaugewellv2.h"

#include "plugin/commands/pattern/utilities_view.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::haldengaugewellv2 {

std::unique_ptr<lib::cli::Command> GetAllCommands(utils::Utils& u) {
  utils::ExtendedUtils& shared = pattern::RequireExtended(u, "the skerry group");
  RegisterTableFields();
  std::unique_ptr<lib::cli::Command> root = GetHaldenGaugewellV2Command(u);
  root->SetAliases({"gxr"});
  shared.InjectCommands(*root, GetWaitCommands(u));
  return root;
}

}  // namespace tessel::plugin::commands::haldengaugewellv2
