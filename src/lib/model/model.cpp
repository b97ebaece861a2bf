#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>

#include "lib/json/part.h"
#include "lib/model/codec.h"
#include "lib/model/lazy.h"
#include "lib/text/fold.h"

namespace tessel::lib::model {

const FieldInfo* RecordInfo::FindField(std::string_view n) const {
  for (const auto& f : fields)
    if (n == f.Name()) return &f;
  return nullptr;
}

const FieldInfo* RecordInfo::FindKey(std::string_view k) const {
  for (const auto& f : fields)
    if (k == f.Key()) return &f;
  return nullptr;
}

namespace {
const char* BaseName(Base b) {
  switch (b) {
    case Base::String: return "string";
    case Base::Int: return "int64";
    case Base::Double: return "float64";
    case Base::Bool: return "bool";
    case Base::Date: return "date";
    case Base::DateTime: return "date-time";
    case Base::Any: return "any";
    case Base::Model: return "model";
    case Base::Opaque: return "stream";
    case Base::Float32: return "float32";
  }
  return "?";
}

// What a JSON value is called in decoding errors.
const char* JsonKind(const json::Value& v) {
  switch (v.type()) {
    case json::Type::Null: return "null";
    case json::Type::Bool: return "bool";
    case json::Type::Int:
    case json::Type::UInt:
    case json::Type::Double:
    case json::Type::RawNumber: return "number";
    case json::Type::String: return "string";
    case json::Type::Array: return "array";
    case json::Type::Object: return "object";
  }
  return "value";
}
}  // namespace

std::string TypeName(Base base, Shape shape, const RecordInfo* elem) {
  const bool qualified = base == Base::Model && elem && elem->type_name;
  std::string e = base == Base::Model && elem ? (qualified ? elem->type_name : elem->name) : BaseName(base);
  switch (shape) {
    case Shape::One: return qualified ? "*" + e : e;
    case Shape::List: return "[]" + e;
    case Shape::ListList: return "[][]" + e;
    case Shape::Map: return "map[string]" + e;
    case Shape::MapList: return "map[string][]" + e;
  }
  return e;
}

Error MismatchError(const json::Value& v, std::string_view type) {
  if (v.is_number())
    return Error(fmt::format("cannot decode number {} into a value of type {}", json::ToCompact(v), type));
  return Error(fmt::format("cannot decode {} into a value of type {}", JsonKind(v), type));
}

namespace {
// Texts at least this long move out of a given tree or record; shorter ones are copied, which
// leaves them at their exact size.
constexpr size_t kMovedText = 64 * 1024;
}  // namespace

Tree Tree::Find(std::string_view key) const {
  Tree t;
  t.fold_ = fold_;
  if (given_ != nullptr) {
    t.given_ = given_->Find(key);
    t.v_ = t.given_;
  } else if (v_ != nullptr) {
    t.v_ = v_->Find(key);
  }
  return t;
}

Tree Tree::Item(size_t i) const {
  Tree t;
  t.fold_ = fold_;
  if (given_ != nullptr) {
    t.given_ = &given_->as_array()[i];
    t.v_ = t.given_;
  } else {
    t.v_ = &v_->as_array()[i];
  }
  return t;
}

Tree Tree::MemberAt(size_t i, std::string_view* key) const {
  Tree t;
  t.fold_ = fold_;
  if (given_ != nullptr) {
    auto& m = given_->as_object().begin()[i];
    *key = m.first;
    t.given_ = &m.second;
    t.v_ = t.given_;
  } else {
    const auto& m = v_->as_object().begin()[i];
    *key = m.first;
    t.v_ = &m.second;
  }
  return t;
}

Status FromJson(const json::Value& v, std::string& out) {
  if (!v.is_string()) return std::unexpected(MismatchError(v, "string"));
  out = v.as_string();
  return {};
}

Status FromJson(json::Value&& v, std::string& out) {
  if (!v.is_string() || v.as_string().size() < kMovedText) return FromJson(std::as_const(v), out);
  out = std::move(v.as_string());
  return {};
}

Status FromJson(const json::Value& v, int64_t& out) {
  if (v.type() == json::Type::Int) {
    out = v.as_int();
    return {};
  }
  // A number with a fraction or an exponent fits by its nearest double when that is a whole
  // number: 1e3 is 1000 and 1e-400 is 0, 1.5 is not an int64. An integer literal beyond 64 bits
  // has no such form.
  const bool float_literal =
      v.type() == json::Type::Double ||
      (v.is_raw_number() && v.as_raw_number().find_first_of(".eE") != std::string::npos);
  if (float_literal) {
    double d = v.as_double();
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && static_cast<double>(static_cast<int64_t>(d)) == d) {
      out = static_cast<int64_t>(d);
      return {};
    }
  }
  return std::unexpected(MismatchError(v, "int64"));
}

Status FromJson(const json::Value& v, double& out) {
  if (!v.is_number()) return std::unexpected(MismatchError(v, "float64"));
  out = v.as_double();
  // A kept text takes its nearest double (1e-400 is 0); beyond the double's range it has none.
  if (!std::isfinite(out)) return std::unexpected(MismatchError(v, "float64"));
  return {};
}

Status FromJson(const json::Value& v, float& out) {
  if (!v.is_number()) return std::unexpected(MismatchError(v, "float32"));
  const double d = v.as_double();
  // Below this bound a number rounds to a finite float (the largest one at worst).
  static const double kBound = std::ldexp(1.0 - std::ldexp(1.0, -25), 128);
  if (!std::isfinite(d) || std::fabs(d) >= kBound) return std::unexpected(MismatchError(v, "float32"));
  const double max = std::numeric_limits<float>::max();
  out = std::fabs(d) > max ? static_cast<float>(std::copysign(max, d)) : static_cast<float>(d);
  return {};
}

Status FromJson(const json::Value& v, bool& out) {
  if (!v.is_bool()) return std::unexpected(MismatchError(v, "bool"));
  out = v.as_bool();
  return {};
}

Status FromJson(const json::Value& v, DateTime& out) {
  if (!v.is_string()) return std::unexpected(MismatchError(v, "date-time"));
  auto t = datetime::ParseDateTime(v.as_string());
  if (!t) return std::unexpected(t.error());
  out = *t;
  return {};
}

Status FromJson(const json::Value& v, Date& out) {
  if (!v.is_string()) return std::unexpected(MismatchError(v, "date"));
  auto d = datetime::ParseDate(v.as_string());
  if (!d) return std::unexpected(d.error());
  out = *d;
  return {};
}

Status FromJson(const json::Value& v, json::Value& out) {
  out = v;
  return {};
}

// A free value of a given tree (a map of any values, an open record) moves over whole: a large
// environment or configuration is not held twice while it is decoded.
Status FromJson(json::Value&& v, json::Value& out) {
  out = std::move(v);
  return {};
}

json::Value ToJson(const std::string& v) { return json::Value(v); }
json::Value ToJson(std::string&& v) {
  if (v.size() >= kMovedText) return json::Value(std::move(v));
  return json::Value(std::as_const(v));
}
json::Value ToJson(int64_t v) { return json::Value(v); }
json::Value ToJson(double v) { return json::Value(v); }
// The shortest decimal that reads back as the same float, held as the double of that decimal,
// so that the writer prints "0.1" and not the float's exact binary value.
json::Value ToJson(float v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  double d = 0;
  std::from_chars(buf, r.ptr, d);
  return json::Value(d);
}
json::Value ToJson(bool v) { return json::Value(v); }
json::Value ToJson(const DateTime& v) { return json::Value(datetime::FormatDateTime(v)); }
json::Value ToJson(const Date& v) { return json::Value(datetime::FormatDate(v)); }
json::Value ToJson(const json::Value& v) { return v; }
json::Value ToJson(json::Value&& v) { return std::move(v); }

Error WrapError(std::string_view property, const std::string& type, const Error& cause) {
  std::string prop = property.empty() ? "" : fmt::format(" property '{}' as", property);
  return Error(fmt::format("error unmarshalling{} {}: {}", prop, type, cause.message()), cause.detail());
}

Error NilInputError() { return Error("input to unmarshall is nil"); }

static const char* FormName(const json::Value* v) {
  if (v == nullptr) return "nothing";
  if (v->is_object()) return "property map";
  if (v->is_array()) return "raw list";
  return JsonKind(*v);
}

Error FormError(const char* expected, const json::Value* given) {
  return Error(fmt::format("expected 'rawInput' to be a {} but was {}", expected, FormName(given)));
}

Status MapSource(Tree raw, std::string_view property, Tree* source) {
  *source = nullptr;
  if (!raw->is_object()) return std::unexpected(FormError("property map", raw.get()));
  if (property.empty()) {
    *source = raw;
    return {};
  }
  const Tree v = raw.Find(property);
  if (!v || v->is_null()) return {};
  if (!v->is_object()) return std::unexpected(MismatchError(*v, "property map"));
  *source = v;
  return {};
}

Status ListSource(Tree raw, std::string_view property, Tree* source) {
  *source = nullptr;
  if (property.empty()) {
    if (!raw->is_array()) return std::unexpected(FormError("raw list", raw.get()));
    *source = raw;
    return {};
  }
  if (!raw->is_object()) return std::unexpected(FormError("property map", raw.get()));
  const Tree v = raw.Find(property);
  if (!v || v->is_null()) return {};
  if (!v->is_array()) return std::unexpected(FormError("map of raw lists", raw.get()));
  *source = v;
  return {};
}

Status ElementAsMap(Tree e, Tree* m) {
  if (e->is_null()) {
    *m = Tree().Folding(e.folding());
    return {};
  }
  if (!e->is_object()) return std::unexpected(MismatchError(*e, "property map"));
  *m = e;
  return {};
}

Status CheckPropertyName(std::string_view prop) {
  if (prop.empty()) return Fail("the 'propertyName' parameter is required");
  return {};
}

Error PropertyError(std::string_view prop, const Error& cause) {
  return Error(fmt::format("error unmarshalling property '{}': {}", prop, cause.message()));
}

Status UnmarshalDuration(const json::Value* props, std::string_view key, std::optional<int64_t>* out) {
  if (auto s = CheckPropertyName(key); !s) return s;
  if (props == nullptr || !props->is_object()) return {};
  const json::Value* v = props->Find(key);
  if (v == nullptr) return {};
  if (v->is_null()) {
    out->reset();
    return {};
  }
  if (v->type() == json::Type::Int) {
    *out = v->as_int();
    return {};
  }
  std::string text;
  if (auto s = FromJson(*v, text); !s) return s;
  std::string_view digits = text;
  const bool plus = !digits.empty() && digits.front() == '+';
  if (plus) digits.remove_prefix(1);
  int64_t n = 0;
  const char* end = digits.data() + digits.size();
  auto r = std::from_chars(digits.data(), end, n);
  const bool whole = !digits.empty() && digits.front() != '+' && !(plus && digits.front() == '-') && r.ptr == end;
  if (r.ec == std::errc::result_out_of_range)
    return std::unexpected(PropertyError(key, Error(fmt::format("the integer text \"{}\" is out of range", text))));
  if (r.ec != std::errc() || !whole)
    return std::unexpected(PropertyError(key, Error(fmt::format("the text \"{}\" is not an integer", text))));
  *out = n;
  return {};
}

bool Fits(const json::Value& v, const float*) {
  if (!v.is_number()) return false;
  const double d = v.as_double();
  return std::isfinite(d) && std::fabs(d) <= std::numeric_limits<float>::max();
}
bool Fits(const json::Value& v, const DateTime*) {
  return v.is_string() && datetime::ParseDateTime(v.as_string()).has_value();
}
bool Fits(const json::Value& v, const Date*) { return v.is_string() && datetime::ParseDate(v.as_string()).has_value(); }

bool FitsRecord(const RecordInfo& info, const json::Value& props) {
  // The checks read exact keys only.
  if (info.fold_keys) return false;
  for (const auto& f : info.fields) {
    if (f.tolerant) continue;  // a value that does not decode leaves it absent
    if (f.check == nullptr || f.key_size == 0 || !f.check(props, f.Key())) return false;
  }
  return true;
}

namespace {

// Allocates a control block with `tail` bytes after it, where the record lives.
template <class U>
struct TailAllocator {
  using value_type = U;
  size_t tail;
  explicit TailAllocator(size_t t) : tail(t) {}
  template <class V>
  TailAllocator(const TailAllocator<V>& o) : tail(o.tail) {}
  U* allocate(size_t n) { return static_cast<U*>(::operator new(n * sizeof(U) + tail)); }
  // Unsized: clang leaves sized deallocation off unless asked.
  void deallocate(U* p, size_t) { ::operator delete(static_cast<void*>(p)); }
  template <class V>
  bool operator==(const TailAllocator<V>& o) const {
    return tail == o.tail;
  }
};

// The owner inside the control block: the record sits in the bytes after the block, at its
// alignment past the end of the box (the box is part of the block, so that is always inside
// the allocation).
struct RecordBox {
  const RecordInfo* info;
  void* object;
  explicit RecordBox(const RecordInfo* i) : info(i) {
    const auto end = reinterpret_cast<uintptr_t>(this + 1);
    object = reinterpret_cast<void*>((end + info->align - 1) / info->align * info->align);
    info->construct(object);
  }
  RecordBox(const RecordBox&) = delete;
  RecordBox& operator=(const RecordBox&) = delete;
  ~RecordBox() { info->destroy(object); }
};

}  // namespace

std::shared_ptr<void> NewRecord(const RecordInfo& info) {
  auto box = std::allocate_shared<RecordBox>(TailAllocator<RecordBox>(info.size + info.align - 1), &info);
  void* object = box->object;
  return std::shared_ptr<void>(std::move(box), object);
}

Status DecodeRecordInstance(Tree raw, std::string_view prop, const RecordInfo& info, const char* type, void* result) {
  if (!raw || raw->is_null()) return std::unexpected(NilInputError());
  auto name = [&] { return type ? std::string(type) : TypeName(Base::Model, Shape::One, &info); };
  Tree src;
  if (auto s = MapSource(raw, prop, &src); !s) return std::unexpected(WrapError(prop, name(), s.error()));
  info.assign(result, nullptr);
  if (!src) return {};
  std::shared_ptr<void> rec = NewRecord(info);
  if (auto s = DecodeFields(info, src, rec.get()); !s) return std::unexpected(WrapError(prop, name(), s.error()));
  info.assign(result, std::move(rec));
  return {};
}

Status DecodeRecord(const RecordInfo& info, Tree m, bool null_is_empty, void* result) {
  std::shared_ptr<void> rec = NewRecord(info);
  if (m || !null_is_empty)
    if (auto s = DecodeFields(info, m, rec.get()); !s) return s;
  info.assign(result, std::move(rec));
  return {};
}

Status DecodeRecordList(Tree raw, std::string_view prop, const RecordInfo& info, void* result,
                        void (*prepare)(void* result, size_t n), Status (*append)(Tree e, void* result)) {
  if (!raw || raw->is_null()) return std::unexpected(NilInputError());
  // The type is named only in a failure.
  auto fail = [&](const Error& e) { return std::unexpected(WrapError(prop, TypeName(Base::Model, Shape::List, &info), e)); };
  Tree src;
  if (auto s = ListSource(raw, prop, &src); !s) return fail(s.error());
  if (!src) return {};
  const size_t n = src->as_array().size();
  prepare(result, n);
  for (size_t i = 0; i < n; ++i)
    if (auto s = append(src.Item(i), result); !s) return fail(s.error());
  return {};
}

namespace {
// A loose list of texts keeps its texts in place and holds "" for every other element.
void DecodeLooseTexts(const FieldInfo& f, Tree props, void* record) {
  const json::Value* raw = props && props->is_object() ? props->Find(f.Key()) : nullptr;
  if (raw == nullptr || !raw->is_array()) return;
  json::Array texts;
  texts.reserve(raw->as_array().size());
  for (const auto& e : raw->as_array()) texts.emplace_back(e.is_string() ? e : json::Value(std::string()));
  json::Value loose = json::Value::MakeObject();
  loose.as_object().Set(std::string(f.Key()), json::Value(std::move(texts)));
  if (!f.decode(Tree(&loose).Folding(props.folding()), f.Key(), f.member(record))) f.reset(f.member(record));
}
}  // namespace

namespace {

bool ReadsKeysOnce(const RecordInfo& info);

// The key of the object a field reads: its own when present, else (folding) the last key
// equal to it but for case, as a repeated key's last value wins.
std::string_view KeyIn(Tree props, const FieldInfo& f) {
  if (!props.folding() || !props || !props->is_object() || props->Find(f.Key()) != nullptr) return f.Key();
  std::string_view found = f.Key();
  for (const auto& [k, v] : props->as_object())
    if (lib::text::EqualFoldAscii(k, f.Key())) found = k;
  return found;
}

bool NamedKey(const RecordInfo& info, std::string_view k, bool folding) {
  if (info.FindKey(k) != nullptr) return true;
  if (!folding) return false;
  for (const auto& f : info.fields)
    if (lib::text::EqualFoldAscii(k, f.Key())) return true;
  return false;
}

}  // namespace

Status DecodeFields(const RecordInfo& info, Tree props, void* record) {
  props = props.Folding(info.fold_keys);
  // Only a tree each of whose values one field reads may be emptied while it is read.
  if (props.given() != nullptr && !ReadsKeysOnce(info)) props = props.Lent();
  for (const auto& f : info.fields) {
    if (auto s = f.decode(props, KeyIn(props, f), f.member(record)); !s) {
      if (!f.tolerant) return s;
      f.reset(f.member(record));
      if (f.base == Base::String && f.shape == Shape::List) DecodeLooseTexts(f, props, record);
    }
  }
  if (info.additional != nullptr && props && props->is_object()) {
    auto* extra = static_cast<std::optional<AnyMap>*>(info.additional(record));
    for (const auto& [k, v] : props->as_object()) {
      if (NamedKey(info, k, props.folding())) continue;
      if (!extra->has_value()) extra->emplace();
      (**extra)[k] = v;
    }
  }
  return {};
}

Status DecodeFields(const RecordInfo& info, json::Value&& props, void* record) {
  return DecodeFields(info, Tree::Given(&props), record);
}

namespace {

// Each value of the tree is read once, by one field: in the record and every record below it,
// no two fields share a key, no union tries its forms on one object and no tolerant field
// reads its value again after a failure (the rest a record keeps takes only other keys).
bool KeysReadOnce(const RecordInfo& info, std::vector<const RecordInfo*>& seen) {
  if (std::find(seen.begin(), seen.end(), &info) != seen.end()) return true;
  seen.push_back(&info);
  if (!info.unique_keys) return false;
  for (const auto& f : info.fields) {
    if (f.form != nullptr || f.tolerant) return false;
    if (f.base == Base::Model && f.elem != nullptr && f.elem() != nullptr && !KeysReadOnce(*f.elem(), seen)) return false;
  }
  return true;
}

// KeysReadOnce of a record from the top, kept in its table: it depends on the tables alone, and
// a list's reader asks it for every element.
bool ReadsKeysOnce(const RecordInfo& info) {
  std::atomic_ref<signed char> known(info.keys_read_once);
  signed char once = known.load(std::memory_order_relaxed);
  if (once < 0) {
    std::vector<const RecordInfo*> seen;
    once = KeysReadOnce(info, seen) ? 1 : 0;
    known.store(once, std::memory_order_relaxed);
  }
  return once == 1;
}

// Whether the usual decoding reads the map at `path` from the one object found there, and
// reads it as free values: every record on the way keeps its keys apart and does not fold,
// and no field on it is tolerant or a union.
bool MapReadOnce(const RecordInfo& info, const std::vector<std::string_view>& path) {
  const RecordInfo* r = &info;
  for (size_t i = 0; i < path.size(); ++i) {
    const FieldInfo* f = r->FindKey(path[i]);
    if (f == nullptr || !r->unique_keys || r->fold_keys || f->tolerant || f->form != nullptr) return false;
    if (i + 1 == path.size()) return f->shape == Shape::Map && f->base == Base::Any;
    if (f->shape != Shape::One || f->base != Base::Model || f->elem == nullptr || f->elem() == nullptr) return false;
    r = f->elem();
  }
  return false;
}

// Decodes `text` into `record`, giving each element of a top-level list of records to
// `element` (its list, its text, the decoded value) instead of the usual decoding, and the
// members of the map `members` names, when given, to its taker.
template <class OnElement>
bool DecodeTaking(const RecordInfo& info, std::string_view text, const json::ParseOptions& opts, void* record,
                  OnElement&& element, const MapMembers* members = nullptr) {
  // The lists are taken by their exact keys, and their elements outside the record's folding.
  if (info.fold_keys) return false;
  if (members != nullptr && !MapReadOnce(info, members->path)) return false;
  std::vector<const FieldInfo*> taken;  // lists filled while reading, each from one array only
  const FieldInfo* current = nullptr;   // the list of the array being read, if one is taken
  json::ParseOptions o = opts;
  o.take = [&](std::string_view key, json::Value* value, std::string_view element_text) {
    if (value == nullptr) {
      const FieldInfo* f = info.FindKey(key);
      // A second array under a taken key: the last one would win; leave this to the usual way.
      if (f != nullptr && std::find(taken.begin(), taken.end(), f) != taken.end()) return json::Take::Stop;
      current = f != nullptr && f->append != nullptr ? f : nullptr;
      if (current) taken.push_back(current);
      return json::Take::Keep;
    }
    if (current == nullptr) return json::Take::Keep;
    // The element is the taker's: it may take parts of it.
    if (!element(*current, element_text, *value)) return json::Take::Stop;
    return json::Take::Taken;
  };
  size_t maps = 0;  // objects opened at the map's place
  if (members != nullptr) {
    o.members_at = members->path;
    o.take_member = [&](std::string_view key, json::Value* value, std::string_view t) {
      // A second one: the last would win; leave this to the usual way.
      if (value == nullptr) return ++maps > 1 ? json::Take::Stop : json::Take::Keep;
      return members->take(key, *value, static_cast<size_t>(t.data() - text.data()), t.size()) ? json::Take::Taken
                                                                                                  : json::Take::Stop;
    };
  }
  auto root = json::Parse(text, o);
  if (!root || !root->is_object()) return false;
  json::Object& props = root->as_object();
  if (maps > 0) {
    // The usual decoding reads the object taken from: the path holds objects down to it, not
    // replaced by a later member of a repeated key, and it is left empty.
    const json::Value* at = &*root;
    for (std::string_view key : members->path) {
      at = at->is_object() ? at->Find(key) : nullptr;
      if (at == nullptr) return false;
    }
    if (!at->is_object() || !at->as_object().empty()) return false;
  }
  for (const FieldInfo* f : taken) {
    // Only the array itself may remain, emptied by the taking (or still empty); a later member
    // of the same key that is no array replaced it.
    json::Value* rest = props.Find(f->key);
    if (rest == nullptr || !rest->is_array() || !rest->as_array().empty()) return false;
    // Nothing taken: the usual decoding makes the empty list.
    if (f->present(f->member(record))) props.Erase(f->key);
  }
  // The tree goes after this: a record holding one long text does not hold it beside the tree.
  return static_cast<bool>(DecodeFields(info, std::move(*root), record));
}

// Whether an element's tree, dropped once decoded, may give its long texts to the element: its
// records read each key once.
bool ElementTakesTexts(const FieldInfo& f) {
  return f.elem != nullptr && f.elem() != nullptr && ReadsKeysOnce(*f.elem());
}

// An element taken while its text is read is dropped after: its long texts move into the list
// where they may, so a large element is held by the text and the list alone.
bool AppendTaken(const FieldInfo& f, json::Value& element, void* record) {
  return static_cast<bool>(
      f.append(ElementTakesTexts(f) ? Tree::Given(&element) : Tree(&element), f.member(record)));
}

}  // namespace

bool DecodeFieldsFromText(const RecordInfo& info, std::string_view text, const json::ParseOptions& opts,
                          void* record) {
  return DecodeTaking(info, text, opts, record, [record](const FieldInfo& f, std::string_view, json::Value& v) {
    return AppendTaken(f, v, record);
  });
}

bool DecodeFieldsFromText(const RecordInfo& info, std::string_view text, const json::ParseOptions& opts, void* record,
                          const MapMembers& members) {
  return DecodeTaking(
      info, text, opts, record,
      [record](const FieldInfo& f, std::string_view, json::Value& v) { return AppendTaken(f, v, record); },
      &members);
}

namespace {
// An element of a lazy list read again as its whole text was read.
json::ParseOptions ElementOptions(const LazyRecord& lazy) {
  json::ParseOptions o;
  o.keep_bad_utf8 = lazy.keep_bad_utf8;
  return o;
}

}  // namespace

namespace {
bool DecodesByKey(const RecordInfo& info, std::vector<const RecordInfo*>& seen);
bool PartLeaves(const FieldInfo& f, json::Value& element, const json::Needs& need, void* scratch,
                std::vector<json::Value>& out);

// Whether `need` reads a map of a record of `info` (or of its records, down) for whether it is
// null without reading it whole. A map's part is an object without its entries, and an empty
// map is no map at all in the encoding, so such a part would read as null where the map has
// entries: ReadMapsWhole reads each such map whole instead.
bool ReadsMapForNull(const RecordInfo& info, const json::Needs& need) {
  for (const auto& [k, n] : need.members) {
    const FieldInfo* f = info.FindKey(k);
    if (f == nullptr || n->whole) continue;
    if (f->shape == Shape::Map || f->shape == Shape::MapList) {
      if (n->null_read) return true;
    } else if (f->base == Base::Model && f->shape == Shape::One && f->elem != nullptr && f->elem() != nullptr &&
               ReadsMapForNull(*f->elem(), *n)) {
      return true;
    }
  }
  return false;
}

void ReadMapsWhole(const RecordInfo& info, json::Needs& need) {
  for (auto& [k, n] : need.members) {
    const FieldInfo* f = info.FindKey(k);
    if (f == nullptr || n->whole) continue;
    if (f->shape == Shape::Map || f->shape == Shape::MapList)
      n->whole = n->null_read;
    else if (f->base == Base::Model && f->shape == Shape::One && f->elem != nullptr && f->elem() != nullptr)
      ReadMapsWhole(*f->elem(), *n);
  }
}

// `need` of an element of the list `f`, its maps read for null read whole (in `widened`).
const json::Needs& ElementPartNeed(const FieldInfo& f, const json::Needs& need, json::Needs& widened) {
  if (!ReadsMapForNull(*f.elem(), need)) return need;
  widened.Merge(need);
  ReadMapsWhole(*f.elem(), widened);
  return widened;
}

// Where each element's part is written while the text is read.
struct PartsWriter {
  const json::Needs* need = nullptr;
  std::shared_ptr<LazyRecord::Parts> parts;
  bool stopped = false;  // an element went without: so do those after it
};
}  // namespace

std::shared_ptr<LazyRecord> ReadLazyRecord(const RecordInfo& info, std::string& text, const json::ParseOptions& opts,
                                           std::shared_ptr<const json::Needs> reads) {
  auto lazy = std::make_shared<LazyRecord>();
  lazy->info = &info;
  lazy->keep_bad_utf8 = opts.keep_bad_utf8;
  lazy->record = info.make();
  lazy->scratch_ = info.make();
  void* record = lazy->record.get();
  void* scratch = lazy->scratch_.get();
  const char* base = text.data();
  std::vector<PartsWriter> writers;  // one per list, by its place in lazy->lists
  // The parts stay within half the text; past that an element's part is made from its text.
  const size_t parts_limit = text.size() / 2;
  size_t parts_size = 0;
  auto start_list = [&](const FieldInfo& f) {
    lazy->lists.push_back({&f, {}});
    PartsWriter& w = writers.emplace_back();
    if (reads == nullptr || reads->whole || f.elem == nullptr) return;
    const json::Needs* n = reads->Find(f.Key());
    if (n == nullptr || n->whole || n->each == nullptr || n->each->whole || n->each->members.empty()) return;
    std::vector<const RecordInfo*> seen;
    if (!DecodesByKey(*f.elem(), seen)) return;
    // An element is a record, an object: what reads its elements reads nothing of it.
    auto need = std::make_shared<json::Needs>(json::OfObject(*n->each));
    ReadMapsWhole(*f.elem(), *need);
    w.need = need.get();
    w.parts = std::make_shared<LazyRecord::Parts>();
    w.parts->need = std::move(need);
    w.parts->width = json::LeafCount(*w.need);
  };
  auto keep_part = [&](const FieldInfo& f, PartsWriter& w, json::Value& element) {
    LazyRecord::Parts& parts = *w.parts;
    const size_t before = parts.leaves.size();
    if (!element.is_object() || !PartLeaves(f, element, *w.need, scratch, parts.leaves)) {
      parts.leaves.resize(before);
      return false;
    }
    parts_size += parts.width * sizeof(json::Value);
    for (size_t k = before; k < parts.leaves.size(); ++k)
      if (parts.leaves[k].is_string()) parts_size += parts.leaves[k].as_string().capacity();
    return true;
  };
  bool takes_texts = false;  // the current list's elements take their long texts from the tree
  const bool ok = DecodeTaking(info, text, opts, record, [&](const FieldInfo& f, std::string_view t, json::Value& v) {
    if (lazy->lists.empty() || lazy->lists.back().field != &f) {
      start_list(f);
      lazy->lists.back().first = LazyRecord::First::Held;
      takes_texts = ElementTakesTexts(f);
    }
    auto& spans = lazy->lists.back().spans;
    spans.emplace_back(static_cast<size_t>(t.data() - base), t.size());
    PartsWriter& w = writers.back();
    // The first element stays in the record, which makes its part: it keeps none.
    const bool first = spans.size() == 1;
    // The element's tree goes once decoded, unless its parts are still to be kept: a long text
    // is then moved, not copied beside the answer's.
    const Tree e = takes_texts && (first || w.parts == nullptr || w.stopped) ? Tree::Given(&v) : Tree(&v);
    // The first element stays; the others are only checked, without a record where the
    // element surely decodes.
    bool decoded = true;
    if (first) {
      decoded = static_cast<bool>(f.append(e, f.member(record)));
    } else if (f.check_element == nullptr || !f.check_element(v)) {
      void* m = f.member(scratch);
      decoded = static_cast<bool>(f.append(e, m));
      f.reset(m);
    }
    // Parts are kept for the first elements only, each of them: the rest go without.
    if (decoded && !first && w.parts != nullptr && !w.stopped && (parts_size > parts_limit || !keep_part(f, w, v)))
      w.stopped = true;
    return decoded;
  });
  if (!ok) return nullptr;
  for (size_t i = 0; i < lazy->lists.size(); ++i) {
    auto& l = lazy->lists[i];
    l.spans.shrink_to_fit();
    if (writers[i].parts != nullptr && !writers[i].parts->leaves.empty()) l.parts = std::move(writers[i].parts);
  }
  lazy->text = std::move(text);
  text = std::string();
  return lazy;
}

std::shared_ptr<LazyRecord> RetypeLazyRecord(LazyRecord&& from, const RecordInfo& info, std::shared_ptr<void> record,
                                             void (*settle)(void* element)) {
  auto lazy = std::make_shared<LazyRecord>();
  lazy->info = &info;
  lazy->record = std::move(record);
  lazy->scratch_ = info.make();
  for (auto& l : from.lists) {
    const FieldInfo* f = info.FindKey(l.field->key);
    if (f == nullptr || f->append == nullptr) continue;
    lazy->lists.push_back({f, std::move(l.spans), settle});
  }
  lazy->text = std::move(from.text);
  from.text = std::string();
  return lazy;
}

std::shared_ptr<LazyRecord> JoinLazyRecords(std::vector<std::shared_ptr<LazyRecord>> parts, const RecordInfo& info,
                                            std::shared_ptr<void> record) {
  auto joined = std::make_shared<LazyRecord>();
  joined->info = &info;
  joined->record = std::move(record);
  joined->scratch_ = info.make();
  size_t base = 0;  // where the next part's text begins
  for (auto& part : parts) {
    if (part == nullptr || part->text.empty()) continue;
    joined->keep_bad_utf8 = joined->keep_bad_utf8 || part->keep_bad_utf8;
    const size_t start = base;
    for (auto& l : part->lists) {
      const FieldInfo* f = info.FindKey(l.field->key);
      if (f == nullptr || f->append == nullptr || l.spans.empty()) continue;
      LazyRecord::List* into = nullptr;
      for (auto& have : joined->lists)
        if (have.field == f) into = &have;
      if (into == nullptr) {
        into = &joined->lists.emplace_back(LazyRecord::List{f, {}, l.settle});
        // The first element stays decoded, so that the list is present and non-empty. It
        // decoded when the part was read, so it decodes again.
        auto first = json::Parse(part->Span(l.spans.front()), ElementOptions(*part));
        if (!first) return nullptr;
        const Tree e = ElementTakesTexts(*f) ? Tree::Given(&*first) : Tree(&*first);
        if (!f->append(e, f->member(joined->record.get()))) return nullptr;
        if (l.settle == nullptr) into->first = LazyRecord::First::Held;
      }
      for (const auto& [at, size] : l.spans) into->spans.emplace_back(start + at, size);
      l.spans = {};
    }
    base += part->text.size();
    if (start == 0) {
      joined->text = std::move(part->text);
    } else {
      joined->more_starts_.push_back(start);
      joined->more_texts.push_back(std::move(part->text));
    }
    part.reset();
  }
  for (auto& l : joined->lists) l.spans.shrink_to_fit();
  return joined;
}

std::string_view LazyRecord::Span(std::pair<size_t, size_t> span) const {
  const auto [at, size] = span;
  if (at < text.size() || more_texts.empty()) return std::string_view(text).substr(at, size);
  const auto after = std::upper_bound(more_starts_.begin(), more_starts_.end(), at);
  const size_t i = static_cast<size_t>(after - more_starts_.begin()) - 1;
  return std::string_view(more_texts[i]).substr(at - more_starts_[i], size);
}

const LazyRecord::List* LazyRecord::Find(const FieldInfo& f) const {
  for (const auto& l : lists)
    if (l.field == &f) return &l;
  return nullptr;
}

LazyRecord::List* LazyRecord::Find(const FieldInfo& f) {
  for (auto& l : lists)
    if (l.field == &f) return &l;
  return nullptr;
}

json::Value LazyRecord::EncodeFromText(const List& list, size_t i) const {
  const FieldInfo& f = *list.field;
  void* e = Slot(list, i);
  if (e == nullptr) return json::Value();
  if (!ElementTakesTexts(f)) return EncodeRecord(*f.elem(), e);
  return EncodeGivenRecord(*f.elem(), e);
}

json::Value LazyRecord::Encode(const List& list, size_t i) const {
  if (i == 0 && list.first == First::Held) return EncodeRecord(*list.field->elem(), Slot(list, 0));
  return EncodeFromText(list, i);
}

json::Value LazyRecord::EncodeGiven(List& list, size_t i) {
  if (i != 0 || list.first != First::Held) return EncodeFromText(list, i);
  // Read from the text from now on, so its long texts move into the encoding instead of
  // standing beside it.
  const FieldInfo& f = *list.field;
  void* e = Slot(list, 0);
  list.first = First::Given;
  if (!ElementTakesTexts(f)) return EncodeRecord(*f.elem(), e);
  return EncodeGivenRecord(*f.elem(), e);
}

namespace {
// Every member of these records decodes from its own key alone (no folding of keys, no member
// that reads the whole object), so an object holding only some keys decodes those members as
// the whole object does.
bool DecodesByKey(const RecordInfo& info, std::vector<const RecordInfo*>& seen) {
  if (std::find(seen.begin(), seen.end(), &info) != seen.end()) return true;
  seen.push_back(&info);
  if (info.fold_keys) return false;
  for (const auto& f : info.fields) {
    if (f.key_size == 0) return false;
    const RecordInfo* elem = f.elem != nullptr ? f.elem() : nullptr;
    if (elem != nullptr && !DecodesByKey(*elem, seen)) return false;
  }
  return true;
}
}  // namespace

namespace {
// Whether field k of `info` counts as present in a record that never set it (a held record, a
// member held as its value): an absent key then does not read as absent.
bool SetWhenAbsent(const RecordInfo& info, size_t k) {
  thread_local std::vector<std::pair<const RecordInfo*, std::vector<bool>>> known;
  for (const auto& [i, set] : known)
    if (i == &info) return set[k];
  std::vector<bool> set(info.fields.size(), true);
  if (info.make != nullptr) {
    std::shared_ptr<void> scratch = info.make();
    for (size_t j = 0; j < info.fields.size(); ++j) {
      const FieldInfo& f = info.fields[j];
      void* m = f.member(scratch.get());
      f.reset(m);
      set[j] = f.present(m);
    }
  }
  known.emplace_back(&info, std::move(set));
  return known.back().second[k];
}

// Whether a member's codec gives back the JSON value it was given, as the plain codecs of
// texts, integers, booleans and free values do for a value of their own kind.
template <class P>
bool PlainCodec(const FieldInfo& f) {
  using M = Member<std::optional<P>>;
  return f.decode == &M::Decode && f.encode == &M::Encode;
}
bool GivesBack(const FieldInfo& f, const json::Value& v) {
  if (f.shape != Shape::One) return false;
  switch (f.base) {
    case Base::String: return v.is_string() && PlainCodec<std::string>(f);
    case Base::Int: return v.type() == json::Type::Int && PlainCodec<int64_t>(f);
    case Base::Bool: return v.is_bool() && PlainCodec<bool>(f);
    case Base::Any: return PlainCodec<json::Value>(f);
    default: return false;
  }
}
}  // namespace

namespace {
// The leaves of `v` (null: none) a copy of it would give.
void CopyLeaves(const json::Value* v, const json::Needs& need, std::vector<json::Value>& out) {
  if (v == nullptr) return json::TakeLeaves(nullptr, need, out);
  json::Value copy = *v;
  json::TakeLeaves(&copy, need, out);
}

// The leaves (json::TakeLeaves) of the encoding of a record of `info` decoded from `v` (null:
// absent) as far as `need` reads it, copied from `v` where the encoding gives each value back
// as it came (a text, integer, boolean or free value under its plain codec, a null, or such a
// record below; a key no member names kept as it came or dropped, as decoding does); false
// where it may not, with some leaves added.
bool EncodedLeaves(const RecordInfo& info, const json::Value* v, const json::Needs& need, std::vector<json::Value>& out) {
  if (v == nullptr || v->is_null()) {
    // An absent record reads as null all the way down.
    json::TakeLeaves(nullptr, need, out);
    return true;
  }
  if (!v->is_object() || info.fold_keys || !info.unique_keys) return false;
  // Not null, where that is read (json::TakeLeaves).
  if (need.null_read) out.push_back(json::Value(true));
  for (const auto& [k, n] : need.members) {
    const json::Value* m = v->Find(k);
    const FieldInfo* f = info.FindKey(k);
    if (f == nullptr) {
      // Kept as it came, or dropped.
      CopyLeaves(info.additional != nullptr ? m : nullptr, *n, out);
      continue;
    }
    if (f->form != nullptr || f->tolerant || SetWhenAbsent(info, static_cast<size_t>(f - info.fields.data())))
      return false;
    const bool leaf = n->whole || n->each != nullptr || n->members.empty();
    if (f->base == Base::Model && f->shape == Shape::One && f->pointee != nullptr && f->elem != nullptr && !leaf) {
      if (!EncodedLeaves(*f->elem(), m, *n, out)) return false;
      continue;
    }
    // Null reads as absent, and an absent member as null; any other value must be its own encoding.
    if (m != nullptr && !m->is_null() && !GivesBack(*f, *m)) return false;
    CopyLeaves(m, *n, out);
  }
  return true;
}

// The leaves (json::TakeLeaves) of the part `need` reads of the encoding of `element`, an
// element of the list `f` decoded from it: straight from `element` where EncodedLeaves can,
// else from the part taken out of it decoded into the scratch record `scratch` and encoded
// again. False, `out` as it was, where the part does not decode.
bool PartLeaves(const FieldInfo& f, json::Value& element, const json::Needs& need, void* scratch,
                std::vector<json::Value>& out) {
  const size_t before = out.size();
  if (EncodedLeaves(*f.elem(), &element, need, out)) return true;
  out.resize(before);
  json::Value part = json::TakePart(element, need);
  void* m = f.member(scratch);
  f.reset(m);
  const bool decoded = static_cast<bool>(f.append(&part, m));
  if (decoded) {
    json::Value encoded = EncodeRecord(*f.elem(), f.element(m, 0));
    json::TakeLeaves(&encoded, need, out);
  }
  f.reset(m);
  return decoded;
}
}  // namespace

const json::Value* LazyRecord::KeptLeaves(const List& list, size_t i, const json::Needs& need) const {
  const Parts* parts = list.parts.get();
  if (parts == nullptr || i == 0 || i * parts->width > parts->leaves.size() || !json::Covers(*parts->need, need))
    return nullptr;
  return parts->leaves.data() + (i - 1) * parts->width;
}

const json::Value* LazyRecord::LendPart(const List& list, size_t i, const json::Needs& need) const {
  const json::Value* leaves = KeptLeaves(list, i, need);
  if (leaves == nullptr) return nullptr;
  const Parts& parts = *list.parts;
  if (lent_list_ != &list) {
    lent_ = json::LeafForm(*parts.need, lent_slots_);
    lent_list_ = &list;
  }
  // A node read as null has no place in the form: made by EncodePart instead.
  for (size_t k = 0; k < parts.width; ++k)
    if (lent_slots_[k] == nullptr && leaves[k].is_null()) return nullptr;
  for (size_t k = 0; k < parts.width; ++k)
    if (lent_slots_[k] != nullptr) *lent_slots_[k] = leaves[k];
  return &lent_;
}

namespace {
// Whether `need` reads more of an element than whether it is null (only counted).
bool ReadsMembers(const json::Needs& need) { return need.whole || !need.members.empty() || need.each != nullptr; }
}  // namespace

json::Value LazyRecord::EncodePartGiven(List& list, size_t i, const json::Needs& need) {
  if (i == 0 && list.first == First::Held && ReadsMembers(need)) return EncodeGiven(list, 0);
  return EncodePart(list, i, need);
}

json::Value LazyRecord::EncodePart(const List& list, size_t i, const json::Needs& need) const {
  // An element nobody reads beyond whether it is null (only counted) is an object, as every
  // encoded record is.
  if (!ReadsMembers(need)) return json::Value::MakeObject();
  const FieldInfo& f = *list.field;
  if (list.by_part < 0) {
    std::vector<const RecordInfo*> seen;
    list.by_part = list.settle == nullptr && f.elem != nullptr && DecodesByKey(*f.elem(), seen) ? 1 : 0;
  }
  if (const json::Value* kept = KeptLeaves(list, i, need)) return json::FromLeaves(kept, *list.parts->need);
  // The held first element is encoded from the record, not read from the text again.
  if (i == 0 && list.first == First::Held) return Encode(list, i);
  const std::string_view text = Span(list.spans[i]);
  // A null element is a record of its own kind (NullElementIsEmpty), and an element read as an
  // array has no member to go by: left to the whole way.
  if (need.whole || need.each != nullptr || list.by_part == 0 || text.empty() || text.front() != '{')
    return Encode(list, i);
  json::Needs widened;
  const json::Needs& read = ElementPartNeed(f, need, widened);
  auto part = json::ParsePart(text, read, ElementOptions(*this));
  std::vector<json::Value> leaves;
  if (!part || !PartLeaves(f, *part, read, scratch_.get(), leaves)) return Encode(list, i);
  return json::FromLeaves(leaves.data(), read);
}

void* LazyRecord::Slot(const List& list, size_t i) const {
  const FieldInfo& f = *list.field;
  if (i == 0 && list.first == First::Held) return f.element(f.member(record.get()), 0);
  void* m = f.member(scratch_.get());
  f.reset(m);
  auto v = json::Parse(Span(list.spans[i]), ElementOptions(*this));
  // Checked when read, so it decodes again; its tree goes right after.
  if (!v || !f.append(ElementTakesTexts(f) ? Tree::Given(&*v) : Tree(&*v), m)) return nullptr;
  // The scratch record is this record's own.
  if (list.settle != nullptr) list.settle(f.element(m, 0));
  return f.element(m, 0);
}

const void* LazyRecord::Decoded(const List& list, size_t i) const { return Slot(list, i); }

size_t LazyRecord::ListCount(const FieldInfo& f) const {
  const List* l = Find(f);
  return l ? l->spans.size() : 0;
}

const void* LazyRecord::ListElement(const FieldInfo& f, size_t i) const {
  const List* l = Find(f);
  return l ? Decoded(*l, i) : nullptr;
}

std::shared_ptr<const void> LazyRecord::Element(const List& list, size_t i) const {
  const FieldInfo& f = *list.field;
  // The held first element, kept alive by the record that holds it.
  if (i == 0 && list.first == First::Held)
    return std::shared_ptr<const void>(record, f.element(f.member(record.get()), 0));
  auto v = json::Parse(Span(list.spans[i]), ElementOptions(*this));
  std::shared_ptr<void> holder = info->make();
  void* m = f.member(holder.get());
  if (!v || !f.append(ElementTakesTexts(f) ? Tree::Given(&*v) : Tree(&*v), m)) return nullptr;
  if (list.settle != nullptr) list.settle(f.element(m, 0));
  // The element, keeping the record that holds it.
  return std::shared_ptr<const void>(std::move(holder), f.element(m, 0));
}

json::Value LazyRecord::EncodeWhole() const {
  json::Value whole = EncodeRecordShallow(*info, record.get());
  for (const auto& l : lists) {
    json::Value* slot = whole.Find(l.field->key);
    if (slot == nullptr) continue;
    json::Array a;
    a.reserve(l.spans.size());
    for (size_t i = 0; i < l.spans.size(); ++i) a.push_back(Encode(l, i));
    *slot = json::Value(std::move(a));
  }
  return whole;
}

namespace {

// A list of records written later one element at a time: here an empty array stands for it.
bool Deferred(const FieldInfo& f, const void* m, bool shallow) {
  return shallow && f.count != nullptr && f.count(m) > 0;
}

// `given`: the record itself where it is read no more (EncodeGivenRecord), else null.
json::Value EncodeMember(const FieldInfo& f, const void* m, void* given, bool shallow) {
  if (Deferred(f, m, shallow)) return json::Value::MakeArray();
  return f.encode(given != nullptr ? MemberPtr::Given(f.member(given)) : MemberPtr(m));
}

json::Value EncodeSorted(const RecordInfo& info, const void* record, void* given, bool shallow) {
  AnyMap all;
  if (info.additional != nullptr) {
    const auto* extra = static_cast<const std::optional<AnyMap>*>(info.additional(const_cast<void*>(record)));
    if (extra->has_value()) all = **extra;
  }
  for (const auto& f : info.fields) {
    const void* m = f.Member(record);
    // A present member is written, an empty list too.
    if (!f.present(m)) continue;
    all[std::string(f.Key())] = EncodeMember(f, m, given, shallow);
  }
  json::Object o;
  o.reserve(all.size());
  for (auto& [k, v] : all) o.Append(k, std::move(v));
  return json::Value(std::move(o));
}

json::Value Encode(const RecordInfo& info, const void* record, void* given, bool shallow) {
  if (info.sorted_keys) return EncodeSorted(info, record, given, shallow);
  json::Object o;
  o.reserve(info.fields.size());
  if (info.additional != nullptr) {
    const auto* extra = static_cast<const std::optional<AnyMap>*>(info.additional(const_cast<void*>(record)));
    if (extra->has_value())
      for (const auto& [k, v] : **extra) o.Append(k, v);
  }
  const bool has_extra = !o.empty();
  for (const auto& f : info.fields) {
    const void* m = f.Member(record);
    json::Value v;
    if (!f.present(m)) {
      if (f.req == Req::Optional) continue;
    } else {
      if (f.req == Req::Optional && f.shape != Shape::One && f.empty(m)) continue;
      v = EncodeMember(f, m, given, shallow);
    }
    if (has_extra)
      o.Set(std::string(f.Key()), std::move(v));
    else
      o.Append(std::string(f.Key()), std::move(v));
  }
  return json::Value(std::move(o));
}

}  // namespace

json::Value EncodeRecord(const RecordInfo& info, const void* record) { return Encode(info, record, nullptr, false); }
json::Value EncodeGivenRecord(const RecordInfo& info, void* record) { return Encode(info, record, record, false); }
json::Value EncodeRecordShallow(const RecordInfo& info, const void* record) {
  return Encode(info, record, nullptr, true);
}

// A list of texts that must hold something: none, or one that is empty.
static bool NoTextOrAnEmptyOne(const void* m) {
  const auto& list = *static_cast<const std::optional<std::vector<std::string>>*>(m);
  return !list || list->empty() || std::any_of(list->begin(), list->end(), [](const std::string& t) { return t.empty(); });
}

static void ValidateInto(const RecordInfo& info, const void* record, const std::string& ns,
                         std::vector<std::string>& lines, int depth) {
  for (const auto& f : info.fields) {
    const void* m = f.Member(record);
    const std::string key = ns + "." + f.name;
    if (f.req == Req::Required || f.req == Req::RequiredNotEmpty) {
      const char* tag = nullptr;
      if (!f.present(m))
        tag = "required";
      else if (f.req == Req::RequiredNotEmpty && f.base == Base::String && f.shape == Shape::One && f.empty(m))
        tag = "ne";
      else if (f.req == Req::RequiredNotEmpty && f.base == Base::String && f.shape == Shape::List && NoTextOrAnEmptyOne(m))
        tag = "ne";
      if (tag) {
        lines.push_back(fmt::format("Key: '{}' Error:Field validation for '{}' failed on the '{}' tag", key, f.name, tag));
        continue;
      }
    }
    // Nested records are checked where present; a self-referencing chain stops at a sane depth.
    if (f.base == Base::Model && f.shape == Shape::One && f.present(m) && depth < 32) {
      ValidateInto(f.form ? *f.form(m) : *f.elem(), f.pointee(m), key, lines, depth + 1);
    }
  }
}

std::vector<std::string> ValidateRecord(const RecordInfo& info, const void* record) {
  std::vector<std::string> lines;
  ValidateInto(info, record, info.name, lines, 0);
  return lines;
}

Status ValidateStruct(const RecordInfo& info, const void* record, std::string_view name) {
  if (record == nullptr) return Fail(fmt::format("{} cannot be nil", name));
  auto lines = ValidateRecord(info, record);
  if (lines.empty()) return {};
  return Fail(fmt::format("{} failed validation:\n{}", name, fmt::join(lines, "\n")));
}

}  // namespace tessel::lib::model
