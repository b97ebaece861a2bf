#pragma once
// JSON text written to a stream in large blocks: the bytes of json::Write, without holding the
// whole text of a large value.
#include <cstddef>
#include <iosfwd>

#include "lib/json/json.h"

namespace tessel::json {

void WriteTo(std::ostream& os, const Value& v, const WriteOptions& opts = {});

// Arrays inside a value whose elements are made one at a time while writing, so that a large
// list is never held as one tree. Size: the element count of such an array (0: an ordinary
// array); At: its element i. The written bytes are those of the value with the elements in place.
class LazyArrays {
 public:
  virtual ~LazyArrays() = default;
  virtual size_t Size(const Value& array) const = 0;
  virtual Value At(const Value& array, size_t i) const = 0;
};
void WriteTo(std::ostream& os, const Value& v, const WriteOptions& opts, const LazyArrays& lazy);

}  // namespace tessel::json
