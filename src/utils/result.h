#pragma once
// What a command prints: a declared record, a list of records, a generic JSON value, a stream
// (a file answer) or nothing. Records are held in their JSON form together with their
// declaration, so the printers look fields up by member name in declaration order without
// knowing the C++ type.
#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <typeindex>
#include <vector>

#include "core/io.h"
#include "lib/json/json.h"
#include "lib/model/model.h"

namespace tessel::core {
class DetailedResponse;
}

namespace tessel::utils {

using lib::model::RecordInfo;
using lib::model::Shape;

class ResultValue {
 public:
  ResultValue() = default;  // nothing

  static ResultValue Json(json::Value v);
  static ResultValue Text(std::string s) { return Json(json::Value(std::move(s))); }
  // A record (shape One), a list of records (List), ... : `encoded` is the EncodeRecord form.
  static ResultValue Record(const RecordInfo& info, json::Value encoded, Shape shape = Shape::One);
  static ResultValue Stream(std::shared_ptr<core::Reader> stream);

  template <class T>
    requires requires { T::Info(); }
  static ResultValue Of(const T& record) {
    return Record(T::Info(), lib::model::EncodeRecord(T::Info(), &record));
  }
  template <class T>
    requires requires { T::Info(); }
  static ResultValue Of(const std::shared_ptr<T>& record) {
    return record ? Of(*record) : ResultValue();
  }
  template <class T>
    requires requires { T::Info(); }
  static ResultValue Of(const std::vector<T>& list) {
    json::Array a;
    a.reserve(list.size());
    for (const auto& e : list) a.push_back(lib::model::EncodeRecord(T::Info(), &e));
    return Record(T::Info(), json::Value(std::move(a)), Shape::List);
  }

  bool is_nothing() const { return record_ == nullptr && stream_ == nullptr && value_.is_null(); }
  bool is_stream() const { return stream_ != nullptr; }
  // The declaration of a record value (and of list elements), else null.
  const RecordInfo* record() const { return record_; }
  Shape shape() const { return shape_; }
  const json::Value& json() const { return value_; }
  const std::shared_ptr<core::Reader>& stream() const { return stream_; }

  // A decoded model kept in a std::any: a ResultValue, a json::Value, a std::string, or a type
  // made known with RegisterResultType. Unknown types give nothing.
  static ResultValue FromAny(const std::any& model);
  // The decoded result of an answer (JSON, text, bytes, stream or model); nothing when none.
  static ResultValue FromResponse(const core::DetailedResponse& response);

 private:
  json::Value value_;
  const RecordInfo* record_ = nullptr;
  Shape shape_ = Shape::One;
  std::shared_ptr<core::Reader> stream_;
};

using AnyConverter = std::function<ResultValue(const std::any&)>;
void RegisterAnyConverter(std::type_index type, AnyConverter convert);

// Makes FromAny understand T, std::shared_ptr<T>, std::vector<T> and std::shared_ptr<std::vector<T>>.
template <class T>
  requires requires { T::Info(); }
void RegisterResultType() {
  RegisterAnyConverter(typeid(T), [](const std::any& a) { return ResultValue::Of(std::any_cast<const T&>(a)); });
  RegisterAnyConverter(typeid(std::shared_ptr<T>),
                       [](const std::any& a) { return ResultValue::Of(std::any_cast<const std::shared_ptr<T>&>(a)); });
  RegisterAnyConverter(typeid(std::vector<T>),
                       [](const std::any& a) { return ResultValue::Of(std::any_cast<const std::vector<T>&>(a)); });
  RegisterAnyConverter(typeid(std::shared_ptr<std::vector<T>>), [](const std::any& a) {
    const auto& p = std::any_cast<const std::shared_ptr<std::vector<T>>&>(a);
    return p ? ResultValue::Of(*p) : ResultValue();
  });
}

}  // namespace tessel::utils
