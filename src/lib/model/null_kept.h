#pragma once
// Codecs of members that may be written as null.
//
// The codec of a `nullable` free value (a JSON-patch step's "value"): a JSON null is a value
// too, so the member is present whenever its key is, and then written, null included.
#include "lib/model/codec.h"

namespace tessel::lib::model {

struct NullKeptCodec : Member<std::optional<json::Value>> {
  static Status Decode(Tree props, std::string_view key, void* m) {
    if (auto s = CheckPropertyName(key); !s) return s;
    if (!props || !props->is_object()) return {};
    if (const json::Value* v = props->Find(key)) *static_cast<std::optional<json::Value>*>(m) = *v;
    return {};
  }
};

}  // namespace tessel::lib::model

namespace tessel::lib::model {

// The codec of a member written as null when absent although nothing requires it (the
// "Headers" of an options record that is also a JSON record): it counts as present, so every
// encoder reaches it; decoding is the member type's own (a null leaves it absent).
template <class M>
struct NullWhenAbsentCodec : Member<M> {
  static bool Present(const void*) { return true; }
  static bool Empty(const void*) { return false; }
  static json::Value Encode(MemberPtr m) {
    if (!static_cast<const M*>(m.get())->has_value()) return json::Value();
    return Member<M>::Encode(m);
  }
  static void Write(const void* m, TextOut& o) {
    if (!static_cast<const M*>(m)->has_value())
      o.out += "null";
    else
      Member<M>::Write(m, o);
  }
};

}  // namespace tessel::lib::model
