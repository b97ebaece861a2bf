/*
 * Builds the values a command prints and hands their parts to the printers, whole or one list
 * element at a time. FromResponse and TakeAnswer choose the form by the answer's result kind; a
 * model goes through FromAny, which handles a few types itself and looks the others up in a
 * process-wide table. A held record stays decoded in a RecordSource, shared by copies of the
 * value, until json() or Settle encodes it whole. Types have to be registered before their answers
 * are converted, otherwise those print from their JSON.
 */
#include "utils/result.h"

#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/base_service.h"
#include "utils/answer.h"

namespace tessel::utils {
namespace {

// What registration has made known, both containers guarded by `mu`. Records are matched by the
// address of their declaration, so a type's Info() has to return the same object each time.
struct Converters {
  std::mutex mu;
  std::unordered_map<std::type_index, AnyConverter> by_type;
  std::unordered_set<const RecordInfo*> records;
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
  // Just the address is kept, so the declaration must outlive the value.
  r.record_ = &info;
  r.shape_ = shape;
  return r;
}

ResultValue ResultValue::Held(const RecordInfo& info, std::shared_ptr<const void> record) {
  auto source = std::make_shared<RecordSource>();
  source->info = &info;
  source->record = std::move(record);
  ResultValue r;
  r.record_ = &info;
  r.source_ = std::move(source);
  // Marks `value_` as not made yet; json() fills it from the source on first use.
  r.encoded_ = false;
  return r;
}

ResultValue ResultValue::Held(std::shared_ptr<const lib::model::LazyRecord> lazy) {
  // The record is now shared by two owners, the lazy record and the new source. Owned counts on
  // exactly these two.
  ResultValue r = Held(*lazy->info, lazy->record);
  // Without lazy lists the record is all there is to print: the answer's text goes with the
  // answer (a record holding one large text is not held twice).
  if (lazy->lists.empty()) return r;
  r.source_->lazy = std::move(lazy);
  return r;
}

const json::Value& ResultValue::json() const {
  // The encoding is cached in mutable members without a lock, so the first call on a value must
  // not run in two threads at once.
  if (!encoded_) {
    value_ = source_->Whole();
    encoded_ = true;
  }
  return value_;
}

// A list that the lazy record knows is counted by its spans in the answer's text, another one in
// the decoded record. At, Part, ListElement and Hold choose the same way, so an index below Size
// fits them all.
size_t RecordSource::Size(const lib::model::FieldInfo& f) const {
  if (lazy != nullptr) {
    const auto* l = lazy->Find(f);
    return l ? l->spans.size() : f.count(f.Member(record.get()));
  }
  return f.count(f.Member(record.get()));
}

json::Value RecordSource::At(const lib::model::FieldInfo& f, size_t i) const {
  if (lazy != nullptr)
    if (const auto* l = lazy->Find(f)) return lazy->Encode(*l, i);
  return lib::model::EncodeRecord(*f.elem(), f.Element(f.Member(record.get()), i));
}

json::Value RecordSource::Part(const lib::model::FieldInfo& f, size_t i, const json::Needs& need) const {
  if (lazy != nullptr)
    if (const auto* l = lazy->Find(f)) return lazy->EncodePart(*l, i, need);
  return At(f, i);
}

lib::model::LazyRecord* RecordSource::Owned() {
  // Read through this source alone (the record is held by the lazy record and this source), so
  // nobody sees what a take empties; the lazy record was made to be read so (ReadLazyRecord).
  if (lazy == nullptr || lazy.use_count() != 1 || record.use_count() != 2) return nullptr;
  // The cast makes a second owner just for this statement; the raw pointer stays valid because
  // `lazy` still holds the object.
  return std::const_pointer_cast<lib::model::LazyRecord>(lazy).get();
}

// Taking may empty what it reads, so each element is to be taken once. Without sole ownership, or
// for a list not read lazily, this is a plain At.
json::Value RecordSource::Take(const lib::model::FieldInfo& f, size_t i) {
  if (auto* own = Owned())
    if (auto* l = own->Find(f)) return own->EncodeGiven(*l, i);
  return At(f, i);
}

json::Value RecordSource::TakePart(const lib::model::FieldInfo& f, size_t i, const json::Needs& need) {
  if (auto* own = Owned())
    if (auto* l = own->Find(f)) return own->EncodePartGiven(*l, i, need);
  return Part(f, i, need);
}

const json::Value* RecordSource::Lend(const lib::model::FieldInfo& f, size_t i, const json::Needs& need) const {
  if (lazy != nullptr)
    if (const auto* l = lazy->Find(f)) return lazy->LendPart(*l, i, need);
  return nullptr;
}

size_t RecordSource::ListCount(const lib::model::FieldInfo& f) const {
  // `count` is null for a field that is not a list of records, so it is tested before anything
  // calls it. An absent list counts as 0.
  if (f.count == nullptr || !f.present(f.Member(record.get()))) return 0;
  return Size(f);
}

const void* RecordSource::ListElement(const lib::model::FieldInfo& f, size_t i) const {
  if (lazy != nullptr)
    if (const auto* l = lazy->Find(f)) return lazy->Decoded(*l, i);
  return f.Element(f.Member(record.get()), i);
}

std::shared_ptr<const void> RecordSource::Hold(const lib::model::FieldInfo& f, size_t i) const {
  if (lazy != nullptr)
    if (const auto* l = lazy->Find(f)) return lazy->Element(*l, i);
  // The pointer aims at the element but shares ownership of the whole record, so the element stays
  // valid after this source is gone.
  return std::shared_ptr<const void>(record, f.Element(f.Member(record.get()), i));
}

json::Value RecordSource::Whole() const {
  return lazy != nullptr ? lazy->EncodeWhole() : lib::model::EncodeRecord(*info, record.get());
}

void ResultValue::Settle() {
  if (source_ == nullptr) return;
  // Encoding comes first because json() reads the source that the next line lets go. The
  // declaration and shape stay, so the value still prints as a record.
  json();
  source_.reset();
}

const json::Value& RecordSource::Shallow() const {
  // Made once and kept in place, since ListAt compares addresses inside this tree.
  if (!shallow_) shallow_ = lib::model::EncodeRecordShallow(*info, record.get());
  return *shallow_;
}

// Finds the field by the address of the array, not its content, so a copy of the shallow tree
// never matches. A list of 3 elements stands there as an empty array while Size gives 3, and its
// field is returned; a list that is really empty gives null and prints as the empty array it is.
const lib::model::FieldInfo* RecordSource::ListAt(const json::Value& array) const {
  const json::Value& shallow = Shallow();
  if (!array.is_array() || !array.as_array().empty() || !shallow.is_object()) return nullptr;
  for (const auto& f : info->fields) {
    if (f.count == nullptr) continue;
    const json::Value* v = shallow.Find(f.key);
    if (v == &array && f.present(f.Member(record.get())) && Size(f) > 0) return &f;
  }
  return nullptr;
}

ResultValue ResultValue::Stream(std::shared_ptr<core::Reader> stream) {
  ResultValue r;
  r.stream_ = std::move(stream);
  return r;
}

void RegisterAnyConverter(std::type_index type, AnyConverter convert) {
  auto& c = TheConverters();
  std::lock_guard lock(c.mu);
  // A second registration of the same type replaces the first.
  c.by_type[type] = std::move(convert);
}

void RegisterResultRecord(const RecordInfo& info) {
  auto& c = TheConverters();
  std::lock_guard lock(c.mu);
  c.records.insert(&info);
}

namespace {
bool KnownRecord(const RecordInfo* info) {
  auto& c = TheConverters();
  std::lock_guard lock(c.mu);
  return c.records.contains(info);
}
AnyConverter FindConverter(const std::any& model) {
  auto& c = TheConverters();
  std::lock_guard lock(c.mu);
  auto it = c.by_type.find(std::type_index(model.type()));
  // Returned as a copy, so the converter runs after the lock is released and may itself use the
  // table without a deadlock.
  return it == c.by_type.end() ? AnyConverter() : it->second;
}
// The tree of a model read straight from its text (kept in data), if it was.
std::optional<json::Value> SourceTree(const core::ResponseResult& r) {
  if (r.data.empty()) return std::nullopt;
  json::ParseOptions opts = json::AnswerOptions();  // as the answer was read
  opts.allow_trailing = true;
  auto v = json::Parse(r.data, opts);
  if (!v) return std::nullopt;
  return std::move(*v);
}
}  // namespace

// The cast matches the exact stored type, so the types handled here need no registration. Nothing
// comes back for an empty model, a null lazy record, text that does not parse or a type without a
// converter.
ResultValue ResultValue::FromAny(const std::any& model) {
  if (!model.has_value()) return {};
  if (const auto* r = std::any_cast<ResultValue>(&model)) return *r;
  if (const auto* j = std::any_cast<json::Value>(&model)) return Json(*j);
  if (const auto* s = std::any_cast<std::string>(&model)) return Text(*s);
  if (const auto* l = std::any_cast<std::shared_ptr<const lib::model::LazyRecord>>(&model)) {
    if (*l == nullptr) return {};
    if (KnownRecord((*l)->info)) return Held(*l);
    // Printed from the JSON it was read from, as an answer of a type nobody made known is.
    json::ParseOptions opts;
    opts.allow_trailing = true;
    opts.keep_bad_utf8 = (*l)->keep_bad_utf8;
    auto tree = json::Parse((*l)->text, opts);
    return tree ? Json(std::move(*tree)) : ResultValue();
  }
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
      // Nothing can mean an unknown type or a registered pointer that is null; both fall back to
      // the JSON, first the kept tree and then the text.
      ResultValue v = ResultValue::FromAny(r.model);
      // A model type nobody made known still prints, from the JSON it was decoded from.
      if (v.is_nothing()) {
        if (!r.json.is_null()) return Json(r.json);
        if (auto text = SourceTree(r)) return Json(std::move(*text));
      }
      return v;
    }
  }
  return {};
}

// Like FromResponse, but empties the answer as it goes, so a large one is not held twice.
// Afterwards the response no longer has its JSON, text or model; streams and empty results are
// left as they were.
ResultValue TakeAnswer(core::DetailedResponse& response) {
  auto& r = response.Result;
  if (r.kind == core::ResultKind::Json) {
    ResultValue v = ResultValue::Json(std::move(r.json));
    r.json = json::Value();
    return v;
  }
  if (r.kind == core::ResultKind::Text || r.kind == core::ResultKind::Bytes) {
    // A text answer (a log) moves into the printed value, never copied.
    ResultValue v = ResultValue::Text(std::move(r.data));
    r.data = std::string();
    return v;
  }
  if (r.kind != core::ResultKind::Model || !r.model.has_value()) return ResultValue::FromResponse(response);
  // The types FromAny handles without a converter. This test has to match its list: a type missing
  // here would be printed from its JSON instead.
  const bool plain = std::any_cast<ResultValue>(&r.model) || std::any_cast<json::Value>(&r.model) ||
                     std::any_cast<std::string>(&r.model) ||
                     std::any_cast<std::shared_ptr<const lib::model::LazyRecord>>(&r.model);
  // Decided before the JSON and text are dropped below, because after that there is nothing left
  // to fall back to.
  if (!plain && !FindConverter(r.model)) {
    // Printed from the JSON it was decoded from, as FromResponse does.
    if (r.json.is_null()) {
      // Parsed before the text is released on the next line.
      auto tree = SourceTree(r);
      r.data = std::string();
      return tree ? ResultValue::Json(std::move(*tree)) : ResultValue();
    }
    ResultValue v = ResultValue::Json(std::move(r.json));
    r.json = json::Value();
    return v;
  }
  // The tree or text goes before the records are printed, the records after.
  r.json = json::Value();
  r.data = std::string();
  ResultValue v = ResultValue::FromAny(r.model);
  // Drops the answer's own reference to the model. For a lazy record this can leave the printed
  // value as sole owner, which RecordSource::Owned requires before texts are moved out instead of
  // copied.
  r.model.reset();
  return v;
}

}  // namespace tessel::utils
