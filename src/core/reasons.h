#pragma once
// A service's reason as the program shows it: its code and its message glued into one line.
#include <string>
#include <string_view>

namespace tessel::core {

// "code: message", each part redacted as a text first (RedactReport). The line is the program's,
// not a header line a service wrote: a failure report shows it as made (ShownReport), so
// "ExpiredToken: The provided token has expired." stays whole, while a line the message holds
// ("credential: c-123 not found") was masked with the message. Only a code that is one word
// (letters, digits, ".", "_", "-") makes such a line; any other is glued and judged as a text.
std::string ReasonLine(std::string_view code, std::string_view message);

// A failure report as the terminal shows it: RedactReport over the whole text, a line that
// ReasonLine made kept as made (its parts were redacted; every rule still sees the lines around
// it and may hide it with them). A text already shown so is unchanged.
std::string ShownReport(std::string_view report);

}  // namespace tessel::core
