#pragma once
// The templates behind the field tables: one codec per member type, and the decoding shapes
// of models (one, list, list of lists, map, map of lists). Included by generated sources and
// by the few hand-written records; not by ordinary headers.
#include <fmt/format.h>

#include <type_traits>

#include "lib/model/model.h"

namespace tessel::lib::model {

// ---- plain values ---------------------------------------------------------------------------

Status FromJson(const json::Value& v, std::string& out);
Status FromJson(const json::Value& v, int64_t& out);
Status FromJson(const json::Value& v, double& out);
Status FromJson(const json::Value& v, float& out);
Status FromJson(const json::Value& v, bool& out);
Status FromJson(const json::Value& v, DateTime& out);
Status FromJson(const json::Value& v, Date& out);
Status FromJson(const json::Value& v, json::Value& out);
json::Value ToJson(const std::string& v);
json::Value ToJson(int64_t v);
json::Value ToJson(double v);
json::Value ToJson(float v);
json::Value ToJson(bool v);
json::Value ToJson(const DateTime& v);
json::Value ToJson(const Date& v);
json::Value ToJson(const json::Value& v);

// "cannot decode string into a value of type int64"
Error MismatchError(const json::Value& v, std::string_view type);

template <class P> constexpr Base kPrimBase = Base::Any;
template <> inline constexpr Base kPrimBase<std::string> = Base::String;
template <> inline constexpr Base kPrimBase<int64_t> = Base::Int;
template <> inline constexpr Base kPrimBase<double> = Base::Double;
template <> inline constexpr Base kPrimBase<float> = Base::Float32;
template <> inline constexpr Base kPrimBase<bool> = Base::Bool;
template <> inline constexpr Base kPrimBase<DateTime> = Base::DateTime;
template <> inline constexpr Base kPrimBase<Date> = Base::Date;
template <> inline constexpr Base kPrimBase<json::Value> = Base::Any;

// Declared first: the element of a list may be a map and the other way round.
template <class P>
Status FromJson(const json::Value& v, std::vector<P>& out);
template <class P>
Status FromJson(const json::Value& v, std::map<std::string, P>& out);
template <class P>
json::Value ToJson(const std::vector<P>& v);
template <class P>
json::Value ToJson(const std::map<std::string, P>& v);

template <class P>
Status FromJson(const json::Value& v, std::vector<P>& out) {
  if (!v.is_array()) return std::unexpected(MismatchError(v, TypeName(kPrimBase<P>, Shape::List, nullptr)));
  out.clear();
  out.reserve(v.as_array().size());
  for (const auto& e : v.as_array()) {
    P p{};
    if (!e.is_null()) {
      if (auto s = FromJson(e, p); !s) return s;
    }
    out.push_back(std::move(p));
  }
  return {};
}

template <class P>
Status FromJson(const json::Value& v, std::map<std::string, P>& out) {
  if (!v.is_object()) return std::unexpected(MismatchError(v, TypeName(kPrimBase<P>, Shape::Map, nullptr)));
  out.clear();
  for (const auto& [k, e] : v.as_object()) {
    P p{};
    if (!e.is_null()) {
      if (auto s = FromJson(e, p); !s) return s;
    }
    out[k] = std::move(p);
  }
  return {};
}

template <class P>
json::Value ToJson(const std::vector<P>& v) {
  json::Array a;
  a.reserve(v.size());
  for (const auto& e : v) a.push_back(ToJson(e));
  return json::Value(std::move(a));
}

template <class P>
json::Value ToJson(const std::map<std::string, P>& v) {
  json::Object o;
  o.reserve(v.size());
  for (const auto& [k, e] : v) o.Append(k, ToJson(e));
  return json::Value(std::move(o));
}

// ---- model shapes ---------------------------------------------------------------------------

template <class T>
using ModelDecoder = Status (*)(const json::Value* m, std::shared_ptr<T>* result);

Error WrapError(std::string_view property, const std::string& type, const Error& cause);
Error NilInputError();
Error FormError(const char* expected, const json::Value* given);
// The property-map source of a shape: the input itself (empty name) or the parsed property.
// Sets *source to null when there is none.
Status MapSource(const json::Value* raw, std::string_view property, const json::Value** source);
Status ListSource(const json::Value* raw, std::string_view property, const json::Value** source);
// A list element or map value as a property map: an object, or null for JSON null.
Status ElementAsMap(const json::Value& e, const json::Value** m);

// `kNullElementIsEmpty` of a record: a null element of a list of it is an empty record.
template <class T>
constexpr bool NullElementIsEmpty() {
  if constexpr (requires { T::kNullElementIsEmpty; })
    return T::kNullElementIsEmpty;
  else
    return false;
}

template <class T>
Status DecodeModel(const json::Value* m, std::shared_ptr<T>* result) {
  auto rec = std::make_shared<T>();
  // A record that takes a null list element as an empty node (the nodes of condition trees)
  // skips its fields; others read them from the absent map.
  if (m == nullptr && NullElementIsEmpty<T>()) {
    *result = std::move(rec);
    return {};
  }
  if (auto s = DecodeFields(T::Info(), m, rec.get()); !s) return s;
  *result = std::move(rec);
  return {};
}

template <class T>
std::string ModelTypeName(Shape shape) {
  return TypeName(Base::Model, shape, &T::Info());
}

// `type`: the name errors give the destination (a union's), else the record's own.
template <class T>
Status UnmarshalModelInstance(const json::Value* raw, std::string_view prop, std::shared_ptr<T>* result,
                              ModelDecoder<T> dec, const char* type = nullptr) {
  if (raw == nullptr || raw->is_null()) return std::unexpected(NilInputError());
  auto name = [&] { return type ? std::string(type) : ModelTypeName<T>(Shape::One); };
  const json::Value* src = nullptr;
  if (auto s = MapSource(raw, prop, &src); !s) return std::unexpected(WrapError(prop, name(), s.error()));
  result->reset();
  if (src == nullptr) return {};
  if (auto s = dec(src, result); !s) return std::unexpected(WrapError(prop, name(), s.error()));
  return {};
}

template <class T>
Status DecodeList(const json::Array& elems, std::vector<T>& out, ModelDecoder<T> dec) {
  out.reserve(elems.size());
  for (const auto& e : elems) {
    const json::Value* m = nullptr;
    if (auto s = ElementAsMap(e, &m); !s) return s;
    std::shared_ptr<T> slot;
    if (auto s = dec(m, &slot); !s) return s;
    out.push_back(std::move(*slot));
  }
  return {};
}

template <class T>
Status UnmarshalModelSlice(const json::Value* raw, std::string_view prop, std::optional<std::vector<T>>* result,
                           ModelDecoder<T> dec) {
  if (raw == nullptr || raw->is_null()) return std::unexpected(NilInputError());
  const std::string type = ModelTypeName<T>(Shape::List);
  const json::Value* src = nullptr;
  if (auto s = ListSource(raw, prop, &src); !s) return std::unexpected(WrapError(prop, type, s.error()));
  if (src == nullptr) return {};
  result->emplace();
  if (auto s = DecodeList(src->as_array(), **result, dec); !s) return std::unexpected(WrapError(prop, type, s.error()));
  return {};
}

template <class T>
Status UnmarshalModelSliceSlice(const json::Value* raw, std::string_view prop,
                                std::optional<std::vector<std::vector<T>>>* result, ModelDecoder<T> dec) {
  if (raw == nullptr || raw->is_null()) return std::unexpected(NilInputError());
  const std::string type = ModelTypeName<T>(Shape::ListList);
  const json::Value* src = nullptr;
  if (auto s = ListSource(raw, prop, &src); !s) return std::unexpected(WrapError(prop, type, s.error()));
  if (src == nullptr) return {};
  result->emplace();
  (*result)->reserve(src->as_array().size());
  for (const auto& e : src->as_array()) {
    std::vector<T> inner;
    if (!e.is_null()) {
      if (!e.is_array()) return std::unexpected(WrapError(prop, type, MismatchError(e, "array")));
      if (auto s = DecodeList(e.as_array(), inner, dec); !s)
        return std::unexpected(WrapError(prop, type, WrapError("", ModelTypeName<T>(Shape::List), s.error())));
    }
    (*result)->push_back(std::move(inner));
  }
  return {};
}

template <class T>
Status UnmarshalModelMap(const json::Value* raw, std::string_view prop,
                         std::optional<std::map<std::string, T>>* result, ModelDecoder<T> dec) {
  if (raw == nullptr || raw->is_null()) return std::unexpected(NilInputError());
  const std::string type = ModelTypeName<T>(Shape::Map);
  const json::Value* src = nullptr;
  if (auto s = MapSource(raw, prop, &src); !s) return std::unexpected(WrapError(prop, type, s.error()));
  if (src == nullptr) return {};
  result->emplace();
  for (const auto& [k, e] : src->as_object()) {
    const json::Value* m = nullptr;
    if (auto s = ElementAsMap(e, &m); !s) return std::unexpected(WrapError(prop, type, s.error()));
    std::shared_ptr<T> slot;
    if (auto s = dec(m, &slot); !s) return std::unexpected(WrapError(prop, type, s.error()));
    (**result)[k] = std::move(*slot);
  }
  return {};
}

template <class T>
Status UnmarshalModelSliceMap(const json::Value* raw, std::string_view prop,
                              std::optional<std::map<std::string, std::vector<T>>>* result, ModelDecoder<T> dec) {
  if (raw == nullptr || raw->is_null()) return std::unexpected(NilInputError());
  const std::string type = ModelTypeName<T>(Shape::MapList);
  const json::Value* src = nullptr;
  if (auto s = MapSource(raw, prop, &src); !s) return std::unexpected(WrapError(prop, type, s.error()));
  if (src == nullptr) return {};
  result->emplace();
  for (const auto& [k, e] : src->as_object()) {
    if (e.is_null()) continue;
    if (!e.is_array()) return std::unexpected(WrapError(prop, type, MismatchError(e, "array")));
    std::vector<T> inner;
    if (auto s = DecodeList(e.as_array(), inner, dec); !s)
      return std::unexpected(WrapError(prop, type, WrapError("", ModelTypeName<T>(Shape::List), s.error())));
    (**result)[k] = std::move(inner);
  }
  return {};
}

// The entry of plain values: absent property leaves the destination, null makes it absent.
Status CheckPropertyName(std::string_view prop);
Error PropertyError(std::string_view prop, const Error& cause);

template <class P>
Status UnmarshalPrimitive(const json::Value* raw, std::string_view prop, std::optional<P>* result) {
  if (auto s = CheckPropertyName(prop); !s) return s;
  if (raw == nullptr || !raw->is_object()) return {};
  const json::Value* v = raw->Find(prop);
  if (v == nullptr) return {};
  if (v->is_null()) {
    result->reset();
    return {};
  }
  P p{};
  if (auto s = FromJson(*v, p); !s) return std::unexpected(PropertyError(prop, s.error()));
  *result = std::move(p);
  return {};
}

// ---- member traits --------------------------------------------------------------------------

template <class M>
struct Member;  // no codec for this member type

template <class P>
struct PlainMember {
  static constexpr Base base = kPrimBase<P>;
  static Status Decode(const json::Value* props, std::string_view key, void* m) {
    return UnmarshalPrimitive(props, key, static_cast<std::optional<P>*>(m));
  }
  static json::Value Encode(const void* m) { return ToJson(**static_cast<const std::optional<P>*>(m)); }
  static bool Present(const void* m) { return static_cast<const std::optional<P>*>(m)->has_value(); }
  static void Reset(void* m) { static_cast<std::optional<P>*>(m)->reset(); }
  static constexpr const RecordInfo* (*elem)() = nullptr;
};

template <class P>
struct Member<std::optional<P>> : PlainMember<P> {
  static constexpr Shape shape = Shape::One;
  static bool Empty(const void* m) {
    if constexpr (std::is_same_v<P, std::string>)
      return static_cast<const std::optional<P>*>(m)->value_or("").empty();
    else
      return false;
  }
};
template <class P>
struct Member<std::optional<std::vector<P>>> : PlainMember<std::vector<P>> {
  static constexpr Base base = kPrimBase<P>;
  static constexpr Shape shape = Shape::List;
  static bool Empty(const void* m) { return (*static_cast<const std::optional<std::vector<P>>*>(m))->empty(); }
};
// A list of lists of free values (rows of cells, rows of open objects).
template <class P>
  requires(!requires { P::Info(); })
struct Member<std::optional<std::vector<std::vector<P>>>> : PlainMember<std::vector<std::vector<P>>> {
  static constexpr Base base = kPrimBase<P>;
  static constexpr Shape shape = Shape::ListList;
  static bool Empty(const void* m) {
    return (*static_cast<const std::optional<std::vector<std::vector<P>>>*>(m))->empty();
  }
};
template <class P>
struct Member<std::optional<std::map<std::string, P>>> : PlainMember<std::map<std::string, P>> {
  static constexpr Base base = kPrimBase<P>;
  static constexpr Shape shape = Shape::Map;
  static bool Empty(const void* m) {
    return (*static_cast<const std::optional<std::map<std::string, P>>*>(m))->empty();
  }
};

template <class T>
concept Record = requires { T::Info(); };

template <Record T>
struct Member<std::shared_ptr<T>> {
  static constexpr Base base = Base::Model;
  static constexpr Shape shape = Shape::One;
  static const RecordInfo* elem() { return &T::Info(); }
  static Status Decode(const json::Value* props, std::string_view key, void* m) {
    return UnmarshalModelInstance(props, key, static_cast<std::shared_ptr<T>*>(m), &DecodeModel<T>);
  }
  static json::Value Encode(const void* m) { return EncodeRecord(T::Info(), static_cast<const std::shared_ptr<T>*>(m)->get()); }
  static bool Present(const void* m) { return *static_cast<const std::shared_ptr<T>*>(m) != nullptr; }
  static bool Empty(const void*) { return false; }
  static void Reset(void* m) { static_cast<std::shared_ptr<T>*>(m)->reset(); }
  static const void* Pointee(const void* m) { return static_cast<const std::shared_ptr<T>*>(m)->get(); }
};

// An interface over record forms (a generated union): decodes as its first form, `Decoded`;
// written and validated as the form it holds.
template <class T>
concept Union = !Record<T> && requires { typename T::Decoded; };

template <Union U>
struct Member<std::shared_ptr<U>> {
  using D = typename U::Decoded;
  static constexpr Base base = Base::Model;
  static constexpr Shape shape = Shape::One;
  static const RecordInfo* elem() { return &D::Info(); }
  static Status Decode(const json::Value* props, std::string_view key, void* m) {
    std::shared_ptr<D> d;
    const char* type = nullptr;
    if constexpr (requires { U::kTypeName; }) type = U::kTypeName;
    if (auto s = UnmarshalModelInstance(props, key, &d, &DecodeModel<D>, type); !s) return s;
    *static_cast<std::shared_ptr<U>*>(m) = std::move(d);
    return {};
  }
  static json::Value Encode(const void* m) {
    const auto& u = *static_cast<const std::shared_ptr<U>*>(m);
    return EncodeRecord(u->FormInfo(), u->Form());
  }
  static bool Present(const void* m) { return *static_cast<const std::shared_ptr<U>*>(m) != nullptr; }
  static bool Empty(const void*) { return false; }
  static void Reset(void* m) { static_cast<std::shared_ptr<U>*>(m)->reset(); }
  static const void* Pointee(const void* m) { return (*static_cast<const std::shared_ptr<U>*>(m))->Form(); }
  static const RecordInfo* FormOf(const void* m) { return &(*static_cast<const std::shared_ptr<U>*>(m))->FormInfo(); }
};

// A shared object that is not a record (a stream given to an option): present or absent only.
template <class T>
  requires(!Record<T> && !Union<T>)
struct Member<std::shared_ptr<T>> {
  static constexpr Base base = Base::Opaque;
  static constexpr Shape shape = Shape::One;
  static Status Decode(const json::Value*, std::string_view, void*) { return {}; }
  static json::Value Encode(const void*) { return json::Value(); }
  static bool Present(const void* m) { return *static_cast<const std::shared_ptr<T>*>(m) != nullptr; }
  static bool Empty(const void*) { return false; }
  static void Reset(void* m) { static_cast<std::shared_ptr<T>*>(m)->reset(); }
};

template <class T>
json::Value EncodeList(const std::vector<T>& v) {
  json::Array a;
  a.reserve(v.size());
  for (const auto& e : v) a.push_back(EncodeRecord(T::Info(), &e));
  return json::Value(std::move(a));
}

template <class C>
struct OptionalContainer {
  static bool Present(const void* m) { return static_cast<const std::optional<C>*>(m)->has_value(); }
  static bool Empty(const void* m) { return (*static_cast<const std::optional<C>*>(m))->empty(); }
  static void Reset(void* m) { static_cast<std::optional<C>*>(m)->reset(); }
};

template <Record T>
struct Member<std::optional<std::vector<T>>> : OptionalContainer<std::vector<T>> {
  static constexpr Base base = Base::Model;
  static constexpr Shape shape = Shape::List;
  static const RecordInfo* elem() { return &T::Info(); }
  static Status Decode(const json::Value* props, std::string_view key, void* m) {
    return UnmarshalModelSlice(props, key, static_cast<std::optional<std::vector<T>>*>(m), &DecodeModel<T>);
  }
  static json::Value Encode(const void* m) { return EncodeList(**static_cast<const std::optional<std::vector<T>>*>(m)); }
  static Status Append(const json::Value& e, void* m) {
    auto& list = *static_cast<std::optional<std::vector<T>>*>(m);
    if (!list) list.emplace();
    const json::Value* props = nullptr;
    if (auto s = ElementAsMap(e, &props); !s) return s;
    std::shared_ptr<T> slot;
    if (auto s = DecodeModel<T>(props, &slot); !s) return s;
    list->push_back(std::move(*slot));
    return {};
  }
  static size_t Count(const void* m) { return (*static_cast<const std::optional<std::vector<T>>*>(m))->size(); }
  static const void* Element(const void* m, size_t i) {
    return &(**static_cast<const std::optional<std::vector<T>>*>(m))[i];
  }
};

template <Record T>
struct Member<std::optional<std::vector<std::vector<T>>>> : OptionalContainer<std::vector<std::vector<T>>> {
  using M = std::optional<std::vector<std::vector<T>>>;
  static constexpr Base base = Base::Model;
  static constexpr Shape shape = Shape::ListList;
  static const RecordInfo* elem() { return &T::Info(); }
  static Status Decode(const json::Value* props, std::string_view key, void* m) {
    return UnmarshalModelSliceSlice(props, key, static_cast<M*>(m), &DecodeModel<T>);
  }
  static json::Value Encode(const void* m) {
    json::Array a;
    for (const auto& inner : **static_cast<const M*>(m)) a.push_back(EncodeList(inner));
    return json::Value(std::move(a));
  }
};

template <Record T>
struct Member<std::optional<std::map<std::string, T>>> : OptionalContainer<std::map<std::string, T>> {
  using M = std::optional<std::map<std::string, T>>;
  static constexpr Base base = Base::Model;
  static constexpr Shape shape = Shape::Map;
  static const RecordInfo* elem() { return &T::Info(); }
  static Status Decode(const json::Value* props, std::string_view key, void* m) {
    return UnmarshalModelMap(props, key, static_cast<M*>(m), &DecodeModel<T>);
  }
  static json::Value Encode(const void* m) {
    json::Object o;
    for (const auto& [k, e] : **static_cast<const M*>(m)) o.Append(k, EncodeRecord(T::Info(), &e));
    return json::Value(std::move(o));
  }
};

template <Record T>
struct Member<std::optional<std::map<std::string, std::vector<T>>>>
    : OptionalContainer<std::map<std::string, std::vector<T>>> {
  using M = std::optional<std::map<std::string, std::vector<T>>>;
  static constexpr Base base = Base::Model;
  static constexpr Shape shape = Shape::MapList;
  static const RecordInfo* elem() { return &T::Info(); }
  static Status Decode(const json::Value* props, std::string_view key, void* m) {
    return UnmarshalModelSliceMap(props, key, static_cast<M*>(m), &DecodeModel<T>);
  }
  static json::Value Encode(const void* m) {
    json::Object o;
    for (const auto& [k, e] : **static_cast<const M*>(m)) o.Append(k, EncodeList(e));
    return json::Value(std::move(o));
  }
};

template <class C, class V>
C ClassOf(V C::*);
template <class C, class V>
V MemberTypeOf(V C::*);

// A field codec for an integer member read by the duration rule (UnmarshalDuration).
struct DurationCodec : Member<std::optional<int64_t>> {
  static Status Decode(const json::Value* props, std::string_view key, void* m) {
    return UnmarshalDuration(props, key, static_cast<std::optional<int64_t>*>(m));
  }
};

// One row of a field table: F<&Project::Metadata>("Metadata", "metadata"); a second template
// argument replaces the codec of the member's type (F<&Run::Duration, DurationCodec>).
template <auto Ptr, class Codec = Member<decltype(MemberTypeOf(Ptr))>>
constexpr FieldInfo F(const char* name, const char* key, Req req = Req::Optional, bool tolerant = false) {
  using C = decltype(ClassOf(Ptr));
  const RecordInfo* (*elem)() = nullptr;
  const void* (*pointee)(const void*) = nullptr;
  if constexpr (Codec::base == Base::Model) elem = &Codec::elem;
  if constexpr (Codec::base == Base::Model && Codec::shape == Shape::One) pointee = &Codec::Pointee;
  const RecordInfo* (*form)(const void*) = nullptr;
  if constexpr (requires { &Codec::FormOf; }) form = &Codec::FormOf;
  Status (*append)(const json::Value&, void*) = nullptr;
  size_t (*count)(const void*) = nullptr;
  const void* (*element)(const void*, size_t) = nullptr;
  if constexpr (requires { &Codec::Append; }) {
    append = &Codec::Append;
    count = &Codec::Count;
    element = &Codec::Element;
  }
  return FieldInfo{name,
                   key,
                   req,
                   Codec::base,
                   Codec::shape,
                   elem,
                   [](void* r) -> void* { return &(static_cast<C*>(r)->*Ptr); },
                   &Codec::Decode,
                   &Codec::Present,
                   &Codec::Empty,
                   &Codec::Encode,
                   &Codec::Reset,
                   pointee,
                   form,
                   nullptr,
                   nullptr,
                   append,
                   count,
                   element,
                   tolerant};
}

template <class T>
std::shared_ptr<void> MakeInstance() {
  return std::make_shared<T>();
}

template <class T>
constexpr void* (*AdditionalOf())(void*) {
  if constexpr (requires(T t) { t.additional_properties_; })
    return [](void* r) -> void* { return &static_cast<T*>(r)->additional_properties_; };
  else
    return nullptr;
}

template <class T>
constexpr bool SortedKeysOf() {
  if constexpr (requires { T::kSortedKeys; })
    return T::kSortedKeys;
  else
    return false;
}

template <class T, size_t N>
RecordInfo MakeRecordInfo(const char* name, const FieldInfo (&fields)[N], const char* type_name = nullptr) {
  return RecordInfo{name,           std::span<const FieldInfo>(fields, N), &MakeInstance<T>, AdditionalOf<T>(),
                    SortedKeysOf<T>(), nullptr, type_name};
}
template <class T>
RecordInfo MakeRecordInfo(const char* name, const char* type_name = nullptr) {
  return RecordInfo{name, {}, &MakeInstance<T>, AdditionalOf<T>(), SortedKeysOf<T>(), nullptr, type_name};
}

}  // namespace tessel::lib::model
