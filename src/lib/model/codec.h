#pragma once
// The templates behind the field tables: one codec per member type, and the decoding shapes
// of models (one, list, list of lists, map, map of lists). Included by generated sources and
// by the few hand-written records; not by ordinary headers.
#include <fmt/format.h>

#include <cstddef>
#include <new>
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
// The value's owner drops it once decoded: a long text or a free value moves out of it.
Status FromJson(json::Value&& v, std::string& out);
Status FromJson(json::Value&& v, json::Value& out);
json::Value ToJson(const std::string& v);
json::Value ToJson(int64_t v);
json::Value ToJson(double v);
json::Value ToJson(float v);
json::Value ToJson(bool v);
json::Value ToJson(const DateTime& v);
json::Value ToJson(const Date& v);
json::Value ToJson(const json::Value& v);
// The value is read no more: a long text or a free value moves into the encoding.
json::Value ToJson(std::string&& v);
json::Value ToJson(json::Value&& v);
// The JSON text of a value, as json::Write writes its ToJson form.
void WriteText(TextOut& o, const std::string& v);
void WriteText(TextOut& o, int64_t v);
void WriteText(TextOut& o, double v);
void WriteText(TextOut& o, float v);
void WriteText(TextOut& o, bool v);
void WriteText(TextOut& o, const DateTime& v);
void WriteText(TextOut& o, const Date& v);
void WriteText(TextOut& o, const json::Value& v);
// Framing of arrays and objects: before item i (at o.depth, already one deeper than the
// container), the key of an object member, and the closing bracket (at the container's depth).
void ItemBreak(TextOut& o, size_t i);
void WriteKey(TextOut& o, std::string_view key);
void CloseBreak(TextOut& o, char bracket);

// An array of n items, item i written by each(i); "[]" when empty.
template <class Each>
void WriteArray(TextOut& o, size_t n, Each&& each) {
  if (n == 0) {
    o.out += "[]";
    return;
  }
  o.out.push_back('[');
  ++o.depth;
  for (size_t i = 0; i < n && !o.Stopped(); ++i) {
    ItemBreak(o, i);
    each(i);
  }
  --o.depth;
  CloseBreak(o, ']');
}
// An object of a map's entries in key order (std::map's order is the byte order a sorting
// writer gives too); "{}" when empty.
template <class M, class Each>
void WriteMap(TextOut& o, const M& m, Each&& each) {
  if (m.empty()) {
    o.out += "{}";
    return;
  }
  o.out.push_back('{');
  ++o.depth;
  size_t i = 0;
  for (const auto& [k, v] : m) {
    ItemBreak(o, i++);
    WriteKey(o, k);
    each(v);
  }
  --o.depth;
  CloseBreak(o, '}');
}

// Whether FromJson surely takes the value (false: it may not; decoding then decides).
inline bool Fits(const json::Value& v, const std::string*) { return v.is_string(); }
inline bool Fits(const json::Value& v, const int64_t*) { return v.type() == json::Type::Int; }
inline bool Fits(const json::Value& v, const double*) { return v.is_number() && !v.is_raw_number(); }
bool Fits(const json::Value& v, const float*);
inline bool Fits(const json::Value& v, const bool*) { return v.is_bool(); }
bool Fits(const json::Value& v, const DateTime*);
bool Fits(const json::Value& v, const Date*);
inline bool Fits(const json::Value&, const json::Value*) { return true; }
template <class P>
bool Fits(const json::Value& v, const std::vector<P>*);
template <class P>
bool Fits(const json::Value& v, const std::map<std::string, P>*);
template <class P>
bool Fits(const json::Value& v, const std::vector<P>*) {
  if (!v.is_array()) return false;
  for (const auto& e : v.as_array())
    if (!e.is_null() && !Fits(e, static_cast<const P*>(nullptr))) return false;
  return true;
}
template <class P>
bool Fits(const json::Value& v, const std::map<std::string, P>*) {
  if (!v.is_object()) return false;
  for (const auto& [k, e] : v.as_object())
    if (!e.is_null() && !Fits(e, static_cast<const P*>(nullptr))) return false;
  return true;
}
// Whether DecodeFields surely decodes the property map (an object) into a record of `info`
// without an error; false where it may not.
bool FitsRecord(const RecordInfo& info, const json::Value& props);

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
Status FromJson(json::Value&& v, std::vector<P>& out);
template <class P>
Status FromJson(json::Value&& v, std::map<std::string, P>& out);
template <class P>
json::Value ToJson(const std::vector<P>& v);
template <class P>
json::Value ToJson(const std::map<std::string, P>& v);
template <class P>
json::Value ToJson(std::vector<P>&& v);
template <class P>
json::Value ToJson(std::map<std::string, P>&& v);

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
Status FromJson(json::Value&& v, std::vector<P>& out) {
  if (!v.is_array()) return FromJson(std::as_const(v), out);
  out.clear();
  out.reserve(v.as_array().size());
  for (auto& e : v.as_array()) {
    P p{};
    if (!e.is_null()) {
      if (auto s = FromJson(std::move(e), p); !s) return s;
    }
    out.push_back(std::move(p));
  }
  return {};
}

template <class P>
Status FromJson(json::Value&& v, std::map<std::string, P>& out) {
  if (!v.is_object()) return FromJson(std::as_const(v), out);
  out.clear();
  for (auto& [k, e] : v.as_object()) {
    P p{};
    if (!e.is_null()) {
      if (auto s = FromJson(std::move(e), p); !s) return s;
    }
    out[k] = std::move(p);
  }
  return {};
}

template <class P>
void WriteText(TextOut& o, const std::vector<P>& v);
template <class P>
void WriteText(TextOut& o, const std::map<std::string, P>& v);
template <class P>
void WriteText(TextOut& o, const std::vector<P>& v) {
  WriteArray(o, v.size(), [&](size_t i) { WriteText(o, v[i]); });
}
template <class P>
void WriteText(TextOut& o, const std::map<std::string, P>& v) {
  WriteMap(o, v, [&](const P& e) { WriteText(o, e); });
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

template <class P>
json::Value ToJson(std::vector<P>&& v) {
  json::Array a;
  a.reserve(v.size());
  for (auto& e : v) a.push_back(ToJson(std::move(e)));
  return json::Value(std::move(a));
}

template <class P>
json::Value ToJson(std::map<std::string, P>&& v) {
  json::Object o;
  o.reserve(v.size());
  for (auto& [k, e] : v) o.Append(k, ToJson(std::move(e)));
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
Status MapSource(Tree raw, std::string_view property, Tree* source);
Status ListSource(Tree raw, std::string_view property, Tree* source);
// A list element or map value as a property map: an object, or null for JSON null.
Status ElementAsMap(Tree e, Tree* m);

// `kNullElementIsEmpty` of a record: a null element of a list of it is an empty record.
template <class T>
constexpr bool NullElementIsEmpty() {
  if constexpr (requires { T::kNullElementIsEmpty; })
    return T::kNullElementIsEmpty;
  else
    return false;
}

// A new record of `info` decoded from the property map m into the std::shared_ptr<T> at
// `result` (info.assign); untouched on an error. `null_is_empty`: a null map gives an empty
// record without reading its fields (the nodes of condition trees), else the fields are read
// from the absent map.
Status DecodeRecord(const RecordInfo& info, Tree m, bool null_is_empty, void* result);

template <class T>
Status DecodeModel(const json::Value* m, std::shared_ptr<T>* result) {
  return DecodeRecord(T::Info(), m, NullElementIsEmpty<T>(), result);
}

template <class T>
std::string ModelTypeName(Shape shape) {
  return TypeName(Base::Model, shape, &T::Info());
}

// A one-record property into the std::shared_ptr<T> at `result` (through info.assign), as
// UnmarshalModelInstance with DecodeModel<T> does; `type` as there.
Status DecodeRecordInstance(Tree raw, std::string_view prop, const RecordInfo& info, const char* type, void* result);
// A list-of-records property into the std::optional<std::vector<T>> at `result`, as
// UnmarshalModelSlice with DecodeModel<T> does: `prepare` makes the list present and empty with
// room for n elements, `append` decodes one element in place (FieldInfo::append).
Status DecodeRecordList(Tree raw, std::string_view prop, const RecordInfo& info, void* result,
                        void (*prepare)(void* result, size_t n), Status (*append)(Tree e, void* result));

// `type`: the name errors give the destination (a union's), else the record's own.
template <class T>
Status UnmarshalModelInstance(Tree raw, std::string_view prop, std::shared_ptr<T>* result, ModelDecoder<T> dec,
                              const char* type = nullptr) {
  if (!raw || raw->is_null()) return std::unexpected(NilInputError());
  auto name = [&] { return type ? std::string(type) : ModelTypeName<T>(Shape::One); };
  Tree src;
  if (auto s = MapSource(raw, prop, &src); !s) return std::unexpected(WrapError(prop, name(), s.error()));
  result->reset();
  if (!src) return {};
  if (auto s = dec(src.get(), result); !s) return std::unexpected(WrapError(prop, name(), s.error()));
  return {};
}

// One element or map value decoded by `dec`; the plain decoder reads the tree as it is given.
template <class T>
Status DecodeOne(Tree m, std::shared_ptr<T>* slot, ModelDecoder<T> dec) {
  if (dec == &DecodeModel<T>) return DecodeRecord(T::Info(), m, NullElementIsEmpty<T>(), slot);
  return dec(m.get(), slot);
}

template <class T>
Status DecodeList(Tree list, std::vector<T>& out, ModelDecoder<T> dec) {
  const size_t n = list->as_array().size();
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    Tree m;
    if (auto s = ElementAsMap(list.Item(i), &m); !s) return s;
    if (dec == &DecodeModel<T>) {
      // The plain decoder fills the element in its place: no record of its own to move from.
      T& slot = out.emplace_back();
      if (!m && NullElementIsEmpty<T>()) continue;
      if (auto s = DecodeFields(T::Info(), m, &slot); !s) {
        out.pop_back();
        return s;
      }
      continue;
    }
    std::shared_ptr<T> slot;
    if (auto s = dec(m.get(), &slot); !s) return s;
    out.push_back(std::move(*slot));
  }
  return {};
}

template <class T>
Status UnmarshalModelSlice(Tree raw, std::string_view prop, std::optional<std::vector<T>>* result,
                           ModelDecoder<T> dec) {
  if (!raw || raw->is_null()) return std::unexpected(NilInputError());
  const std::string type = ModelTypeName<T>(Shape::List);
  Tree src;
  if (auto s = ListSource(raw, prop, &src); !s) return std::unexpected(WrapError(prop, type, s.error()));
  if (!src) return {};
  result->emplace();
  if (auto s = DecodeList(src, **result, dec); !s) return std::unexpected(WrapError(prop, type, s.error()));
  return {};
}

template <class T>
Status UnmarshalModelSliceSlice(Tree raw, std::string_view prop, std::optional<std::vector<std::vector<T>>>* result,
                                ModelDecoder<T> dec) {
  if (!raw || raw->is_null()) return std::unexpected(NilInputError());
  const std::string type = ModelTypeName<T>(Shape::ListList);
  Tree src;
  if (auto s = ListSource(raw, prop, &src); !s) return std::unexpected(WrapError(prop, type, s.error()));
  if (!src) return {};
  result->emplace();
  const size_t n = src->as_array().size();
  (*result)->reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const Tree e = src.Item(i);
    std::vector<T> inner;
    if (!e->is_null()) {
      if (!e->is_array()) return std::unexpected(WrapError(prop, type, MismatchError(*e, "array")));
      if (auto s = DecodeList(e, inner, dec); !s)
        return std::unexpected(WrapError(prop, type, WrapError("", ModelTypeName<T>(Shape::List), s.error())));
    }
    (*result)->push_back(std::move(inner));
  }
  return {};
}

template <class T>
Status UnmarshalModelMap(Tree raw, std::string_view prop, std::optional<std::map<std::string, T>>* result,
                         ModelDecoder<T> dec) {
  if (!raw || raw->is_null()) return std::unexpected(NilInputError());
  const std::string type = ModelTypeName<T>(Shape::Map);
  Tree src;
  if (auto s = MapSource(raw, prop, &src); !s) return std::unexpected(WrapError(prop, type, s.error()));
  if (!src) return {};
  result->emplace();
  const size_t n = src->as_object().size();
  for (size_t i = 0; i < n; ++i) {
    std::string_view k;
    Tree m;
    if (auto s = ElementAsMap(src.MemberAt(i, &k), &m); !s) return std::unexpected(WrapError(prop, type, s.error()));
    std::shared_ptr<T> slot;
    if (auto s = DecodeOne(m, &slot, dec); !s) return std::unexpected(WrapError(prop, type, s.error()));
    (**result)[std::string(k)] = std::move(*slot);
  }
  return {};
}

template <class T>
Status UnmarshalModelSliceMap(Tree raw, std::string_view prop,
                              std::optional<std::map<std::string, std::vector<T>>>* result, ModelDecoder<T> dec) {
  if (!raw || raw->is_null()) return std::unexpected(NilInputError());
  const std::string type = ModelTypeName<T>(Shape::MapList);
  Tree src;
  if (auto s = MapSource(raw, prop, &src); !s) return std::unexpected(WrapError(prop, type, s.error()));
  if (!src) return {};
  result->emplace();
  const size_t n = src->as_object().size();
  for (size_t i = 0; i < n; ++i) {
    std::string_view k;
    const Tree e = src.MemberAt(i, &k);
    if (e->is_null()) continue;
    if (!e->is_array()) return std::unexpected(WrapError(prop, type, MismatchError(*e, "array")));
    std::vector<T> inner;
    if (auto s = DecodeList(e, inner, dec); !s)
      return std::unexpected(WrapError(prop, type, WrapError("", ModelTypeName<T>(Shape::List), s.error())));
    (**result)[std::string(k)] = std::move(inner);
  }
  return {};
}

// The entry of plain values: absent property leaves the destination, null makes it absent.
Status CheckPropertyName(std::string_view prop);
Error PropertyError(std::string_view prop, const Error& cause);

template <class P>
Status UnmarshalPrimitive(Tree raw, std::string_view prop, std::optional<P>* result) {
  if (auto s = CheckPropertyName(prop); !s) return s;
  if (!raw || !raw->is_object()) return {};
  const Tree v = raw.Find(prop);
  if (!v) return {};
  if (v->is_null()) {
    result->reset();
    return {};
  }
  // Services write an unset time as "": no time at all, not the start of the epoch.
  if constexpr (std::is_same_v<P, DateTime>)
    if (v->is_string() && v->as_string().empty()) {
      result->reset();
      return {};
    }
  P p{};
  if (auto s = v.given() != nullptr ? FromJson(std::move(*v.given()), p) : FromJson(*v, p); !s)
    return std::unexpected(PropertyError(prop, s.error()));
  *result = std::move(p);
  return {};
}

// ---- member traits --------------------------------------------------------------------------

template <class M>
struct Member;  // no codec for this member type

template <class P>
struct PlainMember {
  static constexpr Base base = kPrimBase<P>;
  static Status Decode(Tree props, std::string_view key, void* m) {
    return UnmarshalPrimitive(props, key, static_cast<std::optional<P>*>(m));
  }
  static json::Value Encode(MemberPtr m) {
    if (auto* given = static_cast<std::optional<P>*>(m.given())) return ToJson(std::move(**given));
    return ToJson(**static_cast<const std::optional<P>*>(m.get()));
  }
  static void Write(const void* m, TextOut& o) { WriteText(o, **static_cast<const std::optional<P>*>(m)); }
  static bool Check(const json::Value& props, std::string_view key) {
    const json::Value* v = props.Find(key);
    if constexpr (std::is_same_v<P, DateTime>)
      if (v != nullptr && v->is_string() && v->as_string().empty()) return true;  // absent, see UnmarshalPrimitive
    return v == nullptr || v->is_null() || Fits(*v, static_cast<const P*>(nullptr));
  }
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
// A member held as its value, not as an optional (`plain: true` records): an absent key or a
// null leaves it as it is (the zero value of a new record), and it is always written.
template <class P>
struct BareMember {
  static constexpr Base base = kPrimBase<P>;
  static constexpr Shape shape = Shape::One;
  static Status Decode(Tree props, std::string_view key, void* m) {
    std::optional<P> v;
    if (auto s = UnmarshalPrimitive(props, key, &v); !s) return s;
    if (v) *static_cast<P*>(m) = std::move(*v);
    return {};
  }
  static json::Value Encode(MemberPtr m) {
    if (auto* given = static_cast<P*>(m.given())) return ToJson(std::move(*given));
    return ToJson(*static_cast<const P*>(m.get()));
  }
  static void Write(const void* m, TextOut& o) { WriteText(o, *static_cast<const P*>(m)); }
  static bool Check(const json::Value& props, std::string_view key) {
    const json::Value* v = props.Find(key);
    return v == nullptr || v->is_null() || Fits(*v, static_cast<const P*>(nullptr));
  }
  static bool Present(const void*) { return true; }
  static bool Empty(const void* m) { return *static_cast<const P*>(m) == P{}; }
  static void Reset(void* m) { *static_cast<P*>(m) = P{}; }
  static constexpr const RecordInfo* (*elem)() = nullptr;
};
template <>
struct Member<std::string> : BareMember<std::string> {};
template <>
struct Member<int64_t> : BareMember<int64_t> {};
template <>
struct Member<double> : BareMember<double> {};
template <>
struct Member<bool> : BareMember<bool> {};
// `omit_empty`: a plain member left out of the encoding while it holds its zero value.
template <class P>
struct OmitEmptyCodec : BareMember<P> {
  static bool Present(const void* m) { return !BareMember<P>::Empty(m); }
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
  static Status Decode(Tree props, std::string_view key, void* m) {
    return DecodeRecordInstance(props, key, T::Info(), nullptr, m);
  }
  static json::Value Encode(MemberPtr m) {
    if (auto* given = static_cast<std::shared_ptr<T>*>(m.given())) return EncodeGivenRecord(T::Info(), given->get());
    return EncodeRecord(T::Info(), static_cast<const std::shared_ptr<T>*>(m.get())->get());
  }
  static void Write(const void* m, TextOut& o) {
    WriteRecordText(T::Info(), static_cast<const std::shared_ptr<T>*>(m)->get(), o);
  }
  static bool Check(const json::Value& props, std::string_view key) {
    const json::Value* v = props.Find(key);
    return v == nullptr || v->is_null() || (v->is_object() && FitsRecord(T::Info(), *v));
  }
  static bool Present(const void* m) { return *static_cast<const std::shared_ptr<T>*>(m) != nullptr; }
  static bool Empty(const void*) { return false; }
  static void Reset(void* m) { static_cast<std::shared_ptr<T>*>(m)->reset(); }
  static const void* Pointee(const void* m) { return static_cast<const std::shared_ptr<T>*>(m)->get(); }
};

// A `held` record member: held as a value is, so an absent key or a null reads as a new record
// (whose own held members read as theirs) and it is always written, as that record when it was
// never set.
template <class M>
struct HeldRecordCodec : Member<M> {
  using T = typename M::element_type;
  static Status Decode(Tree props, std::string_view key, void* m) {
    if (auto s = Member<M>::Decode(props, key, m); !s) return s;
    auto& p = *static_cast<M*>(m);
    if (p == nullptr) p = std::make_shared<T>();
    return {};
  }
  static json::Value Encode(MemberPtr m) {
    if (auto* given = static_cast<M*>(m.given()); given != nullptr && *given != nullptr)
      return EncodeGivenRecord(T::Info(), given->get());
    return EncodeRecord(T::Info(), Pointee(m.get()));
  }
  static void Write(const void* m, TextOut& o) { WriteRecordText(T::Info(), Pointee(m), o); }
  static bool Present(const void*) { return true; }
  static void Reset(void* m) { *static_cast<M*>(m) = std::make_shared<T>(); }
  static const void* Pointee(const void* m) {
    static const T zero{};
    const T* p = static_cast<const M*>(m)->get();
    return p != nullptr ? p : &zero;
  }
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
  static Status Decode(Tree props, std::string_view key, void* m) {
    std::shared_ptr<D> d;
    const char* type = nullptr;
    if constexpr (requires { U::kTypeName; }) type = U::kTypeName;
    if (auto s = DecodeRecordInstance(props, key, D::Info(), type, &d); !s) return s;
    *static_cast<std::shared_ptr<U>*>(m) = std::move(d);
    return {};
  }
  static json::Value Encode(MemberPtr m) {
    const auto& u = *static_cast<const std::shared_ptr<U>*>(m.get());
    return EncodeRecord(u->FormInfo(), u->Form());
  }
  static void Write(const void* m, TextOut& o) {
    const auto& u = *static_cast<const std::shared_ptr<U>*>(m);
    WriteRecordText(u->FormInfo(), u->Form(), o);
  }
  static bool Check(const json::Value& props, std::string_view key) {
    const json::Value* v = props.Find(key);
    return v == nullptr || v->is_null() || (v->is_object() && FitsRecord(D::Info(), *v));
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
  static Status Decode(Tree, std::string_view, void*) { return {}; }
  static json::Value Encode(MemberPtr) { return json::Value(); }
  static void Write(const void*, TextOut& o) { o.out += "null"; }
  static bool Check(const json::Value&, std::string_view) { return true; }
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
// A list read no more: its elements' long texts and free values move into the encoding.
template <class T>
json::Value EncodeList(std::vector<T>&& v) {
  json::Array a;
  a.reserve(v.size());
  for (auto& e : v) a.push_back(EncodeGivenRecord(T::Info(), &e));
  return json::Value(std::move(a));
}
template <class M>
json::Value EncodeListMember(MemberPtr m) {
  if (auto* given = static_cast<M*>(m.given())) return EncodeList(std::move(**given));
  return EncodeList(**static_cast<const M*>(m.get()));
}

// The check of the shapes whose values are left to decoding: only an absent or null property
// surely decodes.
inline bool AbsentOrNull(const json::Value& props, std::string_view key) {
  const json::Value* v = props.Find(key);
  return v == nullptr || v->is_null();
}

template <class T>
void WriteList(TextOut& o, const std::vector<T>& v) {
  WriteArray(o, v.size(), [&](size_t i) {
    WriteRecordText(T::Info(), &v[i], o);
    o.Flush();
  });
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
  static Status Decode(Tree props, std::string_view key, void* m) {
    return DecodeRecordList(props, key, T::Info(), m, &Prepare, &Append);
  }
  static void Prepare(void* m, size_t n) {
    auto& list = *static_cast<std::optional<std::vector<T>>*>(m);
    list.emplace();
    list->reserve(n);
  }
  static json::Value Encode(MemberPtr m) { return EncodeListMember<std::optional<std::vector<T>>>(m); }
  static void Write(const void* m, TextOut& o) { WriteList(o, **static_cast<const std::optional<std::vector<T>>*>(m)); }
  static bool Check(const json::Value& props, std::string_view key) {
    const json::Value* v = props.Find(key);
    if (v == nullptr || v->is_null()) return true;
    if (!v->is_array()) return false;
    for (const auto& e : v->as_array())
      if (!e.is_object() || !FitsRecord(T::Info(), e)) return false;
    return true;
  }
  static bool CheckElement(const json::Value& e) { return e.is_object() && FitsRecord(T::Info(), e); }
  static Status Append(Tree e, void* m) {
    auto& list = *static_cast<std::optional<std::vector<T>>*>(m);
    if (!list) list.emplace();
    Tree props;
    if (auto s = ElementAsMap(e, &props); !s) return s;
    // Decoded in its place; a failed element leaves the list as it was.
    T& slot = list->emplace_back();
    if (!props && NullElementIsEmpty<T>()) return {};
    if (auto s = DecodeFields(T::Info(), props, &slot); !s) {
      list->pop_back();
      return s;
    }
    return {};
  }
  static size_t Count(const void* m) { return (*static_cast<const std::optional<std::vector<T>>*>(m))->size(); }
  static void* Element(void* m, size_t i) { return &(**static_cast<std::optional<std::vector<T>>*>(m))[i]; }
};

template <Record T>
struct Member<std::optional<std::vector<std::vector<T>>>> : OptionalContainer<std::vector<std::vector<T>>> {
  using M = std::optional<std::vector<std::vector<T>>>;
  static constexpr Base base = Base::Model;
  static constexpr Shape shape = Shape::ListList;
  static const RecordInfo* elem() { return &T::Info(); }
  static Status Decode(Tree props, std::string_view key, void* m) {
    return UnmarshalModelSliceSlice(props, key, static_cast<M*>(m), &DecodeModel<T>);
  }
  static json::Value Encode(MemberPtr m) {
    json::Array a;
    if (auto* given = static_cast<M*>(m.given()))
      for (auto& inner : **given) a.push_back(EncodeList(std::move(inner)));
    else
      for (const auto& inner : **static_cast<const M*>(m.get())) a.push_back(EncodeList(inner));
    return json::Value(std::move(a));
  }
  static void Write(const void* m, TextOut& o) {
    const auto& v = **static_cast<const M*>(m);
    WriteArray(o, v.size(), [&](size_t i) { WriteList(o, v[i]); });
  }
  static bool Check(const json::Value& props, std::string_view key) { return AbsentOrNull(props, key); }
};

template <Record T>
struct Member<std::optional<std::map<std::string, T>>> : OptionalContainer<std::map<std::string, T>> {
  using M = std::optional<std::map<std::string, T>>;
  static constexpr Base base = Base::Model;
  static constexpr Shape shape = Shape::Map;
  static const RecordInfo* elem() { return &T::Info(); }
  static Status Decode(Tree props, std::string_view key, void* m) {
    return UnmarshalModelMap(props, key, static_cast<M*>(m), &DecodeModel<T>);
  }
  static json::Value Encode(MemberPtr m) {
    json::Object o;
    if (auto* given = static_cast<M*>(m.given()))
      for (auto& [k, e] : **given) o.Append(k, EncodeGivenRecord(T::Info(), &e));
    else
      for (const auto& [k, e] : **static_cast<const M*>(m.get())) o.Append(k, EncodeRecord(T::Info(), &e));
    return json::Value(std::move(o));
  }
  static void Write(const void* m, TextOut& o) {
    WriteMap(o, **static_cast<const M*>(m), [&](const T& e) { WriteRecordText(T::Info(), &e, o); });
  }
  static bool Check(const json::Value& props, std::string_view key) { return AbsentOrNull(props, key); }
};

template <Record T>
struct Member<std::optional<std::map<std::string, std::vector<T>>>>
    : OptionalContainer<std::map<std::string, std::vector<T>>> {
  using M = std::optional<std::map<std::string, std::vector<T>>>;
  static constexpr Base base = Base::Model;
  static constexpr Shape shape = Shape::MapList;
  static const RecordInfo* elem() { return &T::Info(); }
  static Status Decode(Tree props, std::string_view key, void* m) {
    return UnmarshalModelSliceMap(props, key, static_cast<M*>(m), &DecodeModel<T>);
  }
  static json::Value Encode(MemberPtr m) {
    json::Object o;
    if (auto* given = static_cast<M*>(m.given()))
      for (auto& [k, e] : **given) o.Append(k, EncodeList(std::move(e)));
    else
      for (const auto& [k, e] : **static_cast<const M*>(m.get())) o.Append(k, EncodeList(e));
    return json::Value(std::move(o));
  }
  static void Write(const void* m, TextOut& o) {
    WriteMap(o, **static_cast<const M*>(m), [&](const std::vector<T>& e) { WriteList(o, e); });
  }
  static bool Check(const json::Value& props, std::string_view key) { return AbsentOrNull(props, key); }
};

// Whether M is std::optional<P> of the plain type that `base` names.
template <class M>
constexpr bool IsPlainOf(Base base) {
  if constexpr (requires { typename M::value_type; }) {
    using P = typename M::value_type;
    if constexpr (std::is_same_v<M, std::optional<P>>)
      return kPrimBase<P> == base && (base != Base::Any || std::is_same_v<P, json::Value>);
    else
      return false;
  } else {
    return false;
  }
}

template <class C, class V>
C ClassOf(V C::*);
template <class C, class V>
V MemberTypeOf(V C::*);

// A field codec for an integer member read by the duration rule (UnmarshalDuration).
struct DurationCodec : Member<std::optional<int64_t>> {
  static bool Check(const json::Value& props, std::string_view key) {
    const json::Value* v = props.Find(key);
    return v == nullptr || v->is_null() || v->type() == json::Type::Int;
  }
  static Status Decode(Tree props, std::string_view key, void* m) {
    return UnmarshalDuration(props.get(), key, static_cast<std::optional<int64_t>*>(m));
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
  Status (*append)(Tree, void*) = nullptr;
  size_t (*count)(const void*) = nullptr;
  void* (*element)(void*, size_t) = nullptr;
  if constexpr (requires { &Codec::Append; }) {
    append = &Codec::Append;
    count = &Codec::Count;
    element = &Codec::Element;
  }
  void (*write)(const void*, TextOut&) = nullptr;
  if constexpr (requires { &Codec::Write; }) write = &Codec::Write;
  bool (*check)(const json::Value&, std::string_view) = nullptr;
  if constexpr (requires { &Codec::Check; }) check = &Codec::Check;
  bool (*check_element)(const json::Value&) = nullptr;
  if constexpr (requires { &Codec::CheckElement; }) check_element = &Codec::CheckElement;
  using M = decltype(MemberTypeOf(Ptr));
  constexpr bool plain = Codec::shape == Shape::One && Codec::base != Base::Model && Codec::base != Base::Opaque &&
                         requires { typename M::value_type; } && IsPlainOf<M>(Codec::base);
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
                   tolerant,
                   write,
                   plain,
                   static_cast<uint32_t>(std::char_traits<char>::length(name)),
                   static_cast<uint32_t>(std::char_traits<char>::length(key)),
                   check,
                   check_element};
}

template <class T>
std::shared_ptr<void> MakeInstance() {
  return NewRecord(T::Info());
}

// The type-specific steps NewRecord and DecodeRecordInstance take from a table.
template <class T>
void ConstructRecord(void* at) {
  ::new (at) T();
}
template <class T>
void DestroyRecord(void* at) {
  static_cast<T*>(at)->~T();
}
template <class T>
void AssignRecord(void* dst, std::shared_ptr<void>&& r) {
  // Made again in place: only the constructor and destructor every shared_ptr<T> has already.
  T* p = static_cast<T*>(r.get());
  auto* sp = static_cast<std::shared_ptr<T>*>(dst);
  sp->~shared_ptr();
  ::new (sp) std::shared_ptr<T>(std::move(r), p);
}

template <class T>
constexpr void* (*AdditionalOf())(void*) {
  if constexpr (requires(T t) { t.additional_properties_; })
    return [](void* r) -> void* { return &static_cast<T*>(r)->additional_properties_; };
  else
    return nullptr;
}

template <class T>
constexpr bool FoldKeysOf() {
  if constexpr (requires { T::kFoldKeys; })
    return T::kFoldKeys;
  else
    return false;
}

template <class T>
constexpr bool SortedKeysOf() {
  if constexpr (requires { T::kSortedKeys; })
    return T::kSortedKeys;
  else
    return false;
}

// The key order of a field table (OrderKeys's), found at compile time: a generated table
// is constant data, with no start-up code or guard of its own.
template <size_t N>
struct KeyOrder {
  uint16_t order[N];
  bool unique;
};
template <size_t N>
constexpr KeyOrder<N> OrderOf(const FieldInfo (&fields)[N]) {
  KeyOrder<N> k{};
  auto key = [&](uint16_t i) { return std::string_view(fields[i].key, fields[i].key_size); };
  for (size_t i = 0; i < N; ++i) {
    // insertion: stable, ties keep declaration order
    const auto v = static_cast<uint16_t>(i);
    size_t j = i;
    for (; j > 0 && key(v) < key(k.order[j - 1]); --j) k.order[j] = k.order[j - 1];
    k.order[j] = v;
  }
  k.unique = true;
  for (size_t i = 1; i < N; ++i)
    if (key(k.order[i - 1]) == key(k.order[i])) k.unique = false;
  return k;
}

// A record's table as a constant: fields and their key order, or none (empty fields, null order).
template <class T>
constexpr RecordInfo RecordTable(const char* name, std::span<const FieldInfo> fields, const uint16_t* order, bool unique,
                                 const char* type_name = nullptr) {
  static_assert(alignof(T) <= alignof(std::max_align_t));
  return RecordInfo{name,      fields, &MakeInstance<T>, AdditionalOf<T>(), SortedKeysOf<T>(), nullptr, type_name, order,
                    unique,    sizeof(T),
                    alignof(T), &ConstructRecord<T>,
                    &DestroyRecord<T>, &AssignRecord<T>, FoldKeysOf<T>()};
}

template <class T, size_t N>
RecordInfo MakeRecordInfo(const char* name, const FieldInfo (&fields)[N], const char* type_name = nullptr) {
  static uint16_t order[N];
  const bool unique = OrderKeys(std::span<const FieldInfo>(fields, N), order);
  static_assert(alignof(T) <= alignof(std::max_align_t));
  return RecordInfo{name,     std::span<const FieldInfo>(fields, N),
                    &MakeInstance<T>, AdditionalOf<T>(),
                    SortedKeysOf<T>(), nullptr,
                    type_name, order,
                    unique,   sizeof(T),
                    alignof(T), &ConstructRecord<T>,
                    &DestroyRecord<T>, &AssignRecord<T>, FoldKeysOf<T>()};
}
template <class T>
RecordInfo MakeRecordInfo(const char* name, const char* type_name = nullptr) {
  static_assert(alignof(T) <= alignof(std::max_align_t));
  return RecordInfo{name,       {}, &MakeInstance<T>, AdditionalOf<T>(), SortedKeysOf<T>(), nullptr, type_name, nullptr, true,
                    sizeof(T), alignof(T), &ConstructRecord<T>, &DestroyRecord<T>, &AssignRecord<T>,
                    FoldKeysOf<T>()};
}

}  // namespace tessel::lib::model
