// Records to the element tree of a request body.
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

// Turns a record into XML text by building a tree of XMLNode and then writing it out. BuildXML
// starts BuildStruct on a nameless root; BuildStruct makes an element for the record and hands its
// body members to BuildValue, which adds child elements and returns to BuildStruct for nested
// records. Members with a location are left out. Siblings of one name are grouped in the tree, so
// names are written in order of first appearance.
XMLNode* Child(XMLNode& parent, std::string_view name) {
  return parent.AddChild(NewXMLElement({"", std::string(name)}));
}

ErrorRef BuildValue(XMLNode& current, const FieldInfo& f, const void* m, const Tags& tags, int depth);

ErrorRef BuildStruct(XMLNode& current, const RecordInfo& info, const void* rec, Tags tags, int depth) {
  // Keeps a record that refers back to itself from exhausting the stack. A nested record costs one
  // level, an item of a record list two.
  if (depth > kMaxDepth) return sorvaneerr::Plain("records nested too deep");
  // The payload member stands in for the whole record, so the record gets no element of its own;
  // an absent payload leaves current as it was.
  if (!tags.payload.empty()) {
    const FieldInfo* p = info.FindField(tags.payload);
    if (p == nullptr) return nullptr;
    const void* m = p->Member(rec);
    if (!p->present(m)) return nullptr;
    Tags pt = Tags::Of(*p);
    if (pt.location_name.empty()) pt.location_name = p->name;
    return BuildValue(current, *p, m, pt, depth + 1);
  }
  auto node = NewXMLElement({"", std::string(tags.location_name)});
  if (!tags.xml_uri.empty()) {
    std::string name = tags.xml_prefix.empty() ? "xmlns" : "xmlns:" + std::string(tags.xml_prefix);
    node->Attr.push_back({{"", std::move(name)}, std::string(tags.xml_uri)});
  }
  bool body = false, other = false;
  for (const auto& f : info.fields) {
    if (!(f.name[0] >= 'A' && f.name[0] <= 'Z')) continue;
    Tags ft = Tags::Of(f);
    if (!ft.location.empty()) {
      other = true;
      continue;
    }
    body = true;
    if (ft.location_name.empty()) ft.location_name = f.name;
    if (auto err = BuildValue(*node, f, f.Member(rec), ft, depth + 1)) return err;
  }
  // A record whose members all have a location adds nothing; one with no members, or whose body
  // members are all absent, still gives an empty element.
  if (body || !other) current.AddChild(std::move(node));
  return nullptr;
}

ErrorRef BuildScalar(XMLNode& current, const FieldInfo& f, const void* m, const Tags& tags, std::string_view text_in,
                     bool have_text) {
  std::string text;
  if (have_text) {
    text = std::string(text_in);
  } else {
    if (auto err = ValueToText(f, m, ValueContext{"", kISO8601TimeFormatName}, text)) {
      if (err == ErrValueNotSet()) return nullptr;
      return sorvaneerr::Plain(fmt::format("unsupported value for param {}: {} ({})", tags.location_name, f.name,
                                           KindName(shape::KindOf(f))));
    }
  }
  if (tags.attribute) {
    current.Attr.push_back({{"", std::string(tags.location_name)}, std::move(text)});
  } else if (tags.location_name.empty()) {
    current.Text = std::move(text);
  } else {
    Child(current, tags.location_name)->Text = std::move(text);
  }
  return nullptr;
}

ErrorRef BuildValue(XMLNode& current, const FieldInfo& f, const void* m, const Tags& tags, int depth) {
  if (!f.present(m) || !tags.location.empty()) return nullptr;
  switch (shape::KindOf(f)) {
    case Kind::Record: {
      const RecordInfo& elem = *f.elem();
      return BuildStruct(current, elem, f.refs->get(m, 0).get(), tags.With(elem), depth);
    }
    case Kind::RecordList: {
      const RecordInfo& elem = *f.elem();
      const size_t n = f.refs->size(m);
      XMLNode* wrapper = tags.flattened ? nullptr : Child(current, tags.location_name);
      const std::string_view item = tags.location_name_list.empty() ? "member" : tags.location_name_list;
      for (size_t i = 0; i < n; ++i) {
        auto rec = f.refs->get(m, i);
        // Two items named Part in a list Parts give one Parts holding two Part elements;
        // flattened, they give two Parts side by side. An absent item keeps its empty element, so
        // positions hold.
        XMLNode* holder = tags.flattened ? Child(current, tags.location_name) : Child(*wrapper, item);
        if (!rec) continue;
        // Unless the item's record names an element itself, its node is nameless and is written as
        // its children alone, directly inside the holder.
        if (auto err = BuildStruct(*holder, elem, rec.get(), Tags{}.With(elem), depth + 1)) return err;
      }
      return nullptr;
    }
    case Kind::TextList: {
      const auto& list = **static_cast<const shape::TextList*>(m);
      XMLNode* wrapper = tags.flattened ? nullptr : Child(current, tags.location_name);
      const std::string_view item = tags.location_name_list.empty() ? "member" : tags.location_name_list;
      for (const auto& e : list) {
        XMLNode* holder = tags.flattened ? Child(current, tags.location_name) : Child(*wrapper, item);
        if (e) holder->Text = *e;
      }
      return nullptr;
    }
    case Kind::TextMap: {
      const auto& map = **static_cast<const shape::TextMap*>(m);  // keys already ascending
      XMLNode* node = Child(current, tags.location_name);
      for (const auto& [k, v] : map) {
        // Flattened entries share one node, where grouping puts keys before values: a=1, b=2 gives
        // key a, key b, value 1, value 2. An absent value still gets its element, so the n-th
        // value belongs to the n-th key.
        XMLNode* entry = tags.flattened ? node : Child(*node, "entry");
        Child(*entry, "key")->Text = k;
        XMLNode* value = Child(*entry, "value");
        if (v) value->Text = *v;
      }
      return nullptr;
    }
    case Kind::Stream:
      return sorvaneerr::Plain(fmt::format("unsupported value for param {}: {} ({})", tags.location_name, f.name,
                                           KindName(Kind::Stream)));
    default:
      return BuildScalar(current, f, m, tags, {}, false);
  }
}

}  // namespace

// Appends to out, and only once the whole tree is built: an error or an absent payload leaves out
// untouched.
ErrorRef BuildXML(const RecordInfo& info, const void* record, std::string& out) {
  XMLNode root;
  if (auto err = BuildStruct(root, info, record, Tags{}.With(info), 0)) return err;
  const auto& groups = root.Groups();
  if (!groups.empty() && !groups.front().second.empty()) StructToXML(out, *groups.front().second.front(), false);
  return nullptr;
}

}  // namespace tessel::objstore::protocol::xmlutil
