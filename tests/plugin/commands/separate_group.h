#pragma once
// Runs a command of a group its package builds apart (never mounted under the service root):
// the group is added under the root, errors and usage silenced; the status, or the code a
// ProcessExit carries. -1 when the package has no such group.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/cli/command.h"
#include "plugin/commands/pattern/pattern.h"
#include "utils/utils.h"

namespace tessel::plugin::commands::test_support {

inline int ExecSeparateGroup(std::unique_ptr<lib::cli::Command> root, const pattern::GroupDecl* decl,
                             const pattern::ServiceDecl& service, pattern::ServiceRuntime& runtime, utils::Utils& u,
                             std::string_view group, std::vector<std::string> args) {
  if (decl == nullptr) return -1;
  root->AddCommand(pattern::BuildGroup(service, *decl, u, runtime, nullptr));
  root->SetSilenceErrors(true);
  root->SetSilenceUsage(true);
  args.insert(args.begin(), std::string(group));
  try {
    return root->Execute(args).status ? 0 : 1;
  } catch (const utils::ProcessExit& e) {
    return e.code;
  }
}

}  // namespace tessel::plugin::commands::test_support
