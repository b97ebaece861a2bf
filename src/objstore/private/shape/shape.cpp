#include "objstore/private/shape/shape.h"

#include <fmt/format.h>

#include "lib/model/codec.h"
#include "objstore/sorvane/request/validation.h"

namespace tessel::objstore::shape {

using lib::model::Base;
using lib::model::Shape;

Kind KindOf(const FieldInfo& f) {
  switch (f.base) {
    case Base::String:
      return f.shape == Shape::List ? Kind::TextList : f.shape == Shape::Map ? Kind::TextMap : Kind::Text;
    case Base::Int:
      return Kind::Int;
    case Base::Bool:
      return Kind::Bool;
    case Base::DateTime:
      return Kind::Time;
    case Base::Model:
      return f.shape == Shape::List ? Kind::RecordList : Kind::Record;
    default:
      return Kind::Stream;
  }
}

bool IsSensitive(const FieldInfo& f) { return f.wire != nullptr && f.wire->sensitive; }

namespace {

bool Validates(const RecordInfo* info) { return info != nullptr && info->wire != nullptr && info->wire->validates; }

using request::ErrInvalidParams;

ErrInvalidParams Check(const RecordInfo& info, const void* record) {
  ErrInvalidParams errs(info.name);
  for (const auto& f : info.fields) {
    const void* m = f.Member(record);
    const bool present = f.present(m);
    if (f.req != lib::model::Req::Optional && !present) errs.Add(request::NewErrParamRequired(f.name));
    if (KindOf(f) != Kind::Text || !present) continue;
    int64_t min = f.wire ? f.wire->min : 0;
    // A path label cannot be empty: the request path would lose a segment.
    if (f.wire && std::string_view(f.wire->location) == "uri" && min < 1) min = 1;
    const auto& text = *static_cast<const std::optional<std::string>*>(m);
    if (min > 0 && static_cast<int64_t>(text->size()) < min) errs.Add(request::NewErrParamMinLen(f.name, min));
  }
  for (const auto& f : info.fields) {
    const RecordInfo* elem = f.elem ? f.elem() : nullptr;
    if (!Validates(elem) || f.refs == nullptr) continue;
    const void* m = f.Member(record);
    if (!f.present(m)) continue;
    if (f.shape == Shape::One) {
      ErrInvalidParams inner = Check(*elem, f.refs->get(m, 0).get());
      errs.AddNested(f.name, inner);
      continue;
    }
    const size_t n = f.refs->size(m);
    for (size_t i = 0; i < n; ++i) {
      auto e = f.refs->get(m, i);
      if (!e) continue;
      errs.AddNested(fmt::format("{}[{}]", f.name, i), Check(*elem, e.get()));
    }
  }
  return errs;
}

}  // namespace

sorvaneerr::ErrorRef Validate(const RecordInfo& info, const void* record) {
  return request::AsValidationError(Check(info, record));
}

json::Value Project(const RecordInfo& info, const void* record) {
  if (record == nullptr) return json::Value();
  json::Object o;
  o.reserve(info.fields.size());
  for (const auto& f : info.fields) {
    const void* m = f.Member(record);
    o.Append(f.name, f.present(m) ? f.encode(m) : json::Value());
  }
  return json::Value(std::move(o));
}

}  // namespace tessel::objstore::shape
