// Records written as JSON text straight from their fields: the bytes json::Write gives for
// EncodeRecord's value, without making that value.
#include <algorithm>
#include <ostream>

#include "lib/json/write_parts.h"
#include "lib/model/codec.h"

namespace tessel::lib::model {

namespace {
// Text handed to a sink leaves in blocks of about this size.
constexpr size_t kBlock = size_t{1} << 20;

// Callers test indent > 0 first: with indent 0 this would still write the line feed.
void Newline(TextOut& o, size_t depth) {
  o.out.push_back('\n');
  o.out.append(static_cast<size_t>(o.opts.indent) * depth, ' ');
}
}  // namespace

void TextOut::Flush(bool all) {
  // Without a sink the whole text stays in `out`. With one, `out` holds only what has not left
  // yet, so positions in it are void after a call.
  if (sink == nullptr || (!all && out.size() < kBlock)) return;
  sink->write(out.data(), static_cast<std::streamsize>(out.size()));
  out.clear();
}

bool TextOut::Stopped() const { return sink != nullptr && !*sink; }

// `i` counts the items already written, and o.depth must already be that of the items, one more
// than their container's.
void ItemBreak(TextOut& o, size_t i) {
  if (i > 0) o.out.push_back(',');
  if (o.opts.indent > 0) Newline(o, o.depth);
}

void WriteKey(TextOut& o, std::string_view key) {
  json::WriteString(o.out, key, o.opts);
  o.out.push_back(':');
  if (o.opts.indent > 0) o.out.push_back(' ');
}

// The caller lowers o.depth first, so the bracket lines up with the line that opened the
// container.
void CloseBreak(TextOut& o, char bracket) {
  if (o.opts.indent > 0) Newline(o, o.depth);
  o.out.push_back(bracket);
}

void WriteText(TextOut& o, const std::string& v) { json::WriteString(o.out, v, o.opts, o.sink); }
void WriteText(TextOut& o, int64_t v) { json::WriteInt(o.out, v); }
void WriteText(TextOut& o, double v) { json::WriteDouble(o.out, v); }
// Goes through the encoder's own ToJson, so the digits match those of the encoded value.
void WriteText(TextOut& o, float v) { json::WriteDouble(o.out, ToJson(v).as_double()); }
void WriteText(TextOut& o, bool v) { o.out += v ? "true" : "false"; }
void WriteText(TextOut& o, const DateTime& v) { json::WriteString(o.out, datetime::FormatDateTime(v), o.opts); }
void WriteText(TextOut& o, const Date& v) { json::WriteString(o.out, datetime::FormatDate(v), o.opts); }
void WriteText(TextOut& o, const json::Value& v) { json::WriteNested(o.out, v, o.opts, o.depth, o.sink); }

bool OrderKeys(std::span<const FieldInfo> fields, uint16_t* key_order) {
  for (size_t i = 0; i < fields.size(); ++i) key_order[i] = static_cast<uint16_t>(i);
  // The sort works on indexes and is stable, so fields sharing a key keep declaration order. Keys
  // b, a, b give 1, 0, 2 and the answer false; the order is complete even then.
  std::stable_sort(key_order, key_order + fields.size(),
                   [&](uint16_t a, uint16_t b) { return fields[a].Key() < fields[b].Key(); });
  for (size_t i = 1; i < fields.size(); ++i)
    if (fields[key_order[i - 1]].Key() == fields[key_order[i]].Key()) return false;
  return true;
}

namespace {

// A member value: a list the source holds one element at a time, else the member itself.
void WriteMember(const FieldInfo& f, const void* m, TextOut& o, const ElementSource* lists) {
  // The source serves only the lists of the record it was passed with: elements and nested records
  // are written without it. A count of 0 falls through to the member itself.
  if (lists != nullptr && f.count != nullptr) {
    if (const size_t n = lists->ListCount(f); n > 0) {
      const RecordInfo& elem = *f.elem();
      WriteArray(o, n, [&](size_t i) {
        // The element is written out before the next one is asked for, since that call ends its
        // life.
        if (const void* e = lists->ListElement(f, i))
          WriteRecordText(elem, e, o);
        else
          o.out += "null";
        o.Flush();
      });
      return;
    }
  }
  if (f.write != nullptr)
    f.write(m, o);
  else
    json::WriteNested(o.out, f.encode(m), o.opts, o.depth);
}

// Whether the field has a member in the record's encoded form (absent required members are
// null, except in records written with sorted keys, where absent members are left out).
bool Written(const RecordInfo& info, const FieldInfo& f, const void* m) {
  // For an absent member, true means that a null is written.
  if (!f.present(m)) return !info.sorted_keys && f.req != Req::Optional;
  if (info.sorted_keys) return true;
  // An optional empty list or map is dropped, but an empty text (Shape::One) is kept as "".
  return !(f.req == Req::Optional && f.shape != Shape::One && f.empty(m));
}

// The unusual forms (keys shared by fields; additional properties in an unsorted object) go
// through the encoded value, which has their rules.
void WriteEncoded(const RecordInfo& info, const void* record, TextOut& o, const ElementSource* lists) {
  if (lists == nullptr) {
    json::WriteNested(o.out, EncodeRecord(info, record), o.opts, o.depth);
    return;
  }
  json::Value v = EncodeRecordShallow(info, record);
  for (const auto& f : info.fields) {
    if (f.count == nullptr) continue;
    const size_t n = lists->ListCount(f);
    // A source list is placed only where the shallow encoding has its key, so the record's own
    // member decides whether it appears.
    json::Value* slot = n > 0 ? v.Find(f.Key()) : nullptr;
    if (slot == nullptr) continue;
    json::Array a;
    a.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      const void* e = lists->ListElement(f, i);
      a.push_back(e ? EncodeRecord(*f.elem(), e) : json::Value());
    }
    *slot = json::Value(std::move(a));
  }
  json::WriteNested(o.out, v, o.opts, o.depth);
}

void WriteRecord(const RecordInfo& info, const void* record, TextOut& o, const ElementSource* lists) {
  const std::optional<AnyMap>* extra = nullptr;
  if (info.additional != nullptr) {
    extra = static_cast<const std::optional<AnyMap>*>(info.additional(const_cast<void*>(record)));
    // An empty map counts as none, which leaves the record on the direct path below.
    if (!extra->has_value() || (*extra)->empty()) extra = nullptr;
  }
  // At depth 0 sort_keys is enough; deeper records are sorted only with sort_nested too.
  const bool by_key = o.opts.sort_keys && (o.opts.sort_nested || o.depth == 0);
  if (!info.unique_keys || (info.key_order == nullptr && !info.fields.empty()) ||
      (extra != nullptr && !by_key && !info.sorted_keys)) {
    WriteEncoded(info, record, o, lists);
    return;
  }
  // Records with sorted keys come out in key order whatever the options.
  const bool key_order = by_key || info.sorted_keys;
  size_t written = 0;
  // The brace waits for the first member, so a record that writes none can end as {} with no line
  // break inside.
  auto open = [&] {
    if (written == 0) {
      o.out.push_back('{');
      ++o.depth;
    }
    ItemBreak(o, written++);
  };
  auto field = [&](const FieldInfo& f, const void* m) {
    open();
    WriteKey(o, f.Key());
    if (f.present(m))
      WriteMember(f, m, o, lists);
    else
      o.out += "null";
  };
  const size_t n = info.fields.size();
  if (!key_order) {
    for (const auto& f : info.fields) {
      const void* m = f.Member(record);
      if (Written(info, f, m)) field(f, m);
    }
  } else {
    // Merges two runs in ascending byte order: the fields through key_order and the map by its own
    // ordering. Fields a, c with additional b, c come out as a, b, c, the last from the field.
    auto e = extra ? (*extra)->begin() : AnyMap::const_iterator();
    const auto e_end = extra ? (*extra)->end() : AnyMap::const_iterator();
    auto extra_member = [&] {
      open();
      WriteKey(o, e->first);
      json::WriteNested(o.out, e->second, o.opts, o.depth);
      ++e;
    };
    for (size_t i = 0; i < n; ++i) {
      const FieldInfo& f = info.fields[info.key_order[i]];
      const void* m = f.Member(record);
      // Skipped before the keys are compared, so a field that is left out does not displace an
      // additional member of the same key.
      if (!Written(info, f, m)) continue;
      const std::string_view key = f.Key();
      while (e != e_end && std::string_view(e->first) < key) extra_member();
      if (e != e_end && std::string_view(e->first) == key) ++e;  // the named member wins
      field(f, m);
    }
    while (e != e_end) extra_member();
  }
  // Nothing was opened, so o.depth was never raised and must not be lowered.
  if (written == 0) {
    o.out += "{}";
    return;
  }
  --o.depth;
  CloseBreak(o, '}');
}

}  // namespace

void WriteRecordText(const RecordInfo& info, const void* record, TextOut& out) {
  WriteRecord(info, record, out, nullptr);
}

void WriteRecordText(const RecordInfo& info, const void* record, TextOut& out, const ElementSource& lists) {
  WriteRecord(info, record, out, &lists);
}

}  // namespace tessel::lib::model
