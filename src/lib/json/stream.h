#pragma once
// JSON text written to a stream in large blocks: the bytes of json::Write, without holding the
// whole text of a large value.
#include <cstddef>
#include <iosfwd>

#include "lib/json/json.h"

namespace tessel::json {

void WriteTo(std::ostream& os, const Value& v, const WriteOptions& opts = {});

struct Needs;

// Arrays inside a value whose elements are made one at a time while writing, so that a large
// list is never held as one tree. Size: the element count of such an array (0: an ordinary
// array); At: its element i. The written bytes are those of the value with the elements in place.
// Part: element i made at least as far as `need` (lib/json/part.h) reads it, equal to At's
// element in every part `need` reads; At's element where a source cannot make less.
class LazyArrays {
 public:
  virtual ~LazyArrays() = default;
  virtual size_t Size(const Value& array) const = 0;
  virtual Value At(const Value& array, size_t i) const = 0;
  virtual Value Part(const Value& array, size_t i, const Needs&) const { return At(array, i); }
  // Part's element lent where a source holds it made already: it lives until the next call of
  // any of these; null where the source has none (ask Part).
  virtual const Value* Lend(const Value&, size_t, const Needs&) const { return nullptr; }
  // Whether every element made of `array` is an object (a reader may then skip the elements'
  // nulls and arrays without making them).
  virtual bool MakesObjects(const Value&) const { return false; }
};
void WriteTo(std::ostream& os, const Value& v, const WriteOptions& opts, const LazyArrays& lazy);

}  // namespace tessel::json
