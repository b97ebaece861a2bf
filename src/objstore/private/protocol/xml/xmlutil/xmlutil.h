#pragma once
// XML bodies of the object store: records to an element tree to text, and text to a tree to
// records, by the members' wire tags alone.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "objstore/private/shape/shape.h"
#include "objstore/sorvane/sorvaneerr/errors.h"

namespace tessel::objstore::protocol::xmlutil {

// Trees deeper than this are refused: hostile answers must not exhaust the stack.
inline constexpr int kMaxDepth = 256;

struct XMLName {
  std::string Space;  // the namespace (the declared URI, or the prefix when none is declared)
  std::string Local;
};

struct XMLAttr {
  XMLName Name;
  std::string Value;
};

class XMLNode {
 public:
  XMLNode();
  ~XMLNode();
  XMLNode(const XMLNode&) = delete;
  XMLNode& operator=(const XMLNode&) = delete;
  XMLName Name;
  std::string Text;
  std::vector<XMLAttr> Attr;
  std::map<std::string, std::string> namespaces;  // URI -> prefix, from this element's declarations
  XMLNode* parent = nullptr;

  // The children of one local name, in document or insertion order (empty when none).
  const std::vector<XMLNode*>& Children(std::string_view local) const;
  // The name groups in the order they first appeared.
  const std::vector<std::pair<std::string, std::vector<XMLNode*>>>& Groups() const { return groups_; }
  bool HasChildren() const { return !groups_.empty(); }

  XMLNode* AddChild(std::unique_ptr<XMLNode> child);
  // A new child of that name, kept in storage shared by the whole tree (the reader's way: one
  // allocation per block of nodes instead of one per node).
  XMLNode* NewChild(XMLName name);
  // The value of the first attribute, here or on an enclosing element, named "prefix:local".
  const std::string* findElem(std::string_view name) const;

 private:
  struct Arena;
  void Link(XMLNode* c);
  std::vector<std::pair<std::string, std::vector<XMLNode*>>> groups_;
  std::vector<std::unique_ptr<XMLNode>> owned_;
  std::unique_ptr<Arena> own_arena_;  // on the node that made the storage
  Arena* arena_ = nullptr;
};

std::unique_ptr<XMLNode> NewXMLElement(XMLName name);

// Reads a whole document into a nameless root holding its top-level elements. A malformed
// document gives an error and the tree read so far; text without any element is no error.
// A reference that is neither one of the five named ones nor a number naming an XML character
// ("&unknown;", "&#0;") is refused; `lenient` keeps it as text, for error documents, whose code
// and message are wanted even from a service that writes HTML entities into them.
sorvaneerr::ErrorRef XMLToStruct(std::string_view doc, std::unique_ptr<XMLNode>& root, bool lenient = false);

// Writes a node and its subtree: no declaration, no indentation. Sorted: attributes and name
// groups in ascending order; else as added.
void StructToXML(std::string& out, const XMLNode& node, bool sorted);
// Character data and attribute values with the escapes of this protocol.
void EscapeText(std::string& out, std::string_view text);

// The body of an input record; empty when it has no body member.
sorvaneerr::ErrorRef BuildXML(const shape::RecordInfo& info, const void* record, std::string& out);
// Fills an output record from a document. With a root name, a document that is not empty must
// have that top-level element (another is an answer of something else, as an HTML page).
sorvaneerr::ErrorRef UnmarshalXML(const shape::RecordInfo& info, void* record, std::string_view doc,
                                  std::string_view wrapper = {}, std::string_view root_name = {});

// UnmarshalXML that hands each element of the flattened list of records `member` to `each` as
// it is read, the record keeping the other members and never that list: the top-level elements
// are decoded a batch of about kEachBatchBytes at a time. A document the batches do not read as
// plainly as the whole reading would (or that fails) is read whole, with the same outcome, and
// only the elements not handed on yet follow.
inline constexpr size_t kEachBatchBytes = 64 * 1024;
sorvaneerr::ErrorRef UnmarshalXMLEach(const shape::RecordInfo& info, void* record, std::string_view doc,
                                      std::string_view root_name, std::string_view member,
                                      const std::function<void(std::shared_ptr<void>)>& each);

// Decodes the first element of an error body with the caller's mapping. An empty body, or one
// without any element, is no error and calls nothing. Any failure is an "UnmarshalError" that
// keeps the bytes.
using ErrorMapping = std::function<sorvaneerr::ErrorRef(const XMLNode& first)>;
// `left_out`: bytes of the body the caller dropped unread (see sorvaneerr::kErrorBodyLimit).
sorvaneerr::ErrorRef UnmarshalXMLError(std::string_view body, const ErrorMapping& mapping, uint64_t left_out = 0);

// The text of the element at a path of local names below the node, or null.
const std::string* TextAt(const XMLNode& node, std::initializer_list<std::string_view> path);

}  // namespace tessel::objstore::protocol::xmlutil
