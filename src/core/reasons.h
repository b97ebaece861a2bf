#pragma once
// A service's reason as the program shows it: its code and its message glued into one line.
#include <string>
#include <string_view>

namespace tessel::core {

// "code: message", each part redacted as a text first (RedactReport). The line is the program's,
// not a header line a service wrote: a failure report shows it as made (ShownReport), so
// "ExpiredToken: The provided token has expired." stays whole, while a line the message holds
// ("credential: c-123 not found") was masked with the message. Only a code that is one word
// (letters, digits, ".", "_", "-") and names no secret makes such a line: a store's code of
// capitalised words ("ExpiredToken", "NoSuchKey") names none, "password" or "x-api-key" does;
// any other is glued and judged as a text.
std::string ReasonLine(std::string_view code, std::string_view message);

// A failure report as the terminal shows it: RedactReport over the whole text, the header rule
// passing over each line ReasonLine made (its parts were redacted); every other rule reads it
// and the lines around it as they stand, so a key block begun on it, or a secret's name ending
// it, covers the lines after it. A text already shown so is unchanged.
// The rows of it a dump holds are printed as made (DumpRows).
std::string ShownReport(std::string_view report);

// The rows of a hex dump the program made of bytes already redacted (a store's error body,
// UnmarshalError): kept for the process (1 MiB), so that ShownReport prints them as made
// wherever a report holds them and never reads them again as a service's text (a line break
// dumped as "." would join a tag's name to the rows and lines after it). They begin with the
// first row's offset, "00000000  ". Returns the rows.
std::string DumpRows(std::string rows);

}  // namespace tessel::core
