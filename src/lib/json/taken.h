#pragma once
// The text of the element that a ParseOptions::take hook is being given, for a taker that keeps
// where an element was rather than the element.
#include <string_view>

namespace tessel::json {

// While take runs for an element (not for the opening of its array), or take_member for a
// member's value, on this thread: the element's or value's bytes in the parsed text, without
// the space or commas around it. Points into the text given to Parse.
std::string_view TakenText();

}  // namespace tessel::json
