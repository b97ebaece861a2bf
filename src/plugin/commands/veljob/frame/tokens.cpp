/*
 * Splits text into fields, either as views of the caller's text or as trimmed copies.
 */
#include "plugin/commands/veljob/frame/tokens.h"

#include "lib/text/trim.h"

namespace tessel::plugin::commands::veljob::utils {

std::string_view TrimField(std::string_view field, std::string_view trim) { return lib::text::Trim(field, trim); }

std::vector<std::string_view> SplitAll(std::string_view text, char sep) {
  std::vector<std::string_view> fields;
  for (std::size_t from = 0;;) {
    const std::size_t at = text.find(sep, from);
    // After a trailing separator `from` equals the text's size, which substr allows, so "a," ends
    // with an empty field.
    fields.push_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) return fields;
    from = at + 1;
  }
}

std::vector<std::string> SplitFields(std::string_view text, char sep, std::size_t separators,
                                     std::string_view trim) {
  std::vector<std::string> fields;
  // With one separator allowed, "k=a=b" gives "k" and "a=b"; with none, the whole text is trimmed
  // into one field.
  while (fields.size() < separators) {
    const std::size_t at = text.find(sep);
    if (at == std::string_view::npos) break;
    fields.emplace_back(TrimField(text.substr(0, at), trim));
    text.remove_prefix(at + 1);
  }
  fields.emplace_back(TrimField(text, trim));
  return fields;
}

}  // namespace tessel::plugin::commands::veljob::utils
