#pragma once
// Generic operations over the object-storage records, driven by their field tables: deep copy,
// deep comparison, reading values at a JMESPath expression, writing a value at a member path,
// and the indented text form that every record prints as.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "objstore/private/shape/shape.h"

namespace tessel::objstore::sorvaneutil {

using shape::Time;
using lib::model::RecordInfo;

template <class T>
concept Record = requires { T::Info(); };

// ---- table-driven steps behind the templates ----
namespace detail {

enum class VK { None, Text, Int, Bool, Time, Record, TextList, TextMap, Stream, Bytes };
// A value as the printer sees it; references already followed.
struct View {
  VK kind = VK::None;
  const void* ptr = nullptr;  // the value (for a record: the record; for lists and maps: the container)
  const RecordInfo* info = nullptr;
};

void Write(std::string& out, const View& v, int indent);
void CopyRecord(const RecordInfo& info, void* dst, const void* src);
bool RecordEqual(const RecordInfo& info, const void* a, const void* b);

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsShared : std::false_type {};
template <class T> struct IsShared<std::shared_ptr<T>> : std::true_type {};
template <class T> struct IsVector : std::false_type {};
template <class T> struct IsVector<std::vector<T>> : std::true_type {};
template <class T> struct IsMap : std::false_type {};
template <class K, class V> struct IsMap<std::map<K, V>> : std::true_type {};

template <class T>
View ViewOf(const T& v) {
  if constexpr (IsOptional<T>::value || IsShared<T>::value || std::is_pointer_v<T>) {
    if (!v) return {};
    return ViewOf(*v);
  } else if constexpr (Record<T>) {
    return {VK::Record, &v, &T::Info()};
  } else if constexpr (std::is_same_v<T, std::string>) {
    return {VK::Text, &v};
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return {VK::Int, &v};
  } else if constexpr (std::is_same_v<T, bool>) {
    return {VK::Bool, &v};
  } else if constexpr (std::is_same_v<T, Time>) {
    return {VK::Time, &v};
  } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
    return {VK::Bytes, &v};
  } else if constexpr (std::is_same_v<T, std::vector<std::optional<std::string>>>) {
    return {VK::TextList, &v};
  } else if constexpr (std::is_same_v<T, std::map<std::string, std::optional<std::string>>>) {
    return {VK::TextMap, &v};
  } else {
    static_assert(sizeof(T) == 0, "no text form for this type");
  }
}

// The type a value has after following one reference.
template <class T> struct Deref { using type = T; };
template <class T> struct Deref<std::optional<T>> { using type = T; };
template <class T> struct Deref<std::shared_ptr<T>> { using type = T; };
template <class T> struct Deref<T*> { using type = std::remove_const_t<T>; };
template <class T>
using DerefT = typename Deref<std::remove_cvref_t<T>>::type;

template <class T>
const DerefT<T>* Follow(const T& v) {
  if constexpr (IsOptional<T>::value || IsShared<T>::value || std::is_pointer_v<T>)
    return v ? &*v : nullptr;
  else
    return &v;
}

template <class T>
bool Same(const T& a, const T& b) {
  if constexpr (Record<T>) {
    return RecordEqual(T::Info(), &a, &b);
  } else if constexpr (IsShared<T>::value || IsOptional<T>::value) {
    if (!a || !b) return !a && !b;
    if constexpr (IsShared<T>::value && !Record<typename T::element_type> && !IsVector<typename T::element_type>::value &&
                  !IsMap<typename T::element_type>::value && !std::is_same_v<typename T::element_type, std::string>)
      return a == b;  // streams and other objects: the same object
    else
      return Same(*a, *b);
  } else if constexpr (IsVector<T>::value) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!Same(a[i], b[i])) return false;
    return true;
  } else if constexpr (IsMap<T>::value) {
    if (a.size() != b.size()) return false;
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
      if (ia->first != ib->first || !Same(ia->second, ib->second)) return false;
    return true;
  } else {
    return a == b;
  }
}

// The record (null: none) seen as JSON, with the members that the expression can name.
Result<std::vector<json::Value>> ValuesOf(const RecordInfo& info, const void* record, std::string_view path);

}  // namespace detail

// ---- CopyOf ----
// A new record of the same type with deep copies of the members; streams stay shared. An
// absent source gives a new empty record.
template <Record T>
std::shared_ptr<T> CopyOf(const T* src) {
  auto dst = std::make_shared<T>();
  if (src != nullptr) detail::CopyRecord(T::Info(), dst.get(), src);
  return dst;
}
template <Record T>
std::shared_ptr<T> CopyOf(const std::shared_ptr<T>& src) {
  return CopyOf(src.get());
}

// ---- DeepEqual ----
// Each side is followed through one reference first: two absent values are equal only when
// they are of one declared type; a reference equals the plain value it refers to.
template <class A, class B>
bool DeepEqual(const A& a, const B& b) {
  const auto* pa = detail::Follow(a);
  const auto* pb = detail::Follow(b);
  if (pa == nullptr || pb == nullptr) return pa == nullptr && pb == nullptr && std::is_same_v<A, B>;
  if constexpr (!std::is_same_v<detail::DerefT<A>, detail::DerefT<B>>)
    return false;
  else
    return detail::Same(*pa, *pb);
}

// ---- ValuesAtPath ----
// The values that a JMESPath expression selects in the record: a list result gives its
// elements, another result one value, nothing an empty list. Malformed expressions fail.
template <Record T>
Result<std::vector<json::Value>> ValuesAtPath(const T* record, std::string_view path) {
  return detail::ValuesOf(T::Info(), record, path);
}
template <Record T>
Result<std::vector<json::Value>> ValuesAtPath(const std::shared_ptr<T>& record, std::string_view path) {
  return ValuesAtPath(record.get(), path);
}

// ---- SetValueAtPath ----
// What SetValueAtPath writes: nothing (clears the member), a reference that may be absent (an
// absent one writes the empty value), or a plain value of the member's type.
struct PathValue {
  enum class Form { None, Ref, Plain };
  Form form = Form::None;
  std::variant<std::monostate, std::string, int64_t, bool, Time> value;  // monostate: nothing behind it

  PathValue() = default;
  PathValue(std::string v) : form(Form::Plain), value(std::move(v)) {}
  PathValue(const char* v) : form(Form::Plain), value(std::string(v)) {}
  PathValue(int64_t v) : form(Form::Plain), value(v) {}
  PathValue(bool v) : form(Form::Plain), value(v) {}
  PathValue(Time v) : form(Form::Plain), value(v) {}
  template <class P>
  PathValue(const std::optional<P>& ref) : form(Form::Ref) {
    if (ref) value = *ref;
  }
};

namespace detail {
void SetAtPath(const RecordInfo& info, void* record, std::string_view path, const PathValue& v);
}

// Writes the value at a member path of the record: "||" separates alternatives (the first that
// reaches a member is written), "." separates steps, names match without regard to case,
// "Name[i]" and "Name[]" step into lists, and absent records on the way are created.
template <Record T>
void SetValueAtPath(T* record, std::string_view path, const PathValue& v) {
  if (record != nullptr) detail::SetAtPath(T::Info(), record, path, v);
}

// ---- Prettify ----
// The indented text form of a value; records print their set members in declared order.
template <class T>
std::string Prettify(const T& v) {
  std::string out;
  detail::Write(out, detail::ViewOf(v), 0);
  return out;
}

}  // namespace tessel::objstore::sorvaneutil
