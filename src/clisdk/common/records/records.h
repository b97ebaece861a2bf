#pragma once
// The JSON document form of declared records as the host CLI's files and services use it:
// keys matched without regard to case, every field written (absent ones at their empty value),
// a stored document's unknown keys kept when the record is written over it, and typed access
// to one field by its key. Runs from the records' field tables (lib/model).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/base/error.h"
#include "lib/datetime/datetime.h"
#include "lib/json/json.h"
#include "lib/model/model.h"

namespace tessel::clisdk::records {

using lib::model::Base;
using lib::model::DateTime;
using lib::model::FieldInfo;
using lib::model::RecordInfo;
using lib::model::Shape;

// The field whose key is `key`, else the first whose key matches it without regard to case.
const FieldInfo* FindFolded(const RecordInfo& info, std::string_view key);

// The document with every key that names a field (of the record or of its nested records)
// renamed to that field's key; of several keys naming one field the last value wins.
json::Value FoldKeys(const RecordInfo& info, const json::Value& doc);

// Decodes a JSON object into the record, keys matched without regard to case. Null changes
// nothing; any other non-object fails.
Status Decode(const RecordInfo& info, const json::Value& doc, void* record);

template <class T>
Status Decode(const json::Value& doc, T& record) {
  return Decode(T::Info(), doc, &record);
}

struct EncodeOptions {
  // "Record.key" of fields left out when absent or empty.
  std::vector<std::string> omit_empty;
};

// Every field in declaration order; absent ones at their empty value: "", false, 0, the zero
// time, nested records in full, lists and maps null. Times in RFC 3339 with a fraction only
// when it is not zero.
json::Value EncodeAll(const RecordInfo& info, const void* record, const EncodeOptions& opts = {});

// `typed` (a document of the record) written over `stored`: typed members first, in their
// order, nested records merged the same way; then the members of `stored` that name no field,
// in their stored order.
json::Value Merge(const RecordInfo& info, const json::Value& typed, const json::Value& stored);

// Sets `key` in the object (a non-object becomes one) and removes every other member whose key
// matches it without regard to case, so the value read back is the one set.
void SetFolded(json::Value& doc, std::string_view key, json::Value value);

// "0001-01-01T00:00:00Z", the time that stands for "never".
DateTime ZeroTime();
// RFC 3339 in UTC, with the fraction of a second (trailing zeros dropped) only when not zero.
std::string FormatTime(const DateTime& t);

// ---- typed access to one field by key ------------------------------------------------------

[[noreturn]] void BadAccess(const RecordInfo& info, std::string_view key, const char* why);

const FieldInfo& FieldOf(const RecordInfo& info, std::string_view key);

template <class T>
concept Record = requires { T::Info(); };

template <class T> constexpr Base kBaseOf = Base::Model;
template <> inline constexpr Base kBaseOf<std::string> = Base::String;
template <> inline constexpr Base kBaseOf<int64_t> = Base::Int;
template <> inline constexpr Base kBaseOf<double> = Base::Double;
template <> inline constexpr Base kBaseOf<bool> = Base::Bool;
template <> inline constexpr Base kBaseOf<DateTime> = Base::DateTime;
template <> inline constexpr Base kBaseOf<json::Value> = Base::Any;

template <class T> struct IsVector : std::false_type {};
template <class E> struct IsVector<std::vector<E>> : std::true_type { using Elem = E; };

// The member behind `key`, checked to be of the type T stands for: std::optional<T> for plain
// values, std::shared_ptr<T> for a record, std::optional<std::vector<E>> for a list of records.
template <class T>
void* Slot(const RecordInfo& info, void* record, std::string_view key) {
  const FieldInfo& f = FieldOf(info, key);
  if constexpr (IsVector<T>::value) {
    using E = typename IsVector<T>::Elem;
    static_assert(Record<E>, "lists of records only");
    if (f.base != Base::Model || f.shape != Shape::List || f.elem() != &E::Info()) BadAccess(info, key, "not this list");
  } else if constexpr (Record<T>) {
    if (f.base != Base::Model || f.shape != Shape::One || f.elem() != &T::Info()) BadAccess(info, key, "not this record");
  } else {
    if (f.base != kBaseOf<T> || f.shape != Shape::One) BadAccess(info, key, "not this type");
  }
  return f.member(record);
}

template <class T>
T EmptyValue() {
  if constexpr (std::is_same_v<T, DateTime>)
    return ZeroTime();
  else
    return T{};
}

// A deep copy of a record with every field present (absent ones at their empty value).
template <Record T>
T Copy(const T& record) {
  T out;
  (void)Decode(T::Info(), EncodeAll(T::Info(), &record), &out);
  return out;
}

// A copy of the field, its empty value when absent (records copied deeply, every field present).
template <class T>
T Get(const RecordInfo& info, const void* record, std::string_view key) {
  void* m = Slot<T>(info, const_cast<void*>(record), key);
  if constexpr (IsVector<T>::value) {
    T out;
    if (const auto& o = *static_cast<const std::optional<T>*>(m))
      for (const auto& e : *o) out.push_back(Copy(e));
    return out;
  } else if constexpr (Record<T>) {
    const auto& p = *static_cast<const std::shared_ptr<T>*>(m);
    return p ? Copy(*p) : Copy(T{});
  } else {
    const auto& o = *static_cast<const std::optional<T>*>(m);
    return o ? *o : EmptyValue<T>();
  }
}

// Stores a copy of the value (records copied deeply, so the caller's objects are not shared).
template <class T>
void Set(const RecordInfo& info, void* record, std::string_view key, T value) {
  void* m = Slot<T>(info, record, key);
  if constexpr (IsVector<T>::value) {
    T copy;
    for (const auto& e : value) copy.push_back(Copy(e));
    *static_cast<std::optional<T>*>(m) = std::move(copy);
  } else if constexpr (Record<T>) {
    *static_cast<std::shared_ptr<T>*>(m) = std::make_shared<T>(Copy(value));
  } else {
    *static_cast<std::optional<T>*>(m) = std::move(value);
  }
}

// The record's field as its JSON document value (what EncodeAll writes for it).
json::Value FieldDocument(const RecordInfo& info, const void* record, std::string_view key);

// Every field of the record reset to absent.
void Clear(const RecordInfo& info, void* record);

}  // namespace tessel::clisdk::records
