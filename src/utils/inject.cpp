// Grafting hand-written commands and pre-run steps into generated command trees, the
// git-based project hook and the scope options filled from a resource path.
#include <algorithm>

#include <fmt/format.h>

#include "lib/cli/command.h"
#include "core/context.h"
#include "lib/text/quote.h"
#include "sdk/client/client.h"
#include "utils/extended_utils.h"

namespace tessel::utils {
namespace {

constexpr std::pair<std::string_view, std::string_view> kScopeFlags[] = {
    {"space-id", "spaces"},
    {"project-id", "projects"},
    {"catalog-id", "catalogs"},
};

std::string Join(std::span<const std::string> parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

bool IsLeaf(const lib::cli::Command& command) {
  return std::none_of(command.children().begin(), command.children().end(),
                      [](const auto& c) { return c->IsAvailableCommand(); });
}

}  // namespace

Status OrielScopeUtils::SetScopeFlagValue(lib::cli::Command& command, const OrielPath* path) {
  // Given options other than the scope options keep their values; the scope options are
  // taken out, and the one matching the path is put back with the path's id.
  for (const auto& [flag_name, plural] : kScopeFlags) {
    lib::cli::Flag* flag = command.Lookup(flag_name);
    if (flag == nullptr) continue;
    if (path == nullptr || path->Scope.Type != plural) {
      command.RemoveFlag(flag_name);
      continue;
    }
    flag->SetChanged(false);
    if (auto st = command.SetFlag(flag_name, path->Scope.ID); !st) return st;
  }
  return tessel::Ok();
}

void ExtendedUtils::InjectCommands(lib::cli::Command& root,
                                   std::map<std::string, std::unique_ptr<lib::cli::Command>> commands) {
  for (auto& [key, command] : commands) {
    std::vector<std::string> path;
    size_t start = 0;
    for (;;) {
      size_t at = key.find(' ', start);
      path.push_back(key.substr(start, at == std::string::npos ? std::string::npos : at - start));
      if (at == std::string::npos) break;
      start = at + 1;
    }
    InjectCommand(root, path, std::move(command));
  }
}

void ExtendedUtils::InjectCommand(lib::cli::Command& command, std::span<const std::string> path,
                                  std::unique_ptr<lib::cli::Command> new_command) {
  lib::cli::Command* found = nullptr;
  if (!path.empty()) {
    for (const auto& child : command.children()) {
      if (child->name() == path.front()) {
        found = child.get();
        break;
      }
    }
  }
  if (found == nullptr) {
    Fail(Error(fmt::format("Failed to add \"{}\" to command \"{} {}\".", new_command ? new_command->name() : "",
                           command.name(), Join(path))),
         "Init error");
  }
  if (path.size() == 1) {
    found->AddCommand(std::move(new_command));
    return;
  }
  InjectCommand(*found, path.subspan(1), std::move(new_command));
}

lib::cli::Command& ExtendedUtils::FindSubCommand(lib::cli::Command& command, std::string_view name) {
  for (const auto& child : command.children()) {
    if (child->name() == name) return *child;
  }
  Fail(Error(fmt::format("Failed to find sub-command {} of command {}.", lib::text::QuoteShown(name),
                         lib::text::QuoteShown(command.name()))),
       "Init error");
}

void ExtendedUtils::InjectPreRunE(lib::cli::Command& command, PreRunStep step, std::span<const std::string> excluded) {
  if (IsLeaf(command)) {
    lib::cli::Hook old = command.pre_run();
    command.SetPreRun([step = std::move(step), old = std::move(old)](lib::cli::Command& c,
                                                                      const lib::cli::Args& args) -> Status {
      if (auto st = step(c, args); !st) return st;
      if (old) return old(c, args);
      return tessel::Ok();
    });
    return;
  }
  for (const auto& child : command.children()) {
    if (std::find(excluded.begin(), excluded.end(), child->name()) != excluded.end()) continue;
    InjectPreRunE(*child, step, excluded);
  }
}

void ExtendedUtils::RegisterGitBasedProjectCallback(lib::cli::Command& command, GitBasedProjectCallback callback,
                                                    std::span<const std::string> excluded) {
  InjectPreRunE(
      command,
      [this, callback = std::move(callback)](lib::cli::Command& running, const lib::cli::Args&) -> Status {
        const lib::cli::Flag* flag = running.Lookup("project-id");
        if (flag == nullptr) return tessel::Ok();
        const std::string id = flag->ValueString();
        if (id.empty()) return tessel::Ok();
        if (IsConfiguredForPublicCloud()) return tessel::Ok();
        // The facade's git-based test of the project's scope.
        OrielScope scope;
        scope.ProjectID = id;
        auto git = GetClient().WithScope(scope)->IsScopeGitBased(core::Context::Background());
        if (!git) Fail(git.error(), "Unable to retrieve project " + id);
        if (*git) HandleError(callback(running), "Unable to configure for project " + id);
        return tessel::Ok();
      },
      excluded);
}

}  // namespace tessel::utils
