#pragma once
// The codec of a `filled` member of a plain record: a record written as an object even when
// absent, then as a new record's form, the way a record held by value is written.
#include "lib/model/codec.h"

namespace tessel::lib::model {

template <Record T>
struct FilledRecordCodec : Member<std::shared_ptr<T>> {
  static const T* Of(const void* m) {
    const T* r = static_cast<const std::shared_ptr<T>*>(m)->get();
    if (r != nullptr) return r;
    static const T zero{};
    return &zero;
  }
  static json::Value Encode(const void* m) { return EncodeRecord(T::Info(), Of(m)); }
  static void Write(const void* m, TextOut& o) { WriteRecordText(T::Info(), Of(m), o); }
  static bool Present(const void*) { return true; }
  static const void* Pointee(const void* m) { return Of(m); }
};

}  // namespace tessel::lib::model
