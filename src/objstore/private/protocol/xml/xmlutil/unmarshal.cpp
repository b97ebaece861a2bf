// The element tree of an answer into records, and error bodies.
#include <fmt/format.h>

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
