#pragma once
// A member's value found in a JSON text in place, without reading the values passed over.
#include <initializer_list>
#include <optional>
#include <string_view>

namespace tessel::json {

// The string literal (from its opening quote to its closing one) of the member at `path`, the
// keys from the outermost object in. None where the scan cannot be sure it is the member the
// readers would give: a key of the path absent, met twice at its level or with a key written
// with escapes beside it, a value on the path of another kind, or text the scan does not
// follow. Neither the literal nor the rest of the text is checked: a reader of both does that.
std::optional<std::string_view> FindStringMember(std::string_view text, std::initializer_list<std::string_view> path);

}  // namespace tessel::json
