#pragma once
// Marks a flag carries as annotations, and the value a command uses: what the checks that judge a
// flag's value read, so that they judge what the command will act on.
#include <string>
#include <string_view>

#include "lib/cli/flag.h"
#include "lib/text/trim.h"

namespace tessel::lib::cli {

// The command reads the value without one pair of enclosing quotes and surrounding blanks.
inline constexpr std::string_view kUnquotedAnnotation = "tessel_unquoted";
// The flag names the command's scope, by id or by name: while it holds a value, no scope is taken
// from elsewhere.
inline constexpr std::string_view kScopeAnnotation = "tessel_scope";

inline bool Marked(const Flag& flag, std::string_view mark) { return flag.Annotation(mark) == "true"; }
inline void Mark(Flag& flag, std::string_view mark) { flag.SetAnnotation(mark, "true"); }

// The text the command uses: ValueString, unquoted and trimmed for a flag marked unquoted.
inline std::string UsedString(const Flag& flag) {
  std::string text = flag.ValueString();
  if (!Marked(flag, kUnquotedAnnotation)) return text;
  if (text.size() > 1 && text.front() == text.back() && (text.front() == '"' || text.front() == '\'')) {
    text = text.substr(1, text.size() - 2);
  }
  return std::string(lib::text::Trim(text, " \t\r\n"));
}

}  // namespace tessel::lib::cli
