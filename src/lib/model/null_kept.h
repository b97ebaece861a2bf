#pragma once
// The codec of a `nullable` free value (a JSON-patch step's "value"): a JSON null is a value
// too, so the member is present whenever its key is, and then written, null included.
#include "lib/model/codec.h"

namespace tessel::lib::model {

struct NullKeptCodec : Member<std::optional<json::Value>> {
  static Status Decode(const json::Value* props, std::string_view key, void* m) {
    if (auto s = CheckPropertyName(key); !s) return s;
    if (props == nullptr || !props->is_object()) return {};
    if (const json::Value* v = props->Find(key)) *static_cast<std::optional<json::Value>*>(m) = *v;
    return {};
  }
};

}  // namespace tessel::lib::model
