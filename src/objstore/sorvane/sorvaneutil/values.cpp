#include <cctype>
#include <charconv>
#include <climits>

#include "lib/jmespath/jmespath.h"
#include "lib/text/fold.h"
#include "lib/text/trim.h"
#include "objstore/sorvane/sorvaneutil/sorvaneutil.h"

namespace tessel::objstore::sorvaneutil::detail {
namespace {

using lib::model::FieldInfo;
using shape::Kind;

template <class P>
std::optional<P>& Opt(void* m) {
  return *static_cast<std::optional<P>*>(m);
}
template <class P>
const std::optional<P>& Opt(const void* m) {
  return *static_cast<const std::optional<P>*>(m);
}
template <class C>
void CopyShared(void* d, const void* s) {
  const auto& src = *static_cast<const std::shared_ptr<C>*>(s);
  *static_cast<std::shared_ptr<C>*>(d) = src ? std::make_shared<C>(*src) : nullptr;
}
template <class C>
bool SameShared(const void* a, const void* b) {
  const auto& x = *static_cast<const std::shared_ptr<C>*>(a);
  const auto& y = *static_cast<const std::shared_ptr<C>*>(b);
  if (!x || !y) return !x && !y;
  return *x == *y;
}

using TextVec = std::vector<std::optional<std::string>>;
using TextDict = std::map<std::string, std::optional<std::string>>;

std::shared_ptr<void> CopyNew(const RecordInfo& info, const void* src) {
  auto r = info.make();
  CopyRecord(info, r.get(), src);
  return r;
}

}  // namespace

void CopyRecord(const RecordInfo& info, void* dst, const void* src) {
  for (const auto& f : info.fields) {
    void* d = f.member(dst);
    const void* s = f.Member(src);
    switch (shape::KindOf(f)) {
      case Kind::Text: Opt<std::string>(d) = Opt<std::string>(s); break;
      case Kind::Int: Opt<int64_t>(d) = Opt<int64_t>(s); break;
      case Kind::Bool: Opt<bool>(d) = Opt<bool>(s); break;
      case Kind::Time: Opt<Time>(d) = Opt<Time>(s); break;
      case Kind::TextList: CopyShared<TextVec>(d, s); break;
      case Kind::TextMap: CopyShared<TextDict>(d, s); break;
      case Kind::Stream: *static_cast<shape::Stream*>(d) = *static_cast<const shape::Stream*>(s); break;
      case Kind::Record: {
        auto r = f.refs->get(s, 0);
        f.refs->put(d, 0, r ? CopyNew(*f.elem(), r.get()) : nullptr);
        break;
      }
      case Kind::RecordList: {
        if (!f.present(s)) {
          f.reset(d);
          break;
        }
        const size_t n = f.refs->size(s);
        f.refs->make(d, n);
        for (size_t i = 0; i < n; ++i)
          if (auto e = f.refs->get(s, i)) f.refs->put(d, i, CopyNew(*f.elem(), e.get()));
        break;
      }
    }
  }
}

bool RecordEqual(const RecordInfo& info, const void* a, const void* b) {
  for (const auto& f : info.fields) {
    const void* x = f.Member(a);
    const void* y = f.Member(b);
    bool same = true;
    switch (shape::KindOf(f)) {
      case Kind::Text: same = Opt<std::string>(x) == Opt<std::string>(y); break;
      case Kind::Int: same = Opt<int64_t>(x) == Opt<int64_t>(y); break;
      case Kind::Bool: same = Opt<bool>(x) == Opt<bool>(y); break;
      case Kind::Time: same = Opt<Time>(x) == Opt<Time>(y); break;
      case Kind::TextList: same = SameShared<TextVec>(x, y); break;
      case Kind::TextMap: same = SameShared<TextDict>(x, y); break;
      case Kind::Stream: same = *static_cast<const shape::Stream*>(x) == *static_cast<const shape::Stream*>(y); break;
      case Kind::Record: {
        auto p = f.refs->get(x, 0), q = f.refs->get(y, 0);
        same = (!p || !q) ? (!p && !q) : RecordEqual(*f.elem(), p.get(), q.get());
        break;
      }
      case Kind::RecordList: {
        if (!f.present(x) || !f.present(y)) {
          same = !f.present(x) && !f.present(y);
          break;
        }
        const size_t n = f.refs->size(x);
        same = n == f.refs->size(y);
        for (size_t i = 0; same && i < n; ++i) {
          auto p = f.refs->get(x, i), q = f.refs->get(y, i);
          same = (!p || !q) ? (!p && !q) : RecordEqual(*f.elem(), p.get(), q.get());
        }
        break;
      }
    }
    if (!same) return false;
  }
  return true;
}

namespace {

// Which members an expression can reach. A member whose name does not occur in its text can
// only be reached through a wildcard, the current node, a function, a grouping or an escape;
// without those, such members are left out of the projection, so that reading a page's token
// does not copy the page's list.
struct Reach {
  std::string_view expr;
  bool all;
  explicit Reach(std::string_view e) : expr(e), all(e.find_first_of("*@(\\&") != std::string_view::npos) {}
  bool operator()(std::string_view name) const { return all || expr.find(name) != std::string_view::npos; }
};

json::Value ProjectFor(const RecordInfo& info, const void* record, const Reach& reach) {
  json::Object o;
  for (const auto& f : info.fields) {
    if (!reach(f.name)) continue;
    const void* m = f.Member(record);
    if (!f.present(m)) {
      o.Append(f.name, json::Value());
      continue;
    }
    switch (shape::KindOf(f)) {
      case Kind::Record: o.Append(f.name, ProjectFor(*f.elem(), f.refs->get(m, 0).get(), reach)); break;
      case Kind::RecordList: {
        json::Array a;
        const size_t n = f.refs->size(m);
        a.reserve(n);
        for (size_t i = 0; i < n; ++i) {
          auto e = f.refs->get(m, i);
          a.push_back(e ? ProjectFor(*f.elem(), e.get(), reach) : json::Value());
        }
        o.Append(f.name, json::Value(std::move(a)));
        break;
      }
      case Kind::Stream: o.Append(f.name, json::Value()); break;
      default: o.Append(f.name, f.encode(m)); break;
    }
  }
  return json::Value(std::move(o));
}

// The paging paths ("NextMarker || Contents[-1].Key", "IsTruncated") are chains of member
// names and list indexes joined by "||". Those are read straight from the tables, with the
// query language's rules (an absent member or an index outside the list is null; "||" takes
// the first value that is not null, false or empty), so that a token costs nothing per object.
struct Cursor {
  enum class T { Null, Record, Member, Text } type = T::Null;
  const void* ptr = nullptr;
  const RecordInfo* info = nullptr;
  const FieldInfo* field = nullptr;
};

struct Step {
  std::string_view name;  // empty: an index step
  int64_t index = 0;
};

bool IsIdent(std::string_view s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// One alternative, "A.B[2].C"; false when it uses anything else.
bool ParseChain(std::string_view text, std::vector<Step>& out) {
  text = lib::text::Trim(text, " ");
  size_t i = 0;
  bool expect_name = true;
  while (i < text.size()) {
    if (text[i] == '[') {
      const size_t close = text.find(']', i);
      if (close == std::string_view::npos || expect_name) return false;
      std::string_view num = text.substr(i + 1, close - i - 1);
      int64_t v = 0;
      auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
      if (num.empty() || ec != std::errc() || end != num.data() + num.size()) return false;
      out.push_back({{}, v});
      i = close + 1;
      continue;
    }
    if (text[i] == '.') {
      if (expect_name) return false;
      expect_name = true;
      ++i;
      continue;
    }
    if (!expect_name) return false;
    size_t j = i;
    while (j < text.size() && text[j] != '.' && text[j] != '[') ++j;
    if (!IsIdent(text.substr(i, j - i))) return false;
    out.push_back({text.substr(i, j - i)});
    expect_name = false;
    i = j;
  }
  return !expect_name;
}

Cursor Into(const FieldInfo& f, const void* m) {
  if (!f.present(m)) return {};
  if (shape::KindOf(f) == Kind::Record) return {Cursor::T::Record, f.pointee(m), f.elem()};
  return {Cursor::T::Member, m, nullptr, &f};
}

Cursor Follow(const RecordInfo& info, const void* record, const std::vector<Step>& steps) {
  Cursor c{Cursor::T::Record, record, &info};
  for (const auto& s : steps) {
    if (!s.name.empty()) {
      // A map's entries are the members of an object.
      if (c.type == Cursor::T::Member && shape::KindOf(*c.field) == Kind::TextMap) {
        const auto& map = *static_cast<const shape::TextMap*>(c.ptr);
        if (!map) return {};
        auto it = map->find(std::string(s.name));
        if (it == map->end() || !it->second) return {};
        c = Cursor{Cursor::T::Text, &*it->second};
        continue;
      }
      if (c.type != Cursor::T::Record) return {};
      const FieldInfo* f = nullptr;
      for (const auto& x : c.info->fields)
        if (s.name == x.name) f = &x;
      if (f == nullptr) return {};
      c = Into(*f, f->Member(c.ptr));
      continue;
    }
    if (c.type != Cursor::T::Member) return {};
    const FieldInfo& f = *c.field;
    const Kind k = shape::KindOf(f);
    if (k != Kind::RecordList && k != Kind::TextList) return {};
    const int64_t len = k == Kind::RecordList ? static_cast<int64_t>(f.refs->size(c.ptr))
                                              : static_cast<int64_t>((*static_cast<const shape::TextList*>(c.ptr))->size());
    const int64_t i = s.index < 0 ? s.index + len : s.index;
    if (i < 0 || i >= len) return {};
    if (k == Kind::RecordList) {
      auto e = f.refs->get(c.ptr, static_cast<size_t>(i));
      c = e ? Cursor{Cursor::T::Record, e.get(), f.elem()} : Cursor{};
    } else {
      const auto& e = (**static_cast<const shape::TextList*>(c.ptr))[static_cast<size_t>(i)];
      c = e ? Cursor{Cursor::T::Text, &*e} : Cursor{};
    }
  }
  return c;
}

bool Truthy(const Cursor& c) {
  switch (c.type) {
    case Cursor::T::Null: return false;
    case Cursor::T::Record: return !c.info->fields.empty();
    case Cursor::T::Text: return !static_cast<const std::string*>(c.ptr)->empty();
    case Cursor::T::Member: break;
  }
  const FieldInfo& f = *c.field;
  switch (shape::KindOf(f)) {
    case Kind::Text: return !static_cast<const std::optional<std::string>*>(c.ptr)->value().empty();
    case Kind::Bool: return static_cast<const std::optional<bool>*>(c.ptr)->value();
    case Kind::RecordList:
    case Kind::TextList:
    case Kind::TextMap: return !f.empty(c.ptr);
    case Kind::Stream: return false;
    default: return true;
  }
}

std::optional<Cursor> Chains(const RecordInfo& info, const void* record, std::string_view path) {
  std::vector<std::vector<Step>> alternatives;
  for (size_t start = 0;;) {
    const size_t bar = path.find("||", start);
    alternatives.emplace_back();
    if (!ParseChain(path.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start),
                    alternatives.back()))
      return std::nullopt;
    if (bar == std::string_view::npos) break;
    start = bar + 2;
  }
  Cursor c;
  for (const auto& steps : alternatives) {
    c = Follow(info, record, steps);
    if (Truthy(c)) break;
  }
  return c;
}

json::Value ToJson(const Cursor& c) {
  switch (c.type) {
    case Cursor::T::Null: return json::Value();
    case Cursor::T::Record: return ProjectFor(*c.info, c.ptr, Reach("*"));
    case Cursor::T::Text: return json::Value(*static_cast<const std::string*>(c.ptr));
    case Cursor::T::Member: break;
  }
  return shape::KindOf(*c.field) == Kind::Stream ? json::Value() : c.field->encode(c.ptr);
}

}  // namespace

Result<std::vector<json::Value>> ValuesOf(const RecordInfo& info, const void* record, std::string_view path) {
  std::optional<Result<json::Value>> r;
  if (record != nullptr)
    if (auto c = Chains(info, record, path)) r = ToJson(*c);
  if (!r) {
    auto expr = lib::jmespath::Compile(path);
    if (!expr) return std::unexpected(expr.error());
    r = expr->Search(record ? ProjectFor(info, record, Reach(path)) : json::Value());
  }
  if (!*r) return std::unexpected(r->error());
  std::vector<json::Value> out;
  json::Value& v = **r;
  if (v.is_null()) return out;
  if (v.is_array()) {
    out.reserve(v.as_array().size());
    for (auto& e : v.as_array()) out.push_back(std::move(e));
    return out;
  }
  if (v.is_object() && v.as_object().size() == 0) return out;
  out.push_back(std::move(v));
  return out;
}

// ---- writing at a path ----
namespace {

// One place the walk reached: a record, a plain value behind a followed reference, or a list
// or map member as it is. Skip marks a member that the walk cleared.
struct Node {
  enum class T { Record, Text, Int, Bool, Time, TextList, RecordList, TextMap, Stream, Skip } type;
  void* ptr = nullptr;
  const FieldInfo* field = nullptr;     // list, map and stream members
  const RecordInfo* info = nullptr;     // records
};

// A step "Name[i]" or "Name[]": the name (not empty) and the text between the brackets, which
// is empty or an optionally negative decimal number.
bool SplitIndex(std::string_view step, std::string_view* name, std::string_view* index) {
  if (step.size() < 3 || step.back() != ']') return false;
  const size_t open = step.rfind('[');
  if (open == std::string_view::npos || open == 0) return false;
  std::string_view in = step.substr(open + 1, step.size() - open - 2);
  std::string_view digits = in.starts_with('-') ? in.substr(1) : in;
  if (in.starts_with('-') && digits.empty()) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  *name = step.substr(0, open);
  *index = in;
  return true;
}

const FieldInfo* FindField(const RecordInfo& info, std::string_view name) {
  for (const auto& f : info.fields)
    if (name == f.name) return &f;
  for (const auto& f : info.fields)
    if (lib::text::EqualFoldAscii(name, f.name)) return &f;
  return nullptr;
}

bool IsReference(Kind k) { return k == Kind::Text || k == Kind::Int || k == Kind::Bool || k == Kind::Time || k == Kind::Record; }

// The member with one reference followed; `create` makes an absent reference first.
std::optional<Node> Enter(const FieldInfo& f, void* m, bool create) {
  switch (shape::KindOf(f)) {
    case Kind::Text:
    case Kind::Int:
    case Kind::Bool:
    case Kind::Time: {
      if (!f.present(m)) {
        if (!create) return std::nullopt;
        switch (shape::KindOf(f)) {
          case Kind::Text: Opt<std::string>(m).emplace(); break;
          case Kind::Int: Opt<int64_t>(m).emplace(); break;
          case Kind::Bool: Opt<bool>(m).emplace(); break;
          default: Opt<Time>(m).emplace(); break;
        }
      }
      switch (shape::KindOf(f)) {
        case Kind::Text: return Node{Node::T::Text, &*Opt<std::string>(m)};
        case Kind::Int: return Node{Node::T::Int, &*Opt<int64_t>(m)};
        case Kind::Bool: return Node{Node::T::Bool, &*Opt<bool>(m)};
        default: return Node{Node::T::Time, &*Opt<Time>(m)};
      }
    }
    case Kind::Record: {
      auto r = f.refs->get(m, 0);
      if (!r) {
        if (!create) return std::nullopt;
        r = f.elem()->make();
        f.refs->put(m, 0, r);
      }
      return Node{Node::T::Record, r.get(), nullptr, f.elem()};
    }
    case Kind::RecordList: return Node{Node::T::RecordList, m, &f};
    case Kind::TextList: return Node{Node::T::TextList, m, &f};
    case Kind::TextMap: return Node{Node::T::TextMap, m, &f};
    case Kind::Stream: return Node{Node::T::Stream, m, &f};
  }
  return std::nullopt;
}

// Elements of a list member: all of them (index absent) or the one at the index.
void Elements(const Node& n, std::optional<int64_t> index, std::vector<Node>& out) {
  if (n.type == Node::T::RecordList) {
    const FieldInfo& f = *n.field;
    const int64_t len = f.present(n.ptr) ? static_cast<int64_t>(f.refs->size(n.ptr)) : 0;
    auto take = [&](int64_t i) {
      if (auto e = f.refs->get(n.ptr, static_cast<size_t>(i))) out.push_back({Node::T::Record, e.get(), nullptr, f.elem()});
    };
    if (!index) {
      for (int64_t i = 0; i < len; ++i) take(i);
    } else {
      const int64_t i = *index < 0 ? *index + len : *index;
      if (i >= 0 && i < len) take(i);  // outside the list: no target
    }
  } else if (n.type == Node::T::TextList) {
    auto& l = *static_cast<shape::TextList*>(n.ptr);
    const int64_t len = l ? static_cast<int64_t>(l->size()) : 0;
    auto take = [&](int64_t i) {
      if (auto& e = (*l)[static_cast<size_t>(i)]) out.push_back({Node::T::Text, &*e});
    };
    if (!index) {
      for (int64_t i = 0; i < len; ++i) take(i);
    } else {
      const int64_t i = *index < 0 ? *index + len : *index;
      if (i >= 0 && i < len) take(i);
    }
  }
}

std::vector<Node> Walk(const RecordInfo& info, void* record, std::string_view path, bool clearing) {
  std::vector<std::string_view> steps;
  for (size_t start = 0;;) {
    size_t dot = path.find('.', start);
    std::string_view s = path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    s = lib::text::Trim(s);
    // An empty step anywhere: the path names nothing, and nothing on the way is created.
    if (s.empty()) return {};
    steps.push_back(s);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::vector<Node> values{{Node::T::Record, record, nullptr, &info}};
  for (size_t si = 0; si < steps.size() && !values.empty(); ++si) {
    std::string_view name = steps[si], index_text;
    std::optional<int64_t> index;
    const bool has_index = SplitIndex(steps[si], &name, &index_text);
    if (has_index && !index_text.empty()) {
      int64_t v = 0;
      auto [end, ec] = std::from_chars(index_text.data(), index_text.data() + index_text.size(), v);
      if (ec != std::errc() || v < INT32_MIN || v > INT32_MAX) return {};  // no list is that long
      index = v;
    }
    const bool last = si + 1 == steps.size();
    std::vector<Node> next;
    for (const Node& n : values) {
      if (n.type != Node::T::Record) continue;
      if (name == "*") {
        for (const auto& f : n.info->fields)
          if (auto e = Enter(f, f.member(n.ptr), false)) next.push_back(*e);
        continue;
      }
      const FieldInfo* f = FindField(*n.info, name);
      if (f == nullptr) continue;
      void* mem = f->member(n.ptr);
      if (clearing && last && IsReference(shape::KindOf(*f))) {
        f->reset(mem);
        return {Node{Node::T::Skip}};
      }
      if (auto e = Enter(*f, mem, true)) next.push_back(*e);
    }
    if (has_index) {
      std::vector<Node> elems;
      for (const Node& n : next) Elements(n, index, elems);
      next = std::move(elems);
    }
    values = std::move(next);
  }
  return values;
}

void Assign(const Node& t, const PathValue& v) {
  const bool empty = v.form == PathValue::Form::None || std::holds_alternative<std::monostate>(v.value);
  switch (t.type) {
    case Node::T::Skip: return;
    case Node::T::Text:
      if (empty) *static_cast<std::string*>(t.ptr) = {};
      else if (auto* s = std::get_if<std::string>(&v.value)) *static_cast<std::string*>(t.ptr) = *s;
      return;
    case Node::T::Int:
      if (empty) *static_cast<int64_t*>(t.ptr) = 0;
      else if (auto* s = std::get_if<int64_t>(&v.value)) *static_cast<int64_t*>(t.ptr) = *s;
      return;
    case Node::T::Bool:
      if (empty) *static_cast<bool*>(t.ptr) = false;
      else if (auto* s = std::get_if<bool>(&v.value)) *static_cast<bool*>(t.ptr) = *s;
      return;
    case Node::T::Time:
      if (empty) *static_cast<Time*>(t.ptr) = {};
      else if (auto* s = std::get_if<Time>(&v.value)) *static_cast<Time*>(t.ptr) = *s;
      return;
    case Node::T::Record:
      if (empty)
        for (const auto& f : t.info->fields) f.reset(f.member(t.ptr));
      return;
    default:  // lists, maps and streams take no plain value; no value makes them absent
      if (empty) t.field->reset(t.ptr);
      return;
  }
}

}  // namespace

void SetAtPath(const RecordInfo& info, void* record, std::string_view path, const PathValue& v) {
  const bool clearing = v.form == PathValue::Form::None;
  std::vector<std::string_view> alternatives;
  for (size_t start = 0;;) {
    size_t bar = path.find("||", start);
    alternatives.push_back(path.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 2;
  }
  for (auto alt : alternatives) {
    auto targets = Walk(info, record, alt, clearing);
    if (targets.empty()) continue;
    for (const auto& t : targets) Assign(t, v);
    return;
  }
}

}  // namespace tessel::objstore::sorvaneutil::detail
