#pragma once
// The job tool's field splitters and trims: values such as "type:name:[value]" and "k=v" split at
// the first separators only, so a later separator stays in the last field; lines and lists split
// at every separator.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::plugin::commands::veljob::utils {

// Blanks and double quotes at both ends of a field; they go.
inline constexpr std::string_view kFieldTrim = "\" \t";

// A narrower set for values where a tab is data.
inline constexpr std::string_view kQuoteBlankTrim = "\" ";

// White space of the C locale: blank, tab, line feed, vertical tab, form feed, carriage return.
inline constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

// The field without the characters of `trim` at either end.
std::string_view TrimField(std::string_view field, std::string_view trim = kFieldTrim);

// Every field between the separators, untrimmed: "a,,b" gives "a", "", "b"; an empty text one
// empty field. The fields point into `text`.
std::vector<std::string_view> SplitAll(std::string_view text, char sep);

// At most `separators` + 1 fields: split at the first `separators` occurrences of `sep`, each
// field trimmed of kFieldTrim. A text without `sep` is one field.
std::vector<std::string> SplitFields(std::string_view text, char sep, std::size_t separators,
                                     std::string_view trim = kFieldTrim);

}  // namespace tessel::plugin::commands::veljob::utils
