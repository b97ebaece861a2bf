/*
 * Converts between records in memory and JSON documents by walking the field descriptions of a
 * RecordInfo, so no code here knows a concrete record type. Decode first brings keys to their
 * declared spelling, when needed, and then hands the document to the model runtime. EncodeAll goes
 * the other way and writes absent fields as empty values, recursing into nested records. Merge and
 * SetFolded work on documents alone and compare keys without regard to ASCII case, as decoding
 * does.
 */
#include "clisdk/common/records/records.h"

#include <fmt/format.h>

#include <algorithm>

#include "lib/model/codec.h"
#include "lib/text/fold.h"

namespace tessel::clisdk::records {
namespace {

// Entries are compared exactly with the record's name, a dot and the key. A nested record is
// matched under its own name, not by its path from the outermost one. The caller still has to
// check that the field is absent or empty.
bool Omitted(const EncodeOptions& opts, const RecordInfo& info, const FieldInfo& f) {
  if (opts.omit_empty.empty()) return false;
  const std::string name = fmt::format("{}.{}", info.name, f.Key());
  return std::find(opts.omit_empty.begin(), opts.omit_empty.end(), name) != opts.omit_empty.end();
}

json::Value EmptyDocument(const FieldInfo& f, const EncodeOptions& opts = {}) {
  // Lists and other shapes that are not single values become null, whatever their base type.
  if (f.shape != Shape::One) return json::Value();
  switch (f.base) {
    case Base::String: return json::Value("");
    case Base::Int: return json::Value(int64_t{0});
    case Base::Double: return json::Value(0.0);
    case Base::Bool: return json::Value(false);
    case Base::DateTime: return json::Value(FormatTime(ZeroTime()));
    case Base::Date: return json::Value(lib::datetime::FormatDate(lib::model::Date{1, 1, 1}));
    case Base::Model: {
      // A newly made record is encoded in full, so an absent nested record shows its members with
      // their empty values instead of null. This relies on single nested records not leading back
      // to their own type.
      auto fresh = f.elem()->make();
      return EncodeAll(*f.elem(), fresh.get(), opts);
    }
    default: return json::Value();
  }
}

// A list element encoded by the runtime (absent members left out), completed.
json::Value Complete(const RecordInfo& info, const json::Value& partial) {
  if (!partial.is_object()) return partial;
  json::Object out;
  // Walking the field table, not the partial document, gives the declared order and shows which
  // members are absent.
  for (const auto& f : info.fields) {
    const json::Value* v = partial.Find(f.Key());
    if (v == nullptr) {
      // No options are passed, so omit_empty does not apply to members filled in here.
      out.Append(std::string(f.Key()), EmptyDocument(f));
    } else if (f.base == Base::Model && f.shape == Shape::One) {
      out.Append(std::string(f.Key()), Complete(*f.elem(), *v));
    } else {
      out.Append(std::string(f.Key()), *v);
    }
  }
  return json::Value(std::move(out));
}

}  // namespace

// An exact match wins over a folded one; among folded matches the first in field order is taken.
const FieldInfo* FindFolded(const RecordInfo& info, std::string_view key) {
  if (const FieldInfo* f = info.FindKey(key)) return f;
  for (const auto& f : info.fields)
    if (lib::text::EqualFoldAscii(f.Key(), key)) return &f;
  return nullptr;
}

// Whether FoldKeys would change the document: a key that matches a field only when case is
// folded, or a key written twice (folding keeps the last value of each), at any level it walks.
bool NeedsFolding(const RecordInfo& info, const json::Value& doc) {
  if (!doc.is_object()) return false;
  const json::Object& o = doc.as_object();
  for (const auto& [k, v] : o) {
    // Find yields one address per key, so of two members with the same key at least one fails this
    // comparison. The loop must bind by reference for the addresses to be comparable.
    if (o.Find(k) != &v) return true;
    const FieldInfo* f = info.FindKey(k);
    if (f == nullptr) {
      // A key that matches no field even when folded is kept as it is by FoldKeys and needs no
      // folding.
      if (FindFolded(info, k) != nullptr) return true;
      continue;
    }
    // The descent must cover the same cases as FoldKeys, or Decode would skip a folding that a
    // nested record needs.
    if (f->base == Base::Model && f->shape == Shape::One && NeedsFolding(*f->elem(), v)) return true;
    if (f->base == Base::Model && f->shape == Shape::List && v.is_array())
      for (const auto& e : v.as_array())
        if (NeedsFolding(*f->elem(), e)) return true;
  }
  return false;
}

json::Value FoldKeys(const RecordInfo& info, const json::Value& doc) {
  if (!doc.is_object()) return doc;
  json::Object out;
  for (const auto& [k, v] : doc.as_object()) {
    // Two spellings of one field land on the same key, and Set lets the later replace the earlier:
    // with a field "name", {"Name":1,"name":2} becomes {"name":2}.
    const FieldInfo* f = FindFolded(info, k);
    if (f == nullptr) {
      out.Set(k, v);
      continue;
    }
    if (f->base == Base::Model && f->shape == Shape::One && v.is_object()) {
      out.Set(std::string(f->Key()), FoldKeys(*f->elem(), v));
    } else if (f->base == Base::Model && f->shape == Shape::List && v.is_array()) {
      json::Array a;
      for (const auto& e : v.as_array()) a.push_back(FoldKeys(*f->elem(), e));
      out.Set(std::string(f->Key()), json::Value(std::move(a)));
    } else {
      out.Set(std::string(f->Key()), v);
    }
  }
  return json::Value(std::move(out));
}

Status Decode(const RecordInfo& info, const json::Value& doc, void* record) {
  // A null document succeeds and leaves the record as it was.
  if (doc.is_null()) return Ok();
  if (!doc.is_object()) return std::unexpected(lib::model::MismatchError(doc, info.name));
  // A document this program wrote needs no folding: it is decoded as it stands, not copied.
  if (!NeedsFolding(info, doc)) return lib::model::DecodeFields(info, &doc, record);
  const json::Value folded = FoldKeys(info, doc);
  return lib::model::DecodeFields(info, &folded, record);
}

json::Value EncodeAll(const RecordInfo& info, const void* record, const EncodeOptions& opts) {
  json::Object out;
  for (const auto& f : info.fields) {
    const void* m = f.Member(record);
    const bool present = f.present(m);
    // An omitted field is dropped only when absent or empty; empty is asked only of a present
    // member.
    if (Omitted(opts, info, f) && (!present || f.empty(m))) continue;
    if (!present) {
      out.Append(std::string(f.Key()), EmptyDocument(f, opts));
    } else if (f.base == Base::DateTime && f.shape == Shape::One) {
      // The first dereference reaches the optional, the second its value, which exists because
      // present was checked above.
      out.Append(std::string(f.Key()), json::Value(FormatTime(**static_cast<const std::optional<DateTime>*>(m))));
    } else if (f.base == Base::Model && f.shape == Shape::One) {
      out.Append(std::string(f.Key()), EncodeAll(*f.elem(), f.pointee(m), opts));
    } else if (f.base == Base::Model && f.shape == Shape::List) {
      // The runtime leaves absent members out of list elements, so each one is completed in place.
      json::Value list = f.encode(m);
      for (auto& e : list.as_array()) e = Complete(*f.elem(), e);
      out.Append(std::string(f.Key()), std::move(list));
    } else {
      out.Append(std::string(f.Key()), f.encode(m));
    }
  }
  return json::Value(std::move(out));
}

// Known fields come from typed and unknown keys from stored. With a field "name", typed
// {"name":"b"} and stored {"NAME":"a","x":1} give {"name":"b","x":1}. Single nested records are
// merged the same way; lists are taken whole from typed.
json::Value Merge(const RecordInfo& info, const json::Value& typed, const json::Value& stored) {
  if (!typed.is_object()) return typed;
  json::Object out;
  for (const auto& [k, v] : typed.as_object()) {
    const FieldInfo* f = info.FindKey(k);
    const json::Value* old = nullptr;
    if (f != nullptr && f->base == Base::Model && f->shape == Shape::One && v.is_object() && stored.is_object()) {
      // The last member naming the field is the one a reader takes.
      for (const auto& [sk, sv] : stored.as_object())
        if (lib::text::EqualFoldAscii(sk, k)) old = &sv;
    }
    out.Append(k, old != nullptr && old->is_object() ? Merge(*f->elem(), v, *old) : v);
  }
  if (stored.is_object()) {
    for (const auto& [k, v] : stored.as_object()) {
      // A stored key that names a field in any case is skipped even if typed lacks it, so a field
      // left out on encoding does not come back with its old value.
      if (FindFolded(info, k) != nullptr) continue;
      out.Set(k, v);
    }
  }
  return json::Value(std::move(out));
}

void SetFolded(json::Value& doc, std::string_view key, json::Value value) {
  // Anything but an object is replaced by an empty one, and its former value is lost.
  if (!doc.is_object()) doc = json::Value::MakeObject();
  auto& o = doc.as_object();
  std::vector<std::string> others;
  for (const auto& [k, v] : o)
    if (k != key && lib::text::EqualFoldAscii(k, key)) others.push_back(k);
  // Erasing waits until the walk is over, since it would disturb the iteration; the names were
  // copied for the same reason.
  for (const auto& k : others) o.Erase(k);
  o.Set(std::string(key), std::move(value));
}

DateTime ZeroTime() { return DateTime{lib::datetime::DaysFromCivil(1, 1, 1) * 86400, 0}; }

std::string FormatTime(const DateTime& t) {
  int64_t days = t.seconds / 86400;
  int64_t rem = t.seconds % 86400;
  // Division truncates toward zero, so times before the epoch need a step back: -1 second gives
  // day 0 and remainder -1, corrected to day -1 and 86399, which is 23:59:59.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  int64_t y = 0;
  unsigned m = 0, d = 0;
  lib::datetime::CivilFromDays(days, y, m, d);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", y, m, d, rem / 3600, rem / 60 % 60, rem % 60);
  if (t.nanos != 0) {
    // Padding to nine digits keeps the place value before trailing zeros go: 5000000 becomes
    // "005000000" and then ".005".
    std::string frac = fmt::format("{:09d}", t.nanos);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out + "Z";
}

// Ends the process, which lets FieldOf dereference its pointer after the null check. The key is
// printed with a length because a view need not be terminated.
[[noreturn]] void BadAccess(const RecordInfo& info, std::string_view key, const char* why) {
  std::fprintf(stderr, "records: %s.%.*s: %s\n", info.name, static_cast<int>(key.size()), key.data(), why);
  std::abort();
}

const FieldInfo& FieldOf(const RecordInfo& info, std::string_view key) {
  const FieldInfo* f = info.FindKey(key);
  if (f == nullptr) BadAccess(info, key, "no such key");
  return *f;
}

json::Value FieldDocument(const RecordInfo& info, const void* record, std::string_view key) {
  const FieldInfo& f = FieldOf(info, key);
  // The whole record is encoded to read one field, so the value has the same form as in the full
  // document. Default options omit nothing.
  json::Value all = EncodeAll(info, record);
  const json::Value* v = all.Find(f.Key());
  return v != nullptr ? *v : json::Value();
}

void Clear(const RecordInfo& info, void* record) {
  for (const auto& f : info.fields) f.reset(f.member(record));
}

}  // namespace tessel::clisdk::records
