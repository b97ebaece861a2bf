// A value made from its text only as far as it is read: the members nobody reads are skipped
// over without being made, which is most of the work of a large element whose one field a
// query looks at.
#include "lib/json/part.h"

#include <cstring>

namespace tessel::json {

Needs* Needs::Member(std::string_view key) {
  for (auto& [k, n] : members)
    if (k == key) return n.get();
  return members.emplace_back(std::string(key), std::make_unique<Needs>()).second.get();
}

Needs* Needs::Each() {
  if (each == nullptr) each = std::make_unique<Needs>();
  return each.get();
}

const Needs* Needs::Find(std::string_view key) const {
  for (const auto& [k, n] : members)
    if (k == key) return n.get();
  return nullptr;
}

void Needs::Merge(const Needs& other) {
  whole = whole || other.whole;
  null_read = null_read || other.null_read;
  for (const auto& [k, n] : other.members) Member(k)->Merge(*n);
  if (other.each != nullptr) Each()->Merge(*other.each);
}

Needs OfObject(const Needs& need) {
  Needs out;
  out.whole = need.whole;
  out.null_read = need.null_read;
  for (const auto& [k, n] : need.members) out.Member(k)->Merge(*n);
  return out;
}

namespace {

struct ByteSet {
  bool on[256] = {};
  constexpr explicit ByteSet(const char* chars) {
    for (; *chars != 0; ++chars) on[static_cast<unsigned char>(*chars)] = true;
  }
  constexpr bool operator[](unsigned char c) const { return on[c]; }
};
constexpr ByteSet kEnds{",}] \n\r\t"};  // what ends a number or a word
constexpr ByteSet kMarks{"\"{}[]"};       // what a skipped container turns on

// Walks a text Parse has read already: where it meets anything else it gives up, and the
// caller parses the text as a whole (which then words the fault).
class PartReader {
 public:
  PartReader(std::string_view text, const ParseOptions& opts) : p_(text.data()), end_(text.data() + text.size()) {
    leaf_.max_depth = opts.max_depth;
    leaf_.keep_bad_utf8 = opts.keep_bad_utf8;
  }

  bool Read(const Needs& need, Value& out) {
    Space();
    if (p_ == end_) return false;
    if (*p_ != '{' || need.whole || need.each != nullptr) return Whole(out);
    if (need.members.empty()) {
      if (!Skip()) return false;
      out = Value::MakeObject();
      return true;
    }
    ++p_;
    Object o;
    Space();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      out = Value(std::move(o));
      return true;
    }
    for (;;) {
      Space();
      std::string_view key;
      if (!Key(key)) return false;
      Space();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      if (const Needs* n = need.Find(key)) {
        std::string name(key);  // the reads below may reuse the key's storage
        Value v;
        if (!Read(*n, v)) return false;
        o.Set(std::move(name), std::move(v));
      } else {
        Space();
        if (!Skip()) return false;
      }
      Space();
      if (p_ == end_) return false;
      if (*p_ == '}') break;
      if (*p_ != ',') return false;
      ++p_;
    }
    ++p_;
    out = Value(std::move(o));
    return true;
  }

  bool AtEnd() {
    Space();
    return p_ == end_;
  }

 private:
  void Space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // Past the string at p_; its content (escapes undone only where it has some) in `text`.
  bool String(std::string_view* text) {
    if (p_ == end_ || *p_ != '"') return false;
    const char* start = p_;
    for (const char* q = p_ + 1;;) {
      const void* hit = std::memchr(q, '"', static_cast<size_t>(end_ - q));
      if (hit == nullptr) return false;
      const char* quote = static_cast<const char*>(hit);
      // An odd run of backslashes before the quote escapes it.
      const char* b = quote;
      while (b > start + 1 && b[-1] == '\\') --b;
      if ((quote - b) % 2 == 0) {
        p_ = quote + 1;
        break;
      }
      q = quote + 1;
    }
    if (text == nullptr) return true;
    const std::string_view inner(start + 1, static_cast<size_t>(p_ - start - 2));
    if (inner.find('\\') == std::string_view::npos) {
      *text = inner;
      return true;
    }
    auto v = Parse(std::string_view(start, static_cast<size_t>(p_ - start)), leaf_);
    if (!v || !v->is_string()) return false;
    key_ = std::move(v->as_string());
    *text = key_;
    return true;
  }

  bool Key(std::string_view& key) { return String(&key); }

  // Past the value at p_.
  bool Skip() {
    if (p_ == end_) return false;
    if (*p_ == '"') return String(nullptr);
    if (*p_ != '{' && *p_ != '[') {
      while (p_ != end_ && !kEnds[static_cast<unsigned char>(*p_)]) ++p_;
      return true;
    }
    size_t depth = 0;
    while (p_ != end_) {
      // Straight to the next quote or bracket.
      while (p_ != end_ && !kMarks[static_cast<unsigned char>(*p_)]) ++p_;
      if (p_ == end_) break;
      switch (*p_) {
        case '"':
          if (!String(nullptr)) return false;
          continue;
        case '{':
        case '[': ++depth; break;
        default:
          if (--depth == 0) {
            ++p_;
            return true;
          }
          break;
      }
      ++p_;
    }
    return false;
  }

  bool Whole(Value& out) {
    const char* start = p_;
    if (*p_ == '"') {
      // A text is its bytes with the escapes undone: they were checked when the whole text was read.
      std::string_view text;
      if (!String(&text)) return false;
      out = Value(std::string(text));
      return true;
    }
    if (!Skip()) return false;
    auto v = Parse(std::string_view(start, static_cast<size_t>(p_ - start)), leaf_);
    if (!v) return false;
    out = std::move(*v);
    return true;
  }

  const char* p_;
  const char* end_;
  ParseOptions leaf_;
  std::string key_;  // an escaped key, undone
};

}  // namespace

Result<Value> ParsePart(std::string_view text, const Needs& need, const ParseOptions& opts) {
  ParseOptions plain;
  plain.max_depth = opts.max_depth;
  plain.keep_bad_utf8 = opts.keep_bad_utf8;
  plain.allow_trailing = opts.allow_trailing;
  if (need.whole) return Parse(text, plain);
  PartReader reader(text, opts);
  Value out;
  if (reader.Read(need, out) && (opts.allow_trailing || reader.AtEnd())) return out;
  return Parse(text, plain);
}

Value TakePart(Value& v, const Needs& need) {
  if (need.whole || need.each != nullptr || !v.is_object()) return std::move(v);
  Object o;
  for (const auto& [key, n] : need.members)
    if (Value* m = v.Find(key)) o.Append(key, TakePart(*m, *n));
  return Value(std::move(o));
}

bool Covers(const Needs& have, const Needs& need) {
  if (have.whole) return true;
  if (need.whole || (need.null_read && !have.null_read)) return false;
  if (need.each != nullptr && (have.each == nullptr || !Covers(*have.each, *need.each))) return false;
  for (const auto& [key, n] : need.members) {
    const Needs* h = have.Find(key);
    if (h == nullptr || !Covers(*h, *n)) return false;
  }
  return true;
}

namespace {
// Leaves are the nodes a part is not gone down into.
bool Leaf(const Needs& need) { return need.whole || need.each != nullptr || need.members.empty(); }

// The leaf of a node whose null is read and which has no value read as a whole.
bool NullMark(const Needs& need) { return need.null_read && !need.whole && need.each == nullptr; }

Value FromLeavesAt(const Value*& leaves, const Needs& need) {
  if (Leaf(need)) return *leaves++;
  if (NullMark(need) && (leaves++)->is_null()) {
    // Null, with the leaves below it spent.
    leaves += LeafCount(need) - 1;
    return Value();
  }
  Object o;
  o.reserve(need.members.size());
  for (const auto& [key, n] : need.members) o.Append(key, FromLeavesAt(leaves, *n));
  return Value(std::move(o));
}
}  // namespace

size_t LeafCount(const Needs& need) {
  if (Leaf(need)) return 1;
  size_t n = NullMark(need) ? 1 : 0;
  for (const auto& [key, m] : need.members) n += LeafCount(*m);
  return n;
}

void TakeLeaves(Value* part, const Needs& need, std::vector<Value>& out) {
  const bool present = part != nullptr && !part->is_null();
  if (Leaf(need)) {
    // A node nobody reads holds nothing, or whether it is null.
    const bool read = need.whole || need.each != nullptr;
    // Built in place: a moved temporary Value is what GCC 12's -Wmaybe-uninitialized misreads.
    if (read && present)
      out.push_back(std::move(*part));
    else if (NullMark(need) && present)
      out.emplace_back(true);
    else
      out.emplace_back();
    return;
  }
  if (NullMark(need)) out.push_back(present ? Value(true) : Value());
  const bool object = part != nullptr && part->is_object();
  for (const auto& [key, n] : need.members) TakeLeaves(object ? part->Find(key) : nullptr, *n, out);
}

Value FromLeaves(const Value* leaves, const Needs& need) { return FromLeavesAt(leaves, need); }

namespace {
void SlotsOf(Value& form, const Needs& need, std::vector<Value*>& slots) {
  if (Leaf(need)) {
    slots.push_back(&form);
    return;
  }
  if (NullMark(need)) slots.push_back(nullptr);
  for (const auto& [key, n] : need.members) SlotsOf(*form.Find(key), *n, slots);
}
}  // namespace

Value LeafForm(const Needs& need, std::vector<Value*>& slots) {
  // Every node not null: objects all the way down.
  const std::vector<Value> marks(LeafCount(need), Value(true));
  Value form = FromLeaves(marks.data(), need);
  slots.clear();
  SlotsOf(form, need, slots);
  return form;
}

}  // namespace tessel::json
