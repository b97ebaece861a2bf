#pragma once
// Queries over held listings against the same queries over the whole document: list answers
// made from a record table, queries made from what the answer holds, and the check that a
// query over the answer read lazily (its lists held in the text, each element made as far as
// the query reads it, with and without the parts kept as the text is read) prints and gives
// what the evaluator gives over the whole encoding.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "lib/jmespath/jmespath.h"
#include "lib/json/json.h"
#include "lib/json/part.h"
#include "lib/json/stream.h"
#include "lib/model/lazy.h"
#include "lib/model/model.h"
#include "printed_found.h"
#include "sdk/assetfilesv2/assetfilesv2.h"
#include "sdk/connectionv2/connectionv2.h"
#include "sdk/credentialv2/credentialv2.h"
#include "sdk/environmentv2/environmentv2.h"
#include "sdk/jobv2/jobv2.h"
#include "sdk/pipelinev1/pipelinev1.h"
#include "sdk/projectv2/projectv2.h"

namespace tessel::held_query {

namespace model = lib::model;
namespace jmespath = lib::jmespath;
// The choices of the generators: a seeded generator, or (for the fuzz entry) the bytes of an
// input first, one byte a choice, then a generator seeded from what is left.
class Rng {
 public:
  explicit Rng(uint64_t seed) : gen_(seed) {}
  Rng(std::string_view tape, uint64_t seed) : gen_(seed), tape_(tape) {}
  uint64_t operator()() {
    if (tape_.empty()) return gen_();
    const auto byte = static_cast<unsigned char>(tape_.front());
    tape_.remove_prefix(1);
    return byte;
  }

 private:
  std::mt19937_64 gen_;
  std::string_view tape_;
};

inline size_t Below(Rng& rng, size_t n) { return n == 0 ? 0 : static_cast<size_t>(rng() % n); }
inline bool Chance(Rng& rng, unsigned percent) { return Below(rng, 100) < percent; }

// The tables a listing prints from its held answer.
inline const model::RecordInfo* const kTables[] = {
    &sdk::projectv2::Projects::Info(),
    &sdk::jobv2::ListJobResponse::Info(),
    &sdk::jobv2::ListJobRunResponse::Info(),
    &sdk::connectionv2::ConnectionCollection::Info(),
    &sdk::assetfilesv2::GetAssetFileListResponse::Info(),
    &sdk::environmentv2::EnvironmentsList::Info(),
    &sdk::credentialv2::CredentialsList::Info(),
    &sdk::pipelinev1::ApiReadRunLogsResponse::Info(),
};

// ---- answers ----

inline json::Value AnyValue(Rng& rng, int depth) {
  switch (Below(rng, depth > 0 ? 8 : 6)) {
    case 0: return json::Value();
    case 1: return json::Value(Chance(rng, 50));
    case 2: return json::Value(static_cast<int64_t>(Below(rng, 20)) - 5);
    case 3: return json::Value(static_cast<double>(Below(rng, 100)) / 4);
    case 4: return json::Value(std::string(1, static_cast<char>('a' + Below(rng, 4))));
    case 5: return json::NumberFromText(Chance(rng, 50) ? "1e400" : "18446744073709551617");
    case 6: {
      json::Array a;
      for (size_t i = Below(rng, 4); i > 0; --i) a.push_back(AnyValue(rng, depth - 1));
      return json::Value(std::move(a));
    }
    default: {
      json::Object o;
      for (size_t i = Below(rng, 4); i > 0; --i)
        o.Set(std::string(1, static_cast<char>('p' + Below(rng, 4))), AnyValue(rng, depth - 1));
      return json::Value(std::move(o));
    }
  }
}

json::Value RecordValue(const model::RecordInfo& info, Rng& rng, int depth);

inline json::Value OneValue(const model::FieldInfo& f, Rng& rng, int depth) {
  static const char* const kTexts[] = {"admin", "viewer", "editor", "a7", "", "x y", "\u00e9"};
  switch (f.base) {
    case model::Base::String: return json::Value(std::string(kTexts[Below(rng, std::size(kTexts))]));
    case model::Base::Int: return json::Value(static_cast<int64_t>(Below(rng, 40)) - 8);
    case model::Base::Double:
    case model::Base::Float32: return json::Value(static_cast<double>(Below(rng, 64)) / 8);
    case model::Base::Bool: return json::Value(Chance(rng, 50));
    case model::Base::Date: return json::Value(std::string(Chance(rng, 50) ? "2021-06-07" : "2020-01-02"));
    case model::Base::DateTime:
      return json::Value(std::string(Chance(rng, 50) ? "2021-06-07T08:09:10Z" : "2020-01-02T03:04:05.500Z"));
    case model::Base::Any: return AnyValue(rng, 2);
    case model::Base::Model:
      if (f.elem != nullptr && f.elem() != nullptr && depth > 0) return RecordValue(*f.elem(), rng, depth - 1);
      return json::Value::MakeObject();
    default: return json::Value();
  }
}

inline json::Value FieldValue(const model::FieldInfo& f, Rng& rng, int depth) {
  auto list = [&] {
    json::Array a;
    for (size_t i = Below(rng, depth > 0 ? 5 : 3); i > 0; --i) a.push_back(OneValue(f, rng, depth));
    return json::Value(std::move(a));
  };
  switch (f.shape) {
    case model::Shape::One: return OneValue(f, rng, depth);
    case model::Shape::List: return list();
    case model::Shape::ListList: {
      json::Array a;
      for (size_t i = Below(rng, 3); i > 0; --i) a.push_back(list());
      return json::Value(std::move(a));
    }
    case model::Shape::Map:
    case model::Shape::MapList: {
      json::Object o;
      for (size_t i = Below(rng, 4); i > 0; --i)
        o.Set(std::string(1, static_cast<char>('k' + i)),
              f.shape == model::Shape::Map ? OneValue(f, rng, depth) : list());
      return json::Value(std::move(o));
    }
  }
  return json::Value();
}

inline json::Value RecordValue(const model::RecordInfo& info, Rng& rng, int depth) {
  json::Object o;
  for (const auto& f : info.fields) {
    if (Chance(rng, 15)) continue;
    o.Set(std::string(f.Key()), Chance(rng, 5) ? json::Value() : FieldValue(f, rng, depth));
  }
  if (Chance(rng, 10)) o.Set("stray", AnyValue(rng, 1));
  return json::Value(std::move(o));
}

// A list answer of `info`: each of its lists of records holds `count` elements or fewer.
inline std::string Answer(const model::RecordInfo& info, Rng& rng, size_t count) {
  json::Object o;
  for (const auto& f : info.fields) {
    const bool records = f.shape == model::Shape::List && f.base == model::Base::Model && f.elem != nullptr;
    if (!records) {
      if (!Chance(rng, 20)) o.Set(std::string(f.Key()), FieldValue(f, rng, 2));
      continue;
    }
    json::Array a;
    for (size_t i = count - Below(rng, count / 2 + 1); i > 0; --i)
      a.push_back(Chance(rng, 3) ? json::Value() : RecordValue(*f.elem(), rng, 2));
    o.Set(std::string(f.Key()), json::Value(std::move(a)));
  }
  return json::ToCompact(json::Value(std::move(o)));
}

// An answer as Answer makes it that the lazy read takes (a few made values do not decode as
// the record's, and such an answer is read whole); empty where none is found.
inline std::string HeldAnswer(const model::RecordInfo& info, Rng& rng, size_t count) {
  json::ParseOptions opts;
  opts.allow_trailing = true;
  for (int tries = 0; tries < 20; ++tries) {
    std::string answer = Answer(info, rng, count);
    std::string text = answer;
    if (model::ReadLazyRecord(info, text, opts) != nullptr) return answer;
  }
  return {};
}

// ---- queries ----

// The keys of the objects in v, and in the arrays in it, two levels down.
inline void KeysIn(const json::Value& v, std::vector<std::string>& out, int depth = 3) {
  if (depth == 0) return;
  if (v.is_object()) {
    for (const auto& [k, m] : v.as_object())
      if (std::find(out.begin(), out.end(), k) == out.end()) out.push_back(k);
  } else if (v.is_array()) {
    for (const auto& e : v.as_array()) KeysIn(e, out, depth - 1);
  }
}

// A name as a query writes it.
inline std::string Name(std::string_view key) {
  bool plain = !key.empty() && !(key[0] >= '0' && key[0] <= '9');
  for (char c : key) plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
  return plain ? std::string(key) : json::ToCompact(json::Value(std::string(key)));
}

class Queries {
 public:
  Queries(const json::Value& whole, Rng& rng) : whole_(whole), rng_(rng) {}

  size_t Share(size_t base) const { return base; }

  std::string Make() {
    switch (Below(rng_, 18)) {
      // Multi-selects before a pipe, taken again after it; extremes over a list given on.
      case 15: {
        // A function of a member alone: what it is known to be decides whether it can fail.
        const std::string other = Func(Chance(rng_, 50) ? Name(Key(whole_, false)) : Path(4));
        return "[" + Path(4) + ", " + other + "] | [" + (Chance(rng_, 50) ? "0" : "-1") + "]" + Tail();
      }
      case 16: return "{a: " + Path(4) + ", b: " + Func(Path(3)) + "} | " + (Chance(rng_, 80) ? "a" : "b") + Tail();
      case 17:
        return std::string(Chance(rng_, 50) ? "max_by(" : "min_by(") + Func(Path(4)) + ", &" + Inner() + ")" + Tail();
      case 12: return "{a: " + Path(4) + ", b: " + Path(3) + "}.a" + Tail();
      case 13: return "{n: length(" + Path(4) + "), p: length(" + Path(5) + ")}";
      case 14: return "[" + Func(Path(4)) + ", " + Path(4) + "][" + (Chance(rng_, 50) ? "1" : "-2") + "]" + Tail();
      case 0: return "length(" + Path(5) + ")";
      case 1: return "sort_by(" + Path(4) + ", &" + Inner() + ")" + Tail();
      case 2: return "[" + Path(4) + ", " + Path(4) + "]" + Tail();
      case 3: return "(" + Path(4) + ")" + Tail();
      case 4: return Func(Path(5)) + (Chance(rng_, 30) ? Tail() : "");
      case 5: return "contains(" + Path(5) + ", '" + std::string(Chance(rng_, 50) ? "admin" : "a7") + "')";
      case 6: return Path(4) + " | " + Relative(3);
      case 7: return "{a: " + Path(4) + ", b: " + Path(3) + "}";
      case 8: return (Chance(rng_, 50) ? "max_by(" : "min_by(") + Path(4) + ", &" + Inner() + ")" + Tail();
      case 9: return "map(&" + Inner() + ", " + Path(4) + ")";
      default: return Path(6);
    }
  }

 private:
  std::string Func(const std::string& arg) {
    static const char* const kFuncs[] = {"reverse", "not_null", "to_array", "sum", "avg", "max", "min", "keys",
                                         "values", "type", "sort", "length", "to_string", "join", "not_null2",
                                         "not_null3"};
    const std::string f = kFuncs[Below(rng_, std::size(kFuncs))];
    if (f == "join") return "join(', ', " + arg + ")";
    if (f == "not_null") return "not_null(missing, " + arg + ")";
    if (f == "not_null2") return "not_null(" + arg + ", `[]`)";
    if (f == "not_null3") return "not_null(" + arg + ", abs(" + Name(Key(whole_, false)) + "))";
    return f + "(" + arg + ")";
  }
  // A step or two after a built value.
  std::string Tail() {
    static const char* const kTails[] = {"[0]", "[*]", "[]", "[::3]", "[-1:]", "[0][::2]", "[*].entity", ""};
    std::string t = kTails[Below(rng_, std::size(kTails))];
    return t + Steps(Chance(rng_, 50) ? 2 : 0, t);
  }
  // An expression over an element: a field path found under the lists.
  std::string Inner() {
    for (const auto& [k, v] : whole_.as_object())
      if (v.is_array() && !v.as_array().empty() && Chance(rng_, 70)) return Steps(1 + Below(rng_, 2), k + "[0]").substr(1);
    return Name(Key(whole_, true));
  }
  // A key, of the document's top level or (deep) anywhere below it.
  std::string Key(const json::Value& v, bool deep) {
    std::vector<std::string> keys;
    KeysIn(v, keys, deep ? 6 : 1);
    if (keys.empty()) return "missing";
    return keys[Below(rng_, keys.size())];
  }
  // A path from the document's top, steps chosen from what its values hold.
  std::string Path(int most) {
    const int steps = 1 + static_cast<int>(Below(rng_, static_cast<size_t>(most)));
    std::string head;
    std::vector<std::string> lists;
    for (const auto& [k, v] : whole_.as_object())
      if (v.is_array()) lists.push_back(k);
    head = !lists.empty() && Chance(rng_, 85) ? lists[Below(rng_, lists.size())] : Key(whole_, false);
    return Name(head) + Steps(steps, Name(head));
  }
  std::string Relative(int steps) {
    static const char* const kStarts[] = {"@", "[0]", "[*]", "[]", "[?@]", "length(@)", "[::2]"};
    std::string s = kStarts[Below(rng_, std::size(kStarts))];
    return s + Steps(steps, "");
  }
  // `steps` more steps after `prefix`, each chosen by what prefix gives over the document: a
  // list step where the values reached are arrays, mostly a field of theirs where they are
  // objects (`projected`: the values reached are the elements of what prefix gives).
  std::string Steps(int steps, const std::string& prefix, bool projected = false) {
    std::string out;
    for (int i = 0; i < steps; ++i) {
      std::vector<const json::Value*> values;
      json::Value r;
      if (auto e = jmespath::Compile(prefix.empty() ? "@" : prefix + out))
        if (auto got = e->Search(whole_)) r = std::move(*got);
      if (projected && r.is_array())
        for (const auto& e : r.as_array()) values.push_back(&e);
      else
        values.push_back(&r);
      bool arrays = false, objects = false;
      std::vector<std::string> keys;
      for (const json::Value* v : values) {
        arrays = arrays || v->is_array();
        objects = objects || v->is_object();
        if (v->is_object()) KeysIn(*v, keys, 1);
        if (v->is_array())
          for (const auto& e : v->as_array()) KeysIn(e, keys, 1);
      }
      auto field = [&] { return keys.empty() ? std::string("missing") : Name(keys[Below(rng_, keys.size())]); };
      std::string step;
      const bool list = arrays && (!objects || Chance(rng_, 50));
      switch (list ? Below(rng_, 8) : 8 + Below(rng_, 8)) {
        case 0:
        case 1: step = "[]"; break;
        case 2: step = "[*]"; break;
        case 3: step = "[" + std::to_string(static_cast<int>(Below(rng_, 4)) - 1) + "]"; break;
        case 4: {
          static const char* const kSlices[] = {"[::3]", "[1:]", "[::-1]", "[:2]", "[-2:]", "[1::2]"};
          step = kSlices[Below(rng_, std::size(kSlices))];
          break;
        }
        case 5: step = "[?" + field() + "]"; break;
        case 6: step = "[?" + field() + " == '" + std::string(Chance(rng_, 50) ? "admin" : "viewer") + "']"; break;
        case 7:
          // Mostly a negation; else a function of a field some elements may lack or hold otherwise.
          if (Chance(rng_, 70)) {
            step = "[?!" + field() + "]";
          } else {
            static const char* const kFailing[] = {"[?length(%) > `1`]", "[?abs(%) > `1`]", "[?starts_with(%, 'a')]"};
            step = kFailing[Below(rng_, std::size(kFailing))];
            step.replace(step.find('%'), 1, field());
          }
          break;
        case 8: step = ".{x: " + field() + ", y: " + field() + "}"; break;
        case 9: step = ".[" + field() + ", " + field() + "]"; break;
        default: step = (out.empty() && prefix.empty() ? "" : ".") + field(); break;
      }
      if (list && step != "[0]" && step.find('[') == 0 && step.find_first_of("0123456789-") != 1) projected = true;
      out += step;
    }
    return out;
  }

  const json::Value& whole_;
  Rng& rng_;
};

// ---- queries along the answer's own nesting ----

// A way down from the document's top: member names, and "" for each element of an array.
using Route = std::vector<std::string>;

enum Kind : unsigned { kNull = 1, kBool = 2, kNumber = 4, kText = 8, kArray = 16, kObject = 32 };

inline unsigned KindOf(const json::Value& v) {
  if (v.is_null()) return kNull;
  if (v.is_bool()) return kBool;
  if (v.is_number()) return kNumber;
  if (v.is_string()) return kText;
  return v.is_array() ? kArray : kObject;
}

// The kinds of the values met at a route's end, and the keys of the objects among them.
struct Reached {
  unsigned kinds = 0;
  std::vector<std::string> keys;
};

// Every route of `v` of `most` steps or fewer, from `at`.
inline void Walk(const json::Value& v, Route& at, std::map<Route, Reached>& out, size_t most) {
  Reached& r = out[at];
  r.kinds |= KindOf(v);
  if (at.size() == most) return;
  auto down = [&](const std::string& step, const json::Value& m) {
    at.push_back(step);
    Walk(m, at, out, most);
    at.pop_back();
  };
  if (v.is_object()) {
    for (const auto& [k, m] : v.as_object()) {
      if (std::find(r.keys.begin(), r.keys.end(), k) == r.keys.end()) r.keys.push_back(k);
      down(k, m);
    }
  } else if (v.is_array()) {
    for (const auto& e : v.as_array()) down("", e);
  }
}

inline size_t Eaches(const Route& r) { return static_cast<size_t>(std::count(r.begin(), r.end(), "")); }

// `right`, a path relative to what `left` gives, written after it.
inline std::string Join(const std::string& left, const std::string& right) {
  if (right.empty()) return left;
  return right[0] == '[' ? left + right : left + "." + right;
}

// Queries that follow the routes the answer holds, most of them through two lists or more
// (`resources[].entity.members[].role`), each list step written as a flattening, a projection,
// a filter over what its elements hold, a slice or an index, and the paths put into the forms
// that read a place otherwise: functions over them (counts, sums, tests, sorts, the functions
// that pass their argument on), multi-selects, pipes and parenthesised left sides with the rest
// of the route after them.
class ShapedQueries {
 public:
  ShapedQueries(const json::Value& whole, Rng& rng) : rng_(rng) {
    Route at;
    Walk(whole, at, reached_, 9);
    for (const auto& [r, what] : reached_) {
      if (r.empty()) continue;
      routes_.push_back(&r);
      if (Eaches(r) >= 2) deep_.push_back(&r);
    }
  }

  // How many of `base` queries to make of this answer: more where it holds lists in lists.
  size_t Share(size_t base) const { return base * (2 + std::min<size_t>(deep_.size(), 14)) / 8; }

  std::string Make() {
    if (routes_.empty()) return "@";
    const Route& r = Pick();
    const size_t n = r.size();
    const size_t s = Split(r);  // a list step of r, or n
    const std::string base = Render(r, 0, s);  // the list itself
    switch (Below(rng_, 15)) {
      case 13: return View();
      case 12: {
        // Two filters of the list in a multi-select before a pipe, one taken again after it.
        if (s == n) break;
        const Route elem(r.begin(), r.begin() + static_cast<ptrdiff_t>(s) + 1);
        const std::string c = Cond(elem);
        const char* at = Chance(rng_, 50) ? "0" : Chance(rng_, 50) ? "1" : "-1";
        std::string right = Render(r, s, n);
        if (Chance(rng_, 30)) right += " | length(@)";
        return "[" + base + "[?" + c + "], " + base + "[?!(" + c + ")]] | [" + at + "]" + right;
      }
      case 0: return "length(" + Render(r, 0, n) + ")";
      case 1: return "contains(" + Render(r, 0, n) + ", " + (Chance(rng_, 70) ? "'admin'" : "`3`") + ")";
      case 2: {
        static const char* const kOver[] = {"sum", "avg", "max", "min", "sort", "join"};
        const std::string f = kOver[Below(rng_, std::size(kOver))];
        const std::string arg = Render(PickEnding(f == "join" || (f != "sum" && f != "avg" && Chance(rng_, 50)) ? kText : kNumber), 0);
        return f == "join" ? "join(', ', " + arg + ")" : f + "(" + arg + ")";
      }
      case 3: {
        // The functions that give their argument on, then the rest of the route.
        if (s == n) break;
        static const char* const kPass[] = {"reverse(%)", "not_null(missing, %)", "not_null(%, `1`)", "to_array(%)",
                                            "(%)", "(% | @)", "[%][0]", "{r: %}.r", "[%, `1`][0]", "[total_results, %][-1]",
                                            "[[%]][0][0]", "to_array(reverse(%))", "not_null(%, `[]`)",
                                            "not_null(missing, %, abs(total_results))", "not_null(%, abs(missing))",
                                            "[%, length(total_results)][0]", "[%, sum(total_results)] | [0]",
                                            // functions that cannot fail on a list beside it
                                            "[%, reverse(%)][0]", "[reverse(%), length(%)][0]", "[map(&@, %), %][1]",
                                            "[%, type(%), to_string(total_results)][0]",
                                            // multi-selects before a pipe
                                            "[%, %] | [0]", "[%, `1`] | [-2]", "{a: %, b: total_results} | a",
                                            "[%, abs(%)] | [0]", "[%, %] | [2]", "{a: %} | b",
                                            // taken apart only where the other operands cannot fail
                                            "[abs(%), %][1]", "{e: sum(%), r: %}.r", "{s: length(%), r: %}.r",
                                            // no such operand: null
                                            "[%][1]", "{r: %}.q",
                                            // a filter that can fail on some elements (%F)
                                            "[%F][0]", "[%, %F][0]", "{a: %, b: %F} | a", "not_null(%, %F)",
                                            "{k: %F}.k", "[%F] | [0]"};
        std::string call = kPass[Below(rng_, std::size(kPass))];
        const Route elem(r.begin(), r.begin() + static_cast<ptrdiff_t>(s) + 1);
        const std::string failing = base + "[?" + FailingCond(elem) + "]";
        for (size_t at = call.find("%F"); at != std::string::npos; at = call.find("%F", at + failing.size()))
          call.replace(at, 2, failing);
        for (size_t at = call.find('%'); at != std::string::npos; at = call.find('%', at + base.size()))
          call.replace(at, 1, base);
        // Another member of the document: what it holds decides whether a function of it can fail.
        const std::string member = Member();
        for (size_t at = call.find("total_results"); at != std::string::npos; at = call.find("total_results", at + member.size()))
          call.replace(at, std::strlen("total_results"), member);
        return Join(call, Render(r, s, n));
      }
      case 4: {
        if (s == n) break;
        static const char* const kBy[] = {"sort_by", "max_by", "min_by"};
        static const char* const kOf[] = {"%", "%", "%", "reverse(%)", "not_null(%, `[]`)", "to_array(%)"};
        const std::string f = kBy[Below(rng_, std::size(kBy))];
        std::string of = kOf[Below(rng_, std::size(kOf))];
        of.replace(of.find('%'), 1, base);
        const Route elem(r.begin(), r.begin() + static_cast<ptrdiff_t>(s) + 1);
        const std::string call = f + "(" + of + ", &" + Inner(elem, true, Chance(rng_, 50) ? kText : kNumber) + ")";
        return Join(call, Render(r, f == "sort_by" ? s : s + 1, n));
      }
      case 5: {
        // A multi-select of lists, one of them taken again.
        if (s == n) break;
        const std::string other = Render(Pick(), 0);
        if (Chance(rng_, 50)) return Join("[" + base + ", " + other + "][0]", Render(r, s, n));
        return Join("{a: " + base + ", b: " + other + "}.a", Render(r, s, n));
      }
      case 6: {
        // A multi-select over each element, of the rest of the route and another path there.
        if (s + 1 >= n) break;
        const Route elem(r.begin(), r.begin() + static_cast<ptrdiff_t>(s) + 1);
        const std::string each = Render(r, 0, s + 1);
        const std::string rest = Render(r, s + 1, n), other = Inner(elem);
        std::string sel = Chance(rng_, 50) ? ".{x: " + rest + ", y: " + other + "}" : ".[" + rest + ", " + other + "]";
        if (rest[0] == '[' || other[0] == '[') sel = ".{x: @" + rest + ", y: @" + other + "}";
        return each + sel + (Chance(rng_, 30) ? "[]" : "");
      }
      case 7: {
        // A pipe somewhere in the route; a projection left open before it is taken again after.
        if (n < 2) break;
        const size_t k = 1 + Below(rng_, n - 1);
        bool open = false;
        const std::string left = Render(r, 0, k, &open);
        std::string right = Render(r, k, n);
        if (open && r[k] != "") right = std::string(Chance(rng_, 50) ? "[]" : "[*]") + "." + right;
        static const char* const kAfter[] = {"", "", " | length(@)", " | [0]", " | @[-1]", " | [::2]"};
        return left + " | " + (right.empty() ? "@" : right) + kAfter[Below(rng_, std::size(kAfter))];
      }
      case 8: {
        // A parenthesised left side with the rest of the route after it.
        if (n < 2) break;
        const size_t k = 1 + Below(rng_, n - 1);
        bool open = false;
        const std::string left = "(" + Render(r, 0, k, &open) + ")";
        std::string right = Render(r, k, n);
        if (open && r[k] != "") right = std::string(Chance(rng_, 50) ? "[]" : "[*]") + "." + right;
        return Join(left, right);
      }
      case 9: {
        if (s == n) break;
        const Route elem(r.begin(), r.begin() + static_cast<ptrdiff_t>(s) + 1);
        return "map(&" + Inner(elem) + ", " + base + ")";
      }
      case 10: return "{n: length(" + Render(r, 0, n) + "), s: " + Render(Pick(), 0) + "}";
      case 11: {
        // Counts of the list and of a filter of it, and other functions, in multi-selects.
        if (s == n) break;
        const Route elem(r.begin(), r.begin() + static_cast<ptrdiff_t>(s) + 1);
        const std::string filtered = base + "[?" + Cond(elem) + "]";
        switch (Below(rng_, 4)) {
          case 0: return "{n: length(" + base + "), p: length(" + filtered + ")}";
          case 1: return "[length(" + Render(r, 0, n) + ")]";
          case 2: return "{n: length(" + base + "), f: " + Join(filtered, Render(r, s + 1, n)) + "}";
          default: return "[length(" + filtered + "), sum(map(&`1`, " + base + ")), " + Render(Pick(), 0) + "]";
        }
      }
      default: break;
    }
    return Render(r, 0, n);
  }

  // A view of a list, as often as not one of the document's own: sliced to nothing, past its
  // ends or backwards, reversed, sorted, passed on by `not_null` or `to_array`, piped through @
  // or taken out of a multi-select, or filtered to nothing; then read by the forms that take a
  // view apart (extremes, sorts, counts, indexes of filters, multi-selects across pipes).
  std::string View() {
    if (routes_.empty()) return "@";
    const Route& r = Pick();
    const size_t n = r.size();
    const auto first = std::find(r.begin(), r.end(), "");
    const size_t s = first != r.end() && Chance(rng_, 70) ? static_cast<size_t>(first - r.begin()) : Split(r);
    if (s == n) return Render(r, 0, n);
    const Route elem(r.begin(), r.begin() + static_cast<ptrdiff_t>(s) + 1);
    std::string v = Render(r, 0, s);
    for (size_t i = 1 + Below(rng_, 3); i > 0; --i) v = Viewed(v, elem);
    const std::string key = Inner(elem, true, Chance(rng_, 50) ? kText : kNumber);
    const std::string rest = Render(r, s + 1, n);
    static const char* const kAt[] = {"0", "-1", "1", "5", "-10"};
    const std::string at = kAt[Below(rng_, std::size(kAt))];
    switch (Below(rng_, 16)) {
      case 12:
      case 15: {
        // An index of a filter, as it is or through a multi-select taken apart to it, its
        // condition mostly one that can fail on some elements.
        const std::string f = v + "[?" + (Chance(rng_, 60) ? FailingCond(elem) : Cond(elem)) + "]";
        static const char* const kIndexed[] = {"(%)[#]", "% | [#]", "[%][0][#]", "{k: %}.k[#]", "({k: %} | k)[#]",
                                               "[%] | [0][#]", "length((%)[0:1])", "[%, %] | [1][#]"};
        std::string form = kIndexed[Below(rng_, std::size(kIndexed))];
        for (size_t i = form.find('%'); i != std::string::npos; i = form.find('%', i + f.size())) form.replace(i, 1, f);
        if (const size_t i = form.find('#'); i != std::string::npos) form.replace(i, 1, at);
        return form.starts_with("length") ? form : Join(form, rest);
      }
      case 13:
      case 14: {
        // A view, or a projection or slice of it, before a pipe; the right side reads it.
        static const char* const kLeft[] = {"[]", "[*]", "[1:]", "[::-1]", "[10:]", ""};
        const std::string left = v + kLeft[Below(rng_, std::size(kLeft))];
        switch (Below(rng_, 7)) {
          case 0: return left + " | length(@)";
          case 1: return Join(left + " | [" + at + "]", rest);
          case 2: return left + " | [?" + Cond(elem) + "] | length(@)";
          case 3: return Join(left + " | (@[?" + Cond(elem) + "])[" + at + "]", rest);
          case 4: return Join(left + " | max_by(@, &" + key + ")", rest);
          case 5: return left + " | [1:] | [" + at + "]";
          default: return left + " | @";
        }
      }
      case 0: return Join("max_by(" + v + ", &" + key + ")", rest);
      case 1: return Join("min_by(" + v + ", &" + key + ")", rest);
      case 2: return Join("sort_by(" + v + ", &" + key + ")[" + at + "]", rest);
      case 3: return "length(" + v + ")";
      case 4: return Join(v + "[" + at + "]", rest);
      case 5: return Join(v + "[?" + Cond(elem) + "][" + at + "]", rest);
      case 6: return "length(" + v + "[?" + Cond(elem) + "])";
      case 7: return v + "[?" + Cond(elem) + "] | length(@)";
      case 8: return "{n: length(" + v + "), v: " + v + "}";
      case 9: return Join("[" + v + ", " + v + "] | [" + at + "]", rest);
      case 10: return Join(v + "[*]", rest);
      default: return v;
    }
  }
 private:
  // `v`, a list of the elements at `elem`, in one of the forms View draws.
  std::string Viewed(const std::string& v, const Route& elem) {
    static const char* const kSlices[] = {"[0:0]", "[:0]", "[5:2]", "[10:]", "[1:]", "[-1:]", "[::-1]", "[::-2]",
                                          "[3:0:-1]", "[-1:-4:-1]", "[:-10]", "[-100:1]", "[100::-1]", "[::-100]",
                                          "[1:1:-1]", "[2::3]", "[1:]", "[:1]"};
    switch (Below(rng_, 12)) {
      case 0: case 1: case 2: return v + kSlices[Below(rng_, std::size(kSlices))];
      case 3: return "reverse(" + v + ")";
      case 4: return "sort_by(" + v + ", &" + Inner(elem, true, Chance(rng_, 50) ? kText : kNumber) + ")";
      case 5: return Chance(rng_, 50) ? "not_null(" + v + ")" : "not_null(missing, " + v + ")";
      case 6: return "to_array(" + v + ")";
      case 7: return "(" + v + " | @)";
      case 8: return "({k: " + v + "} | k)";
      case 9: return Chance(rng_, 50) ? "([" + v + ", `1`] | [0])" : "[" + v + "][0]";
      case 10: return v + "[?" + (Chance(rng_, 50) ? std::string("`false`") : Cond(elem)) + "]";
      default: return v + "[?missing]";
    }
  }
  // Mostly a route through two lists or more.
  const Route& Pick() {
    if (!deep_.empty() && Chance(rng_, 70)) return *deep_[Below(rng_, deep_.size())];
    return *routes_[Below(rng_, routes_.size())];
  }
  // A member of the document that is not a list alone, where it has one.
  std::string Member() {
    std::vector<const Route*> out;
    for (const Route* r : routes_)
      if (r->size() == 1 && !Holds(*r, kArray)) out.push_back(r);
    return out.empty() ? "total_results" : Name(out[Below(rng_, out.size())]->front());
  }
  // Whether the values at r are of the kinds `kinds` (or null), where any is.
  bool Holds(const Route& r, unsigned kinds) const {
    const unsigned k = reached_.at(r).kinds;
    return (k & kinds) != 0 && (k & ~(kinds | kNull)) == 0;
  }
  // A route through a list whose values are of `kinds`, where one is found soon.
  const Route& PickEnding(unsigned kinds) {
    for (int tries = 0; tries < 12; ++tries) {
      const Route& r = Pick();
      if (Holds(r, kinds) && Eaches(r) > 0) return r;
    }
    return Pick();
  }
  // A list step of r chosen at random, or r.size() where it has none.
  size_t Split(const Route& r) {
    std::vector<size_t> at;
    for (size_t i = 0; i < r.size(); ++i)
      if (r[i].empty()) at.push_back(i);
    return at.empty() ? r.size() : at[Below(rng_, at.size())];
  }
  // Steps [from, to) of r as a path; `open`: whether a projection is left open at its end.
  std::string Render(const Route& r, size_t from, size_t to = std::string::npos, bool* open = nullptr) {
    to = std::min(to, r.size());
    std::string out;
    bool projected = false;
    for (size_t i = from; i < to; ++i) {
      if (!r[i].empty()) {
        out += (out.empty() ? "" : ".") + Name(r[i]);
        continue;
      }
      const Route elem(r.begin(), r.begin() + static_cast<ptrdiff_t>(i) + 1);
      std::string step;
      switch (Below(rng_, 20)) {
        case 0: case 1: case 2: case 3: case 4: case 5: step = "[]"; break;
        case 6: case 7: case 8: case 9: step = "[*]"; break;
        case 10: case 11: case 12: step = depth_ < 2 ? "[?" + Cond(elem) + "]" : "[]"; break;
        case 13: case 14: case 15: {
          static const char* const kSlices[] = {"[::3]", "[1:]", "[::-1]", "[:2]", "[-2:]", "[1::2]", "[:]"};
          step = kSlices[Below(rng_, std::size(kSlices))];
          break;
        }
        case 16: step = "[][]"; break;
        default: step = "[" + std::to_string(static_cast<int>(Below(rng_, 3)) - 1) + "]"; break;
      }
      const bool index = step.back() == ']' && step.find_first_of("0123456789") != std::string::npos &&
                         step.find(':') == std::string::npos && step[1] != '?';
      projected = projected || !index;
      out += step;
    }
    if (open != nullptr) *open = projected;
    return out;
  }
  // A path relative to the elements at `elem`, one to four steps down what they hold.
  // `plain`: no list step in it; `kinds`: what it gives, where a path gives that.
  std::string Inner(const Route& elem, bool plain = false, unsigned kinds = 0) {
    std::vector<const Route*> below, of_kinds;
    for (auto it = reached_.upper_bound(elem); it != reached_.end(); ++it) {
      const Route& r = it->first;
      if (r.size() <= elem.size() || !std::equal(elem.begin(), elem.end(), r.begin())) break;
      if (r.size() > elem.size() + 4 || (plain && Eaches(r) > Eaches(elem))) continue;
      below.push_back(&r);
      if (kinds != 0 && Holds(r, kinds)) of_kinds.push_back(&r);
    }
    if (!of_kinds.empty()) below.swap(of_kinds);
    if (below.empty()) return "missing";
    ++depth_;
    std::string out = Render(*below[Below(rng_, below.size())], elem.size());
    --depth_;
    return out;
  }
  // A condition over the elements at `elem`; one in five can fail on some elements only (a
  // function of a member some elements lack or hold with another kind).
  std::string Cond(const Route& elem) {
    const size_t form = Below(rng_, 10);
    if (form >= 8) return FailingCond(elem);
    const unsigned kinds = form == 3 || form == 4 ? kText | kArray : form == 5 ? static_cast<unsigned>(kNumber) : 0u;
    const std::string p = Inner(elem, Chance(rng_, 50), kinds);
    const std::string at = p[0] == '[' ? "@" + p : p;
    switch (form) {
      case 0: return "!" + at;
      case 1: return at + " == 'admin'";
      case 2: return at + " != 'viewer'";
      case 3: return "length(" + at + ") > `1`";
      case 4: return "contains(" + at + ", 'admin')";
      case 5: return at + " > `2`";
      default: return at;
    }
  }
  // A condition that fails where the member it reads is of a kind its function does not take
  // (null where an element lacks it); a mixed comparison is null, no failure.
  std::string FailingCond(const Route& elem) {
    const std::string p = Inner(elem, true);
    const std::string at = p[0] == '[' ? "@" + p : p;
    switch (Below(rng_, 3)) {
      case 0: return "length(" + at + ") > `1`";
      case 1: return "abs(" + at + ") > `1`";
      default: return "starts_with(" + at + ", 'a')";
    }
  }

  Rng& rng_;
  std::map<Route, Reached> reached_;
  std::vector<const Route*> routes_, deep_;
  int depth_ = 0;
};

// Only the view queries of ShapedQueries.
class ViewQueries : public ShapedQueries {
 public:
  using ShapedQueries::ShapedQueries;
  size_t Share(size_t base) const { return base; }
  std::string Make() { return View(); }
};

// ---- the check ----

// The lists of a lazily read record, each element made as the record's encoding has it.
class Lists : public json::LazyArrays {
 public:
  Lists(const model::LazyRecord& lazy, const json::Value& shallow) : lazy_(lazy), shallow_(shallow) {}
  size_t Size(const json::Value& array) const override {
    const auto* l = Of(array);
    return l != nullptr ? l->spans.size() : 0;
  }
  json::Value At(const json::Value& array, size_t i) const override { return lazy_.Encode(*Of(array), i); }
  json::Value Part(const json::Value& array, size_t i, const json::Needs& need) const override {
    return lazy_.EncodePart(*Of(array), i, need);
  }
  const json::Value* Lend(const json::Value& array, size_t i, const json::Needs& need) const override {
    return lazy_.LendPart(*Of(array), i, need);
  }
  bool MakesObjects(const json::Value& array) const override { return Of(array) != nullptr; }

 private:
  const model::LazyRecord::List* Of(const json::Value& array) const {
    if (!array.is_array() || !array.as_array().empty()) return nullptr;
    for (const auto& l : lazy_.lists)
      if (shallow_.Find(l.field->Key()) == &array) return &l;
    return nullptr;
  }
  const model::LazyRecord& lazy_;
  const json::Value& shallow_;
};

using fuzz_support::Printed;

// The first difference between the query over the held answer and over its whole encoding,
// or empty. `held` counts the answers the lazy read took.
// `whole`: the answer's whole encoding where it is made already; `made`: the answer read lazily
// without parts kept, where it is read already (a search only reads it).
inline std::string Difference(const model::RecordInfo& info, std::string_view answer, const std::string& query,
                              size_t* held = nullptr, const json::Value* whole = nullptr,
                              std::shared_ptr<const model::LazyRecord> made = nullptr) {
  auto expr = jmespath::Compile(query);
  if (!expr) return {};
  json::ParseOptions opts;
  opts.allow_trailing = true;
  std::string want;
  for (bool kept : {false, true}) {
    std::shared_ptr<const model::LazyRecord> lazy = made;
    if (kept || lazy == nullptr) {
      std::string text(answer);
      lazy = model::ReadLazyRecord(info, text, opts, kept ? std::make_shared<const json::Needs>(expr->Reads()) : nullptr);
    }
    if (lazy == nullptr) return {};
    if (held != nullptr && !kept) ++*held;
    if (!kept) want = Printed(expr->Apply(whole != nullptr ? *whole : lazy->EncodeWhole()));
    const json::Value shallow = model::EncodeRecordShallow(info, lazy->record.get());
    const Lists lists(*lazy, shallow);
    auto found = expr->Apply(shallow, lists);
    const std::string got = Printed(found);
    const char* road = kept ? "parts kept" : "parts made";
    if (got != want) return query + " (" + road + "): printed " + got + ", over the whole document " + want;
    if (found) {
      const std::string taken = json::ToCompact(std::move(*found).Take());
      if (taken != want) return query + " (" + road + "): taken " + taken + ", over the whole document " + want;
    }
  }
  return {};
}

}  // namespace tessel::held_query
