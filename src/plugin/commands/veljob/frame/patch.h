#pragma once
// The job tool's JSON patch documents, built without a client: each caller turns the operations
// into its own client's record (a connection's JSONPatchOperation, a parameter set's
// PatchDocument) through sdk::runtime::PatchOperations.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json/json.h"
#include "sdk/runtime/patch.h"

namespace tessel::plugin::commands::veljob::utils {

using PatchOp = sdk::runtime::PatchOp;

// One segment of a JSON pointer: "~" as "~0", "/" as "~1".
std::string PointerSegment(std::string_view name);

class JSONPatch {
 public:
  // "replace" "/name".
  JSONPatch& ReplaceName(std::string name);
  // "add" "/flags": the whole list of flags becomes `flags`.
  JSONPatch& AddFlags(std::vector<std::string> flags);
  // Per new value: "replace" "/properties/<name>" when `current` (an object, or null) holds the
  // name, else "add".
  JSONPatch& Properties(const json::Value* current, std::vector<std::pair<std::string, json::Value>> values);
  // Any one operation.
  JSONPatch& Op(std::string op, std::string path, json::Value value);
  // The entry `index` of the list at `list` changed by position (`op` with `value`), after a
  // "test" that its member `key` still is `expected`: a list changed since it was read is
  // refused by the service rather than the wrong entry changed.
  JSONPatch& AtEntry(std::string_view list, size_t index, std::string_view key, json::Value expected, std::string op,
                     json::Value value);
  // "replace" "/entity/parameter_set" with the whole object.
  JSONPatch& ReplaceParameterSet(json::Value object);

  const std::vector<PatchOp>& Ops() const { return ops_; }
  std::vector<PatchOp> Take() && { return std::move(ops_); }

 private:
  std::vector<PatchOp> ops_;
};

}  // namespace tessel::plugin::commands::veljob::utils
