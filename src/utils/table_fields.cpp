/*
 * Reads a printed value through one interface and turns it into table columns and cell texts. A
 * View sits on encoded JSON or on a record decoded in memory, and asking it for a field, element
 * or entry gives another View, down to the scalars. Column functions search one or more Views by a
 * ranked list of names, and DefaultText and TruncateCell make the cell from what was found. A
 * record type's columns come from a process-wide registry behind a mutex, else from the built-in
 * tables, so a registration must come before the lookups meant to see it.
 */
#include "utils/table_fields.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "lib/model/codec.h"
#include "lib/yaml/yaml.h"
#include "utils/result.h"

namespace tessel::utils {
namespace {

// Static, so a View of an unset list can point here without an owner.
const json::Value& EmptyArray() {
  static const json::Value v = json::Value::MakeArray();
  return v;
}
const json::Value& EmptyObject() {
  static const json::Value v = json::Value::MakeObject();
  return v;
}

}  // namespace

// The tests run from the most specific source to the generic one: a record in place, a member in
// place, a list kept by the source, then JSON. Member() and the constructors fill the pointers to
// match, and size() and at() rely on the same split.
View::Kind View::kind() const {
  if (obj_ != nullptr) return Kind::Record;
  if (f_ != nullptr) {
    // An element counter marks a list of records; a plain member has none and is classed by its
    // base type.
    if (f_->count != nullptr) return Kind::List;
    switch (f_->base) {
      case lib::model::Base::String:
      case lib::model::Base::Date:
      case lib::model::Base::DateTime: return Kind::Text;
      case lib::model::Base::Int: return Kind::Int;
      case lib::model::Base::Double:
      case lib::model::Base::Float32: return Kind::Float;
      case lib::model::Base::Bool: return Kind::Bool;
      default: return Kind::Absent;
    }
  }
  if (list_ != nullptr) return Kind::List;
  if (v_ == nullptr) return Kind::Absent;
  switch (v_->type()) {
    case json::Type::Null: return Kind::Absent;
    case json::Type::Bool: return Kind::Bool;
    case json::Type::Int:
    case json::Type::UInt: return Kind::Int;
    case json::Type::Double:
    case json::Type::RawNumber: return Kind::Float;
    case json::Type::String: return Kind::Text;
    case json::Type::Array: return Kind::List;
    // A record type alone does not make an object a record: with shape Map or MapList the type
    // describes the values, and the object itself is a map with free keys.
    case json::Type::Object: return rec_ != nullptr && shape_ == Shape::One ? Kind::Record : Kind::Map;
  }
  return Kind::Absent;
}

// Passes on the record type and the owner. Without own_, a child of a value encoded by Member()
// would dangle once its parent view is gone.
View View::Child(const json::Value* v, Shape shape) const {
  View c(v, rec_, shape);
  c.own_ = own_;
  return c;
}

// Takes no ownership: the source must outlive this view and the views read from it. src_ is kept
// next to obj_ so that Member() can find the lists the source still holds undecoded.
View::View(const RecordSource* source) : rec_(source->info), src_(source), obj_(source->record.get()) {}

View::View(const RecordInfo* rec, const void* record, std::shared_ptr<const void> owner)
    : rec_(rec), obj_(record), own_(std::move(owner)) {}

// A present member of a record read in place: plain values and lists of records are read where
// they are; free values are viewed where they are; other shapes are viewed in their encoded form.
View View::Member(const lib::model::FieldInfo& f) const {
  using lib::model::Base;
  // The caller has checked that the member is present; the dereferences of optionals below and in
  // the Plain readers depend on it.
  const void* m = f.Member(obj_);
  View v;
  v.own_ = own_;
  if (f.plain) {
    if (f.base == Base::Any) {
      // Points at the JSON value inside the record's optional, without a copy, so from here on it
      // reads like any generic JSON.
      v.v_ = &**static_cast<const std::optional<json::Value>*>(m);
    } else {
      v.f_ = &f;
      v.m_ = m;
    }
    return v;
  }
  const RecordInfo* elem = f.elem ? f.elem() : nullptr;
  // A nested record with no special form is read where it lies. It is part of the parent's
  // storage, so the owner copied above is the right one to keep alive.
  if (f.base == Base::Model && f.shape == Shape::One && f.form == nullptr && f.pointee != nullptr) {
    v.rec_ = elem;
    v.obj_ = f.pointee(m);
    return v;
  }
  if (f.base == Base::Model && f.shape == Shape::List && f.count != nullptr) {
    v.rec_ = elem;
    v.shape_ = Shape::List;
    // The undecoded list belongs to the source's top record, hence the comparison with obj_. Such
    // a list goes through src_ in size() and at(); one that is already decoded is read through f_
    // and m_.
    if (src_ != nullptr && obj_ == src_->record.get() && src_->lazy != nullptr && src_->lazy->Find(f) != nullptr) {
      v.src_ = src_;
      v.list_ = &f;
    } else {
      v.f_ = &f;
      v.m_ = m;
    }
    return v;
  }
  // The encoding is made for this view alone, so the view owns it instead of sharing the parent's
  // owner. As own_ is then set, TextInPlace() gives nothing for such a text, while TextHeld()
  // still does.
  auto encoded = std::make_shared<const json::Value>(f.encode(m));
  View e = elem != nullptr ? View(encoded.get(), elem, f.shape) : View(encoded.get());
  e.own_ = std::move(encoded);
  return e;
}

View View::Field(std::string_view member) const {
  // Past this check rec_ is set, and either obj_ or v_ is there to read from.
  if (kind() != Kind::Record) return {};
  const auto* f = rec_->FindField(member);
  if (f == nullptr) return {};
  const RecordInfo* elem = f->elem ? f->elem() : nullptr;
  const json::Value* v = nullptr;
  if (obj_ != nullptr) {
    // Read in place: an absent member is what its encoded form's null or missing key reads as.
    if (f->present(f->Member(obj_))) return Member(*f);
  } else {
    // Callers ask by member name, while the JSON is searched by the field's key, which may differ.
    v = v_->Find(f->Key());
  }
  // An absent member of a record in place arrives here too, with v still null, so both sources
  // share the same defaults for unset fields.
  if (v == nullptr || v->is_null()) {
    // Lists and maps are always there; not set reads as empty.
    if (f->shape == Shape::List || f->shape == Shape::ListList) return View(&EmptyArray(), elem, f->shape);
    if (f->shape == Shape::Map || f->shape == Shape::MapList) return View(&EmptyObject(), elem, f->shape);
    return {};
  }
  View field = elem != nullptr ? View(v, elem, f->shape) : View(v);
  field.own_ = own_;
  return field;
}

// Unset fields are listed too, as absent views or empty lists and maps; callers that want the set
// ones must skip the rest. The names point into the record type, not into the value.
std::vector<std::pair<std::string_view, View>> View::Fields() const {
  std::vector<std::pair<std::string_view, View>> out;
  if (kind() != Kind::Record) return out;
  out.reserve(rec_->fields.size());
  for (const auto& f : rec_->fields) out.emplace_back(f.name, Field(f.Name()));
  return out;
}

size_t View::size() const {
  if (list_ != nullptr) return src_->Size(*list_);
  if (f_ != nullptr) return f_->count != nullptr ? f_->count(m_) : 0;
  if (obj_ != nullptr || v_ == nullptr) return 0;
  if (v_->is_array()) return v_->as_array().size();
  if (v_->is_object()) return v_->as_object().size();
  return 0;
}

// An index out of range gives an absent view, not an error.
View View::at(size_t i) const {
  if (list_ != nullptr) {
    if (i >= size()) return {};
    // Hold() hands over an element that the new view must own, since no other member of this view
    // keeps it.
    auto e = src_->Hold(*list_, i);
    if (e == nullptr) return {};
    // The address is read before the move: arguments may be evaluated in any order, and e.get()
    // could otherwise run on an emptied pointer.
    const void* record = e.get();
    return View(rec_, record, std::move(e));
  }
  if (f_ != nullptr) {
    if (f_->count == nullptr || i >= f_->count(m_)) return {};
    // The element lies inside the decoded record, so it shares that record's owner.
    return View(rec_, f_->Element(m_, i), own_);
  }
  // With list_ and f_ ruled out above, kind List means that v_ is a JSON array, so the second test
  // may read it.
  if (kind() != Kind::List || i >= v_->as_array().size()) return {};
  const json::Value* e = &v_->as_array()[i];
  if (rec_ == nullptr) return Child(e, Shape::One);
  // A list of lists of records holds lists of records.
  return Child(e, shape_ == Shape::ListList ? Shape::List : Shape::One);
}

std::vector<std::pair<std::string_view, View>> View::Entries() const {
  std::vector<std::pair<std::string_view, View>> out;
  if (kind() == Kind::Record) return Fields();
  if (v_ == nullptr || !v_->is_object()) return out;
  out.reserve(v_->as_object().size());
  // In a map of lists, each value is itself a list of records, so the child must carry shape List
  // for its own elements to read as records.
  const Shape inner = shape_ == Shape::MapList ? Shape::List : Shape::One;
  for (const auto& [k, e] : v_->as_object()) out.emplace_back(k, Child(&e, rec_ ? inner : Shape::One));
  return out;
}

View View::Entry(std::string_view key) const {
  if (kind() != Kind::Map) return {};
  const json::Value* e = v_->Find(key);
  if (e == nullptr || e->is_null()) return {};
  if (rec_ == nullptr) return Child(e, Shape::One);
  return Child(e, shape_ == Shape::MapList ? Shape::List : Shape::One);
}

// Needs f_ set and the member present. The first star follows the pointer, the second opens the
// optional.
std::string View::PlainText() const {
  using lib::model::Base;
  switch (f_->base) {
    case Base::String: return **static_cast<const std::optional<std::string>*>(m_);
    case Base::Date: return lib::datetime::FormatDate(**static_cast<const std::optional<lib::model::Date>*>(m_));
    case Base::DateTime:
      return lib::datetime::FormatDateTime(**static_cast<const std::optional<lib::model::DateTime>*>(m_));
    default: return "";
  }
}

std::optional<std::string_view> View::TextInPlace() const {
  // An owner means that the text might die with this view, so a caller who keeps the text longer
  // must not get it.
  if (own_ != nullptr) return std::nullopt;
  return TextHeld();
}

std::optional<std::string_view> View::TextHeld() const {
  if (kind() != Kind::Text) return std::nullopt;
  if (f_ != nullptr) {
    // Dates are of kind Text but hold no string to point at; their text is made on demand by
    // PlainText().
    if (f_->base != lib::model::Base::String) return std::nullopt;
    return std::string_view(**static_cast<const std::optional<std::string>*>(m_));
  }
  return std::string_view(v_->as_string());
}

// A 32-bit float takes the value of its JSON encoding, so it reads the same in place as in encoded
// form.
double View::PlainFloat() const {
  if (f_->base == lib::model::Base::Float32)
    return lib::model::ToJson(**static_cast<const std::optional<float>*>(m_)).as_double();
  return **static_cast<const std::optional<double>*>(m_);
}

bool View::IsZero() const {
  if (f_ != nullptr && f_->count == nullptr) {
    switch (kind()) {
      case Kind::Text:
        // A date that is set counts as non-zero, whatever day it holds.
        return f_->base == lib::model::Base::String ? (*static_cast<const std::optional<std::string>*>(m_))->empty()
                                                    : false;
      case Kind::Int: return **static_cast<const std::optional<int64_t>*>(m_) == 0;
      case Kind::Float: return PlainFloat() == 0;
      case Kind::Bool: return !**static_cast<const std::optional<bool>*>(m_);
      default: return true;
    }
  }
  // Plain members are done, so the scalar cases below read v_; lists of records in place go
  // through size().
  switch (kind()) {
    case Kind::Absent: return true;
    case Kind::Bool: return !v_->as_bool();
    case Kind::Int: return v_->type() == json::Type::Int ? v_->as_int() == 0 : v_->as_uint() == 0;
    case Kind::Float: return !v_->is_raw_number() && v_->as_double() == 0;  // a kept text is never zero
    case Kind::Text: return v_->as_string().empty();
    case Kind::List:
    case Kind::Map: return size() == 0;
    case Kind::Record:
      // Recursive: a record holding an empty text, a 0 and an unset field is zero, and so is a
      // record around it with nothing else set.
      for (const auto& [name, f] : Fields())
        if (!f.IsZero()) return false;
      return true;
  }
  return true;
}

// ---- columns ----

namespace {

// The names move into the returned function, which therefore depends on nothing of the caller's.
// The element itself is not used, just the values to search.
ResourceFieldFunc MakeFieldFunc(std::vector<std::string> names, bool optional) {
  return [names = std::move(names), optional](const std::vector<View>& values, const View&) {
    return FieldLookup{FindFieldByNames(names, values), optional};
  };
}

// Keyed by the address of the record type, not by its name: registration and lookup must use the
// same RecordInfo object.
struct Registry {
  std::mutex mu;
  std::unordered_map<const RecordInfo*, TableFieldsGetter> getters;
};
// Built on first use, so registrations run during static initialization work in whatever order the
// files are initialized.
Registry& TheRegistry() {
  static Registry r;
  return r;
}

}  // namespace

ResourceFieldFunc CreateFieldFunc(std::vector<std::string> names) { return MakeFieldFunc(std::move(names), false); }
ResourceFieldFunc CreateOptionalFieldFunc(std::vector<std::string> names) {
  return MakeFieldFunc(std::move(names), true);
}
TableField Column(std::string header, std::vector<std::string> names) {
  return TableField{std::move(header), CreateFieldFunc(std::move(names))};
}

Status TryRegisterCustomTableFieldsGetter(const RecordInfo& type, TableFieldsGetter getter) {
  auto& r = TheRegistry();
  std::lock_guard lock(r.mu);
  // emplace leaves an existing entry alone: on a duplicate the first getter stays in force and the
  // caller gets the error.
  if (!r.getters.emplace(&type, std::move(getter)).second)
    return Fail(fmt::format("TableFieldsGetter is already registered for type: '{}'", type.name));
  return {};
}

void RegisterCustomTableFieldsGetter(const RecordInfo& type, TableFieldsGetter getter) {
  if (auto s = TryRegisterCustomTableFieldsGetter(type, std::move(getter)); !s) {
    std::fprintf(stderr, "%s\n", s.error().message().c_str());
    std::exit(1);
  }
}

// The columns given replace the defaults entirely; the getter ignores its argument.
void RegisterCustomTableFields(const RecordInfo& type, std::vector<TableField> fields) {
  RegisterCustomTableFieldsGetter(type, [fields = std::move(fields)](const std::vector<TableField>&) { return fields; });
}

// Null in, null out, so the record_type() of a non-record can be passed directly. The pointer is
// used after the lock is released: later insertions do not move map elements, but clearing the
// registry invalidates it.
const TableFieldsGetter* FindTableFieldsGetter(const RecordInfo* type) {
  if (type == nullptr) return nullptr;
  auto& r = TheRegistry();
  std::lock_guard lock(r.mu);
  auto it = r.getters.find(type);
  return it == r.getters.end() ? nullptr : &it->second;
}

void ClearCustomTableFieldsForTesting() {
  auto& r = TheRegistry();
  std::lock_guard lock(r.mu);
  r.getters.clear();
}

const std::vector<TableField>& ResourceListFields() {
  // The order of names is their rank. For State, a plain State wins over JobRun.State, which is a
  // path into a nested record.
  static const std::vector<TableField> f = {
      Column("ID", {"ID", "Guid", "Identity", "AssetID"}),
      Column("Name", {"Name"}),
      Column("Created", {"CreatedAt"}),
      Column("Description", {"Description"}),
      Column("Type", {"Type", "IdentityType", "AssetType"}),
      Column("State", {"State", "JobRun.State", "Status.State", "AssetState"}),
      Column("Revision", {"Rev"}),
  };
  return f;
}

const std::vector<TableField>& ResourceElementFields() {
  // Map entries are found by exact key, so Code and code are separate names, tried in turn.
  static const std::vector<TableField> f = {
      Column("Tags", {"Tags"}),
      Column("Size", {"Size"}),
      Column("Version", {"Version"}),
      Column("Failure", {"Status.Failure"}),
      Column("Code", {"Code", "code"}),
      Column("Message", {"Message", "message", "error_message"}),
      Column("Error", {"error"}),
      Column("Reason", {"reason"}),
      Column("Details", {"error_details"}),
  };
  return f;
}

const std::vector<TableField>& ResourceFields() {
  static const std::vector<TableField> f = [] {
    std::vector<TableField> all = ResourceListFields();
    const auto& e = ResourceElementFields();
    all.insert(all.end(), e.begin(), e.end());
    return all;
  }();
  return f;
}

// ---- lookup ----

View GetFieldByName(const View& value, std::string_view name) {
  switch (value.kind()) {
    // The name is not split for a map: "a.b" looks for a key spelled "a.b".
    case View::Kind::Map: return value.Entry(name);
    case View::Kind::Record: {
      if (name.find('.') == std::string_view::npos) return value.Field(name);
      std::vector<std::string_view> segments;
      size_t start = 0;
      // For "Status.State" the first pass finds the dot at 6 and adds "Status"; the second starts
      // at 7, finds no dot, adds "State" and ends. The segments point into name, which outlives
      // the call below.
      for (;;) {
        size_t dot = name.find('.', start);
        segments.push_back(name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
      }
      return GetFieldByNames(value, segments);
    }
    default: return {};
  }
}

View GetFieldByNames(const View& record, const std::vector<std::string_view>& segments) {
  View cur = record;
  for (size_t i = 0; i < segments.size(); ++i) {
    // Each step but the last must land on a record: a path through a map or a list ends as absent.
    // With no segments the record itself comes back.
    if (cur.kind() != View::Kind::Record) return {};
    cur = cur.Field(segments[i]);
    if (cur.absent()) return {};
  }
  return cur;
}

// A better name in a later value beats a weaker name in an earlier one: for ID then Guid, with
// Guid in the first value and ID in the second, the ID is taken.
View FindFieldByNames(const std::vector<std::string>& names, const std::vector<View>& values) {
  for (const auto& n : names)
    for (const auto& v : values) {
      View found = GetFieldByName(v, n);
      // A declared list or map that is not set reads as empty, not absent, so it counts as found
      // and ends the search.
      if (!found.absent()) return found;
    }
  return {};
}

std::vector<View> GetResourceFields(const View& value) {
  if (value.kind() == View::Kind::Record) {
    View meta = value.Field("Metadata");
    // Metadata goes first, so it wins when both parts have the same name. Entity may be absent,
    // which the lookup simply passes over.
    if (!meta.absent()) return {meta, value.Field("Entity")};
    return {value};
  }
  if (value.kind() == View::Kind::Map) {
    // One single-entry map per entry: the map itself answers each key exactly.
    return {value};
  }
  return {value};
}

std::vector<TableField> GetResourceTableFields(const View& value, const std::vector<TableField>& defaults) {
  // The getter runs without the registry lock held, so it may itself look up registrations.
  if (const auto* getter = FindTableFieldsGetter(value.record_type())) return (*getter)(defaults);
  // The caller's defaults reach a registered getter but are not used here.
  return ResourceFields();
}

// Drops the columns this element has nothing for. An unset declared list shows why there are two
// tests: it is not absent, so a normal column stays, while an optional one goes because the list
// is zero.
std::vector<TableField> GetTableFields(const std::vector<View>& values, const View& value,
                                       const std::vector<TableField>& columns) {
  std::vector<TableField> shown;
  for (const auto& c : columns) {
    FieldLookup r = c.GetFieldValue(values, value);
    if (r.value.absent()) continue;
    if (r.optional && r.value.IsZero()) continue;
    shown.push_back(c);
  }
  return shown;
}

std::vector<std::string> GetTableHeaders(const std::vector<TableField>& columns) {
  std::vector<std::string> h;
  h.reserve(columns.size());
  for (const auto& c : columns) h.push_back(c.Name);
  return h;
}

std::optional<View> FindOnlyOneArrayValue(const View& record) {
  if (record.kind() != View::Kind::Record) return std::nullopt;
  if (!record.Field("Metadata").absent()) return std::nullopt;
  // A record whose columns are declared is a resource, printed as itself, not as its one list.
  if (FindTableFieldsGetter(record.record_type()) != nullptr) return std::nullopt;
  std::optional<View> found;
  for (const auto& f : record.record_type()->fields) {
    if (!View::IsListField(f)) continue;
    // Declared fields are counted, not filled ones: a second list field rules the record out even
    // when it is unset. A single unset one is returned as an empty list.
    if (found) return std::nullopt;
    found = record.Field(f.name);
  }
  return found;
}

View FindNextFieldValue(const View& record) {
  // Gives an absent view when the value has no Next or it is not set, and that view is returned at
  // the end as it is.
  View next = GetFieldByName(record, "Next");
  if (next.kind() == View::Kind::Record) {
    View href = next.Field("Href");
    if (!href.absent()) return href;
    return next.Field("Bookmark");
  }
  return next;
}

namespace {
// Where a cell of more than 50 code points is cut (after its 49th), else npos.
size_t CellCut(std::string_view text) {
  size_t cps = 0, cut = std::string_view::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    // Skips UTF-8 continuation bytes (10xxxxxx), so code points are counted by their first byte
    // and the cut cannot split one.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // The cut is noted at the 50th code point but returned at the 51st. With 50 ASCII letters the
    // loop ends and nothing is cut; with 51 the cut is 49, and the ellipsis brings the cell back
    // to 50.
    if (cps == 49) cut = i;
    if (++cps > 50) return cut;
  }
  return std::string_view::npos;
}
}  // namespace

std::string TruncateCell(std::string text) {
  const size_t cut = CellCut(text);
  if (cut == std::string_view::npos) return text;
  text.resize(cut);
  text += "\u2026";
  return text;
}

std::string TruncateCell(std::string_view text) {
  const size_t cut = CellCut(text);
  if (cut == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, cut));
  out += "\u2026";
  return out;
}

void TruncateListTable(std::vector<std::string>& texts) {
  // Moving each text in lets a short one come back without a copy.
  for (auto& t : texts) t = TruncateCell(std::move(t));
}

std::string DefaultText(const View& value) {
  // Plain members in place have no JSON behind them, so they must be handled before the switch
  // below, whose scalar cases read json().
  if (value.f_ != nullptr && value.f_->count == nullptr) {
    switch (value.kind()) {
      case View::Kind::Text: return value.PlainText();
      case View::Kind::Bool: return **static_cast<const std::optional<bool>*>(value.m_) ? "true" : "false";
      case View::Kind::Int: return std::to_string(**static_cast<const std::optional<int64_t>*>(value.m_));
      case View::Kind::Float: {
        const double d = value.PlainFloat();
        if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
        if (std::isnan(d)) return "NaN";
        return lib::yaml::FormatFloat(d);
      }
      default: return "";
    }
  }
  switch (value.kind()) {
    case View::Kind::Absent: return "";
    case View::Kind::Text: return value.json()->as_string();
    case View::Kind::Bool: return value.json()->as_bool() ? "true" : "false";
    case View::Kind::Int:
      return value.json()->type() == json::Type::Int ? std::to_string(value.json()->as_int())
                                                      : std::to_string(value.json()->as_uint());
    case View::Kind::Float: {
      // A number kept as text is printed as it was written, with no trip through double that could
      // change its digits.
      if (value.json()->is_raw_number()) return value.json()->as_raw_number();
      double d = value.json()->as_double();
      if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
      if (std::isnan(d)) return "NaN";
      return lib::yaml::FormatFloat(d);
    }
    case View::Kind::List: {
      std::string out = "[";
      for (size_t i = 0; i < value.size(); ++i) {
        if (i) out += ' ';
        // Each element view is a temporary, so an element decoded just for it is released once its
        // text is added.
        out += DefaultText(value.at(i));
      }
      return out + "]";
    }
    case View::Kind::Map: {
      auto entries = value.Entries();
      // Sorted by key, so the text does not depend on member order: b:1 and a:2 print as "map[a:2
      // b:1]".
      std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      std::string out = "map[";
      bool first = true;
      for (const auto& [k, v] : entries) {
        if (!first) out += ' ';
        first = false;
        out += k;
        out += ':';
        out += DefaultText(v);
      }
      return out + "]";
    }
    case View::Kind::Record: {
      // The set fields, in declaration order.
      std::string out = "{";
      bool first = true;
      for (const auto& [name, f] : value.Fields()) {
        // Unset scalars and records are left out, but an unset declared list is not absent and
        // prints as empty: "{Name:x Tags:[]}".
        if (f.absent()) continue;
        if (!first) out += ' ';
        first = false;
        out += name;
        out += ':';
        out += DefaultText(f);
      }
      return out + "}";
    }
  }
  return "";
}

}  // namespace tessel::utils
