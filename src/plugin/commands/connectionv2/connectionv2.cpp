#include "plugin/commands/connectionv2/connectionv2.h"

#include "lib/cli/command.h"

namespace tessel::plugin::commands::connectionv2 {

std::optional<std::string> WithPersonalCredentials(std::string_view entity_flags) {
  // Whole items only: a longer flag that merely contains the word is a different flag. An item
  // that adds ("+") or removes ("-") it names it too: the user's own choice is kept.
  for (size_t at = 0; at <= entity_flags.size();) {
    size_t comma = entity_flags.find(',', at);
    if (comma == std::string_view::npos) comma = entity_flags.size();
    std::string_view item = entity_flags.substr(at, comma - at);
    if (!item.empty() && (item.front() == '+' || item.front() == '-')) item.remove_prefix(1);
    if (item == kPersonalCredentials) return std::nullopt;
    at = comma + 1;
  }
  std::string out = std::string(entity_flags) + "," + std::string(kPersonalCredentials);
  out.erase(0, out.find_first_not_of(','));
  return out;
}

void ApplyWrappers(pattern::ServiceRuntime& runtime) {
  pattern::Runner* list = runtime.Find("connection-list");
  if (list == nullptr || list->command == nullptr) return;
  lib::cli::Command& command = *list->command;
  lib::cli::Hook existing = command.pre_run();
  command.SetPreRun([existing = std::move(existing)](lib::cli::Command& running, const lib::cli::Args& args) -> Status {
    if (existing)
      if (auto st = existing(running, args); !st) return st;
    const lib::cli::Flag* userfs = running.Lookup("userfs");
    const lib::cli::Flag* flags = running.LocalFlag("entity-flags");
    if (userfs == nullptr || flags == nullptr || userfs->ValueString() != "true") return Ok();
    if (auto value = WithPersonalCredentials(flags->GetString())) (void)running.SetFlag("entity-flags", *value);
    return Ok();
  });
}

}  // namespace tessel::plugin::commands::connectionv2
