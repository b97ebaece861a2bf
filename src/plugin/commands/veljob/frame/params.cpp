/*
 * Builds a name-to-value map from an optional parameter file and from repeated NAME=VALUE items.
 * readParams loads the file first, as a JSON document or else line by line, and then lets
 * processKV lay the items over it. File lines and items both go through SetEntry, so they are
 * trimmed alike and a later name replaces an earlier one.
 */
#include "plugin/commands/veljob/frame/params.h"

#include <fmt/format.h>

#include "lib/io/stdio.h"
#include "plugin/commands/veljob/frame/printing.h"
#include "plugin/commands/veljob/frame/tokens.h"

namespace tessel::plugin::commands::veljob {
namespace {

using utils::TrimField;

void SetEntry(std::string_view name, std::string_view value, ParamMap& params) {
  params[std::string(TrimField(name, utils::kQuoteBlankTrim))] =
      json::Value(std::string(TrimField(value, utils::kQuoteBlankTrim)));
}

}  // namespace

Status processKV(const std::vector<std::string>& items, ParamMap& params) {
  for (const auto& item : items) {
    const size_t eq = item.find('=');
    // Items before the bad one are already in `params` at this point; readParams drops its map on
    // this failure.
    if (eq == std::string::npos) return Fail(fmt::format("Invalid input format, expecting 'k=v' but found: {}", item));
    SetEntry(std::string_view(item).substr(0, eq), std::string_view(item).substr(eq + 1), params);
  }
  return Ok();
}

Result<ParamMap> readParams(const std::vector<std::string>& items, const std::string& file) {
  ParamMap params;
  if (!file.empty()) {
    auto text = utils::ReadFile(file);
    if (!text) return Fail(fmt::format("Error opening file: {}, error: {}", file, text.error().message()));
    auto doc = json::Parse(*text);
    // A JSON null counts as an empty set. Any other document, an array for instance, is read as
    // lines, just like text that does not parse.
    if (doc && (doc->is_object() || doc->is_null())) {
      // Names and values from JSON bypass SetEntry, so they are not trimmed and numbers or lists
      // keep their kind.
      if (doc->is_object())
        for (auto& [name, value] : doc->as_object()) params[name] = std::move(value);
    } else {
      std::string ignored;
      for (std::string_view rest = *text; !rest.empty();) {
        const size_t nl = rest.find('\n');
        const std::string_view line = TrimField(rest.substr(0, nl), utils::kWhiteSpace);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        // Only a leading '#' marks a comment; in "A=1 # x" the value is "1 # x".
        if (line.empty() || line.starts_with('#')) continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
          ignored += utils::Escaped(fmt::format("Job param/env not properly formatted, ignoring:  [{}]", line)) + "\n";
          continue;
        }
        SetEntry(line.substr(0, eq), line.substr(eq + 1), params);
      }
      (void)lib::io::Print(ignored);
    }
  }
  if (auto st = processKV(items, params); !st) return std::unexpected(st.error());
  return params;
}

}  // namespace tessel::plugin::commands::veljob
