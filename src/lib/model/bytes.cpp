#include "lib/model/bytes.h"

#include "lib/codec/codec.h"

namespace tessel::lib::model {

Status BytesCodec::Decode(Tree props, std::string_view key, void* m) {
  if (auto s = CheckPropertyName(key); !s) return s;
  if (!props || !props->is_object()) return {};
  const json::Value* v = props->Find(key);
  if (v == nullptr) return {};
  auto& out = *static_cast<M*>(m);
  if (v->is_null()) {
    out.reset();
    return {};
  }
  if (!v->is_string()) return std::unexpected(PropertyError(key, MismatchError(*v, "[]byte")));
  std::string bytes;
  if (auto bad = codec::Base64Decode(v->as_string(), bytes))
    return std::unexpected(PropertyError(key, Error(codec::Base64FaultText(*bad))));
  out = std::move(bytes);
  return {};
}

json::Value BytesCodec::Encode(MemberPtr m) {
  return json::Value(codec::Base64Encode(**static_cast<const M*>(m.get())));
}

void BytesCodec::Write(const void* m, TextOut& o) { WriteText(o, codec::Base64Encode(**static_cast<const M*>(m))); }

bool BytesCodec::Check(const json::Value& props, std::string_view key) {
  const json::Value* v = props.Find(key);
  if (v == nullptr || v->is_null()) return true;
  std::string scratch;
  return v->is_string() && !codec::Base64Decode(v->as_string(), scratch);
}

}  // namespace tessel::lib::model
