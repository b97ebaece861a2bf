#pragma once
// The null test and the required-field validation of records and option records.
#include <memory>
#include <optional>
#include <string_view>

#include "lib/base/error.h"
#include "lib/model/model.h"

namespace tessel::core {

template <class T>
bool IsNil(const T* v) {
  return v == nullptr;
}
template <class T>
bool IsNil(const std::shared_ptr<T>& v) {
  return v == nullptr;
}
template <class T>
bool IsNil(const std::optional<T>& v) {
  return !v.has_value();
}
inline bool IsNil(std::nullptr_t) { return true; }

template <class T>
Status ValidateNotNil(const T& value, std::string_view message) {
  if (IsNil(value)) return Fail(std::string(message));
  return {};
}

// "<name> cannot be nil", or "<name> failed validation:\n<one line per failing field>".
inline Status ValidateRecordStruct(const lib::model::RecordInfo& info, const void* record, std::string_view name) {
  return lib::model::ValidateStruct(info, record, name);
}

template <class T>
Status ValidateStruct(const T* value, std::string_view name) {
  return ValidateRecordStruct(T::Info(), value, name);
}
template <class T>
Status ValidateStruct(const std::shared_ptr<T>& value, std::string_view name) {
  return ValidateRecordStruct(T::Info(), value.get(), name);
}

}  // namespace tessel::core
