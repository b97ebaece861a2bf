// The element tree of an answer into records, and error bodies.
#include <fmt/format.h>

#include <string>
#include <utility>

#include "objstore/private/protocol/timestamp.h"
#include "objstore/private/protocol/values.h"
#include "objstore/private/protocol/xml/xmlutil/tags.h"
#include "objstore/private/protocol/xml/xmlutil/xmlutil.h"

namespace tessel::objstore::protocol::xmlutil {
namespace {

using shape::FieldInfo;
using shape::Kind;
using shape::RecordInfo;
using sorvaneerr::ErrorRef;

ErrorRef ParseStruct(const RecordInfo& info, void* rec, const XMLNode& node, int depth);

ErrorRef TooDeep() { return sorvaneerr::Plain(fmt::format("XML elements nested deeper than {}", kMaxDepth)); }

std::shared_ptr<void> RecordAt(const FieldInfo& f, void* m, size_t i) {
  auto rec = f.refs->get(m, i);
  if (!rec) {
    rec = f.elem()->make();
    f.refs->put(m, i, rec);
  }
  return rec;
}

// Appends n absent items to a list of records, keeping the items it has.
size_t GrowRecords(const FieldInfo& f, void* m, size_t n) {
  const size_t old = f.present(m) ? f.refs->size(m) : 0;
  std::vector<std::shared_ptr<void>> keep;
  keep.reserve(old);
  for (size_t i = 0; i < old; ++i) keep.push_back(f.refs->get(m, i));
  f.refs->make(m, old + n);
  for (size_t i = 0; i < old; ++i) f.refs->put(m, i, std::move(keep[i]));
  return old;
}

ErrorRef ParseScalar(const FieldInfo& f, void* m, const XMLNode& node) {
  return ValueFromText(f, node.Text, m, ValueContext{"", kISO8601TimeFormatName});
}

// One member from the elements that carry it (several for a flattened list).
ErrorRef ParseMember(const FieldInfo& f, void* m, const std::vector<const XMLNode*>& nodes, int depth) {
  if (depth > kMaxDepth) return TooDeep();
  const Tags tags = Tags::Of(f);
  const std::string_view item = tags.location_name_list.empty() ? "member" : tags.location_name_list;
  switch (shape::KindOf(f)) {
    case Kind::Record:
      for (const XMLNode* n : nodes)
        if (auto err = ParseStruct(*f.elem(), RecordAt(f, m, 0).get(), *n, depth + 1)) return err;
      return nullptr;
    case Kind::RecordList: {
      if (tags.flattened) {
        size_t at = GrowRecords(f, m, nodes.size());
        for (const XMLNode* n : nodes)
          if (auto err = ParseStruct(*f.elem(), RecordAt(f, m, at++).get(), *n, depth + 1)) return err;
        return nullptr;
      }
      for (const XMLNode* n : nodes) {
        const auto& items = n->Children(item);
        if (items.empty()) continue;
        if (!f.present(m)) f.refs->make(m, items.size());
        // A repeated wrapper fills the list the first one sized, never past its end.
        const size_t count = std::min(items.size(), f.refs->size(m));
        for (size_t i = 0; i < count; ++i)
          if (auto err = ParseStruct(*f.elem(), RecordAt(f, m, i).get(), *items[i], depth + 1)) return err;
      }
      return nullptr;
    }
    case Kind::TextList: {
      auto& list = *static_cast<shape::TextList*>(m);
      if (tags.flattened) {
        if (!list) list = std::make_shared<std::vector<std::optional<std::string>>>();
        for (const XMLNode* n : nodes) list->emplace_back(n->Text);
        return nullptr;
      }
      for (const XMLNode* n : nodes) {
        const auto& items = n->Children(item);
        if (items.empty()) continue;
        if (!list) list = std::make_shared<std::vector<std::optional<std::string>>>(items.size());
        const size_t count = std::min(items.size(), list->size());
        for (size_t i = 0; i < count; ++i) (*list)[i] = items[i]->Text;
      }
      return nullptr;
    }
    case Kind::TextMap: {
      auto& map = *static_cast<shape::TextMap*>(m);
      if (!map) map = std::make_shared<std::map<std::string, std::optional<std::string>>>();
      for (const XMLNode* n : nodes) {
        std::vector<const XMLNode*> entries;
        if (tags.flattened) entries.push_back(n);
        else
          for (const XMLNode* e : n->Children("entry")) entries.push_back(e);
        for (const XMLNode* e : entries) {
          const auto& keys = e->Children("key");
          const auto& values = e->Children("value");
          // Keys beyond the values have nothing to pair with.
          for (size_t i = 0; i < keys.size() && i < values.size(); ++i) (*map)[keys[i]->Text] = values[i]->Text;
        }
      }
      return nullptr;
    }
    case Kind::Stream:
      return sorvaneerr::Plain(fmt::format("unsupported value: {} ({})", f.name, KindName(Kind::Stream)));
    default:
      for (const XMLNode* n : nodes)
        if (auto err = ParseScalar(f, m, *n)) return err;
      return nullptr;
  }
}

ErrorRef ParseStruct(const RecordInfo& info, void* rec, const XMLNode& node, int depth) {
  if (depth > kMaxDepth) return TooDeep();
  if (info.wire != nullptr && *info.wire->payload) {
    const FieldInfo* p = info.FindField(info.wire->payload);
    if (p == nullptr) return nullptr;
    return ParseMember(*p, p->member(rec), {&node}, depth + 1);
  }
  std::vector<const XMLNode*> nodes;
  for (const auto& f : info.fields) {
    if (!(f.name[0] >= 'A' && f.name[0] <= 'Z')) continue;
    const Tags tags = Tags::Of(f);
    std::string_view name = tags.flattened && !tags.location_name_list.empty() ? tags.location_name_list
                            : !tags.location_name.empty()                     ? tags.location_name
                                                                               : std::string_view(f.name);
    nodes.clear();
    for (const XMLNode* c : node.Children(name)) nodes.push_back(c);
    XMLNode from_attr;
    if (nodes.empty()) {
      const std::string* v = node.findElem(name);
      if (v == nullptr) continue;
      from_attr.Text = *v;
      nodes.push_back(&from_attr);
    }
    if (auto err = ParseMember(f, f.member(rec), nodes, depth + 1)) return err;
  }
  return nullptr;
}

}  // namespace

ErrorRef UnmarshalXML(const RecordInfo& info, void* record, std::string_view doc, std::string_view wrapper,
                      std::string_view root_name) {
  std::unique_ptr<XMLNode> root;
  if (auto err = XMLToStruct(doc, root)) return err;
  if (!root_name.empty() && !doc.empty()) {
    const auto& groups = root->Groups();
    if (groups.empty())
      return sorvaneerr::Plain(fmt::format("expected element type <{}> but have no element", root_name));
    if (groups.front().first != root_name)
      return sorvaneerr::Plain(fmt::format("expected element type <{}> but have <{}>", root_name, groups.front().first));
  }
  for (const auto& g : root->Groups()) {
    for (const XMLNode* top : g.second) {
      const XMLNode* at = top;
      if (!wrapper.empty() && !top->Children(wrapper).empty()) at = top->Children(wrapper).front();
      if (auto err = ParseStruct(info, record, *at, 0)) return err;
    }
  }
  return nullptr;
}

namespace {

constexpr size_t kNone = std::string_view::npos;

// The '>' closing the tag that starts at `at`, quoted attribute values passed over.
size_t TagEnd(std::string_view doc, size_t at) {
  for (size_t i = at + 1; i < doc.size(); ++i) {
    const char c = doc[i];
    if (c == '>') return i;
    if (c == '"' || c == '\'') {
      i = doc.find(c, i + 1);
      if (i == kNone) return kNone;
    }
  }
  return kNone;
}

// Past a comment or processing instruction at `at`; `at` itself when there is none; kNone when
// it is not closed.
size_t PassMarkup(std::string_view doc, size_t at) {
  const std::string_view rest = doc.substr(at);
  for (auto [open, close] : {std::pair{"<!--", "-->"}, std::pair{"<?", "?>"}}) {
    if (!rest.starts_with(open)) continue;
    const size_t end = doc.find(close, at + std::string_view(open).size());
    return end == kNone ? kNone : end + std::string_view(close).size();
  }
  return at;
}

// Past the space, comments and processing instructions from `at`.
size_t PassMisc(std::string_view doc, size_t at) {
  while (at != kNone && at < doc.size()) {
    const unsigned char c = static_cast<unsigned char>(doc[at]);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++at;
      continue;
    }
    const size_t next = PassMarkup(doc, at);
    if (next == at) return at;
    at = next;
  }
  return at;
}

// The end of the element whose start tag begins at `at`; kNone when it is not closed or holds a
// declaration (a DOCTYPE), which the fragment reading leaves to the whole reading.
size_t ElementEnd(std::string_view doc, size_t at) {
  size_t depth = 0;
  for (size_t i = at; i < doc.size();) {
    const size_t lt = doc.find('<', i);
    if (lt == kNone) return kNone;
    const std::string_view rest = doc.substr(lt);
    if (rest.starts_with("<![CDATA[")) {
      const size_t end = doc.find("]]>", lt + 9);
      if (end == kNone) return kNone;
      i = end + 3;
      continue;
    }
    if (const size_t past = PassMarkup(doc, lt); past != lt) {
      if (past == kNone) return kNone;
      i = past;
      continue;
    }
    if (rest.starts_with("<!")) return kNone;
    const size_t end = TagEnd(doc, lt);
    if (end == kNone) return kNone;
    if (doc[lt + 1] == '/') {
      if (depth == 0) return kNone;
      if (--depth == 0) return end + 1;
    } else if (doc[end - 1] != '/') {
      ++depth;
    } else if (depth == 0) {
      return end + 1;
    }
    i = end + 1;
  }
  return kNone;
}

std::string_view LocalName(std::string_view qname) {
  const size_t colon = qname.find(':');
  return colon == kNone ? qname : qname.substr(colon + 1);
}

// The element name at '<' `at`.
std::string_view TagName(std::string_view doc, size_t at) {
  const size_t end = doc.find_first_of(" \t\r\n/>", at + 1);
  return doc.substr(at + 1, (end == kNone ? doc.size() : end) - at - 1);
}

// Reads the document's top-level children a batch at a time, each batch inside a copy of the
// root's start tag, so that no tree of the whole document is made. False where the form is not
// plain enough to be sure the whole reading would read it alike (or a batch fails to read).
bool EachByBatch(const RecordInfo& info, void* record, std::string_view doc, std::string_view root_name,
                 const FieldInfo& list, size_t& handed, const std::function<void(std::shared_ptr<void>)>& each) {
  // The reader underneath ends a text at a NUL byte.
  if (doc.find('\0') != kNone) return false;
  size_t at = PassMisc(doc, 0);
  if (at == kNone || at >= doc.size() || doc[at] != '<') return false;
  const std::string_view prolog = doc.substr(0, at);
  const size_t root_end = TagEnd(doc, at);
  if (root_end == kNone || doc[root_end - 1] == '/') return false;
  const std::string_view root_tag = doc.substr(at, root_end + 1 - at);
  const std::string_view root_qname = TagName(doc, at);
  if (root_qname.empty() || root_qname.starts_with('!') || root_qname.starts_with('?')) return false;
  if (!root_name.empty() && LocalName(root_qname) != root_name) return false;
  std::string batch;
  void* member = list.member(record);
  auto flush = [&]() {
    if (batch.size() == root_tag.size()) return true;
    batch += "</";
    batch += root_qname;
    batch += '>';
    std::unique_ptr<XMLNode> tree;
    if (XMLToStruct(batch, tree) || tree->Groups().size() != 1) return false;
    if (ParseStruct(info, record, *tree->Groups().front().second.front(), 0)) return false;
    if (list.present(member)) {
      const size_t n = list.refs->size(member);
      for (size_t i = 0; i < n; ++i, ++handed) each(list.refs->get(member, i));
      list.reset(member);
    }
    batch.assign(root_tag);
    return true;
  };
  batch.assign(root_tag);
  for (at = root_end + 1;;) {
    // Space, comments and instructions between the elements are read with them.
    const size_t misc = at;
    at = PassMisc(doc, at);
    if (at == kNone || at >= doc.size() || doc[at] != '<') return false;
    batch.append(doc.substr(misc, at - misc));
    if (doc.substr(at).starts_with("</")) {
      const size_t end = TagEnd(doc, at);
      if (end == kNone || TagName(doc, at + 1) != root_qname) return false;
      const size_t after = PassMisc(doc, end + 1);
      if (after != doc.size() || !flush()) return false;
      // What lies around the root element reads as the whole reading would read it.
      std::string skeleton(prolog);
      skeleton.append(root_tag).append(doc.substr(at));
      std::unique_ptr<XMLNode> tree;
      return XMLToStruct(skeleton, tree) == nullptr;
    }
    const size_t end = ElementEnd(doc, at);
    if (end == kNone) return false;
    batch.append(doc.substr(at, end - at));
    at = end;
    if (batch.size() >= kEachBatchBytes && !flush()) return false;
  }
}

}  // namespace

ErrorRef UnmarshalXMLEach(const RecordInfo& info, void* record, std::string_view doc, std::string_view root_name,
                          std::string_view member, const std::function<void(std::shared_ptr<void>)>& each) {
  const FieldInfo* list = nullptr;
  for (const auto& f : info.fields)
    if (f.Name() == member && shape::KindOf(f) == Kind::RecordList && Tags::Of(f).flattened) list = &f;
  size_t handed = 0;
  if (list != nullptr && !doc.empty() && EachByBatch(info, record, doc, root_name, *list, handed, each)) return nullptr;
  // The whole reading decides, on a record as new; only what was not handed on yet follows.
  for (const auto& f : info.fields) f.reset(f.member(record));
  auto err = UnmarshalXML(info, record, doc, {}, root_name);
  const FieldInfo* f = list != nullptr ? list : info.FindField(member);
  if (f == nullptr || f->refs == nullptr) return err;
  void* m = f->member(record);
  if (!err && f->present(m)) {
    const size_t n = f->refs->size(m);
    for (size_t i = handed; i < n; ++i) each(f->refs->get(m, i));
  }
  f->reset(m);
  return err;
}

ErrorRef UnmarshalXMLError(std::string_view body, const ErrorMapping& mapping, uint64_t left_out) {
  auto fail = [&](ErrorRef cause) {
    return sorvaneerr::NewUnmarshalError(std::move(cause), "failed to unmarshal error message", std::string(body),
                                         left_out);
  };
  std::unique_ptr<XMLNode> root;
  auto err = XMLToStruct(body, root, /*lenient=*/true);
  if (err) return fail(err);
  const auto& groups = root->Groups();
  if (groups.empty()) return nullptr;
  if (auto e = mapping(*groups.front().second.front())) return fail(e);
  return nullptr;
}

}  // namespace tessel::objstore::protocol::xmlutil
