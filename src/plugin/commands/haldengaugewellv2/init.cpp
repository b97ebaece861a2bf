// The assembly of `skerry`: the generated groups, then each resource's wait command appended to
// the group of its path.
#include "plugin/commands/haldengaugewellv2/haldengaugewellv2.h"

#include <map>
#include <string>

#include "plugin/commands/pattern/utilities_view.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::haldengaugewellv2 {

std::unique_ptr<lib::cli::Command> GetAllCommands(utils::Utils& u) {
  utils::ExtendedUtils& shared = pattern::RequireExtended(u, "the skerry group");
  RegisterTableFields();
  std::unique_ptr<lib::cli::Command> root = GetHaldenGaugewellV2Command(u);
  root->SetAliases({"gxr"});
  auto waits = GetWaitCommands(u);
  // The monitor and explanation-task groups are not declared yet: their waits wait for them.
  std::erase_if(waits, [&](const auto& entry) {
    const std::string group = entry.first.substr(0, entry.first.find(' '));
    for (const auto& child : root->children())
      if (child->name() == group) return false;
    return true;
  });
  shared.InjectCommands(*root, std::move(waits));
  return root;
}

}  // namespace tessel::plugin::commands::haldengaugewellv2
