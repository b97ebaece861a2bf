#include "plugin/commands/pattern/utilities_view.h"

#include <fmt/format.h>

#include "core/base_service.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::pattern {
namespace {

// The plain utilities (some in-process tests) lack the host context and the plug-in store;
// the one shared object of the program is always the extended kind.
utils::ExtendedUtils* Extended(utils::Utils& u) { return dynamic_cast<utils::ExtendedUtils*>(&u); }

}  // namespace

utils::ExtendedUtils& RequireExtended(utils::Utils& u, std::string_view who) {
  auto* extended = Extended(u);
  if (extended == nullptr) u.Fail(Error(fmt::format("{} needs the shared utilities object", who)), "Internal error");
  return *extended;
}

void InitializeLogger(utils::Utils& u, bool quiet) {
  if (auto* x = Extended(u)) {
    x->InitializeLogger(quiet);
    return;
  }
  u.SetQuiet(quiet);
}

}  // namespace tessel::plugin::commands::pattern
