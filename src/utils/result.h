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
#include "lib/model/lazy.h"
#include "lib/model/model.h"

namespace tessel::core {
class DetailedResponse;
}

namespace tessel::utils {

using lib::model::RecordInfo;
using lib::model::Shape;

// A record printed from its decoded form: its own lists of records (the large part of a list
// answer) stay records and are encoded one element at a time by the printers.
// Read lazily (`lazy`), its lists stay in the answer's text and each element is decoded when
// it is reached.
struct RecordSource : lib::model::ElementSource {
  const RecordInfo* info = nullptr;
  std::shared_ptr<const void> record;
  std::shared_ptr<const lib::model::LazyRecord> lazy;  // else null
  // lib::model::EncodeRecordShallow, made when first asked for: a record that is only written
  // out is not copied into it.
  const json::Value& Shallow() const;

  // The list field whose place in Shallow() is this array, else null.
  const lib::model::FieldInfo* ListAt(const json::Value& array) const;
  size_t Size(const lib::model::FieldInfo& f) const;
  json::Value At(const lib::model::FieldInfo& f, size_t i) const;
  // At's element in every part `need` reads, made only as far as that where it can be.
  json::Value Part(const lib::model::FieldInfo& f, size_t i, const json::Needs& need) const;
  // At and Part for the one reader of the record, which reads each element once: where the
  // lazy record is this source's alone, a held first element gives its long texts to the
  // encoding (lib::model::LazyRecord::EncodeGiven) instead of a copy; else At and Part.
  json::Value Take(const lib::model::FieldInfo& f, size_t i);
  json::Value TakePart(const lib::model::FieldInfo& f, size_t i, const json::Needs& need);
  // Part's element lent where it is held made already (lib::model::LazyRecord::LendPart), else null.
  const json::Value* Lend(const lib::model::FieldInfo& f, size_t i, const json::Needs& need) const;
  // The lists of records of the record, for the record writer: element i decoded, living until
  // the next call (null when it no longer decodes).
  size_t ListCount(const lib::model::FieldInfo& f) const override;
  const void* ListElement(const lib::model::FieldInfo& f, size_t i) const override;
  // Element i of list f as a record of its own lifetime (null when it no longer decodes).
  std::shared_ptr<const void> Hold(const lib::model::FieldInfo& f, size_t i) const;
  // EncodeRecord of the whole record.
  json::Value Whole() const;

 private:
  // The lazy record to take from: null where another holds it or its record too.
  lib::model::LazyRecord* Owned();
  mutable std::optional<json::Value> shallow_;
};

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
  // Kept as the record, encoded when first needed as a whole (json()).
  template <class T>
    requires requires { T::Info(); }
  static ResultValue Of(const std::shared_ptr<T>& record) {
    return record ? Held(T::Info(), record) : ResultValue();
  }
  static ResultValue Held(const RecordInfo& info, std::shared_ptr<const void> record);
  static ResultValue Held(std::shared_ptr<const lib::model::LazyRecord> lazy);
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
  const json::Value& json() const;
  // A held record becomes its encoding as a whole, and the record is let go (for printers that
  // need the whole generic value, such as a query).
  void Settle();
  // A record held as decoded: its printable parts, else null.
  const RecordSource* source() const { return source_.get(); }
  // source() for a printer that reads it once and may take from it (RecordSource::Take): only
  // where this value alone holds it (a copy shares it), else null.
  RecordSource* OwnSource() { return source_ != nullptr && source_.use_count() == 1 ? source_.get() : nullptr; }
  const std::shared_ptr<core::Reader>& stream() const { return stream_; }

  // A decoded model kept in a std::any: a ResultValue, a json::Value, a std::string, or a type
  // made known with RegisterResultType. Unknown types give nothing.
  static ResultValue FromAny(const std::any& model);
  // The decoded result of an answer (JSON, text, bytes, stream or model); nothing when none.
  static ResultValue FromResponse(const core::DetailedResponse& response);

 private:
  mutable json::Value value_;
  std::shared_ptr<RecordSource> source_;
  mutable bool encoded_ = true;  // false while a held record has not been encoded whole
  const RecordInfo* record_ = nullptr;
  Shape shape_ = Shape::One;
  std::shared_ptr<core::Reader> stream_;
};

using AnyConverter = std::function<ResultValue(const std::any&)>;
void RegisterAnyConverter(std::type_index type, AnyConverter convert);
// A record type made known with RegisterResultType: an answer of it read lazily prints as that
// record; one of a type nobody made known prints from its JSON, as its typed record would.
void RegisterResultRecord(const RecordInfo& info);

// Makes FromAny understand T, std::shared_ptr<T>, std::vector<T> and std::shared_ptr<std::vector<T>>.
template <class T>
  requires requires { T::Info(); }
void RegisterResultType() {
  RegisterAnyConverter(typeid(T), [](const std::any& a) { return ResultValue::Of(std::any_cast<const T&>(a)); });
  RegisterAnyConverter(typeid(std::shared_ptr<T>),
                       [](const std::any& a) { return ResultValue::Of(std::any_cast<const std::shared_ptr<T>&>(a)); });
  RegisterResultRecord(T::Info());
  RegisterAnyConverter(typeid(std::vector<T>),
                       [](const std::any& a) { return ResultValue::Of(std::any_cast<const std::vector<T>&>(a)); });
  RegisterAnyConverter(typeid(std::shared_ptr<std::vector<T>>), [](const std::any& a) {
    const auto& p = std::any_cast<const std::shared_ptr<std::vector<T>>&>(a);
    return p ? ResultValue::Of(*p) : ResultValue();
  });
}

}  // namespace tessel::utils
