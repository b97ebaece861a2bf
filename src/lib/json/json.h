#pragma once
// The program's JSON value: integers stay 64-bit integers, objects keep member order
// (declaration order for encoded records, document order for parsed text).
#include <compare>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "lib/base/error.h"

namespace tessel::json {

enum class Type { Null, Bool, Int, UInt, Double, String, Array, Object, RawNumber };

// A number read from a text that no int64, uint64 or double holds as written: an integer beyond
// 64 bits, a magnitude out of the double range, or more digits than a double keeps. It is kept as
// its text, so that an answer prints back as the service sent it.
struct RawNumber {
  std::string text;
};

class Value;
using Array = std::vector<Value>;

namespace detail {
class Reader;  // builds values in place
}

// Ordered members; Set replaces an existing member in place. Objects above a few members get a
// hash index on first keyed access, so lookups and Set stay constant time.
class Object {
 public:
  using Member = std::pair<std::string, Value>;
  using iterator = std::vector<Member>::iterator;
  using const_iterator = std::vector<Member>::const_iterator;

  Object() = default;
  Object(std::initializer_list<Member> init);

  const Value* Find(std::string_view key) const;
  Value* Find(std::string_view key);
  bool Contains(std::string_view key) const { return Find(key) != nullptr; }
  Value& Set(std::string key, Value v);
  Value& operator[](std::string_view key);  // inserts null when missing
  bool Erase(std::string_view key);
  void Append(std::string key, Value v);  // no duplicate check; parser and encoders only
  // After Appends: keeps one member per key, at the first key's place with the last value;
  // a large object is indexed, so that later const lookups are fast too.
  void RemoveDuplicates();
  size_t size() const;
  bool empty() const;
  void reserve(size_t n);
  void clear();
  // Mutable iteration may rename keys, so it drops the index.
  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;
  // Members sorted by byte order of their keys (stable).
  std::vector<const Member*> Sorted() const;

  bool operator==(const Object& o) const;  // order-insensitive

 private:
  friend class detail::Reader;
  // Below this size a linear scan beats hashing.
  static constexpr size_t kIndexThreshold = 16;
  struct Index;
  // Owns the index; copies start without one (it is rebuilt on demand). Most objects never get
  // one, so everything but freeing a present index is inline.
  struct IndexHolder {
    Index* p = nullptr;
    IndexHolder() noexcept = default;
    IndexHolder(const IndexHolder&) noexcept {}
    IndexHolder& operator=(const IndexHolder&) noexcept {
      Drop();
      return *this;
    }
    IndexHolder(IndexHolder&& o) noexcept : p(o.p) { o.p = nullptr; }
    IndexHolder& operator=(IndexHolder&& o) noexcept {
      if (this != &o) {
        Drop();
        p = o.p;
        o.p = nullptr;
      }
      return *this;
    }
    ~IndexHolder() { Drop(); }
    void Drop() {
      if (p != nullptr) Free();
    }
    void Free();
  };
  const Value* FindLinear(std::string_view key) const;
  Index& EnsureIndex();
  const Member* FindIndexed(std::string_view key) const;
  bool IndexMember(Index& ix, size_t i) const;
  // Indexes the members; false (and no index) when two of them share a key.
  bool IndexUnique();

  std::vector<Member> members_;
  IndexHolder index_;
};

class Value {
 public:
  Value() : v_(std::monostate{}) {}
  Value(std::nullptr_t) : v_(std::monostate{}) {}
  Value(bool b) : v_(b) {}
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && std::is_signed_v<I>)
  Value(I i) : v_(static_cast<int64_t>(i)) {}
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && std::is_unsigned_v<I>)
  Value(I i) {
    if (static_cast<uint64_t>(i) <= static_cast<uint64_t>(INT64_MAX))
      v_ = static_cast<int64_t>(i);
    else
      v_ = static_cast<uint64_t>(i);
  }
  Value(double d) : v_(d) {}
  Value(float d) : v_(static_cast<double>(d)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}
  Value(RawNumber n) : v_(std::move(n)) {}

  static Value MakeArray() { return Value(Array{}); }
  static Value MakeObject() { return Value(Object{}); }

  Type type() const { return static_cast<Type>(v_.index()); }
  bool is_null() const { return type() == Type::Null; }
  bool is_bool() const { return type() == Type::Bool; }
  bool is_integer() const { return type() == Type::Int || type() == Type::UInt; }
  bool is_number() const { return is_integer() || type() == Type::Double || type() == Type::RawNumber; }
  bool is_raw_number() const { return type() == Type::RawNumber; }
  bool is_string() const { return type() == Type::String; }
  bool is_array() const { return type() == Type::Array; }
  bool is_object() const { return type() == Type::Object; }

  // Accessors assume the type was checked.
  bool as_bool() const { return std::get<bool>(v_); }
  int64_t as_int() const;    // Int, or another number converted (saturated)
  uint64_t as_uint() const;  // UInt, or another number converted (saturated)
  double as_double() const;  // any number; a kept text as its nearest double (may be infinite)
  const std::string& as_raw_number() const { return std::get<RawNumber>(v_).text; }
  std::string& as_raw_number() { return std::get<RawNumber>(v_).text; }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // Object member lookup; nullptr when this is not an object or the key is missing.
  const Value* Find(std::string_view key) const;
  Value* Find(std::string_view key);
  // Turns a null (or any other non-object) into an object, then gives the member (inserted as
  // null when missing).
  Value& operator[](std::string_view key);

  // Numbers compare by value (1 == 1.0), objects ignore member order.
  bool operator==(const Value& o) const;

  // Name of the type as used in error texts: "null", "bool", "number", "string", "array", "object".
  const char* TypeName() const;

 private:
  friend class detail::Reader;
  std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Array, Object, RawNumber> v_;
};

// Defined here, where Value is complete.
inline size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline void Object::reserve(size_t n) { members_.reserve(n); }
inline void Object::clear() {
  members_.clear();
  index_.Drop();
}
inline Object::iterator Object::begin() {
  index_.Drop();
  return members_.begin();
}
inline Object::iterator Object::end() {
  index_.Drop();
  return members_.end();
}
inline Object::const_iterator Object::begin() const { return members_.begin(); }
inline Object::const_iterator Object::end() const { return members_.end(); }

enum class Take { Keep, Taken, Stop };

struct ParseOptions {
  size_t max_depth = 1000;  // deeper nesting is an error, never a stack overflow
  bool allow_trailing = false;  // stop after the first value and ignore what follows
  // A byte of a string that starts no UTF-8 sequence is kept as it is instead of failing the
  // parse (a service's answer); printers then show it as "\xNN".
  bool keep_bad_utf8 = false;
  // Sees each array that is a member value of the outermost object as it opens (element null,
  // text empty) and each of its elements as soon as it is read, with the element's bytes in the
  // parsed text (no space or comma around them). Taken elements are left out of the array (the
  // taker owns them); Stop ends the parse with the error "parse stopped".
  std::function<Take(std::string_view key, Value* element, std::string_view text)> take;
  // Sees the members of one object as they are read: the object that the member keys
  // `members_at` lead to from the outermost value (none: the outermost object itself), each time
  // one opens (value null, key the last of `members_at`, text empty), then each of its members
  // as soon as its value is read, with the value's bytes in the parsed text. Taken members are
  // left out of the object (the taker owns their values); Stop ends the parse with the error
  // "parse stopped".
  std::vector<std::string_view> members_at;
  std::function<Take(std::string_view key, Value* value, std::string_view text)> take_member;
};

// Parses one JSON text (UTF-8, no byte order mark). Errors name the offset:
// "invalid character 'x' looking for beginning of value at offset 3". Integers become Int when
// they fit in int64, else UInt when they fit in uint64; other numbers become Double, or
// RawNumber where a double does not hold them as written. Of duplicate keys the last value wins
// (at the first key's place).
Result<Value> Parse(std::string_view text, const ParseOptions& opts = {});

// The rules of a service's answer, which the streamed reader (sax.h) keeps too: a byte of a text
// that starts no UTF-8 sequence is kept (printers show it as \xNN, JSON writes \ufffd), and
// numbers are read by NumberFromText. Start from these to add a taker or a bound.
ParseOptions AnswerOptions();
// Parse under AnswerOptions: the reader of a whole answer.
Result<Value> ParseAnswer(std::string_view text);

// The value of one valid JSON number literal by the rule of Parse: an Int or UInt where an
// integer fits, "-0" a Double keeping its sign, else a Double, or a RawNumber keeping the text.
Value NumberFromText(std::string_view literal);

// Exact order and arithmetic of numbers, a kept text by the value it is written as (numbers.cpp).
// The order of two numbers: exact (2^64+1 above 2^64, 1e-400 above 0), an infinity beyond every
// finite number, a NaN unordered.
std::partial_ordering CompareNumbers(const Value& a, const Value& b);
// The whole number next to v towards +infinity (up) or -infinity, exact on a kept text: an Int or
// UInt where one holds it, a kept text where no double holds it as written, a Double otherwise.
Value WholeNumber(const Value& v, bool up);
// The sum of numbers: integers exactly while int64 holds them, then doubles; where a kept text is
// among them, they are all integers, or the doubles' sum leaves their range, the exact sum of
// the numbers as written (a double by its shortest form), a kept text where no double holds it
// ("2e400").
Value SumNumbers(const Array& xs);
// The mean of numbers (null for none): on doubles where SumNumbers adds on integers or doubles
// within range; else the exact sum divided exactly where the quotient ends, its digits read as
// every number's are; a quotient that does not end is cut past a double's digits, to 17 where
// it is kept as a text ("3.3333333333333333e400").
Value AverageNumbers(const Array& xs);

struct WriteOptions {
  int indent = 0;                       // 0: compact
  bool sort_keys = false;               // byte order of keys instead of member order
  bool sort_nested = true;              // with sort_keys: also objects below the outermost value
  bool escape_html = true;              // < > & as \u003c \u003e \u0026
  bool escape_line_separators = true;   // U+2028 U+2029 as \u2028 \u2029
  bool trailing_newline = false;
};

std::string Write(const Value& v, const WriteOptions& opts = {});
void WriteTo(std::string& out, const Value& v, const WriteOptions& opts = {});

// Request bodies: compact, the outermost object's keys in byte order, <>& escaped, one
// trailing line break. Nested objects keep member order (models are encoded in declaration
// order); use SortKeys on free-form values that should be sorted throughout. A NaN or an
// infinity anywhere is an error ("json: unsupported value: NaN"), never a null.
Result<std::string> ToRequestBody(const Value& v);
// Printed output: two-space indentation, keys in byte order, one trailing line break.
std::string ToOutput(const Value& v);
// Compact, member order kept (encoded records keep declaration order).
std::string ToCompact(const Value& v);

// Puts the members of every object in v in byte order of their keys (stable), at any depth.
void SortKeys(Value& v);

// Text form of a double: shortest form that reads back exactly; plain notation from 1e-6
// up to below 1e21, exponent notation ("1e+21", "1e-07" written "1e-7") outside. Whole values
// have no fraction ("100", "-0"); NaN and infinities give "null", as JSON has no form for them.
std::string FormatDouble(double d);
// Quoted JSON string with the escapes chosen by the options; invalid UTF-8 bytes are written
// as \ufffd, so the output is always valid JSON.
void WriteString(std::string& out, std::string_view s, const WriteOptions& opts = {});
// The same without the quotes, for a string written piece by piece as it is read: pieces cut
// where Utf8Unfinished says no sequence goes on give the whole string's text.
void WriteStringPart(std::string& out, std::string_view s, const WriteOptions& opts = {});
// The bytes (0 to 3) at the end of s that begin a well-formed UTF-8 sequence the next bytes
// may finish: held back from a piece and put before the next, they are written as the whole
// text would write them (a sequence that stays cut is \ufffd a byte, as anywhere else).
size_t Utf8Unfinished(std::string_view s);

}  // namespace tessel::json
