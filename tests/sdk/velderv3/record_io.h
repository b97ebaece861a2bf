#pragma once
// Records decoded from JSON text with their decoders and written back, for the record tests.
#include <memory>
#include <string>
#include <string_view>

#include "lib/json/json.h"
#include "lib/model/model.h"

namespace tessel::velder_records {

template <class T>
Result<std::shared_ptr<T>> Decode(std::string_view text, Status (*unmarshal)(const json::Value*, std::shared_ptr<T>*)) {
  auto doc = json::Parse(text);
  if (!doc) return Fail(doc.error());
  std::shared_ptr<T> out;
  if (auto s = unmarshal(&*doc, &out); !s) return Fail(s.error());
  return out;
}

template <class T>
std::string Encode(const T& record) {
  return json::ToCompact(lib::model::EncodeRecord(T::Info(), &record));
}

// Decoded and written back, or the decoding error.
template <class T>
Result<std::string> RoundTrip(std::string_view text, Status (*unmarshal)(const json::Value*, std::shared_ptr<T>*)) {
  auto r = Decode<T>(text, unmarshal);
  if (!r) return Fail(r.error());
  return Encode(**r);
}

}  // namespace tessel::velder_records
