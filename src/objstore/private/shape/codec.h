#pragma once
// The field-table rows of the object-storage shapes: one codec per member representation and
// Row<&Shape::Member>(name, wire name, requirement, tags). Included by generated sources only.
#include "lib/model/codec.h"
#include "objstore/private/shape/shape.h"

namespace tessel::objstore::shape {

namespace model = ::tessel::lib::model;

template <class M>
struct Codec;

// Shapes travel as XML and REST; the JSON decoder of the table is never their reader.
struct NoJsonDecode {
  static Status Decode(model::Tree, std::string_view, void*) { return {}; }
};

template <class P>
struct Codec<std::optional<P>> : model::Member<std::optional<P>> {};

template <class M>
struct SharedMember : NoJsonDecode {
  static bool Present(const void* m) { return *static_cast<const M*>(m) != nullptr; }
  static bool Empty(const void* m) {
    if constexpr (requires(M x) { x->empty(); })
      return (*static_cast<const M*>(m))->empty();
    else
      return false;
  }
  static void Reset(void* m) { static_cast<M*>(m)->reset(); }
};

template <model::Record T>
struct Codec<std::shared_ptr<T>> : SharedMember<std::shared_ptr<T>> {
  using M = std::shared_ptr<T>;
  static constexpr model::Base base = model::Base::Model;
  static constexpr model::Shape shape = model::Shape::One;
  static const RecordInfo* elem() { return &T::Info(); }
  static json::Value Encode(model::MemberPtr m) { return Project(T::Info(), static_cast<const M*>(m.get())->get()); }
  static const void* Pointee(const void* m) { return static_cast<const M*>(m)->get(); }
  static std::shared_ptr<void> Get(const void* m, size_t) { return *static_cast<const M*>(m); }
  static void Put(void* m, size_t, std::shared_ptr<void> r) { *static_cast<M*>(m) = std::static_pointer_cast<T>(std::move(r)); }
  static constexpr model::RefOps kRefs{&Get, &Put, nullptr, nullptr};
};

template <model::Record T>
struct Codec<List<T>> : SharedMember<List<T>> {
  using M = List<T>;
  static constexpr model::Base base = model::Base::Model;
  static constexpr model::Shape shape = model::Shape::List;
  static const RecordInfo* elem() { return &T::Info(); }
  static json::Value Encode(model::MemberPtr m) {
    json::Array a;
    for (const auto& e : **static_cast<const M*>(m.get())) a.push_back(e ? Project(T::Info(), e.get()) : json::Value());
    return json::Value(std::move(a));
  }
  static std::shared_ptr<void> Get(const void* m, size_t i) { return (**static_cast<const M*>(m))[i]; }
  static void Put(void* m, size_t i, std::shared_ptr<void> r) {
    (**static_cast<M*>(m))[i] = std::static_pointer_cast<T>(std::move(r));
  }
  static size_t Size(const void* m) { return (*static_cast<const M*>(m))->size(); }
  static void Make(void* m, size_t n) { *static_cast<M*>(m) = std::make_shared<std::vector<std::shared_ptr<T>>>(n); }
  static constexpr model::RefOps kRefs{&Get, &Put, &Size, &Make};
};

template <>
struct Codec<TextList> : SharedMember<TextList> {
  static constexpr model::Base base = model::Base::String;
  static constexpr model::Shape shape = model::Shape::List;
  static constexpr const RecordInfo* (*elem)() = nullptr;
  static json::Value Encode(model::MemberPtr m) {
    json::Array a;
    for (const auto& e : **static_cast<const TextList*>(m.get())) a.push_back(e ? json::Value(*e) : json::Value());
    return json::Value(std::move(a));
  }
};

template <>
struct Codec<TextMap> : SharedMember<TextMap> {
  static constexpr model::Base base = model::Base::String;
  static constexpr model::Shape shape = model::Shape::Map;
  static constexpr const RecordInfo* (*elem)() = nullptr;
  static json::Value Encode(model::MemberPtr m) {
    json::Object o;
    for (const auto& [k, e] : **static_cast<const TextMap*>(m.get())) o.Append(k, e ? json::Value(*e) : json::Value());
    return json::Value(std::move(o));
  }
};

template <>
struct Codec<Stream> : SharedMember<Stream> {
  static constexpr model::Base base = model::Base::Opaque;
  static constexpr model::Shape shape = model::Shape::One;
  static constexpr const RecordInfo* (*elem)() = nullptr;
  static json::Value Encode(model::MemberPtr) { return json::Value(); }
};

template <auto Ptr>
FieldInfo Row(const char* name, const char* key, model::Req req, const model::WireTags* wire) {
  using C = Codec<decltype(model::MemberTypeOf(Ptr))>;
  FieldInfo f = model::F<Ptr, C>(name, key, req);
  f.wire = wire;
  if constexpr (requires { C::kRefs; }) f.refs = &C::kRefs;
  return f;
}

template <class T, size_t N>
RecordInfo MakeShapeInfo(const char* name, const FieldInfo (&fields)[N], const model::WireRecord* wire) {
  RecordInfo r = model::MakeRecordInfo<T>(name, fields);
  r.wire = wire;
  return r;
}

}  // namespace tessel::objstore::shape
