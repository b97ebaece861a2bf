#include <charconv>
#include <climits>

#include "lib/jmespath/jmespath.h"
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

Result<std::vector<json::Value>> Values(const json::Value& doc, std::string_view path) {
  auto r = lib::jmespath::Search(path, doc);
  if (!r) return std::unexpected(r.error());
  std::vector<json::Value> out;
  if (r->is_null()) return out;
  if (r->is_array()) {
    out.reserve(r->as_array().size());
    for (auto& e : r->as_array()) out.push_back(e);
    return out;
  }
  if (r->is_object() && r->as_object().size() == 0) return out;
  out.push_back(std::move(*r));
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

bool FoldEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

const FieldInfo* FindField(const RecordInfo& info, std::string_view name) {
  for (const auto& f : info.fields)
    if (name == f.name) return &f;
  for (const auto& f : info.fields)
    if (FoldEqual(name, f.name)) return &f;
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
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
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
