#pragma once
// JSON Patch operations and the one conversion into a client's own operation record (members
// Op, Path and Value), which every service declares apart.
#include <optional>
#include <string>
#include <vector>

#include "lib/json/json.h"
#include "lib/model/model.h"

namespace tessel::sdk::runtime {

struct PatchOp {
  std::string op;
  std::string path;
  json::Value value;
};

template <class Operation>
std::vector<Operation> PatchOperations(std::vector<PatchOp> ops) {
  std::vector<Operation> out;
  out.reserve(ops.size());
  for (PatchOp& p : ops) {
    Operation& o = out.emplace_back();
    o.Op = std::move(p.op);
    o.Path = std::move(p.path);
    o.Value = std::move(p.value);
  }
  return out;
}

// "add" operations for every present field of a patch request, in field order: path "/" + key.
// Absent when no field is present.
std::optional<std::vector<PatchOp>> PatchEntries(const lib::model::RecordInfo& info, const void* record);

// New<Record>Patch of every service: the entries above as the service's patch operations.
template <class Operation>
std::optional<std::vector<Operation>> AddPatch(const lib::model::RecordInfo& info, const void* record) {
  auto entries = PatchEntries(info, record);
  if (!entries) return std::nullopt;
  return PatchOperations<Operation>(std::move(*entries));
}

}  // namespace tessel::sdk::runtime
