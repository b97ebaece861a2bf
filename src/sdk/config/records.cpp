// The records of the configuration file, declared once as field tables (YAML key, when the key
// is written, member); writing, reading, emptiness and merging all run from the tables.
#include <fmt/format.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <cctype>
#include <concepts>
#include <charconv>
#include <optional>
#include <cstdlib>
#include <span>
#include <sstream>
#include <type_traits>

#include "lib/yaml/yaml.h"
#include "lib/text/trim.h"
#include "sdk/config/config.h"
#include "sdk/config/internal.h"

namespace tessel::sdk::config {
namespace {

// Always writes a field even when it is empty, OmitEmpty skips it then, and Never keeps it out of
// the output while still letting a file's value be read if the field has a key.
enum class Written { Always, OmitEmpty, Never };

// A node of the plain form this program writes (QuickReader below): what decoding asks of a
// yaml-cpp node, without its shared memory holders, which made a start's read of this file
// most of its instructions and heap pages.
struct PlainEntry;
// Which members hold data depends on kind: text for scalars, items for sequences, pairs for
// mappings, nothing for null. A default-made node is undefined, which is how a missing key is told
// from a null one.
struct PlainNode {
  YAML::NodeType::value kind = YAML::NodeType::Undefined;
  bool plain = false;  // a plain scalar (tag "?"), not a double-quoted one ("!")
  std::string text;
  std::vector<PlainNode> items;   // a sequence's items
  std::vector<PlainEntry> pairs;  // a mapping's entries, in order

  static PlainNode Text(std::string_view s, bool is_plain);
  static PlainNode Of(YAML::NodeType::value kind);

  YAML::NodeType::value Type() const { return kind; }
  bool IsDefined() const { return kind != YAML::NodeType::Undefined; }
  bool IsNull() const { return kind == YAML::NodeType::Null; }
  bool IsScalar() const { return kind == YAML::NodeType::Scalar; }
  bool IsSequence() const { return kind == YAML::NodeType::Sequence; }
  bool IsMap() const { return kind == YAML::NodeType::Map; }
  const std::string& Scalar() const { return text; }
  // The tags yaml-cpp gives untagged scalars, so IsPlain serves both node types; SameNode compares
  // tags for scalars alone.
  std::string_view Tag() const { return IsScalar() ? (plain ? "?" : "!") : ""; }
  // No position is kept, so Where answers a bare "yaml" and messages made from this node lack a
  // line. UnmarshalConfiguration does not show them, as a failed quick decode goes on to the full
  // parser.
  YAML::Mark Mark() const { return YAML::Mark::null_mark(); }
  // The first entry whose key is the text, as yaml-cpp looks keys up.
  const PlainNode& operator[](std::string_view key) const;
};

struct PlainEntry {
  PlainNode first;
  PlainNode second;
};

PlainNode PlainNode::Text(std::string_view s, bool is_plain) {
  PlainNode n;
  n.kind = YAML::NodeType::Scalar;
  n.plain = is_plain;
  n.text = s;
  return n;
}

PlainNode PlainNode::Of(YAML::NodeType::value kind) {
  PlainNode n;
  n.kind = kind;
  return n;
}

const PlainNode& PlainNode::operator[](std::string_view key) const {
  // One shared undefined node gives a missing key something to refer to after the call returns;
  // callers test IsDefined before reading it.
  static const PlainNode kUndefined;
  for (const auto& [k, v] : pairs)
    if (k.IsScalar() && k.text == key) return v;
  return kUndefined;
}

// Iteration and conversions alike for both kinds of node.
const YAML::Node& Items(const YAML::Node& n) { return n; }
// Overload resolution picks the right view, so the templates below loop over entries with first
// and second for either node type.
const YAML::Node& Pairs(const YAML::Node& n) { return n; }
const std::vector<PlainNode>& Items(const PlainNode& n) { return n.items; }
const std::vector<PlainEntry>& Pairs(const PlainNode& n) { return n.pairs; }
template <class V>
bool Convert(const YAML::Node& n, V& v) {
  return YAML::convert<V>::decode(n, v);
}
template <class V>
bool Convert(const PlainNode& n, V& v) {
  return YAML::convert<V>::decode(YAML::Node(n.text), v);
}
// The forms this program writes are read directly: yaml-cpp converts numbers through a string
// stream, whose first use builds the C++ locale, and every start reads this file. Any other
// spelling (a plus sign, a base prefix, a leading zero, another case) goes to yaml-cpp as before.
template <>
bool Convert(const PlainNode& n, bool& v) {
  if (n.text == "true" || n.text == "false") {
    v = n.text == "true";
    return true;
  }
  // Other spellings that yaml-cpp knows, such as "yes" or "True", are converted here; a text that
  // is no boolean returns false.
  return YAML::convert<bool>::decode(YAML::Node(n.text), v);
}
template <>
bool Convert(const PlainNode& n, long long& v) {
  std::string_view t = n.text;
  std::string_view digits = t.starts_with('-') ? t.substr(1) : t;
  // Accepts "0", "42" and "-7" but not "007", "+7" or an empty text. A canonical number too large
  // for long long fails in from_chars and falls through to yaml-cpp as well.
  bool canonical = !digits.empty() && (digits == "0" || digits.front() != '0') &&
                   digits.find_first_not_of("0123456789") == std::string_view::npos;
  if (canonical) {
    long long x = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), x);
    if (ec == std::errc() && end == t.data() + t.size()) {
      v = x;
      return true;
    }
  }
  return YAML::convert<long long>::decode(YAML::Node(n.text), v);
}

// One row of a record's table, with the member's type erased: the functions take the whole record
// as void* and must be given the very record type that F was instantiated with. decode and
// decode_plain do the same work for the two node types.
struct Field {
  const char* key;  // null: not part of the file
  Written written;
  bool (*empty)(const void* record);
  Status (*encode)(YAML::Emitter& e, const void* record);
  Status (*decode)(const YAML::Node& node, void* record);
  Status (*decode_plain)(const PlainNode& node, void* record);
  void (*merge)(void* dst, const void* src);
};

Status DecodeField(const Field& f, const YAML::Node& n, void* record) { return f.decode(n, record); }
Status DecodeField(const Field& f, const PlainNode& n, void* record) { return f.decode_plain(n, record); }

template <class T>
struct Table;  // static std::span<const Field> fields();

// A record type counts as tabled once its Table specialization has fields(); that gives it a
// Codec, for use in lists and nested members too.
template <class T>
concept Tabled = requires { Table<T>::fields(); };

// ---- YAML helpers -----------------------------------------------------------------------------

void EmitText(YAML::Emitter& e, const std::string& text, bool is_key = false) {
  if (lib::yaml::StyleOf(text, is_key) == lib::yaml::ScalarStyle::Plain)
    e << text;
  else
    e << YAML::DoubleQuoted << text;
}

template <class N>
std::string Where(const N& node) {
  const YAML::Mark m = node.Mark();
  return m.line >= 0 ? fmt::format("yaml: line {}", m.line + 1) : std::string("yaml");
}

template <class N>
Error Mismatch(const N& node, std::string_view want) {
  std::string given;
  switch (node.Type()) {
    case YAML::NodeType::Sequence: given = "a sequence"; break;
    case YAML::NodeType::Map: given = "a mapping"; break;
    default: given = internal::Q(node.Scalar()); break;
  }
  return Error(fmt::format("{}: cannot read {} as {}", Where(node), given, want));
}

template <class N>
bool IsPlain(const N& node) {
  // Tells 8080 from "8080": a plain scalar carries "?", a double-quoted one "!". This matters in
  // free mappings, where quotes keep a text a text.
  return node.Tag() == "?";
}

// The emitter stays in its failed state and ignores later writes, so one check after the last
// write covers them all.
Status CheckEmitter(const YAML::Emitter& e) {
  if (!e.good()) return Fail(fmt::format("yaml: {}", e.GetLastError()));
  return Ok();
}

// A free mapping's scalar: plain scalars take the type they spell, quoted ones stay texts.
template <class N>
json::Value ScalarToJson(const N& node) {
  // The order matters: null and boolean spellings first, then an integer, then a float, else a
  // text. "42" and "+42" give the integer 42, "1.5" stops the integer parse at the point and
  // becomes a double, and "v1" stays a text.
  const std::string& s = node.Scalar();
  if (!IsPlain(node)) return json::Value(s);
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return json::Value();
  if (s == "true" || s == "True" || s == "TRUE") return json::Value(true);
  if (s == "false" || s == "False" || s == "FALSE") return json::Value(false);
  int64_t i = 0;
  const char* b = s.data();
  const char* end = s.data() + s.size();
  // from_chars takes no plus sign, so it is stepped over; b points at a real character because the
  // empty text returned above.
  if (*b == '+') ++b;
  if (auto [p, ec] = std::from_chars(b, end, i); ec == std::errc() && p == end && b != end) return json::Value(i);
  // The character test keeps out forms strtod would accept, such as "inf", "nan" and "0x10".
  // "2024-01-02" passes it, but strtod stops after 2024, so it stays a text. An integer beyond the
  // signed 64-bit range comes out as a double.
  if (s.find_first_of("0123456789") != std::string::npos && s.find_first_not_of("0123456789+-.eE") == std::string::npos) {
    char* stop = nullptr;
    double d = std::strtod(s.c_str(), &stop);
    if (stop == s.c_str() + s.size()) return json::Value(d);
  }
  return json::Value(s);
}

// Aliases can make a node its own child or repeat a subtree many times: both are bounded.
constexpr int kMaxDepth = 64;
// The count covers one whole free mapping, since NodeToJson passes the budget by reference;
// kMaxDepth also bounds QuickReader.
constexpr size_t kMaxNodes = 100000;

template <class N>
Result<json::Value> NodeToJson(const N& node, int depth, size_t& budget) {
  // The root has depth 0, so 64 nested levels below it pass and the 65th fails. The test comes
  // before any child is visited, which stops a node that contains itself.
  if (depth > kMaxDepth) return Fail(fmt::format("{}: mapping nested too deeply", Where(node)));
  if (budget == 0) return Fail(fmt::format("{}: mapping too large", Where(node)));
  --budget;
  switch (node.Type()) {
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined: return json::Value();
    case YAML::NodeType::Scalar: return ScalarToJson(node);
    case YAML::NodeType::Sequence: {
      json::Array a;
      for (const auto& e : Items(node)) {
        auto v = NodeToJson(e, depth + 1, budget);
        if (!v) return v;
        a.push_back(std::move(*v));
      }
      return json::Value(std::move(a));
    }
    case YAML::NodeType::Map: {
      json::Object o;
      for (const auto& kv : Pairs(node)) {
        if (!kv.first.IsScalar()) return Fail(Mismatch(kv.first, "a key"));
        auto v = NodeToJson(kv.second, depth + 1, budget);
        if (!v) return v;
        o.Set(kv.first.Scalar(), std::move(*v));
      }
      return json::Value(std::move(o));
    }
  }
  return json::Value();
}

void EmitJson(YAML::Emitter& e, const json::Value& v) {
  switch (v.type()) {
    case json::Type::Null: e << YAML::Null; break;
    case json::Type::Bool: e << v.as_bool(); break;
    case json::Type::Int: e << static_cast<long long>(v.as_int()); break;
    case json::Type::UInt: e << static_cast<unsigned long long>(v.as_uint()); break;
    case json::Type::Double: e << lib::yaml::FormatFloat(v.as_double()); break;
    case json::Type::RawNumber: e << v.as_raw_number(); break;
    case json::Type::String: EmitText(e, v.as_string()); break;
    case json::Type::Array:
      // Flow style prints an empty array as [] and an empty object as {}, which QuickReader reads
      // back as empty collections.
      if (v.as_array().empty()) e << YAML::Flow;
      e << YAML::BeginSeq;
      for (const auto& x : v.as_array()) EmitJson(e, x);
      e << YAML::EndSeq;
      break;
    case json::Type::Object:
      if (v.as_object().empty()) e << YAML::Flow;
      e << YAML::BeginMap;
      for (const auto& [k, x] : v.as_object()) {
        e << YAML::Key;
        EmitText(e, k, true);
        e << YAML::Value;
        EmitJson(e, x);
      }
      e << YAML::EndMap;
      break;
  }
}

// ---- codecs per member type -----------------------------------------------------------------

template <class M>
struct Codec;

// A Codec supplies Empty, Encode, Decode and Merge, the operations F puts in a row. Decode
// replaces the value and turns null into the default; Merge lets an empty source change nothing,
// so merging cannot clear a field.
template <>
struct Codec<std::string> {
  static bool Empty(const std::string& v) { return v.empty(); }
  static Status Encode(YAML::Emitter& e, const std::string& v) {
    EmitText(e, v);
    return Ok();
  }
  template <class N>
  static Status Decode(const N& n, std::string& v) {
    if (n.IsNull()) {
      v.clear();
      return Ok();
    }
    // Any scalar serves as a text, so an unquoted 8080 is read as "8080".
    if (!n.IsScalar()) return Fail(Mismatch(n, "a text"));
    v = n.Scalar();
    return Ok();
  }
  static void Merge(std::string& d, const std::string& s) {
    if (!s.empty()) d = s;
  }
};

template <>
struct Codec<bool> {
  static bool Empty(bool v) { return !v; }
  static Status Encode(YAML::Emitter& e, bool v) {
    e << v;
    return Ok();
  }
  template <class N>
  static Status Decode(const N& n, bool& v) {
    if (n.IsNull()) {
      v = false;
      return Ok();
    }
    if (!n.IsScalar() || !Convert(n, v)) return Fail(Mismatch(n, "a boolean"));
    return Ok();
  }
  static void Merge(bool& d, bool s) {
    if (s) d = true;
  }
};

template <>
struct Codec<int64_t> {
  static bool Empty(int64_t v) { return v == 0; }
  static Status Encode(YAML::Emitter& e, int64_t v) {
    e << static_cast<long long>(v);
    return Ok();
  }
  template <class N>
  static Status Decode(const N& n, int64_t& v) {
    if (n.IsNull()) {
      v = 0;
      return Ok();
    }
    // Read into long long, the type Convert has a direct form for, since int64_t may be another
    // type of the same size.
    long long x = 0;
    if (!n.IsScalar() || !Convert(n, x)) return Fail(Mismatch(n, "an integer"));
    v = x;
    return Ok();
  }
  static void Merge(int64_t& d, int64_t s) {
    if (s != 0) d = s;
  }
};

template <>
struct Codec<std::map<std::string, std::string>> {
  using V = std::map<std::string, std::string>;
  static bool Empty(const V& v) { return v.empty(); }
  static Status Encode(YAML::Emitter& e, const V& v) {
    if (v.empty()) e << YAML::Flow;
    e << YAML::BeginMap;
    // std::map keeps its keys sorted, so the written order does not depend on the order of
    // insertion or of the file read.
    for (const auto& [k, s] : v) {
      e << YAML::Key;
      EmitText(e, k, true);
      e << YAML::Value;
      EmitText(e, s);
    }
    e << YAML::EndMap;
    return Ok();
  }
  template <class N>
  static Status Decode(const N& n, V& v) {
    v.clear();
    if (n.IsNull()) return Ok();
    if (!n.IsMap()) return Fail(Mismatch(n, "a mapping of texts"));
    for (const auto& kv : Pairs(n)) {
      std::string key, value;
      if (auto st = Codec<std::string>::Decode(kv.first, key); !st) return st;
      if (auto st = Codec<std::string>::Decode(kv.second, value); !st) return st;
      // With a key given twice the later entry wins, unlike a record's fields, where the lookup
      // finds the first.
      v[key] = std::move(value);
    }
    return Ok();
  }
  // Works key by key: entries missing from the source stay, and a source entry replaces its match
  // even when its text is empty.
  static void Merge(V& d, const V& s) {
    for (const auto& [k, x] : s) d[k] = x;
  }
};

template <>
struct Codec<json::Object> {
  static bool Empty(const json::Object& v) { return v.empty(); }
  static Status Encode(YAML::Emitter& e, const json::Object& v) {
    EmitJson(e, json::Value(v));
    return Ok();
  }
  template <class N>
  static Status Decode(const N& n, json::Object& v) {
    v.clear();
    if (n.IsNull()) return Ok();
    if (!n.IsMap()) return Fail(Mismatch(n, "a mapping"));
    size_t budget = kMaxNodes;
    auto j = NodeToJson(n, 0, budget);
    if (!j) return Fail(j.error());
    v = std::move(j->as_object());
    return Ok();
  }
  // Merges the top level alone; a nested object from the source is handed over whole.
  static void Merge(json::Object& d, const json::Object& s) {
    for (const auto& [k, x] : s) d.Set(k, x);
  }
};

template <>
struct Codec<UserSecret> {
  static bool Empty(const UserSecret& v) { return v.IsEmpty(); }
  // Writes a flow mapping with one pair, in the form {key: value}, using the key and value that
  // MarshalYAML returns; a failure there ends the whole encoding.
  static Status Encode(YAML::Emitter& e, const UserSecret& v) {
    auto form = v.MarshalYAML();
    if (!form) return Fail(form.error());
    e << YAML::Flow << YAML::BeginMap << YAML::Key << form->key << YAML::Value;
    // Plain texts in a flow mapping must not hold the flow indicators.
    if (form->value.find_first_of(",[]{}#") != std::string::npos)
      e << YAML::DoubleQuoted << form->value;
    else
      EmitText(e, form->value);
    e << YAML::EndMap;
    return Ok();
  }
  template <class N>
  static Status Decode(const N& n, UserSecret& v) {
    // Cleared first, so a secret read in one form keeps nothing of another form held before. A
    // bare scalar and a mapping are both accepted.
    v = UserSecret{};
    if (n.IsNull()) return Ok();
    if (n.IsScalar()) {
      v.UnmarshalScalar(n.Scalar());
      return Ok();
    }
    if (!n.IsMap()) return Fail(Mismatch(n, "a secret"));
    std::string parts[4];
    // The order must match UnmarshalMapping's parameters, since the parts are passed by position;
    // an absent key leaves its part empty.
    const char* keys[4] = {"base64", "aes256", "file", "env"};
    for (int i = 0; i < 4; ++i) {
      // For a yaml-cpp node the lookup returns a temporary, whose life the const reference
      // extends; for a PlainNode it refers into the tree without copying.
      const auto& x = n[keys[i]];
      if (!x.IsDefined()) continue;
      if (auto st = Codec<std::string>::Decode(x, parts[i]); !st) return st;
    }
    return v.UnmarshalMapping(parts[0], parts[1], parts[2], parts[3]);
  }
  static void Merge(UserSecret& d, const UserSecret& s) {
    Codec<std::string>::Merge(d.Value, s.Value);
    Codec<std::string>::Merge(d.EncryptedValue, s.EncryptedValue);
    Codec<std::string>::Merge(d.File, s.File);
    Codec<std::string>::Merge(d.NamedIn, s.NamedIn);
    Codec<std::string>::Merge(d.Env, s.Env);
  }
};

// Written::Always wins over emptiness, but a null key rules a field out whatever its mode.
bool IsWritten(const Field& f, const void* record) {
  if (f.key == nullptr || f.written == Written::Never) return false;
  return f.written == Written::Always || !f.empty(record);
}

template <Tabled T>
struct Codec<T> {
  // Looks at fields without a key too, so a record with nothing but unstored data is not empty
  // and, under OmitEmpty, is still written.
  static bool Empty(const T& v) {
    for (const Field& f : Table<T>::fields())
      if (!f.empty(&v)) return false;
    return true;
  }
  static Status Encode(YAML::Emitter& e, const T& v) {
    bool any = false;
    // Worked out before BeginMap because the style must be set ahead of it; a record with nothing
    // to write then appears as {}.
    for (const Field& f : Table<T>::fields()) any = any || IsWritten(f, &v);
    if (!any) e << YAML::Flow;
    e << YAML::BeginMap;
    for (const Field& f : Table<T>::fields()) {
      if (!IsWritten(f, &v)) continue;
      e << YAML::Key << f.key << YAML::Value;
      if (auto st = f.encode(e, &v); !st) return st;
    }
    e << YAML::EndMap;
    return Ok();
  }
  // Fields whose keys the mapping lacks keep their values.
  template <class N>
  static Status DecodeOnto(const N& n, T& v) {
    // Walks the table, not the mapping, so unknown keys are ignored. Decoding stops at the first
    // field that fails, with the earlier ones already stored in v. A key present with null resets
    // its field to the default, unlike an absent key.
    if (!n.IsMap()) return Fail(Mismatch(n, "a mapping"));
    for (const Field& f : Table<T>::fields()) {
      if (f.key == nullptr) continue;
      const auto& x = n[f.key];
      if (!x.IsDefined()) continue;
      if (auto st = DecodeField(f, x, &v); !st) return st;
    }
    return Ok();
  }
  // Starts from T{}, so nothing of an earlier value survives in a nested record;
  // UnmarshalConfiguration calls DecodeOnto directly to keep the caller's defaults.
  template <class N>
  static Status Decode(const N& n, T& v) {
    v = T{};
    if (n.IsNull()) return Ok();
    return DecodeOnto(n, v);
  }
  // Runs over the rows without a key as well, so data that is not stored merges too.
  static void Merge(T& d, const T& s) {
    for (const Field& f : Table<T>::fields()) f.merge(&d, &s);
  }
};

// Lists of texts and of records; a merge takes a non-empty list whole.
template <class T>
constexpr const char* kListWant = "a list";
template <>
constexpr const char* kListWant<std::string> = "a list of texts";

template <class T>
  requires(std::same_as<T, std::string> || Tabled<T>)
struct Codec<std::vector<T>> {
  using V = std::vector<T>;
  static bool Empty(const V& v) { return v.empty(); }
  static Status Encode(YAML::Emitter& e, const V& v) {
    if (v.empty()) e << YAML::Flow;
    e << YAML::BeginSeq;
    for (const T& x : v)
      if (auto st = Codec<T>::Encode(e, x); !st) return st;
    e << YAML::EndSeq;
    return Ok();
  }
  template <class N>
  static Status Decode(const N& n, V& v) {
    v.clear();
    if (n.IsNull()) return Ok();
    if (!n.IsSequence()) return Fail(Mismatch(n, kListWant<T>));
    for (const auto& e : Items(n)) {
      T x{};
      if (auto st = Codec<T>::Decode(e, x); !st) return st;
      v.push_back(std::move(x));
    }
    return Ok();
  }
  static void Merge(V& d, const V& s) {
    if (!s.empty()) d = s;
  }
};

// ---- field tables -----------------------------------------------------------------------------

template <class C, class M>
C ClassOf(M C::*);
// ClassOf and MemberOf have no body: F names them inside decltype, to split a member pointer such
// as &User::Name into User and the member's type.
template <class C, class M>
M MemberOf(M C::*);

// constexpr, so that the tables are constant data rather than statics built (and their pages
// written) at first use.
template <auto P>
constexpr Field F(const char* key, Written written) {
  using C = decltype(ClassOf(P));
  using M = decltype(MemberOf(P));
  // The lambdas capture nothing, as P is a template argument, so they convert to plain function
  // pointers and the row can be constexpr. A new member type needs a Codec with the same
  // operations for this to compile.
  return Field{key,
               written,
               [](const void* r) { return Codec<M>::Empty(static_cast<const C*>(r)->*P); },
               [](YAML::Emitter& e, const void* r) { return Codec<M>::Encode(e, static_cast<const C*>(r)->*P); },
               [](const YAML::Node& n, void* r) { return Codec<M>::Decode(n, static_cast<C*>(r)->*P); },
               [](const PlainNode& n, void* r) { return Codec<M>::Decode(n, static_cast<C*>(r)->*P); },
               [](void* d, const void* s) { Codec<M>::Merge(static_cast<C*>(d)->*P, static_cast<const C*>(s)->*P); }};
}

constexpr Written kAlways = Written::Always;
constexpr Written kOmit = Written::OmitEmpty;
constexpr Written kNever = Written::Never;

// Rows are written in table order. A member left out of its table is not written, read, merged or
// counted by Empty, so a new member of a record needs a row.
template <>
struct Table<UserProperties> {
  static std::span<const Field> fields() {
    static constexpr Field f[] = {
        F<&UserProperties::Password>("password", kOmit), F<&UserProperties::Username>("username", kOmit),
        F<&UserProperties::Apikey>("apikey", kOmit),     F<&UserProperties::Token>("token", kOmit),
        F<&UserProperties::Basic>("basic", kOmit),
    };
    return f;
  }
};

template <>
struct Table<User> {
  static std::span<const Field> fields() {
    static constexpr Field f[] = {F<&User::Name>("name", kAlways), F<&User::User>("user", kAlways)};
    return f;
  }
};

// HaldenStudioUrl and UserProperties have no key: they stay out of the file in both directions but
// still take part in Merge and Empty. type, url and user are written even when empty.
template <>
struct Table<ProfileProperties> {
  using P = ProfileProperties;
  static std::span<const Field> fields() {
    static constexpr Field f[] = {
        F<&P::Type>("type", kAlways),
        F<&P::Version>("version", kOmit),
        F<&P::URL>("url", kAlways),
        F<&P::CommonServicesURL>("common_services_url", kOmit),
        F<&P::ServiceURLs>("service_urls", kOmit),
        F<&P::HaldenStudioUrl>(nullptr, kNever),
        F<&P::IamIntegration>("iam_integration", kOmit),
        F<&P::AutoUpdatedAt>("auto_updated_at", kOmit),
        F<&P::AutoUpdateFailedAt>("auto_update_failed_at", kOmit),
        F<&P::UsedInContexts>("used_in_contexts", kOmit),
        F<&P::User>("user", kAlways),
        F<&P::UserProperties>(nullptr, kNever),
        F<&P::DovarodozeziHome>("dovarodozezi_home", kOmit),
        F<&P::DovarodozeziRegion>("dovarodozezi_region", kOmit),
    };
    return f;
  }
};

// The file nests the data one level down: an entry has a name and a profile, and the properties
// sit under profile. Cluster, context and user entries are laid out the same way.
template <>
struct Table<Profile> {
  static std::span<const Field> fields() {
    static constexpr Field f[] = {F<&Profile::Name>("name", kAlways), F<&Profile::Properties>("profile", kAlways)};
    return f;
  }
};

template <>
struct Table<ContextPropertiesServices> {
  using S = ContextPropertiesServices;
  static std::span<const Field> fields() {
    static constexpr Field f[] = {
        F<&S::HaldenMachineLearning>("halden_machine_learning", kOmit),
        F<&S::HaldenGaugewell>("halden_gaugewell", kOmit),
        F<&S::HaldenStudio>("halden_studio", kOmit),
        F<&S::Brennar>("brennar", kOmit),
    };
    return f;
  }
};

template <>
struct Table<ContextProperties> {
  using C = ContextProperties;
  static std::span<const Field> fields() {
    static constexpr Field f[] = {
        F<&C::Profile>("profile", kOmit),        F<&C::Cluster>("cluster", kOmit),
        F<&C::User>("user", kOmit),              F<&C::UserProperties>(nullptr, kNever),
        F<&C::Url>("url", kOmit),                F<&C::Services>("services", kAlways),
    };
    return f;
  }
};

template <>
struct Table<Context> {
  static std::span<const Field> fields() {
    static constexpr Field f[] = {F<&Context::Name>("name", kAlways), F<&Context::Properties>("context", kAlways)};
    return f;
  }
};

template <>
struct Table<ServiceProperties> {
  using S = ServiceProperties;
  static std::span<const Field> fields() {
    static constexpr Field f[] = {
        F<&S::URL>("url", kOmit),           F<&S::Profile>("profile", kOmit), F<&S::Cluster>("cluster", kOmit),
        F<&S::Instance>("instance", kOmit), F<&S::User>("user", kOmit),       F<&S::Credentials>("credentials", kOmit),
    };
    return f;
  }
};

template <>
struct Table<Service> {
  static std::span<const Field> fields() {
    static constexpr Field f[] = {F<&Service::Name>("name", kAlways), F<&Service::Type>("type", kAlways),
                              F<&Service::Service>("service", kOmit)};
    return f;
  }
};

template <>
struct Table<Cluster> {
  static std::span<const Field> fields() {
    static constexpr Field f[] = {F<&Cluster::Name>("name", kAlways), F<&Cluster::Cluster>("cluster", kAlways)};
    return f;
  }
};

// current-context has a key but is not written: an older file's value is read, and the migration
// from v1 copies it to an empty default context. CurrentProfile and IsZeroConfiguration are
// neither read nor written.
template <>
struct Table<Configuration> {
  using C = Configuration;
  static std::span<const Field> fields() {
    static constexpr Field f[] = {
        F<&C::Contexts>("contexts", kOmit),
        F<&C::Services>("services", kOmit),
        F<&C::Users>("users", kAlways),
        F<&C::Profiles>("profiles", kAlways),
        F<&C::Clusters>("clusters", kOmit),
        F<&C::APIVersion>("apiVersion", kAlways),
        F<&C::Kind>("kind", kOmit),
        F<&C::DefaultContext>("default-context", kOmit),
        F<&C::CurrentContext>("current-context", kNever),
        F<&C::DefaultProfile>("default-profile", kAlways),
        F<&C::CurrentProfile>(nullptr, kNever),
        F<&C::IsZeroConfiguration>(nullptr, kNever),
    };
    return f;
  }
};

}  // namespace

Result<std::string> MarshalConfiguration(const Configuration& config) {
  YAML::Emitter e;
  e.SetIndent(2);
  // The current context is never stored: the current-context key is never written.
  if (auto st = Codec<Configuration>::Encode(e, config); !st) return Fail(st.error());
  // Checked before the text is taken, so a broken document is reported instead of returned in
  // part.
  if (auto st = CheckEmitter(e); !st) return Fail(st.error());
  std::string text = e.c_str();
  text += '\n';
  return text;
}

namespace {

// Notes where each document starts, without building it.
class DocumentStarts : public YAML::EventHandler {
 public:
  std::vector<YAML::Mark> starts;
  void OnDocumentStart(const YAML::Mark& mark) override { starts.push_back(mark); }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

// The plain form this program writes, read without the full parser: its scanner's tables and
// buffers are most of the heap pages and instructions a start spends on this file. Takes block
// mappings and sequences, one-line plain or double-quoted scalars without escapes, and one-line
// flow collections of plain scalars, and builds as plain nodes what the full parser builds from
// them (kind, tag, text, order). Anything else - comments, anchors, tags, block or multi-line
// scalars, escapes, single quotes, tabs, carriage returns, bytes outside printable ASCII,
// document markers - is declined, and the full parser reads the text.
class QuickReader {
 public:
  // Splits the text into non-blank lines with their indentation, then parses by recursive descent:
  // Block picks Sequence or Mapping, and those call Below, Inline or Block for values. The fields
  // are not reset, so an instance reads one text; lines_ holds views into it.
  std::optional<PlainNode> Read(std::string_view text) {
    // Bytes above 0x7f are refused whether char is signed or not: as negative values they fall
    // below 0x20, as unsigned ones they lie above 0x7e.
    for (const char c : text)
      if ((c < 0x20 && c != '\n') || c > 0x7e || std::string_view("#&*!|>%@`\\'\t").find(c) != std::string_view::npos)
        return std::nullopt;
    for (size_t at = 0; at <= text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(at, end - at);
      at = end + 1;
      const size_t indent = line.find_first_not_of(' ');
      if (indent == std::string_view::npos) continue;  // blank
      line.remove_prefix(indent);
      while (line.back() == ' ') line.remove_suffix(1);
      if (line.starts_with("---") || line.starts_with("...")) return std::nullopt;
      lines_.push_back({indent, line});
    }
    if (lines_.empty() || IsItem(lines_[0].text)) return std::nullopt;
    const size_t top = lines_[0].indent;
    auto doc = Block(top);
    // Lines left over, such as one indented less than the first, mean that the structure was not
    // understood.
    if (!doc || at_ != lines_.size()) return std::nullopt;
    return doc;
  }

 private:
  struct Line {
    size_t indent;
    std::string_view text;
  };

  static bool IsItem(std::string_view t) { return t == "-" || t.starts_with("- "); }

  static bool IsNullText(std::string_view s) { return s == "~" || s == "null" || s == "Null" || s == "NULL"; }

  // A plain scalar of one line, in block or flow context.
  static bool IsPlain(std::string_view s, bool flow) {
    if (s.empty() || s.front() == ' ' || s.back() == ' ' || s.back() == ':') return false;
    const char c = s.front();
    // A leading dash needs a letter, digit or point after it, so "-5" and "-.5" can be scalars and
    // "-" cannot.
    const bool start = std::isalnum(static_cast<unsigned char>(c)) || std::string_view("/._~+$=^(").find(c) != std::string_view::npos ||
                       (c == '-' && s.size() > 1 && (std::isalnum(static_cast<unsigned char>(s[1])) || s[1] == '.'));
    if (!start || s.find(": ") != std::string_view::npos) return false;
    if (s.find_first_of(",[]{}\"") != std::string_view::npos) return false;
    return !flow || s.find('?') == std::string_view::npos;
  }

  static std::optional<PlainNode> Scalar(std::string_view s, bool flow) {
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') {
      // Read has refused backslashes already, so the text between the quotes stands for itself.
      const std::string_view inner = s.substr(1, s.size() - 2);
      if (inner.find('"') != std::string_view::npos) return std::nullopt;
      return PlainNode::Text(inner, false);
    }
    if (!IsPlain(s, flow)) return std::nullopt;
    // Tested after the quoted case, so a bare null becomes a null node while "null" in quotes
    // stays a text.
    if (IsNullText(s)) return PlainNode::Of(YAML::NodeType::Null);
    return PlainNode::Text(s, true);
  }

  // A value written on its key's or item's line: a scalar or a one-line flow collection.
  static std::optional<PlainNode> Inline(std::string_view s) {
    if (s.front() != '[' && s.front() != '{') return Scalar(s, false);
    const bool map = s.front() == '{';
    // Also refuses a lone "[" or "{", so s has at least two characters for the substr below.
    if (s.back() != (map ? '}' : ']')) return std::nullopt;
    PlainNode n = PlainNode::Of(map ? YAML::NodeType::Map : YAML::NodeType::Sequence);
    std::string_view inner = s.substr(1, s.size() - 2);
    if (inner.empty()) return n;
    if (inner.find_first_of("[]{}") != std::string_view::npos) return std::nullopt;
    for (;;) {
      // Splits at each comma without regard to quotes: ["a, b"] yields a first piece with an
      // unmatched quote, which Scalar refuses, so the text goes to the full parser and is not
      // misread.
      const size_t comma = inner.find(',');
      std::string_view entry = lib::text::Trim(inner.substr(0, comma), " ");
      if (entry.empty()) return std::nullopt;
      if (map) {
        // {base64: abc} splits into the key base64 and the value abc, the layout in which secrets
        // are written.
        const size_t colon = entry.find(": ");
        if (colon == std::string_view::npos) return std::nullopt;
        std::string_view value = entry.substr(colon + 2);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        auto key = Scalar(entry.substr(0, colon), true);
        auto v = Scalar(value, true);
        if (!key || !v || !key->IsScalar() || key->Tag() != "?") return std::nullopt;
        n.pairs.push_back({std::move(*key), std::move(*v)});
      } else {
        auto v = Scalar(entry, true);
        if (!v) return std::nullopt;
        n.items.push_back(std::move(*v));
      }
      if (comma == std::string_view::npos) break;
      inner.remove_prefix(comma + 1);
    }
    return n;
  }

  // After a value written on its line, the next line may not be indented deeper: that would
  // continue a scalar over lines, or be an error.
  bool EndsHere(size_t indent) const { return at_ == lines_.size() || lines_[at_].indent <= indent; }

  // The value of a key or item with nothing after it: the deeper block below, a sequence at the
  // mapping's own indentation, or null.
  std::optional<PlainNode> Below(size_t indent, bool in_map) {
    // At the same indentation a dash belongs to the key above it when in_map is set, as in
    // "users:" followed by "- name: a" in the same column. Within a sequence it is the next item
    // instead, so an empty "-" before it is null.
    if (at_ < lines_.size() && (lines_[at_].indent > indent || (in_map && lines_[at_].indent == indent && IsItem(lines_[at_].text))))
      return Block(lines_[at_].indent);
    return PlainNode::Of(YAML::NodeType::Null);
  }

  std::optional<PlainNode> Block(size_t indent) {
    // Needs at_ on a line at this indentation. An early return leaves depth_ raised, which does
    // not matter as the whole read is then given up.
    if (++depth_ > kMaxDepth) return std::nullopt;
    auto n = IsItem(lines_[at_].text) ? Sequence(indent) : Mapping(indent);
    --depth_;
    return n;
  }

  std::optional<PlainNode> Sequence(size_t indent) {
    PlainNode n = PlainNode::Of(YAML::NodeType::Sequence);
    while (at_ < lines_.size() && lines_[at_].indent == indent && IsItem(lines_[at_].text)) {
      // A reference, because the line is rewritten below to hold what follows the dash.
      Line& line = lines_[at_];
      if (line.text == "-") {
        ++at_;
        auto v = Below(indent, false);
        if (!v) return std::nullopt;
        n.items.push_back(std::move(*v));
        continue;
      }
      // The item's content starts a block at its own column, or is a value of one line.
      std::string_view rest = line.text.substr(2);
      const size_t pad = rest.find_first_not_of(' ');
      rest.remove_prefix(pad);
      if (IsItem(rest) || rest.find(": ") != std::string_view::npos || rest.back() == ':') {
        // A quoted or flow start with a colon in the rest could be a key or a value, so it is
        // declined.
        if (rest.front() == '"' || rest.front() == '[' || rest.front() == '{') return std::nullopt;
        // For "- name: a" at indentation 2 the line becomes "name: a" at indentation 4 and at_
        // stays on it, so Mapping(4) reads it together with the keys lined up below it.
        line = {indent + 2 + pad, rest};
        auto v = Block(line.indent);
        if (!v) return std::nullopt;
        n.items.push_back(std::move(*v));
      } else {
        auto v = Inline(rest);
        // Moved on before EndsHere, which looks at the next line.
        ++at_;
        if (!v || !EndsHere(indent)) return std::nullopt;
        n.items.push_back(std::move(*v));
      }
    }
    // A deeper line is declined here. One at the same indentation that is not an item ends the
    // sequence and can be the next key of the mapping around it.
    if (!EndsHere(indent)) return std::nullopt;
    return n;
  }

  std::optional<PlainNode> Mapping(size_t indent) {
    PlainNode n = PlainNode::Of(YAML::NodeType::Map);
    while (at_ < lines_.size() && lines_[at_].indent == indent) {
      const std::string_view text = lines_[at_].text;
      if (IsItem(text)) return std::nullopt;
      // The first ": " ends the key, so later ones belong to the value: url: "a: b" has the key
      // url.
      size_t colon = text.find(": ");
      if (colon == std::string_view::npos) {
        if (text.back() != ':') return std::nullopt;
        colon = text.size() - 1;
      }
      auto key = Scalar(text.substr(0, colon), false);
      if (!key || !key->IsScalar() || key->Tag() != "?") return std::nullopt;
      // For "users:" the colon is the last character and colon + 2 lies beyond the size, where
      // substr would throw; min turns that into an empty rest.
      std::string_view rest = text.substr(std::min(colon + 2, text.size()));
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      ++at_;
      std::optional<PlainNode> v;
      if (rest.empty()) {
        v = Below(indent, true);
      } else {
        v = Inline(rest);
        if (v && !EndsHere(indent)) return std::nullopt;
      }
      if (!v) return std::nullopt;
      n.pairs.push_back({std::move(*key), std::move(*v)});
    }
    if (!EndsHere(indent)) return std::nullopt;
    return n;
  }

  std::vector<Line> lines_;
  size_t at_ = 0;
  int depth_ = 0;
};

bool SameNode(const PlainNode& a, const YAML::Node& b) {
  const size_t size = a.IsMap() ? a.pairs.size() : a.items.size();
  // Equal sizes let the loops below step both iterators together without an end test on b.
  if (a.Type() != b.Type() || size != b.size()) return false;
  if (a.IsScalar() && (a.Scalar() != b.Scalar() || a.Tag() != b.Tag())) return false;
  if (a.IsMap()) {
    auto j = b.begin();
    for (auto i = a.pairs.begin(); i != a.pairs.end(); ++i, ++j)
      if (!SameNode(i->first, j->first) || !SameNode(i->second, j->second)) return false;
  } else if (a.IsSequence()) {
    auto j = b.begin();
    for (auto i = a.items.begin(); i != a.items.end(); ++i, ++j)
      if (!SameNode(*i, *j)) return false;
  }
  return true;
}

}  // namespace

namespace internal {

QuickReadCheck CheckQuickRead(std::string_view text) {
  QuickReadCheck check;
  auto quick = QuickReader().Read(text);
  check.taken = quick.has_value();
  if (!quick) return check;
  try {
    // Throws on a text the full parser refuses, and the check then reports same as false.
    const YAML::Node full = YAML::Load(std::string(text));
    check.same = SameNode(*quick, full);
    // Where the plain document decodes, the full one decodes to the same configuration.
    Configuration from_quick, from_full;
    const bool quick_decodes = static_cast<bool>(Codec<Configuration>::DecodeOnto(*quick, from_quick));
    const bool full_decodes = full.IsNull() || static_cast<bool>(Codec<Configuration>::DecodeOnto(full, from_full));
    check.decoded_same = !quick_decodes || (full_decodes && SameConfiguration(from_quick, from_full));
  } catch (const YAML::Exception&) {
    check.same = false;
  }
  return check;
}

bool SameConfiguration(const Configuration& a, const Configuration& b) {
  // Leaves out CurrentContext, CurrentProfile and IsZeroConfiguration, the members the
  // configuration table marks as not written.
  return a.Contexts == b.Contexts && a.Services == b.Services && a.Users == b.Users && a.Profiles == b.Profiles &&
         a.Clusters == b.Clusters && a.APIVersion == b.APIVersion && a.Kind == b.Kind &&
         a.DefaultContext == b.DefaultContext && a.DefaultProfile == b.DefaultProfile;
}

}  // namespace internal

// Keys missing from the text leave the values that config came in with. On failure config can be
// partly overwritten, so its content is not to be relied on then.
Status UnmarshalConfiguration(std::string_view text, Configuration& config) {
  // The plain form first; a text it declines, or whose document does not decode, goes through
  // the full parser below, so that failures report what they always did. Decoding a field
  // replaces the member whole, so the second decode ends as the first would have alone.
  if (auto quick = QuickReader().Read(text)) {
    try {
      if (Codec<Configuration>::DecodeOnto(*quick, config)) return Ok();
    } catch (const YAML::Exception&) {
    }
  }
  YAML::Node doc;
  try {
    // The first two documents are looked at: on some damaged texts (a leading ",") the parser
    // yields empty documents at one place without end, which reading them all never survives.
    // The probe is gone before the document is built, so that the build reuses its memory (every
    // start reads this file, and each fresh heap page is a page fault).
    {
      std::istringstream in{std::string(text)};
      YAML::Parser probe(in);
      DocumentStarts seen;
      if (!probe.HandleNextDocument(seen)) return Fail("EOF");
      if (probe.HandleNextDocument(seen) && seen.starts.size() == 2 && seen.starts[1].pos == seen.starts[0].pos)
        return Fail(fmt::format("yaml: line {}, column {}: did not find expected node content",
                                seen.starts[0].line + 1, seen.starts[0].column + 1));
    }
    // Builds the first document; later ones are not read into the configuration.
    doc = YAML::Load(std::string(text));
  } catch (const YAML::Exception& ex) {
    // A mark with a negative line holds no position; otherwise line and column count from 0 and
    // are raised by one for the message.
    if (ex.mark.line >= 0)
      return Fail(fmt::format("yaml: line {}, column {}: {}", ex.mark.line + 1, ex.mark.column + 1, ex.msg));
    return Fail(fmt::format("yaml: {}", ex.msg));
  }
  // A document that is a bare null leaves every default in place.
  if (doc.IsNull()) return Ok();
  try {
    return Codec<Configuration>::DecodeOnto(doc, config);
  } catch (const YAML::Exception& ex) {
    return Fail(fmt::format("yaml: {}", ex.msg));
  }
}

// Fills dst from the non-empty members of src: a src with just a URL changes dst's URL and leaves
// the rest. Maps gain entries key by key, and lists are replaced whole.
void Merge(Service& dst, const Service& src) { Codec<Service>::Merge(dst, src); }
void Merge(User& dst, const User& src) { Codec<User>::Merge(dst, src); }
void Merge(Profile& dst, const Profile& src) { Codec<Profile>::Merge(dst, src); }

}  // namespace tessel::sdk::config
