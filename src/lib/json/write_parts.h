#pragma once
// Building blocks of json::Write for writers that make the text of a larger value themselves (records
// written straight from their fields): the bytes are those json::Write gives for the whole.
#include <cstdint>
#include <iosfwd>
#include <string_view>
#include <string>

#include "lib/json/json.h"

namespace tessel::json {

// `v` as json::Write writes it as a member value or element `depth` levels inside an outer
// value (depth 0: v is the outermost value, as far as WriteOptions::sort_nested goes).
// With a sink, `out` goes to it (and is emptied) whenever it holds about a block, and a text
// longer than a block is escaped and written a block at a time, never held escaped whole.
void WriteNested(std::string& out, const Value& v, const WriteOptions& opts, size_t depth, std::ostream* sink = nullptr);
// WriteString with such a sink.
void WriteString(std::string& out, std::string_view s, const WriteOptions& opts, std::ostream* sink);
void WriteInt(std::string& out, int64_t v);
// A double as the writer prints it (shortest round-trip form, "null" when not finite).
void WriteDouble(std::string& out, double d);

}  // namespace tessel::json
