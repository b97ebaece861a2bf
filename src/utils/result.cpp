#include "utils/result.h"

#include <mutex>
#include <string>
#include <unordered_map>

#include "core/base_service.h"
#include "utils/answer.h"

namespace tessel::utils {
namespace {

struct Converters {
  std::mutex mu;
  std::unordered_map<std::type_index, AnyConverter> by_type;
};
Converters& TheConverters() {
  static Converters c;
  return c;
}

}  // namespace

ResultValue ResultValue::Json(json::Value v) {
  ResultValue r;
  r.value_ = std::move(v);
  return r;
}

ResultValue ResultValue::Record(const RecordInfo& info, json::Value encoded, Shape shape) {
  ResultValue r;
  r.value_ = std::move(encoded);
  r.record_ = &info;
  r.shape_ = shape;
  return r;
}

ResultValue ResultValue::Stream(std::shared_ptr<core::Reader> stream) {
  ResultValue r;
  r.stream_ = std::move(stream);
  return r;
}

void RegisterAnyConverter(std::type_index type, AnyConverter convert) {
  auto& c = TheConverters();
  std::lock_guard lock(c.mu);
  c.by_type[type] = std::move(convert);
}

namespace {
AnyConverter FindConverter(const std::any& model) {
  auto& c = TheConverters();
  std::lock_guard lock(c.mu);
  auto it = c.by_type.find(std::type_index(model.type()));
  return it == c.by_type.end() ? AnyConverter() : it->second;
}
}  // namespace

ResultValue ResultValue::FromAny(const std::any& model) {
  if (!model.has_value()) return {};
  if (const auto* r = std::any_cast<ResultValue>(&model)) return *r;
  if (const auto* j = std::any_cast<json::Value>(&model)) return Json(*j);
  if (const auto* s = std::any_cast<std::string>(&model)) return Text(*s);
  AnyConverter convert = FindConverter(model);
  if (!convert) return {};
  return convert(model);
}

ResultValue ResultValue::FromResponse(const core::DetailedResponse& response) {
  const auto& r = response.Result;
  switch (r.kind) {
    case core::ResultKind::None: return {};
    case core::ResultKind::Json: return Json(r.json);
    case core::ResultKind::Text:
    case core::ResultKind::Bytes: return Text(r.data);
    case core::ResultKind::Stream: return Stream(r.stream);
    case core::ResultKind::Model: {
      ResultValue v = ResultValue::FromAny(r.model);
      // A model type nobody made known still prints, from the JSON it was decoded from.
      if (v.is_nothing() && !r.json.is_null()) return Json(r.json);
      return v;
    }
  }
  return {};
}

ResultValue TakeAnswer(core::DetailedResponse& response) {
  auto& r = response.Result;
  if (r.kind == core::ResultKind::Json) {
    ResultValue v = ResultValue::Json(std::move(r.json));
    r.json = json::Value();
    return v;
  }
  if (r.kind != core::ResultKind::Model || !r.model.has_value()) return ResultValue::FromResponse(response);
  const bool plain = std::any_cast<ResultValue>(&r.model) || std::any_cast<json::Value>(&r.model) ||
                     std::any_cast<std::string>(&r.model);
  if (!plain && !FindConverter(r.model)) {
    // Printed from the JSON it was decoded from, as FromResponse does.
    if (r.json.is_null()) return {};
    ResultValue v = ResultValue::Json(std::move(r.json));
    r.json = json::Value();
    return v;
  }
  // The tree goes before the records are encoded, the records after.
  r.json = json::Value();
  ResultValue v = ResultValue::FromAny(r.model);
  r.model.reset();
  return v;
}

}  // namespace tessel::utils
