// The element tree, the reader (pugixml underneath) and the writer with this protocol's escapes.
#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <optional>

#include <fmt/format.h>

#include "objstore/private/protocol/xml/xmlutil/xmlutil.h"
#include "lib/text/markup.h"
#include "lib/text/utf8.h"

namespace tessel::objstore::protocol::xmlutil {

// Holds XML as a tree of nodes whose children are grouped by local name, and converts between that
// tree and text. XMLToStruct checks references, lets pugixml parse, and has Build copy the result
// into nodes while Scope tracks the namespace declarations in force. StructToXML walks a tree back
// to text, with EscapeText making the values fit for XML. Grouping makes lookup by name direct,
// but the order between siblings of different names is lost.
const std::vector<XMLNode*>& XMLNode::Children(std::string_view local) const {
  static const std::vector<XMLNode*> kNone;
  for (const auto& g : groups_)
    if (g.first == local) return g.second;
  return kNone;
}

// Hands out nodes from blocks of 256, so a large document needs few allocations. Blocks do not
// move when the vector grows, so node pointers stay valid; call 257 opens the second block.
// Starting with used at kBlock makes the first call allocate.
struct XMLNode::Arena {
  static constexpr size_t kBlock = 256;
  std::vector<std::unique_ptr<XMLNode[]>> blocks;
  size_t used = kBlock;
  XMLNode* Next() {
    if (used == kBlock) {
      blocks.push_back(std::make_unique<XMLNode[]>(kBlock));
      used = 0;
    }
    return &blocks.back()[used++];
  }
};

// The child must have its name already, since Link files it under that name. This node owns it
// from here on; the returned pointer lives as long as this node.
XMLNode* XMLNode::AddChild(std::unique_ptr<XMLNode> child) {
  XMLNode* c = child.get();
  owned_.push_back(std::move(child));
  Link(c);
  return c;
}

// Defined here because Arena is a complete type only in this file, and destroying own_arena_ needs
// that.
XMLNode::XMLNode() = default;
XMLNode::~XMLNode() = default;

XMLNode* XMLNode::NewChild(XMLName name) {
  // The first node asked for a child owns the arena and shares it with all nodes made below it, so
  // it must outlive them.
  if (!arena_) {
    own_arena_ = std::make_unique<Arena>();
    arena_ = own_arena_.get();
  }
  XMLNode* c = arena_->Next();
  c->Name = std::move(name);
  c->arena_ = arena_;
  Link(c);
  return c;
}

// Children a, b, a end up as group a with two nodes, then group b with one. A new name may make
// groups_ reallocate, so a reference from Children() must not be kept across an insertion.
void XMLNode::Link(XMLNode* c) {
  c->parent = this;
  if (groups_.empty()) groups_.reserve(8);
  for (auto& g : groups_) {
    if (g.first == c->Name.Local) {
      g.second.push_back(c);
      return;
    }
  }
  groups_.emplace_back(c->Name.Local, std::vector<XMLNode*>{c});
}

// Looks for an attribute by its prefixed name, here first and then up through the parents, so the
// nearest one wins. The attribute's Space holds a URI after reading, and the node's own namespaces
// map turns it back into a prefix: with xsi declared on the node, xsi:type is found again under
// that name.
const std::string* XMLNode::findElem(std::string_view name) const {
  for (const XMLNode* n = this; n != nullptr; n = n->parent) {
    for (const auto& a : n->Attr) {
      auto p = n->namespaces.find(a.Name.Space);
      std::string_view prefix = p != n->namespaces.end() ? std::string_view(p->second) : std::string_view(a.Name.Space);
      // Compares against prefix, colon and local name without joining them; the size test comes
      // first and keeps the index in range.
      if (name.size() == prefix.size() + 1 + a.Name.Local.size() && name.starts_with(prefix) &&
          name[prefix.size()] == ':' && name.ends_with(a.Name.Local))
        return &a.Value;
    }
  }
  return nullptr;
}

std::unique_ptr<XMLNode> NewXMLElement(XMLName name) {
  auto n = std::make_unique<XMLNode>();
  n->Name = std::move(name);
  return n;
}

// Follows the first child of each name. A missing step gives nullptr, an element without text an
// empty string, and an empty path the node's own text.
const std::string* TextAt(const XMLNode& node, std::initializer_list<std::string_view> path) {
  const XMLNode* at = &node;
  for (auto step : path) {
    const auto& c = at->Children(step);
    if (c.empty()) return nullptr;
    at = c.front();
  }
  return &at->Text;
}

namespace {

// Namespace declarations in scope while the tree is built: prefix -> URI ("" is the default).
struct Scope {
  std::vector<std::pair<std::string, std::string>> decls;
  std::string_view Resolve(std::string_view prefix, bool is_attr) const {
    // The default namespace does not apply to attributes without a prefix.
    if (prefix.empty() && is_attr) return {};
    // Searched from the back so that an inner declaration hides an outer one for the same prefix.
    for (auto it = decls.rbegin(); it != decls.rend(); ++it)
      if (it->first == prefix) return it->second;
    return prefix;  // undeclared: the prefix stands for the namespace
  }
};

std::pair<std::string_view, std::string_view> SplitName(std::string_view qname) {
  size_t colon = qname.find(':');
  if (colon == std::string_view::npos) return {{}, qname};
  return {qname.substr(0, colon), qname.substr(colon + 1)};
}

sorvaneerr::ErrorRef Build(const pugi::xml_node& src, XMLNode& dst, Scope& scope, int depth) {
  if (depth > kMaxDepth) return sorvaneerr::Plain(fmt::format("XML syntax error: elements nested deeper than {}", kMaxDepth));
  for (pugi::xml_node c = src.first_child(); c; c = c.next_sibling()) {
    switch (c.type()) {
      case pugi::node_pcdata:
      case pugi::node_cdata:
        dst.Text = c.value();  // split text: the last piece wins
        break;
      case pugi::node_element: {
        const size_t mark = scope.decls.size();
        auto [prefix, local] = SplitName(c.name());
        XMLNode* node = dst.NewChild({"", std::string(local)});
        // Declarations are gathered in a pass of their own, because an attribute or the element
        // name may use a prefix declared later in the same tag.
        for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute()) {
          auto [aprefix, alocal] = SplitName(a.name());
          if (aprefix.empty() && alocal == "xmlns") {
            scope.decls.emplace_back("", a.value());
          } else if (aprefix == "xmlns") {
            scope.decls.emplace_back(std::string(alocal), a.value());
            node->namespaces[a.value()] = std::string(alocal);
          }
        }
        for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute()) {
          auto [aprefix, alocal] = SplitName(a.name());
          XMLAttr attr;
          attr.Name.Local = std::string(alocal);
          attr.Name.Space = aprefix == "xmlns" ? std::string("xmlns") : std::string(scope.Resolve(aprefix, true));
          attr.Value = a.value();
          node->Attr.push_back(std::move(attr));
        }
        node->Name.Space = std::string(scope.Resolve(prefix, false));
        auto err = Build(c, *node, scope, depth + 1);
        // Drops this element's declarations so that its siblings do not see them.
        scope.decls.resize(mark);
        if (err) return err;
        break;
      }
      default:  // comments, processing instructions, the declaration
        break;
    }
  }
  return nullptr;
}

// One UTF-8 sequence at s[i]: its code point and length; length 0 for an invalid sequence.
std::pair<uint32_t, size_t> DecodeRune(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return {0, 0};
  if (n == 1) return {c, 1};
  // Keeps the payload bits of the lead byte. E2 82 AC gives 2, then 0x82, then 0x20AC.
  uint32_t r = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return {0, 0};
    r = (r << 6) | (b(k) & 0x3F);
  }
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms (C0 AF would give 0x2F, below the two-byte minimum 0x80), surrogates
  // and values past the Unicode range.
  if (r < kMin[n] || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {0, 0};
  return {r, n};
}

bool InXMLRange(uint32_t r) {
  return r == 0x9 || r == 0xA || r == 0xD || (r >= 0x20 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
         (r >= 0x10000 && r <= 0x10FFFF);
}

void WriteAttrs(std::string& out, const XMLNode& node, bool sorted) {
  std::vector<const XMLAttr*> attrs;
  attrs.reserve(node.Attr.size());
  for (const auto& a : node.Attr) attrs.push_back(&a);
  if (sorted)
    std::stable_sort(attrs.begin(), attrs.end(), [](const XMLAttr* a, const XMLAttr* b) {
      return std::tie(a->Name.Space, a->Name.Local, a->Value) < std::tie(b->Name.Space, b->Name.Local, b->Value);
    });
  for (const auto* a : attrs) {
    out += ' ';
    if (!a->Name.Space.empty()) {
      out += a->Name.Space;
      out += ':';
    }
    out += a->Name.Local;
    out += "=\"";
    EscapeText(out, a->Value);
    out += '"';
  }
}

// The first character reference or entity that is not one of XML's five named ones nor a
// number naming an XML character; its place and text. Character data, comments and processing
// instructions hold no references. The reader underneath would keep such a reference as text.
std::optional<std::pair<size_t, std::string_view>> BadReference(std::string_view doc) {
  auto skip_to = [&](size_t from, std::string_view end) {
    size_t at = doc.find(end, from);
    return at == std::string_view::npos ? doc.size() : at + end.size();
  };
  for (size_t i = doc.find_first_of("&<"); i < doc.size(); i = doc.find_first_of("&<", i)) {
    if (doc[i] == '<') {
      std::string_view rest = doc.substr(i);
      if (rest.starts_with("<![CDATA[")) i = skip_to(i, "]]>");
      else if (rest.starts_with("<!--")) i = skip_to(i, "-->");
      else if (rest.starts_with("<?")) i = skip_to(i, "?>");
      else ++i;
      continue;
    }
    // Only what has the form of a reference ("&" name-or-number ";") is one; a lone "&" stays text.
    size_t semi = i + 1;
    while (semi < doc.size() && (std::isalnum(static_cast<unsigned char>(doc[semi])) || doc[semi] == '#' ||
                                 doc[semi] == '_' || doc[semi] == '-' || doc[semi] == '.' || doc[semi] == ':'))
      ++semi;
    if (semi >= doc.size() || doc[semi] != ';' || semi == i + 1) {
      // Resumes at the character that ended the scan, since it may itself be an ampersand or a tag
      // start.
      i = semi;
      continue;
    }
    const std::string_view ref = doc.substr(i, semi - i + 1);
    bool good = false;
    {
      std::string_view name = ref.substr(1, ref.size() - 2);
      if (name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot") {
        good = true;
      } else if (name.size() > 1 && name[0] == '#') {
        const bool hex = name[1] == 'x';
        std::string_view digits = name.substr(hex ? 2 : 1);
        uint32_t r = 0;
        // Eight digits fit 32 bits in either base, so a wrapped number cannot pass the range
        // check; longer ones fail even with leading zeros. Hex 41 gives 4 * 16 + 1 = 65 and
        // passes, while 0 is no XML character.
        good = !digits.empty() && digits.size() <= 8;
        for (char c : digits) {
          int d = c >= '0' && c <= '9' ? c - '0' : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10 : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
          if (d < 0) good = false;
          else r = r * (hex ? 16 : 10) + static_cast<uint32_t>(d);
        }
        good = good && InXMLRange(r);
      }
    }
    if (!good) return std::make_pair(i, ref.substr(0, std::min<size_t>(ref.size(), 64)));
    i = semi + 1;
  }
  return std::nullopt;
}

}  // namespace

void EscapeText(std::string& out, std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (lib::text::AppendMarkupReference(out, c, "&#34;")) {
      ++i;
      continue;
    }
    // Written as references because an XML parser would otherwise normalise them, turning a tab in
    // an attribute into a space or a carriage return into a line feed.
    switch (c) {
      case '\t': out += "&#x9;"; ++i; continue;
      case '\n': out += "&#xA;"; ++i; continue;
      case '\r': out += "&#xD;"; ++i; continue;
      default: break;
    }
    auto [r, n] = DecodeRune(text, i);
    if (n == 0 || !InXMLRange(r)) {
      lib::text::AppendUtf8(out, 0xFFFD);
      // A broken sequence advances one byte, so a three-byte character cut after two gives two
      // replacement characters; a valid character that XML forbids is replaced as a whole.
      i += n == 0 ? 1 : n;
      continue;
    }
    out.append(text.substr(i, n));
    i += n;
  }
}

void StructToXML(std::string& out, const XMLNode& node, bool sorted) {
  const bool named = !node.Name.Local.empty();
  // Text takes precedence: a node with text is written without its children. A nameless node
  // writes no text or tags, only its children when it has no text.
  if (!node.Text.empty()) {
    if (!named) return;
    out += '<';
    out += node.Name.Local;
    WriteAttrs(out, node, sorted);
    out += '>';
    EscapeText(out, node.Text);
    out += "</";
    out += node.Name.Local;
    out += '>';
    return;
  }
  if (named) {
    out += '<';
    out += node.Name.Local;
    WriteAttrs(out, node, sorted);
    out += '>';
  }
  std::vector<const std::pair<std::string, std::vector<XMLNode*>>*> groups;
  for (const auto& g : node.Groups()) groups.push_back(&g);
  if (sorted) std::stable_sort(groups.begin(), groups.end(), [](auto* a, auto* b) { return a->first < b->first; });
  for (const auto* g : groups)
    for (const XMLNode* c : g->second) StructToXML(out, *c, sorted);
  if (named) {
    out += "</";
    out += node.Name.Local;
    out += '>';
  }
}

// On return root is a nameless holder, even after an error, with the document's elements below it.
// An empty doc succeeds with no children. With lenient, malformed references are not refused and
// stay as text.
sorvaneerr::ErrorRef XMLToStruct(std::string_view doc, std::unique_ptr<XMLNode>& root, bool lenient) {
  root = std::make_unique<XMLNode>();
  if (doc.empty()) return nullptr;
  if (auto bad = lenient ? std::nullopt : BadReference(doc))
    return sorvaneerr::Plain(fmt::format("XML syntax error at byte {}: invalid character entity {}", bad->first, bad->second));
  pugi::xml_document d;
  // Whitespace alone is kept only when it is an element's sole content, so indentation between
  // elements does not overwrite Text.
  const unsigned opts = pugi::parse_default | pugi::parse_ws_pcdata_single;
  pugi::xml_parse_result res = d.load_buffer(doc.data(), doc.size(), opts, pugi::encoding_utf8);
  // A document without any element is not an error here; callers see a root without groups.
  if (!res && res.status != pugi::status_no_document_element) {
    // What parsed before the fault is kept.
    Scope scope;
    (void)Build(d, *root, scope, 0);
    return sorvaneerr::Plain(fmt::format("XML syntax error at byte {}: {}", res.offset, res.description()));
  }
  Scope scope;
  return Build(d, *root, scope, 0);
}

}  // namespace tessel::objstore::protocol::xmlutil
