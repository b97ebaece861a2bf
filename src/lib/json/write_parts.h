#pragma once
// Building blocks of json::Write for writers that make the text of a larger value themselves (records
// written straight from their fields): the bytes are those json::Write gives for the whole.
#include <cstdint>
#include <string>

#include "lib/json/json.h"

namespace tessel::json {

// `v` as json::Write writes it as a member value or element `depth` levels inside an outer
// value (depth 0: v is the outermost value, as far as WriteOptions::sort_nested goes).
void WriteNested(std::string& out, const Value& v, const WriteOptions& opts, size_t depth);
void WriteInt(std::string& out, int64_t v);
// A double as the writer prints it (shortest round-trip form, "null" when not finite).
void WriteDouble(std::string& out, double d);

}  // namespace tessel::json
