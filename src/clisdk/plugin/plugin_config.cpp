/*
 * Turns stored JSON values into the types a plug-in asks for and keeps the object they come from
 * in step with its file. A scalar getter copies one value out of State and hands it to Scalar with
 * a converter such as AsInt; List does the same element by element. An empty optional from the
 * converter becomes the invalid-type error beside the default. Set and Erase pass a small edit to
 * State::change, which applies it in memory and saves under the file's lock. State::init has to
 * run before the object is used, so get and change both call it first, with the lock held.
 */
#include "clisdk/plugin/plugin_config.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <ostream>
#include <shared_mutex>

#include <fmt/format.h>

#include "clisdk/cindral/configuration/paths.h"
#include "clisdk/cindral/configuration/persistor.h"
#include "clisdk/i18n/i18n.h"
#include "lib/base/process_exit.h"
#include "lib/io/stdio.h"
#include "lib/text/fold.h"

namespace tessel::clisdk::plugin {
namespace {

using lib::text::LowerAscii;

// Underscores only between digits, or between a base prefix and the first digit.
bool UnderscoreOK(std::string_view s) {
  // saw holds the kind of the last character: '^' at the start, '0' for a digit or base prefix,
  // '_' for an underscore, '!' for anything else. An underscore must follow a '0' and be followed
  // by a digit, so "1_000" passes while "_1", "1__0" and "1_" fail.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (LowerAscii(s[1]) == 'b' || LowerAscii(s[1]) == 'o' || LowerAscii(s[1]) == 'x')) {
    i = 2;
    // The prefix counts as a digit, which is what lets "0x_1f" through.
    saw = '0';
    hex = LowerAscii(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && LowerAscii(c) >= 'a' && LowerAscii(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Takes the base from the prefix. "0b", "0o" and "0x" need at least one more character; any other
// leading zero means octal, so "010" gives 8 and "08" fails. A lone "0" has nothing left after the
// cut and gives 0. A sign is refused here, so ParseIntLiteral takes it off first.
std::optional<uint64_t> ParseUnsignedLiteral(std::string_view s0) {
  if (s0.empty()) return std::nullopt;
  std::string_view s = s0;
  unsigned base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && LowerAscii(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && LowerAscii(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && LowerAscii(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  uint64_t n = 0;
  bool underscores = false;
  for (char c : s) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (LowerAscii(c) >= 'a' && LowerAscii(c) <= 'z') {
      // Letters up to 'z' become 10 to 35; the test against the base below refuses those that are
      // not digits of it.
      d = static_cast<unsigned>(LowerAscii(c) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    if (d >= base) return std::nullopt;
    // Tested before multiplying, so n * base + d cannot wrap. In base 10 with n =
    // 1844674407370955161, d = 5 passes and gives UINT64_MAX, while d = 6 is refused.
    if (n > (UINT64_MAX - d) / base) return std::nullopt;
    n = n * base + d;
  }
  // Checks the text with its prefix still on: "0_7" is valid, but what remains after the cut,
  // "_7", would not be.
  if (underscores && !UnderscoreOK(s0)) return std::nullopt;
  return n;
}

std::optional<int64_t> ParseIntLiteral(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  auto un = ParseUnsignedLiteral(s);
  if (!un) return std::nullopt;
  // The negative range reaches one further than the positive: 9223372036854775808 fails, but with
  // a minus it is INT64_MIN. That case returns by itself because the magnitude does not fit an
  // int64_t before negation.
  constexpr uint64_t kCutoff = uint64_t{1} << 63;
  if (!neg && *un >= kCutoff) return std::nullopt;
  if (neg && *un > kCutoff) return std::nullopt;
  if (neg && *un == kCutoff) return INT64_MIN;
  return neg ? -static_cast<int64_t>(*un) : static_cast<int64_t>(*un);
}

// A 64-bit floating-point number: decimal or hexadecimal (with a "p" exponent) literal,
// "inf"/"infinity" with an optional sign, "nan"; no blanks. Overflow does not convert.
std::optional<double> ParseFloatLiteral(std::string_view text) {
  std::string_view s = text;
  if (s.empty()) return std::nullopt;
  bool neg = false;
  bool signed_text = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    signed_text = true;
    s.remove_prefix(1);
  }
  if (lib::text::EqualFoldAscii(s, "inf") || lib::text::EqualFoldAscii(s, "infinity"))
    return neg ? -HUGE_VAL : HUGE_VAL;
  if (lib::text::EqualFoldAscii(s, "nan")) return signed_text ? std::nullopt : std::optional<double>(std::nan(""));
  // Only a digit or a point may follow the optional sign. std::from_chars accepts a minus of its
  // own, so without this test "--5" would read as 5.
  if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '.')) return std::nullopt;
  std::string clean;
  clean.reserve(s.size());
  bool underscores = false;
  for (char c : s) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    clean += c;
  }
  if (underscores && !UnderscoreOK(s)) return std::nullopt;
  const bool hex = clean.size() >= 2 && clean[0] == '0' && LowerAscii(clean[1]) == 'x';
  std::string_view body = clean;
  std::chars_format format = std::chars_format::general;
  // std::from_chars wants hexadecimal digits without the "0x". The exponent is required: "0x1p4"
  // gives 16, while "0x10" does not convert.
  if (hex) {
    body.remove_prefix(2);
    if (body.find_first_of("pP") == std::string_view::npos) return std::nullopt;
    format = std::chars_format::hex;
  }
  if (body.empty()) return std::nullopt;
  double d = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), d, format);
  // Left-over text, as in "1.5kg", fails the conversion instead of giving the part that was read.
  if (ptr != body.data() + body.size()) return std::nullopt;
  // std::from_chars reports overflow and underflow with the same code and leaves d alone. strtod
  // tells them apart: "1e400" gives infinity, "1e-400" gives zero. It reads clean, not body,
  // because it needs the "0x" to see a hexadecimal number.
  if (ec == std::errc::result_out_of_range) {
    // Too large does not convert; too small rounds to zero.
    const double rough = std::strtod(clean.c_str(), nullptr);
    if (std::isinf(rough)) return std::nullopt;
    d = rough;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return neg ? -d : d;
}

// The shortest text that reads back as the same number, never with an exponent.
std::string PlainNumber(double d) {
  // Fixed notation spells out every place: the largest double takes 309 digits and the smallest,
  // near 5e-324, takes 326 characters, so 400 leaves room for either with a sign.
  char buf[400];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  if (ec != std::errc()) return json::FormatDouble(d);
  return std::string(buf, ptr);
}

// Null, lists and objects have no text form here. Callers that want a null element as an empty
// string test for it before calling.
std::optional<std::string> AsString(const json::Value& v) {
  switch (v.type()) {
    case json::Type::String:
      return v.as_string();
    case json::Type::Int:
      return std::to_string(v.as_int());
    case json::Type::UInt:
      return std::to_string(v.as_uint());
    case json::Type::Double:
      return PlainNumber(v.as_double());
    case json::Type::RawNumber:
      return v.as_raw_number();
    case json::Type::Bool:
      return std::string(v.as_bool() ? "true" : "false");
    default:
      return std::nullopt;
  }
}

// Exactly these twelve spellings convert, so "yes" and "tRUE" fail. Numbers fail too: the string
// "1" is true, but the JSON number 1 is an invalid type.
std::optional<bool> AsBool(const json::Value& v) {
  if (v.is_bool()) return v.as_bool();
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.as_string();
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"})
    if (s == t) return true;
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"})
    if (s == f) return false;
  return std::nullopt;
}

std::optional<int64_t> AsInt(const json::Value& v) {
  switch (v.type()) {
    case json::Type::Int:
      return v.as_int();
    case json::Type::UInt:
      return std::nullopt;  // beyond the signed range
    case json::Type::Double: {
      // 3.9 gives 3 and -3.9 gives -3. The upper bound is excluded because 2^63 does not fit, the
      // lower one is included because -2^63 does; casting a double outside that range would be
      // undefined.
      const double d = std::trunc(v.as_double());
      // Cut toward zero; what lies outside the signed range (or is no number) does not convert.
      if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return std::nullopt;
      return static_cast<int64_t>(d);
    }
    case json::Type::String:
      // Strings follow the literal rules above: "0x10" gives 16 and "010" gives 8, while "3.9"
      // fails although the number 3.9 converts.
      return ParseIntLiteral(v.as_string());
    default:
      return std::nullopt;
  }
}

std::optional<double> AsFloat(const json::Value& v) {
  if (v.is_number()) return v.as_double();
  if (v.is_string()) return ParseFloatLiteral(v.as_string());
  return std::nullopt;
}

template <class T>
Typed<T> Good(T value) {
  return {std::move(value), Ok()};
}

// Returns the default beside the error, so a caller that ignores the Status still holds a defined
// value.
template <class T>
Typed<T> Bad(T def, std::string_view key, std::string_view expected, const json::Value& found) {
  return {std::move(def), std::unexpected(NewPluginConfigInvalidTypeError(std::string(key), std::string(expected), found))};
}

// A typed read of one value: absent gives the default without error.
template <class T, class Convert>
Typed<T> Scalar(const json::Value& v, std::string_view key, T def, std::string_view expected, Convert convert) {
  // Null stands for a missing key as well as a stored null, since State::get answers null for
  // both.
  if (v.is_null()) return Good(std::move(def));
  if (auto out = convert(v)) return Good(T(std::move(*out)));
  return Bad(std::move(def), key, expected, v);
}

template <class T, class Convert>
Typed<std::vector<T>> List(const json::Value& v, std::string_view key, std::string_view expected, Convert convert) {
  if (v.is_null()) return Good(std::vector<T>());
  if (!v.is_array()) return Bad(std::vector<T>(), key, expected, v);
  std::vector<T> out;
  out.reserve(v.as_array().size());
  for (const json::Value& e : v.as_array()) {
    auto c = convert(e);
    // One element that does not convert fails the whole read: the elements done so far are
    // dropped, and the error reports the type of the list, not of the element.
    if (!c) return Bad(std::vector<T>(), key, expected, v);
    out.push_back(std::move(*c));
  }
  return Good(std::move(out));
}

// The stored object as the file holds it: keys in byte order, two blanks per level.
class pd : public configuration::DataInterface {
 public:
  // Works on the caller's object through a reference, so that object must outlive this one.
  explicit pd(json::Object& data) : data_(data) {}

  Result<std::string> Marshal() override {
    json::WriteOptions o;
    o.indent = 2;
    o.sort_keys = true;
    o.sort_nested = true;
    return json::Write(json::Value(data_), o);
  }

  // Adds the file's members to what is there; a null document adds nothing.
  Status Unmarshal(std::string_view bytes) override {
    auto doc = json::Parse(bytes);
    if (!doc) return std::unexpected(doc.error());
    if (doc->is_null()) return Ok();
    if (!doc->is_object())
      return Fail(fmt::format("cannot decode the plug-in configuration: expected a JSON object, got {}", doc->TypeName()));
    for (auto& [k, v] : doc->as_object()) data_.Set(k, std::move(v));
    return Ok();
  }

 private:
  json::Object& data_;
};

[[noreturn]] void EndProcess(const Error& e) {
  ExitWithText(e.message() + "\n");
}

}  // namespace

Error NewPluginConfigInvalidTypeError(std::string key, std::string expected_type, json::Value value) {
  auto detail = std::make_shared<PluginConfigInvalidTypeError>();
  // The text is built before key, expected_type and value are moved into the detail; after the
  // moves they could no longer be printed.
  std::string text = fmt::format("plugin config: invalid type of value for key '{}', expected type {}, but got {}", key,
                                 expected_type, ValueTypeName(value));
  detail->Key = std::move(key);
  detail->ExpectedType = std::move(expected_type);
  detail->Value = std::move(value);
  return Error(std::move(text), std::move(detail));
}

std::string_view ValueTypeName(const json::Value& value) {
  switch (value.type()) {
    case json::Type::Null:
      return "<nil>";
    case json::Type::Bool:
      return "bool";
    // The four number kinds share one name, so a message cannot tell a stored integer from a
    // fraction.
    case json::Type::Int:
    case json::Type::UInt:
    case json::Type::Double:
    case json::Type::RawNumber:
      return "float64";
    case json::Type::String:
      return "string";
    case json::Type::Array:
      return "[]interface {}";
    case json::Type::Object:
      return "map[string]interface {}";
  }
  return "<nil>";
}

struct pluginConfig::State {
  std::shared_ptr<configuration::Persistor> persistor;
  std::once_flag initOnce;
  std::shared_mutex lock;
  json::Object data;
  std::optional<Error> loadError;
  std::optional<std::string> stamp;  // the file as last read or written here

  // Called with the lock held, shared or exclusive. The first caller loads; a failed load
  // leaves the store unusable.
  void init() {
    // Readers arrive here with only the shared lock, so several can come at once; call_once lets
    // one of them fill data while the others wait. A failure is kept in loadError instead of
    // thrown, so the load is not tried again.
    std::call_once(initOnce, [this] {
      pd doc(data);
      if (auto s = persistor->Load(doc); !s) {
        loadError = s.error();
        data.clear();
      }
      stamp = persistor->Stamp();
    });
    if (loadError) EndProcess(*loadError);
  }

  // Answers from memory after the first load; what another process writes shows up only once a
  // change here reads the file again. The value is copied while the lock is held, because a
  // pointer into data could dangle after the next change.
  json::Value get(std::string_view key) {
    std::shared_lock l(lock);
    init();
    const json::Value* v = data.Find(key);
    return v ? *v : json::Value();
  }

  template <class F>
  Status change(F&& fn) {
    std::unique_lock l(lock);
    init();
    Status saved = Ok();
    bool changed = false;
    // Under the file's lock: another process may have written since the load, so its changes
    // are read first and kept.
    Status locked = persistor->WithLock([&] {
      // Records that the edit is dealt with in here, so the fallback below does not run fn again.
      // A second run would break Set, whose lambda moves its value away on the first.
      changed = true;
      if (auto now = persistor->Stamp(); now && now != stamp && persistor->HoldsData()) {
        // Loads into an empty object, not into data: Unmarshal only adds members, so keys another
        // process erased would otherwise survive.
        json::Object fresh;
        pd doc(fresh);
        if (auto s = persistor->Load(doc); !s) {
          // The file changed but cannot be read, so it is left unwritten. The edit holds in
          // memory, and the old stamp stays, so the next change tries to read the file again.
          fn(data);
          saved = s;
          return;
        }
        data = std::move(fresh);
      }
      fn(data);
      pd doc(data);
      saved = persistor->Save(doc);
      // Taken again after the save, or the next change would mistake this write for another
      // process's.
      stamp = persistor->Stamp();
    });
    if (!locked) {
      // No lock to save under (the file is a folder now, say): the change still holds in
      // memory, as after any failed save.
      if (!changed) fn(data);
      saved = locked;
    }
    if (!saved) return Fail(i18n::T("Unable to save plugin config: ") + saved.error().message());
    return Ok();
  }
};

pluginConfig::pluginConfig(std::shared_ptr<configuration::Persistor> persistor) : state_(std::make_unique<State>()) {
  state_->persistor = std::move(persistor);
}

// Defaulted here and not in the header because unique_ptr needs the complete State to delete it.
pluginConfig::~pluginConfig() = default;

Status pluginConfig::Erase(std::string_view key) {
  // Saves even when the key was not there.
  return state_->change([&](json::Object& d) { d.Erase(key); });
}

Status pluginConfig::Set(std::string_view key, json::Value value) {
  // A null value is stored and saved, but the key then reads as absent.
  return state_->change([&](json::Object& d) { d.Set(std::string(key), std::move(value)); });
}

bool pluginConfig::Exists(std::string_view key) const { return !state_->get(key).is_null(); }

json::Value pluginConfig::Get(std::string_view key) const { return state_->get(key); }

json::Value pluginConfig::GetWithDefault(std::string_view key, json::Value def) const {
  json::Value v = state_->get(key);
  return v.is_null() ? def : v;
}

// An absent key and a stored false look the same here, both without error; Exists tells them
// apart.
Typed<bool> pluginConfig::GetBool(std::string_view key) const { return GetBoolWithDefault(key, false); }

Typed<bool> pluginConfig::GetBoolWithDefault(std::string_view key, bool def) const {
  return Scalar(state_->get(key), key, def, "bool", AsBool);
}

Typed<double> pluginConfig::GetFloat(std::string_view key) const { return GetFloatWithDefault(key, 0); }

Typed<double> pluginConfig::GetFloatWithDefault(std::string_view key, double def) const {
  return Scalar(state_->get(key), key, def, "float", AsFloat);
}

Typed<int64_t> pluginConfig::GetInt(std::string_view key) const { return GetIntWithDefault(key, 0); }

Typed<int64_t> pluginConfig::GetIntWithDefault(std::string_view key, int64_t def) const {
  return Scalar(state_->get(key), key, def, "int", AsInt);
}

Typed<std::string> pluginConfig::GetString(std::string_view key) const { return GetStringWithDefault(key, ""); }

Typed<std::string> pluginConfig::GetStringWithDefault(std::string_view key, std::string def) const {
  return Scalar(state_->get(key), key, std::move(def), "string", AsString);
}

Typed<json::Array> pluginConfig::GetSlice(std::string_view key) const {
  const json::Value v = state_->get(key);
  if (v.is_null()) return Good(json::Array());
  if (!v.is_array()) return Bad(json::Array(), key, "[]interface{}", v);
  return Good(v.as_array());
}

Typed<std::vector<std::string>> pluginConfig::GetStringSlice(std::string_view key) const {
  return List<std::string>(state_->get(key), key, "[]string", [](const json::Value& e) {
    // A null element becomes an empty string, so [1, null, true] gives "1", "" and "true". A
    // nested list or object fails the read.
    return e.is_null() ? std::optional<std::string>(std::string()) : AsString(e);
  });
}

Typed<std::vector<int64_t>> pluginConfig::GetIntSlice(std::string_view key) const {
  // Null elements are not excused here: [1, "0x10", 2.9] gives 1, 16 and 2, but [1, null] is an
  // error.
  return List<int64_t>(state_->get(key), key, "[]int", AsInt);
}

Typed<std::vector<double>> pluginConfig::GetFloatSlice(std::string_view key) const {
  return List<double>(state_->get(key), key, "[]float64", AsFloat);
}

Typed<json::Object> pluginConfig::GetStringMap(std::string_view key) const {
  const json::Value v = state_->get(key);
  if (v.is_null()) return Good(json::Object());
  if (!v.is_object()) return Bad(json::Object(), key, "map[string]interface{}", v);
  return Good(v.as_object());
}

Typed<std::map<std::string, std::string>> pluginConfig::GetStringMapString(std::string_view key) const {
  using Map = std::map<std::string, std::string>;
  const json::Value v = state_->get(key);
  if (v.is_null()) return Good(Map());
  if (!v.is_object()) return Bad(Map(), key, "map[string]string", v);
  Map out;
  for (const auto& [k, e] : v.as_object()) {
    // Null members become empty strings, as in GetStringSlice; one nested list or object gives an
    // empty map and the error.
    auto s = e.is_null() ? std::optional<std::string>(std::string()) : AsString(e);
    if (!s) return Bad(Map(), key, "map[string]string", v);
    out[k] = std::move(*s);
  }
  return Good(std::move(out));
}

std::unique_ptr<PluginConfig> NewPluginConfig(const std::string& plugin_directory) {
  // Each call makes a store with its own memory and lock. Two stores over one directory meet only
  // through the file, by the stamp check in change.
  return std::make_unique<pluginConfig>(
      std::make_shared<configuration::DiskPersistor>(configuration::JoinPath(plugin_directory, "config.json")));
}

}  // namespace tessel::clisdk::plugin
