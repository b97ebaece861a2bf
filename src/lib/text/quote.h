#pragma once
// Double-quoted text forms used in error texts: special characters escaped, printable
// Unicode kept, invalid UTF-8 bytes shown as \xNN, so any input prints as one safe line.
// Every message that quotes a value uses this one rule.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::lib::text {

// A value longer than kQuotedBytes is cut after them (where a character starts) and followed by
// "… (<N> bytes)", N its whole size: a report quoting a value a file or a service gave stays
// readable, whatever the value's size.
inline constexpr std::size_t kQuotedBytes = 256;
std::string Quote(std::string_view s);
// "\xNN" (lower-case hex): how a byte that is no text is written, in quoted texts and table cells.
void AppendHexByte(std::string& out, unsigned char c);
// ["a" "b"]: each item quoted, separated by blanks, inside square brackets.
std::string QuoteList(const std::vector<std::string>& items);

}  // namespace tessel::lib::text
