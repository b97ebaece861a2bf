#pragma once
// Double-quoted text forms: special characters escaped, printable Unicode kept, invalid UTF-8
// bytes shown as \xNN, so any input prints as one safe line. The rule has two uses, each with its
// name: a text a person reads (QuoteShown, QuotePath), where a long value is cut, and a value the
// program hands on (a request, a query, a file: QuoteWhole), which carries all of it.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::lib::text {

// For a person's eyes: a value longer than kQuotedBytes is cut after them (where a character
// starts) and followed by "… (<N> bytes)", N its whole size, so that a report quoting a value a
// file or a service gave stays readable, whatever the value's size.
inline constexpr std::size_t kQuotedBytes = 256;
std::string QuoteShown(std::string_view s);
// A file path the program names in its own lines (written, read, refused): whole up to
// kQuotedPathBytes, which no path a system opens passes; a longer one is cut as QuoteShown cuts.
inline constexpr std::size_t kQuotedPathBytes = 4096;
std::string QuotePath(std::string_view path);
// For a value handed on: the same escapes, never cut.
std::string QuoteWhole(std::string_view s);
// "\xNN" (lower-case hex): how a byte that is no text is written, in quoted texts and table cells.
void AppendHexByte(std::string& out, unsigned char c);
// ["a" "b"]: each item quoted as QuoteShown quotes it, separated by blanks, inside square brackets.
std::string QuoteList(const std::vector<std::string>& items);

}  // namespace tessel::lib::text
