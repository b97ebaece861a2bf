#pragma once
// The codec of a byte string: the bytes in a std::string in memory, standard padded base64
// text in JSON. Included only by the generated sources that declare one.
#include "lib/model/codec.h"

namespace tessel::lib::model {

struct BytesCodec {
  using M = std::optional<std::string>;
  // Not a plain text: every reader takes the member through its encoded (base64) form.
  static constexpr Base base = Base::Any;
  static constexpr Shape shape = Shape::One;
  static Status Decode(Tree props, std::string_view key, void* m);
  static json::Value Encode(MemberPtr m);
  static void Write(const void* m, TextOut& o);
  static bool Check(const json::Value& props, std::string_view key);
  static bool Present(const void* m) { return static_cast<const M*>(m)->has_value(); }
  static bool Empty(const void* m) { return static_cast<const M*>(m)->value_or("").empty(); }
  static void Reset(void* m) { static_cast<M*>(m)->reset(); }
};

}  // namespace tessel::lib::model
