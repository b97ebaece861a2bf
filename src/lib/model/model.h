#pragma once
// Declared records. Every record of the program is one C++ struct plus one static table of
// FieldInfo; decoding, encoding, validation and the table printer all run from that table.
// Generated records fill the table through F<&T::Member>(...) (codec.h).
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/datetime/datetime.h"
#include "lib/json/json.h"

namespace tessel::lib::model {

// Always: not required, but written even when absent (as null) or empty, as a required member is.
enum class Req : uint8_t { Optional, Required, RequiredNotEmpty, Always };
// Opaque: a member the records runtime only tests for presence (an option's file stream).
// Float32: a 32-bit number, written in the shortest form that reads back as the same value.
enum class Base : uint8_t { String, Int, Double, Bool, Date, DateTime, Any, Model, Opaque, Float32 };
enum class Shape : uint8_t { One, List, ListList, Map, MapList };

using DateTime = datetime::DateTime;
using Date = datetime::Date;
using AnyMap = std::map<std::string, json::Value>;

struct RecordInfo;

// Wire binding of one member of a protocol shape (the object-storage records); JSON records
// have none. Texts are empty when the tag is not given.
struct WireTags {
  const char* type = "";           // "string", "integer", "long", "boolean", "timestamp", "structure", "list", "map", "blob"
  const char* location = "";       // "uri", "querystring", "header", "headers", "statusCode"; empty: the XML body
  const char* location_name = "";  // wire name; empty: the member's name
  const char* location_name_list = "";  // item element of a wrapped list
  const char* xml_prefix = "";
  const char* xml_uri = "";
  const char* timestamp_format = "";
  const char* marshal_as = "";
  const char* enum_name = "";
  int64_t min = 0;
  bool flattened = false;
  bool xml_attribute = false;
  bool sensitive = false;
  bool deprecated = false;
};

// Tags of a protocol shape itself, and whether it validates its members.
struct WireRecord {
  const char* location_name = "";  // XML element name
  const char* payload = "";        // the member that is the whole HTTP body
  const char* xml_prefix = "";
  const char* xml_uri = "";
  bool validates = false;
};

// Typed steps of record-valued members of protocol shapes (a reference, or a shared list of
// references): what the field table cannot do through void pointers. `i` is 0 for a reference.
struct RefOps {
  std::shared_ptr<void> (*get)(const void* member, size_t i);
  void (*put)(void* member, size_t i, std::shared_ptr<void> record);
  size_t (*size)(const void* member);     // list: element count
  void (*make)(void* member, size_t n);   // list: a new list of n absent elements
};

// A reference to one value inside a record, for the code that walks records without knowing
// their types (table printer, generic conversion).
struct ValueRef {
  Base base = Base::Any;
  Shape shape = Shape::One;
  const RecordInfo* record = nullptr;  // element record of model values
  const void* ptr = nullptr;           // the member (std::optional<...> or std::shared_ptr<T>)
};

// Where a record is written as JSON text: the bytes json::Write gives for the record's
// EncodeRecord form, with `depth` the nesting level of the value being written. With a sink,
// the text leaves in large blocks between list elements.
struct TextOut {
  std::string& out;
  const json::WriteOptions& opts;
  size_t depth = 0;
  std::ostream* sink = nullptr;
  // Hands a large enough text to the sink.
  void Flush(bool all = false);
  // The sink took no more (a reader gone): what is left is not written.
  bool Stopped() const;
};

// The tree a member is decoded from (null: absent). Lent, it is only read. Given (Tree::Given),
// its owner drops it once decoded and each of its values is read once (KeysReadOnce), so long
// texts and free values move out of it, leaving it moved-from. Folding: keys match without
// regard to ASCII case where an object has no exact one, from the record that folds down to
// every record decoded within it.
class Tree {
 public:
  Tree() = default;
  Tree(std::nullptr_t) {}
  Tree(const json::Value* lent) : v_(lent) {}
  static Tree Given(json::Value* v) {
    Tree t(v);
    t.given_ = v;
    return t;
  }
  const json::Value* get() const { return v_; }
  const json::Value* operator->() const { return v_; }
  const json::Value& operator*() const { return *v_; }
  explicit operator bool() const { return v_ != nullptr; }
  // The value, where it is the decoder's to move from; null where it is lent.
  json::Value* given() const { return given_; }
  bool folding() const { return fold_; }
  // The same tree, folding from here on when `fold`.
  Tree Folding(bool fold) const {
    Tree t = *this;
    t.fold_ = fold_ || fold;
    return t;
  }
  // Lent from here on.
  Tree Lent() const { return Tree(v_).Folding(fold_); }
  // The member `key` of an object (null where there is none), element i of an array and
  // member i of an object (its key in *key), each lent or given as this tree is.
  Tree Find(std::string_view key) const;
  Tree Item(size_t i) const;
  Tree MemberAt(size_t i, std::string_view* key) const;

 private:
  const json::Value* v_ = nullptr;
  json::Value* given_ = nullptr;
  bool fold_ = false;
};

// A member being encoded. Lent, it is copied from. Given (MemberPtr::Given), it is read no more,
// so long texts and free values move into the encoding, leaving it moved-from.
class MemberPtr {
 public:
  MemberPtr(const void* lent) : p_(lent) {}
  static MemberPtr Given(void* p) {
    MemberPtr m(p);
    m.given_ = p;
    return m;
  }
  const void* get() const { return p_; }
  void* given() const { return given_; }

 private:
  const void* p_;
  void* given_ = nullptr;
};

struct FieldInfo {
  const char* name;  // member name, as the table printer looks fields up
  const char* key;   // JSON key or wire name
  Req req;
  Base base;
  Shape shape;
  const RecordInfo* (*elem)();  // element record of model fields, else null
  void* (*member)(void* record);
  // Decodes the member from the property `key` of an object (null: an absent object).
  Status (*decode)(Tree props, std::string_view key, void* member);
  bool (*present)(const void* member);
  bool (*empty)(const void* member);          // present list or map without elements, or empty text
  json::Value (*encode)(MemberPtr member);  // only for present members
  void (*reset)(void* member);
  const void* (*pointee)(const void* member);  // the nested record of a one-model member, else null
  // A union member: the table of the form it holds (validation follows the form); else null.
  const RecordInfo* (*form)(const void* member) = nullptr;
  const WireTags* wire = nullptr;  // protocol shapes only
  const RefOps* refs = nullptr;    // protocol shapes: record-valued members
  // Lists of records only (else null): appends one decoded element (an object, or null for an
  // empty record), so a list can be filled as the reader reaches each element; and the element
  // count and the i-th element, so a list can be written one element at a time.
  Status (*append)(Tree element, void* member) = nullptr;
  size_t (*count)(const void* member) = nullptr;
  void* (*element)(void* member, size_t i) = nullptr;
  // A value that fails to decode leaves the member absent, and decoding goes on (the `tags` of
  // machine-learning records, which the service fills loosely).
  bool tolerant = false;
  // Writes a present member as JSON text, as json::Write writes encode()'s value; null: through
  // encode().
  void (*write)(const void* member, TextOut& out) = nullptr;
  // The member is a std::optional of the plain type its `base` names (readable in place).
  bool plain = false;
  uint32_t name_size = 0;
  uint32_t key_size = 0;
  // Whether decode() surely succeeds on the property `key` of an object (false: it may not);
  // null when not known for this member's codec.
  bool (*check)(const json::Value& props, std::string_view key) = nullptr;
  // Lists of records: whether append() surely succeeds on the element.
  bool (*check_element)(const json::Value& element) = nullptr;

  std::string_view Name() const { return {name, name_size}; }
  std::string_view Key() const { return {key, key_size}; }
  const void* Member(const void* record) const { return member(const_cast<void*>(record)); }
  const void* Element(const void* m, size_t i) const { return element(const_cast<void*>(m), i); }
  ValueRef Ref(const void* record) const { return {base, shape, elem ? elem() : nullptr, Member(record)}; }
};

struct RecordInfo {
  const char* name;
  std::span<const FieldInfo> fields;
  std::shared_ptr<void> (*make)();
  // The record's additional properties (std::optional<AnyMap>), or null when it keeps none.
  void* (*additional)(void* record);
  // Written with its keys in ascending byte order, named and additional members mixed, a
  // present named member replacing an additional one of the same key; absent members left out.
  bool sorted_keys = false;
  const WireRecord* wire = nullptr;  // protocol shapes only
  // The record's name as decoding errors give it ("pkg.Record"; written "*pkg.Record" for one
  // record); null: the plain name.
  const char* type_name = nullptr;
  // The fields in ascending byte order of their keys (ties in declaration order), and whether
  // no two fields share a key; null when unknown.
  const uint16_t* key_order = nullptr;
  bool unique_keys = false;
  // The record's C++ object, for NewRecord: its size and alignment, and its default
  // construction and destruction in place. Null construct: the table cannot make records.
  size_t size = 0;
  size_t align = 0;
  void (*construct)(void* at) = nullptr;
  void (*destroy)(void* at) = nullptr;
  // Stores a record made by NewRecord into a std::shared_ptr<T> of the record's type.
  void (*assign)(void* shared_ptr_of_t, std::shared_ptr<void>&& record) = nullptr;
  // Decoding matches a key without regard to ASCII case when the object has no exact one, in
  // this record and in every record decoded within it (files the user writes by hand).
  bool fold_keys = false;
  // Whether each value of a decoded tree is read once, by one field, in this record and those
  // below it: worked out from the tables on first use and kept (-1: not yet).
  mutable signed char keys_read_once = -1;

  const FieldInfo* FindField(std::string_view name) const;
  const FieldInfo* FindKey(std::string_view key) const;
};

// A new default record of `info` in one allocation with its reference count. One control
// block type serves every record, so no record type instantiates the shared_ptr machinery.
std::shared_ptr<void> NewRecord(const RecordInfo& info);
// NewRecord as a std::shared_ptr<T> (T has a table: T::Info()).
template <class T>
std::shared_ptr<T> MakeRecord() {
  std::shared_ptr<void> r = NewRecord(T::Info());
  T* p = static_cast<T*>(r.get());
  return std::shared_ptr<T>(std::move(r), p);
}

// Fills the fields of `record` from a property map (null: absent map). Stops at the first error
// of a field that is not tolerant. Under folding (RecordInfo::fold_keys, here or in a record
// being decoded around this one) a field without its exact key takes the last key of the
// object equal to it but for ASCII case.
Status DecodeFields(const RecordInfo& info, Tree props, void* record);
inline Status DecodeFields(const RecordInfo& info, const json::Value* props, void* record) {
  return DecodeFields(info, Tree(props), record);
}
// DecodeFields of a tree its owner drops once decoded: where each of its values is read once
// (no union, tolerant field or shared key in the record or below), long texts and free values
// move out of it; else it is only read.
Status DecodeFields(const RecordInfo& info, json::Value&& props, void* record);
// Decodes one JSON text into `record` (made by info.make()) as DecodeFields over the parsed
// text would, taking the elements of its top-level lists of records as the reader reaches
// them, so the text is never held as a whole tree (an element's long texts move into the
// record where its records read each key once: a large element is held by the text and the
// record alone). Answers false when this way cannot give the same result (malformed text, a
// decoding error, a root that is no object, repeated keys of a list): the caller then parses
// and decodes as usual, which also words the error.
bool DecodeFieldsFromText(const RecordInfo& info, std::string_view text, const json::ParseOptions& opts, void* record);
// One map of free values of a record read from text whose members a caller takes as they are
// read, instead of the record holding them: `path` the keys of the fields from the record down
// to the map (each one before it a field of one record), `take` each member's key, its value
// (the taker may move it) and where the value's bytes are in the text read; false declines.
struct MapMembers {
  std::vector<std::string_view> path;
  std::function<bool(std::string_view key, json::Value& value, size_t at, size_t size)> take;
};
// DecodeFieldsFromText, the map's members going to members.take in the text's order (a
// repeated key too: the last one is the usual decoding's), the record holding the map empty
// (absent where the text has none).
// Declines as DecodeFieldsFromText does, and where the usual decoding would not read the map
// from the one object taken (a key repeated on the path, a folding, tolerant or union field on
// it, a map of records); what take saw before a decline is void.
bool DecodeFieldsFromText(const RecordInfo& info, std::string_view text, const json::ParseOptions& opts, void* record,
                          const MapMembers& members);
// The record as a JSON object in declaration order: absent optional members left out (also
// empty optional lists and maps), absent required members written as null; additional
// properties first (or every key sorted, see RecordInfo::sorted_keys).
json::Value EncodeRecord(const RecordInfo& info, const void* record);
// EncodeRecord of a record read no more: its long texts and free values move into the
// encoding, which leaves it moved-from.
json::Value EncodeGivenRecord(const RecordInfo& info, void* record);
// As EncodeRecord, but each present non-empty list of records (FieldInfo::count) is an empty
// array, for a writer that encodes the elements one at a time.
json::Value EncodeRecordShallow(const RecordInfo& info, const void* record);
// Writes EncodeRecord(info, record) as json::Write would, straight from the record.
void WriteRecordText(const RecordInfo& info, const void* record, TextOut& out);
// Lists of records whose elements a writer takes one at a time from elsewhere (a record whose
// lists stay in a text): ListCount gives 0 for a list it does not hold; ListElement's element
// lives until the next call.
class ElementSource {
 public:
  virtual ~ElementSource() = default;
  virtual size_t ListCount(const FieldInfo& f) const = 0;
  virtual const void* ListElement(const FieldInfo& f, size_t i) const = 0;
};
// As WriteRecordText, its own lists of records taken from `lists` where it holds them.
void WriteRecordText(const RecordInfo& info, const void* record, TextOut& out, const ElementSource& lists);
// Fills key_order (n entries) for fields; answers whether the keys are unique.
bool OrderKeys(std::span<const FieldInfo> fields, uint16_t* key_order);

// Checks the required marks: "Key: 'TypeName.Field' Error:Field validation for 'Field' failed on the 'required' tag".
// Nested present records are checked too. Returns the lines, empty when valid.
std::vector<std::string> ValidateRecord(const RecordInfo& info, const void* record);
// "<name> cannot be nil" for a null record, else "<name> failed validation:\n<lines>".
Status ValidateStruct(const RecordInfo& info, const void* record, std::string_view name);

// Type name of a member as used in messages: "Project", "[]Project", "map[string][]Project", "int64".
std::string TypeName(Base base, Shape shape, const RecordInfo* elem);

// The duration rule of one integer property: a JSON integer, or a JSON text of an optionally
// signed decimal integer. A value that is neither fails with the reason of reading it as a text
// (no property prefix); a text that is no integer fails with the property prefix.
Status UnmarshalDuration(const json::Value* props, std::string_view key, std::optional<int64_t>* out);

}  // namespace tessel::lib::model
