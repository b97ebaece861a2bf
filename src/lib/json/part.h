#pragma once
// What a reader of a value looks at, so that a value held as text can be made only in part.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json/json.h"

namespace tessel::json {

// The parts of a value that are read: the value as a whole, some members of an object (each
// with its own needs), or every element of an array. A node that is none of these is reached
// but never read. `members` read nothing of a value that is no object, and `each` nothing of one
// that is no array but its kind: a part keeps such a value whole, or one of its kind.
struct Needs {
  bool whole = false;
  // Whether the value is null is read (a multi-select over it gives null for null only).
  bool null_read = false;
  std::vector<std::pair<std::string, std::unique_ptr<Needs>>> members;
  std::unique_ptr<Needs> each;

  // The member's needs, made on first use.
  Needs* Member(std::string_view key);
  Needs* Each();
  const Needs* Find(std::string_view key) const;
  // Adds what `other` reads.
  void Merge(const Needs& other);
};

// The value of `text`, a JSON text that Parse with `opts` has read already, made only as far
// as `need` reads it: of an object only the members it names, each as its needs say; anything
// else (an array, a text, a number, a value read whole) is made whole. An object that is
// reached but not read is an empty object. Repeated keys: the last wins, as Parse. Text that
// is not what Parse read fails as Parse fails on it.
Result<Value> ParsePart(std::string_view text, const Needs& need, const ParseOptions& opts = {});

// What `need` reads of a value known to be an object: the same without `each`.
Needs OfObject(const Needs& need);

// ParsePart's value of a value already parsed: its parts that `need` reads, moved out of `v`.
Value TakePart(Value& v, const Needs& need);
// Whether `need` reads nothing that `have` does not (a value made for `have` serves `need`).
bool Covers(const Needs& have, const Needs& need);
// A part as its leaves: the values at the nodes of `need` that have no members to go down
// into (read whole, as an array, or not read at all), in the order of a walk of `need` that
// takes members in their order; a node whose null is read has a leaf of its own before those
// below it (null, or true for any other value). LeafCount of a need is the count every part of
// it has. Where a part has no object to go down into, the leaves below are null: a field of
// what is no object reads as null, as the field of an absent one does.
size_t LeafCount(const Needs& need);
void TakeLeaves(Value* part, const Needs& need, std::vector<Value>& out);
// The part again from its leaves: an object at every node that has members (all of them,
// null where the part had none), a copy of the leaf at every other node.
Value FromLeaves(const Value* leaves, const Needs& need);
// A part of `need` whose leaves are set in place: FromLeaves's objects, and in `slots` (one a
// leaf, in TakeLeaves's order) the value to set for each leaf, or null for the leaf of a node
// whose null is read (the form holds only parts where that leaf is not null).
Value LeafForm(const Needs& need, std::vector<Value*>& slots);

}  // namespace tessel::json
