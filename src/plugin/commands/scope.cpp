#include "plugin/commands/scope.h"

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "lib/cli/used_value.h"
#include "lib/text/quote.h"

namespace tessel::plugin::commands {
namespace {

using sdk::common::orielpath::OrielPath;
using sdk::common::orielpath::OrielScope;

constexpr std::array<OrielScopeFlag, 3> kScopeFlags = {{
    {"space-id", "space"},
    {"project-id", "project"},
    {"catalog-id", "catalog"},
}};

std::string FlagValue(const lib::cli::Command& command, std::string_view name) {
  const lib::cli::Flag* f = command.Lookup(name);
  return f ? f->ValueString() : std::string();
}

OrielScope ScopeWith(std::string_view flag, std::string id) {
  OrielScope scope;
  scope.Set(flag, std::move(id));
  return scope;
}

std::string Join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

}  // namespace

std::span<const OrielScopeFlag> OrielScopeFlags() { return kScopeFlags; }

Result<std::optional<OrielScope>> extractOrielScope(lib::cli::Command& command, const lib::cli::Args&) {
  const auto annotation = command.Annotation(kScopeRequiredAnnotation);
  const bool required = !(annotation && *annotation == "false");

  // The scope text as the selection check judged it: unquoted and trimmed.
  const lib::cli::Flag* scope_flag = command.Lookup("oriel-scope");
  std::string text = scope_flag ? lib::cli::UsedString(*scope_flag) : std::string();
  // A scope the user named, by id or by name, is the command's: no path fills another one, and
  // ORIEL_SCOPE is not read.
  bool named = false;
  for (const auto& f : kScopeFlags) named = named || !FlagValue(command, f.flag).empty();
  for (const lib::cli::Flag* f : command.AllFlags()) named = named || (lib::cli::Marked(*f, lib::cli::kScopeAnnotation) && !f->ValueString().empty());
  if (text.empty() && !named) {
    const char* env = std::getenv("ORIEL_SCOPE");
    text = env ? env : "";
  }
  std::optional<OrielPath> path;
  if (!text.empty()) {
    auto parsed = sdk::common::orielpath::ParseOrielPath(text);
    if (!parsed) return std::unexpected(parsed.error());
    path = std::move(*parsed);
  }

  // A scope option given a value wins over the path, the first in table order first.
  for (const auto& f : kScopeFlags) {
    if (command.Lookup(f.flag) == nullptr) continue;
    if (std::string value = FlagValue(command, f.flag); !value.empty()) {
      return std::optional<OrielScope>(ScopeWith(f.flag, std::move(value)));
    }
  }
  // Named by name only: the command resolves that name itself.
  if (named) return std::optional<OrielScope>();
  std::vector<std::string> names;
  for (const auto& f : kScopeFlags) {
    if (command.Lookup(f.flag) == nullptr) continue;
    names.push_back(fmt::format("\"{}\"", f.flag));
    if (path && path->Scope.Type == fmt::format("{}s", f.kind)) {
      // A scope without its id would reach the service as an empty selection.
      if (path->Scope.ID.empty()) return Fail(fmt::format("the scope {} names no {} id", lib::text::QuoteShown(text), f.kind));
      if (auto st = command.SetFlag(f.flag, path->Scope.ID); !st) return std::unexpected(st.error());
      return std::optional<OrielScope>(ScopeWith(f.flag, path->Scope.ID));
    }
  }
  if (!names.empty()) {
    if (path) {
      std::vector<std::string> types;
      for (const auto& n : names) {
        std::string t = n;
        for (auto at = t.find("-id"); at != std::string::npos; at = t.find("-id", at + 1)) t.replace(at, 3, "s");
        types.push_back(std::move(t));
      }
      return Fail(fmt::format("this command is not supported for selected scope type \"{}\", expected: {}.",
                              path->Scope.Type, Join(types, ", ")));
    }
    if (required) {
      return Fail(fmt::format("neither flag(s) {}, \"oriel-scope\" nor \"ORIEL_SCOPE\" environment variable set",
                              Join(names, ", ")));
    }
  }
  return std::optional<OrielScope>();
}

Status SetScopeFlagValue(lib::cli::Command& command, const OrielPath* path) {
  // Given options other than the scope options keep their values; the scope options are
  // taken out, and the one matching the path is put back with the path's id.
  for (const auto& f : kScopeFlags) {
    lib::cli::Flag* flag = command.Lookup(f.flag);
    if (flag == nullptr) continue;
    const bool matches = path != nullptr && path->Scope.Type == fmt::format("{}s", f.kind);
    if (!matches) {
      command.RemoveFlag(f.flag);
      continue;
    }
    flag->SetChanged(false);
    if (auto st = command.SetFlag(f.flag, path->Scope.ID); !st) return st;
  }
  return Ok();
}

}  // namespace tessel::plugin::commands
