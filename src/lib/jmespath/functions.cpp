// The built-in functions and the checking of their arguments.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lib/jmespath/internal.h"

namespace tessel::lib::jmespath::detail {
namespace {

// Argument type masks.
enum : unsigned {
  // Each type is one bit, so a parameter that accepts several types is the OR of their masks.
  kNumber = 1u << 0,
  kString = 1u << 1,
  kBool = 1u << 2,
  kNull = 1u << 3,
  kArray = 1u << 4,
  kObject = 1u << 5,
  kExpref = 1u << 6,
  // The two typed array masks ask about the elements as well, so Matches has to walk the array to
  // decide them.
  kArrayNumber = 1u << 7,
  kArrayString = 1u << 8,
  // An expression reference is not a value and stays outside kAny, so a parameter open to any
  // value still turns one down.
  kAny = kNumber | kString | kBool | kNull | kArray | kObject,
};

// Names come out in the order of the table below, whatever order the mask was built in. kString |
// kArray | kObject gives "string, array or object": a comma before the second name, " or " before
// the last.
std::string Describe(unsigned mask) {
  static const std::pair<unsigned, const char*> names[] = {
      {kNumber, "number"}, {kString, "string"}, {kBool, "boolean"}, {kNull, "null"},
      {kArray, "array"}, {kObject, "object"}, {kExpref, "expression reference"},
      {kArrayNumber, "array of numbers"}, {kArrayString, "array of strings"},
  };
  if ((mask & kAny) == kAny) return "any value";
  std::vector<const char*> parts;
  for (auto [bit, name] : names)
    if (mask & bit) parts.push_back(name);
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += i + 1 == parts.size() ? " or " : ", ";
    out += parts[i];
  }
  return out;
}

const char* TypeOf(const json::Value& v) {
  switch (v.type()) {
    case json::Type::Null: return "null";
    case json::Type::Bool: return "boolean";
    case json::Type::String: return "string";
    case json::Type::Array: return "array";
    case json::Type::Object: return "object";
    // Signed, unsigned, floating and raw-text numbers are all one type to the language.
    default: return "number";
  }
}

// True for an empty array, so [] passes both as an array of numbers and as an array of strings.
bool AllOf(const json::Array& a, bool (json::Value::*pred)() const) {
  return std::all_of(a.begin(), a.end(), [&](const json::Value& e) { return (e.*pred)(); });
}

bool Matches(const json::Value& v, unsigned mask) {
  switch (v.type()) {
    case json::Type::Null: return mask & kNull;
    case json::Type::Bool: return mask & kBool;
    case json::Type::String: return mask & kString;
    case json::Type::Object: return mask & kObject;
    case json::Type::Array:
      // A plain array mask settles the question without looking at the elements.
      if (mask & kArray) return true;
      if ((mask & kArrayNumber) && AllOf(v.as_array(), &json::Value::is_number)) return true;
      if ((mask & kArrayString) && AllOf(v.as_array(), &json::Value::is_string)) return true;
      return false;
    default: return mask & kNumber;
  }
}

[[noreturn]] void TypeError(const Node& call, std::string what) {
  Throw(ErrorKind::InvalidType, fmt::format("{}(): {}", call.name, what), call.pos);
}

// Arguments past the last declared parameter are checked against that last one, which is how
// variadic functions work: the third argument of merge uses params[0]. The parameter list must not
// be empty, or size() - 1 would wrap around.
void CheckTypes(const Node& call, const FunctionDef& fn, const std::vector<Arg>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    unsigned mask = fn.params[std::min(i, fn.params.size() - 1)];
    const Arg& a = args[i];
    // An expression reference is told apart first, since its type is not read from a value.
    bool ok = a.expref ? (mask & kExpref) != 0 : Matches(a.value.get(), mask);
    if (!ok) {
      const char* got = a.expref ? "expression reference" : TypeOf(a.value.get());
      // An array can only fail such a parameter because of its elements, so the message says that
      // instead of the unhelpful "must be array of numbers, not array".
      if (!a.expref && a.value->is_array() && (mask & (kArrayNumber | kArrayString)) && !(mask & kArray))
        got = "array with elements of other types";
      TypeError(call, fmt::format("argument {} must be {}, not {}", i + 1, Describe(mask), got));
    }
  }
}

Ref Number(double d) { return Ref::Own(json::Value(d)); }
Ref Integer(int64_t i) { return Ref::Own(json::Value(i)); }

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so each character counts
// once, at its lead byte. The two bytes C3 A9 give 1.
size_t CodePoints(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Elements are moved out when the argument owns its value and copied when it is only borrowed,
// because a borrowed value is still part of data used elsewhere. After the call an owned argument
// must not be read for its elements again.
json::Array TakeElements(Ref& arg) {
  if (arg.owned()) return std::move(const_cast<json::Array&>(arg->as_array()));
  json::Value copy = CopyOf(arg.get());
  return std::move(copy.as_array());
}

// Number or text elements, all of one kind, for ordering.
int CompareKeys(const json::Value& a, const json::Value& b) {
  // Only the kind of a is looked at, so both must be of the same kind. The typed array masks
  // ensure this for max, min and sort, and CheckKey does for the keys of max_by and min_by.
  if (a.is_number()) return detail::CompareNumbers(a, b);
  int c = a.as_string().compare(b.as_string());
  // Brought down to -1, 0 or 1, since compare may return any int and callers multiply the result
  // by a sign.
  return (c > 0) - (c < 0);
}

// Evaluates the expression once per element, in order, so key i belongs to element i. Elements are
// lent, not moved, because the caller still needs them once the order is known.
SortKeys KeysOf(const Node& call, const json::Array& elements, const Node& expr) {
  SortKeys keys(call, elements.size());
  for (const json::Value& e : elements) keys.Add(Eval(expr, Ref::Borrow(e)).get());
  return keys;
}

// ---- the functions, in alphabetical order ----

Ref Abs(const Node&, std::vector<Arg>& a) {
  const json::Value& v = a[0].value.get();
  switch (v.type()) {
    case json::Type::Int: {
      int64_t i = v.as_int();
      // The positive counterpart, 9223372036854775808, does not fit int64_t and negating would
      // overflow, so it is built as an unsigned value.
      if (i == INT64_MIN) return Ref::Own(json::Value(static_cast<uint64_t>(1) << 63));
      return Integer(i < 0 ? -i : i);
    }
    case json::Type::UInt: return std::move(a[0].value);
    case json::Type::RawNumber: {
      // Exact on the kept text: only its sign goes.
      const std::string& t = v.as_raw_number();
      if (t[0] != '-') return std::move(a[0].value);
      return Ref::Own(json::Value(json::RawNumber{t.substr(1)}));
    }
    default: return Number(std::fabs(v.as_double()));
  }
}

Ref Avg(const Node&, std::vector<Arg>& a) { return Ref::Own(json::AverageNumbers(a[0].value->as_array())); }

Ref Ceil(const Node&, std::vector<Arg>& a) {
  // An integer is already whole and goes back unchanged, with no rounding step that could touch
  // its digits.
  if (a[0].value->is_integer()) return std::move(a[0].value);
  return Ref::Own(json::WholeNumber(a[0].value.get(), true));
}

Ref Floor(const Node&, std::vector<Arg>& a) {
  if (a[0].value->is_integer()) return std::move(a[0].value);
  return Ref::Own(json::WholeNumber(a[0].value.get(), false));
}

Ref Contains(const Node&, std::vector<Arg>& a) {
  const json::Value& subject = a[0].value.get();
  const json::Value& search = a[1].value.get();
  if (subject.is_string()) {
    // A search value that is not a string gives false, not an error, when the subject is a string.
    // An empty search string is found in every string.
    return Ref::Bool(search.is_string() && subject.as_string().find(search.as_string()) != std::string::npos);
  }
  const json::Array& xs = subject.as_array();
  // Elements are compared as whole values: an array holding "abc" does not contain "ab".
  return Ref::Bool(std::find(xs.begin(), xs.end(), search) != xs.end());
}

Ref EndsWith(const Node&, std::vector<Arg>& a) {
  return Ref::Bool(a[0].value->as_string().ends_with(a[1].value->as_string()));
}

Ref StartsWith(const Node&, std::vector<Arg>& a) {
  return Ref::Bool(a[0].value->as_string().starts_with(a[1].value->as_string()));
}

Ref Join(const Node&, std::vector<Arg>& a) {
  const std::string& glue = a[0].value->as_string();
  std::string out;
  // A flag is used because out may still be empty after the first element: joining ["", "a"] with
  // "," must give ",a".
  bool first = true;
  for (const auto& s : a[1].value->as_array()) {
    if (!first) out += glue;
    first = false;
    out += s.as_string();
    // Charged as the text grows. The glue is counted for the first element too, so the total is
    // one glue above the real length.
    Charge(glue.size() + s.as_string().size());
  }
  return Ref::Own(json::Value(std::move(out)));
}

Ref Keys(const Node&, std::vector<Arg>& a) {
  json::Array out;
  out.reserve(a[0].value->as_object().size());
  // Walks the object in its own order, as Values does, so the two results line up for the same
  // object.
  for (const auto& [k, v] : a[0].value->as_object()) out.emplace_back(k);
  return Ref::Own(json::Value(std::move(out)));
}

Ref Values(const Node&, std::vector<Arg>& a) {
  Ref& obj = a[0].value;
  json::Array out;
  out.reserve(obj->as_object().size());
  // Values of an owned object are moved out one by one, leaving it hollow; those of a borrowed
  // object are copied.
  for (const auto& [k, v] : obj->as_object())
    out.push_back(obj.owned() ? std::move(const_cast<json::Value&>(v)) : CopyOf(v));
  return Ref::Own(json::Value(std::move(out)));
}

Ref Length(const Node&, std::vector<Arg>& a) {
  const json::Value& v = a[0].value.get();
  // A string is measured in code points, not bytes, in step with Reverse.
  if (v.is_string()) return Integer(static_cast<int64_t>(CodePoints(v.as_string())));
  if (v.is_array()) return Integer(static_cast<int64_t>(v.as_array().size()));
  return Integer(static_cast<int64_t>(v.as_object().size()));
}

Ref Map(const Node&, std::vector<Arg>& a) {
  Ref& list = a[1].value;
  const Node& expr = *a[0].expref;
  json::Array out;
  out.reserve(list->as_array().size());
  // Every result is kept, nulls included, so the output has as many elements as the input. An
  // owned element is handed over to the evaluation, since the list is not read again.
  for (const auto& e : list->as_array())
    out.push_back(Eval(expr, list.owned() ? Ref::Own(std::move(const_cast<json::Value&>(e))) : Ref::Borrow(e)).Take());
  return Ref::Own(json::Value(std::move(out)));
}

// The element that is greatest (sign 1) or least (sign -1).
Ref Extreme(std::vector<Arg>& a, int sign) {
  Ref& list = a[0].value;
  const json::Array& xs = list->as_array();
  // There is no greatest or least element here, so the result is null and not an error.
  if (xs.empty()) return Ref();
  // Starts from the first element and moves on only for a strictly better one, so the earliest of
  // equal elements wins.
  size_t best = 0;
  for (size_t i = 1; i < xs.size(); ++i)
    if (CompareKeys(xs[i], xs[best]) * sign > 0) best = i;
  return list.Part(xs[best]);
}
Ref Max(const Node&, std::vector<Arg>& a) { return Extreme(a, 1); }
Ref Min(const Node&, std::vector<Arg>& a) { return Extreme(a, -1); }

// Like Extreme, but ranks the elements by the expression's result and returns the element, not the
// key. Elements are only lent to the evaluation, so the list is still whole when the best one is
// taken from it.
Ref ExtremeBy(const Node& call, std::vector<Arg>& a, int sign) {
  Ref& list = a[0].value;
  const json::Array& xs = list->as_array();
  if (xs.empty()) return Ref();
  size_t best = 0;
  // Add returns true when its key becomes the new best. The first key always does, so best is
  // right from the first round on.
  ExtremeKey keys(call, sign);
  for (size_t i = 0; i < xs.size(); ++i)
    if (keys.Add(Eval(*a[1].expref, Ref::Borrow(xs[i])).get())) best = i;
  return list.Part(xs[best]);
}
Ref MaxBy(const Node& call, std::vector<Arg>& a) { return ExtremeBy(call, a, 1); }
Ref MinBy(const Node& call, std::vector<Arg>& a) { return ExtremeBy(call, a, -1); }

Ref Merge(const Node&, std::vector<Arg>& a) {
  // The first object becomes the base of the result, and members of later arguments are set over
  // it in argument order.
  json::Value first = std::move(a[0].value).Take();
  json::Object out = std::move(first.as_object());
  for (size_t i = 1; i < a.size(); ++i) {
    Ref& next = a[i].value;
    for (const auto& [k, v] : next->as_object())
      out.Set(k, next.owned() ? std::move(const_cast<json::Value&>(v)) : CopyOf(v));
  }
  return Ref::Own(json::Value(std::move(out)));
}

Ref NotNull(const Node&, std::vector<Arg>& a) {
  for (auto& arg : a)
    if (!arg.value->is_null()) return std::move(arg.value);
  // Reached only when every argument was null.
  return Ref();
}

Ref Reverse(const Node&, std::vector<Arg>& a) {
  Ref& v = a[0].value;
  if (v->is_string()) {
    const std::string& s = v->as_string();
    std::string out;
    out.reserve(s.size());
    // Whole code points, from the last to the first.
    size_t end = s.size();
    while (end > 0) {
      // Steps back over continuation bytes to the lead byte, then copies the character forwards.
      // For the bytes 61 C3 A9, the first round appends C3 A9 and the second 61. The check on
      // start keeps the walk inside the string.
      size_t start = end - 1;
      while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
      out.append(s, start, end - start);
      end = start;
    }
    return Ref::Own(json::Value(std::move(out)));
  }
  json::Array out = TakeElements(v);
  std::reverse(out.begin(), out.end());
  return Ref::Own(json::Value(std::move(out)));
}

Ref Sort(const Node&, std::vector<Arg>& a) {
  json::Array out = TakeElements(a[0].value);
  // Stable, so elements that compare equal keep their input order.
  std::stable_sort(out.begin(), out.end(),
                   [](const json::Value& x, const json::Value& y) { return CompareKeys(x, y) < 0; });
  return Ref::Own(json::Value(std::move(out)));
}

Ref SortBy(const Node& call, std::vector<Arg>& a) {
  Ref& list = a[0].value;
  const json::Array& xs = list->as_array();
  // The order must be complete before any element is moved, since the keys are computed from the
  // elements themselves. It names each index exactly once, so no element is moved twice.
  const std::vector<size_t> order = KeysOf(call, xs, *a[1].expref).Order();
  json::Array out;
  out.reserve(xs.size());
  for (size_t i : order) out.push_back(list.owned() ? std::move(const_cast<json::Value&>(xs[i])) : CopyOf(xs[i]));
  return Ref::Own(json::Value(std::move(out)));
}

Ref Sum(const Node&, std::vector<Arg>& a) { return Ref::Own(json::SumNumbers(a[0].value->as_array())); }

Ref ToArray(const Node&, std::vector<Arg>& a) {
  if (a[0].value->is_array()) return std::move(a[0].value);
  json::Array out;
  // Anything else is wrapped, null included: null becomes [null].
  out.push_back(std::move(a[0].value).Take());
  return Ref::Own(json::Value(std::move(out)));
}

// Text of the JSON number production, read as a number of a document is (one no 64-bit form
// holds keeps its text); blanks around it are no part of it.
Ref ParseNumber(const std::string& s) {
  // The empty check comes first because front() and back() need a character. strchr also matches
  // the terminating zero, so text that starts or ends with a NUL byte gives null as well.
  if (s.empty() || std::strchr(" \t\r\n", s.front()) != nullptr || std::strchr(" \t\r\n", s.back()) != nullptr)
    return Ref();
  auto v = json::Parse(s);
  // Text that parses as something else, such as true, gives null just as malformed text does;
  // neither is an error.
  if (!v || !v->is_number()) return Ref();
  return Ref::Own(std::move(*v));
}

Ref ToNumber(const Node&, std::vector<Arg>& a) {
  const json::Value& v = a[0].value.get();
  if (v.is_number()) return std::move(a[0].value);
  if (v.is_string()) return ParseNumber(v.as_string());
  // Booleans, nulls, arrays and objects have no numeric reading and give null.
  return Ref();
}

Ref ToString(const Node&, std::vector<Arg>& a) {
  // A string is returned as it is, without the quotes that writing it as JSON would add.
  if (a[0].value->is_string()) return std::move(a[0].value);
  json::WriteOptions opts;
  opts.escape_html = false;
  opts.escape_line_separators = false;
  std::string text = json::Write(a[0].value.get(), opts);
  Charge(sizeof(json::Value) + text.size());
  return Ref::Own(json::Value(std::move(text)));
}

Ref Type(const Node&, std::vector<Arg>& a) { return Ref::Own(json::Value(TypeOf(a[0].value.get()))); }

// Each row holds the name, the parameter masks, whether the last parameter repeats, and the
// implementation. A new row needs at least one mask, and a function that can fail on more than its
// argument types must also be named in MayFail. The table is static and constant, so pointers to
// its rows stay valid.
const std::vector<FunctionDef>& Table() {
  static const std::vector<FunctionDef> table = {
      {"abs", {kNumber}, false, Abs},
      {"avg", {kArrayNumber}, false, Avg},
      {"ceil", {kNumber}, false, Ceil},
      {"contains", {kArray | kString, kAny}, false, Contains},
      {"ends_with", {kString, kString}, false, EndsWith},
      {"floor", {kNumber}, false, Floor},
      {"join", {kString, kArrayString}, false, Join},
      {"keys", {kObject}, false, Keys},
      {"length", {kString | kArray | kObject}, false, Length},
      {"map", {kExpref, kArray}, false, Map},
      {"max", {kArrayNumber | kArrayString}, false, Max},
      {"max_by", {kArray, kExpref}, false, MaxBy},
      {"merge", {kObject}, true, Merge},
      {"min", {kArrayNumber | kArrayString}, false, Min},
      {"min_by", {kArray, kExpref}, false, MinBy},
      {"not_null", {kAny}, true, NotNull},
      {"reverse", {kString | kArray}, false, Reverse},
      {"sort", {kArrayNumber | kArrayString}, false, Sort},
      {"sort_by", {kArray, kExpref}, false, SortBy},
      {"starts_with", {kString, kString}, false, StartsWith},
      {"sum", {kArrayNumber}, false, Sum},
      {"to_array", {kAny}, false, ToArray},
      {"to_number", {kAny}, false, ToNumber},
      {"to_string", {kAny}, false, ToString},
      {"type", {kAny}, false, Type},
      {"values", {kObject}, false, Values},
  };
  return table;
}

}  // namespace

namespace {
// A key of sort_by, min_by or max_by: a number or a text, of the kind of the first (`first`:
// this is the first; `numbers`: the first was a number).
void CheckKey(const Node& call, const json::Value& key, bool first, bool numbers) {
  // A null key is refused too, for instance when an element lacks the field the expression asks
  // for.
  if (!key.is_number() && !key.is_string())
    TypeError(call, fmt::format("the expression must give a number or a string, not {}", TypeOf(key)));
  // On the first key the kind is not settled yet, so numbers is ignored then.
  if (!first && key.is_number() != numbers) TypeError(call, "the expression must give only numbers or only strings");
}
}  // namespace

// The first key fixes the kind, and with it which storage is used from then on. Keys are copied
// in, because the caller passes a temporary result.
void SortKeys::Add(const json::Value& key) {
  CheckKey(call_, key, size() == 0, numbers_);
  if (size() == 0) {
    numbers_ = key.is_number();
    if (numbers_)
      number_keys_.reserve(count_hint_);
    else
      ends_.reserve(count_hint_);
  }
  if (numbers_) {
    number_keys_.push_back(key);
    return;
  }
  // All text keys share one buffer and only their end offsets are kept: "ab" then "c" gives the
  // text "abc" and the ends 2 and 3. Each key starts where the one before it ends.
  text_ += key.as_string();
  ends_.push_back(text_.size());
}

int SortKeys::Compare(size_t i, size_t j) const {
  if (numbers_) return detail::CompareNumbers(number_keys_[i], number_keys_[j]);
  const int c = Text(i).compare(Text(j));
  return (c > 0) - (c < 0);
}

// Sorts indices and leaves the keys in place. The keys "b", "a", "b" give 1, 0, 2: equal keys keep
// their input order, which makes sort_by stable.
std::vector<size_t> SortKeys::Order() const {
  std::vector<size_t> order(size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t i, size_t j) { return Compare(i, j) < 0; });
  return order;
}

// Keeps only the best key so far, and returns true when this one replaces it. With sign -1, key 3
// after best 5 compares as -1, times -1 is 1, so it replaces; an equal key gives 0 and the earlier
// one stays.
bool ExtremeKey::Add(const json::Value& key) {
  CheckKey(call_, key, !any_, best_.is_number());
  if (any_ && CompareKeys(key, best_) * sign_ <= 0) return false;
  any_ = true;
  best_ = key;
  return true;
}

// Answers, before the arguments are evaluated, whether a call could raise a type error. It leans
// towards true: false is returned only when every argument is known to fit. The number of
// arguments is not judged here.
bool MayFail(const FunctionDef& fn, const std::vector<Known>& args) {
  const std::string_view name = fn.name;
  // These check the keys their expression gives, which depend on the data, so fitting arguments
  // prove nothing.
  if (name == "sort_by" || name == "min_by" || name == "max_by") return true;
  for (size_t i = 0; i < args.size(); ++i) {
    const unsigned mask = fn.params[std::min(i, fn.params.size() - 1)];
    const Known& k = args[i];
    bool fits = false;
    if (k.expref)
      fits = (mask & kExpref) != 0;
    else if ((mask & kAny) == kAny)
      fits = true;
    else if (k.value != nullptr)
      fits = Matches(*k.value, mask);
    else
      fits = k.array && (mask & kArray) != 0;
    if (!fits) return true;
  }
  return false;
}

const FunctionDef* FindFunction(std::string_view name) {
  // Built once, on the first lookup. Its keys and pointers refer into the static table, so they
  // stay valid.
  static const std::unordered_map<std::string_view, const FunctionDef*> index = [] {
    std::unordered_map<std::string_view, const FunctionDef*> m;
    for (const auto& f : Table()) m.emplace(f.name, &f);
    return m;
  }();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

// A variadic function's parameter count is a minimum, otherwise it must match exactly. For merge
// without arguments the message reads "merge() takes at least 1 argument but was given 0".
void CheckArity(const FunctionDef& fn, size_t count, size_t position) {
  size_t want = fn.params.size();
  if (fn.variadic ? count >= want : count == want) return;
  Throw(ErrorKind::InvalidArity,
        fmt::format("{}() takes {}{} argument{} but was given {}", fn.name, fn.variadic ? "at least " : "", want,
                    want == 1 ? "" : "s", count),
        position);
}

// The implementations read their arguments without checking types, so CheckTypes has to run first.
// They also index by position, so the count must already have passed CheckArity. Values in args
// may be moved out and should not be used afterwards.
Ref CallFunction(const Node& call, std::vector<Arg>& args) {
  CheckTypes(call, *call.fn, args);
  return call.fn->impl(call, args);
}

}  // namespace tessel::lib::jmespath::detail
