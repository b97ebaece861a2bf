#pragma once
// JSON text written to a stream in large blocks: the bytes of json::Write, without holding the
// whole text of a large value.
#include <iosfwd>

#include "lib/json/json.h"

namespace tessel::json {

void WriteTo(std::ostream& os, const Value& v, const WriteOptions& opts = {});

}  // namespace tessel::json
