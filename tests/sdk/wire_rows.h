#pragma once
// Tables of operations on the wire, shared by the service tests: a row names an operation, the
// options it sets (by field name, each through the field's own decoder; a stream takes the
// text as its bytes) and the request that must arrive at the local platform.
#include <gtest/gtest.h>
#include <strings.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>

#include "core/authenticators.h"
#include "core/io.h"
#include "fakeplatform/fake_platform.h"
#include "lib/json/json.h"
#include "sdk/runtime/operation.h"

namespace tessel::wire {

// A generated service's client on the local platform at `url`, without a login: `Make` is its
// New<Service> function.
template <class Options, auto Make>
auto LocalClient(const std::string& url) -> typename decltype(Make(std::declval<const Options&>()))::value_type {
  Options o;
  o.URL = url;
  o.Authenticator = core::NewNoAuthAuthenticator();
  auto made = Make(o);
  EXPECT_TRUE(made) << made.error().message();
  if (!made) return nullptr;
  return *made;
}

// What a call handed back.
struct Outcome {
  std::optional<::tessel::Error> error;
  std::shared_ptr<core::DetailedResponse> response;
  std::string result;               // the result record's name, "none", "text", "json" or "stream"
  std::string stream;               // the bytes of a stream result, the text of a text one, a JSON one compact
  bool result_in_response = false;  // the response's Result holds that same record or stream
};

template <class T>
Outcome Of(sdk::runtime::Response<T> r) {
  Outcome out{r.error, r.response, "", "", false};
  if (!r.result) return out;
  if constexpr (std::is_same_v<T, json::Value>) {
    out.result = "json";
    out.stream = json::ToCompact(*r.result);
    out.result_in_response = r.response && r.response->Result.kind == core::ResultKind::Json &&
                             r.response->Result.json == *r.result;
  } else if constexpr (std::is_same_v<T, core::Reader>) {
    out.result = "stream";
    out.result_in_response = r.response && r.response->Result.stream == r.result;
    auto all = core::ReadAll(*r.result);
    r.result->Close();
    if (all) out.stream = *all;
  } else {
    out.result = T::Info().name;
    if (r.response && r.response->Result.kind == core::ResultKind::Model)
      if (const auto* held = std::any_cast<std::shared_ptr<T>>(&r.response->Result.model))
        out.result_in_response = *held == r.result;
  }
  return out;
}

// A text result: `stream` holds the text.
inline Outcome Of(sdk::runtime::Response<std::string> r) {
  Outcome out{r.error, r.response, "", "", false};
  if (!r.result) return out;
  out.result = "text";
  out.stream = *r.result;
  out.result_in_response =
      r.response && r.response->Result.kind == core::ResultKind::Text && r.response->Result.data == *r.result;
  return out;
}

inline Outcome Of(sdk::runtime::NoContent r) {
  return {r.error, r.response, "none", "", r.response && r.response->Result.kind == core::ResultKind::None};
}

// Fills an options record from a row's "set" object; the error, or none.
inline std::optional<std::string> Fill(const lib::model::RecordInfo& info, void* options, const json::Value& set) {
  if (!set.is_object()) return "\"set\" must be an object";
  for (const auto& [name, value] : set.as_object()) {
    const lib::model::FieldInfo* f = info.FindField(name);
    if (f == nullptr) return "no option " + name;
    void* member = f->member(options);
    if (f->base == lib::model::Base::Opaque) {
      if (!value.is_string()) return name + ": a stream is given as its text";
      *static_cast<std::shared_ptr<core::Reader>*>(member) = core::MakeStringReader(value.as_string());
      continue;
    }
    json::Object props;
    props.Append(f->key, value);
    json::Value holder(std::move(props));
    if (auto s = f->decode(&holder, f->key, member); !s) return name + ": " + s.error().message();
  }
  return std::nullopt;
}

template <class M>
struct OptionsOf;
template <class C, class R, class O>
struct OptionsOf<R (C::*)(const O*)> {
  using client = C;
  using type = O;
};

// Runs the operation M of a client interface with the options of a row.
template <auto M>
Outcome Run(typename OptionsOf<decltype(M)>::client& c, const json::Value& set, const sdk::runtime::HeaderMap& headers,
            std::string* fill_error) {
  using O = typename OptionsOf<decltype(M)>::type;
  // Made by the record's own table, so that a test unit does not build every record's code.
  std::shared_ptr<void> held = O::Info().make();
  O* o = static_cast<O*>(held.get());
  if (auto e = Fill(O::Info(), o, set)) {
    *fill_error = *e;
    return {};
  }
  o->Headers = headers;
  return Of((c.*M)(o));
}

template <class Client>
using Call = Outcome (*)(Client&, const json::Value& set, const sdk::runtime::HeaderMap& headers, std::string* fill_error);

// Runs the operation of every row (its "set" options, the common headers and the row's
// "headers" over them) as the only request to the platform; a call that fails, or that does not
// send exactly one request, fails the row. `check(row, headers, outcome, request)` checks the
// rest. Every operation must have a row.
template <class Client, class Check>
void RunRows(const json::Array& rows, const std::map<std::string, Call<Client>>& ops, Client& client,
             fake::Platform& platform, const sdk::runtime::HeaderMap& common, Check&& check) {
  std::set<std::string> covered;
  for (size_t i = 0; i < rows.size(); ++i) {
    const json::Value& row = rows[i];
    const std::string op = row.Find("op") ? row.Find("op")->as_string() : "";
    SCOPED_TRACE("row " + std::to_string(i + 1) + ": " + op);
    auto call = ops.find(op);
    ASSERT_NE(call, ops.end()) << "no such operation";
    covered.insert(op);
    sdk::runtime::HeaderMap headers = common;
    if (const json::Value* extra = row.Find("headers"))
      for (const auto& [name, value] : extra->as_object()) headers[name] = value.as_string();
    const json::Value* set = row.Find("set");
    ASSERT_NE(set, nullptr);
    platform.Clear();
    std::string fill_error;
    Outcome out = call->second(client, *set, headers, &fill_error);
    ASSERT_EQ(fill_error, "");
    ASSERT_FALSE(out.error) << out.error->message();
    ASSERT_TRUE(out.response);
    auto reqs = platform.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    check(row, headers, out, reqs.front());
  }
  for (const auto& [name, _] : ops) EXPECT_TRUE(covered.contains(name)) << name << " has no row";
}

// The rows of a table file below the source folder, or why there are none.
inline Result<json::Array> LoadRows(const std::filesystem::path& relative) {
  const char* src = std::getenv("TESSEL_SOURCE_DIR");
  if (src == nullptr || *src == '\0') return Fail("TESSEL_SOURCE_DIR is not set; run the tests through CTest");
  const auto file = std::filesystem::path(src) / relative;
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail("cannot read " + file.string());
  std::stringstream text;
  text << in.rdbuf();
  auto doc = json::Parse(text.str());
  if (!doc) return Fail(file.string() + ": " + doc.error().message());
  if (!doc->is_array()) return Fail(file.string() + ": not a list of rows");
  return doc->as_array();
}

inline std::optional<std::string> TextOrNull(const json::Value& row, std::string_view key) {
  const json::Value* v = row.Find(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  return v->as_string();
}

inline std::string Text(const json::Value& row, std::string_view key) { return TextOrNull(row, key).value_or(""); }

inline size_t CountHeader(const fake::RecordedRequest& r, std::string_view name) {
  size_t n = 0;
  for (const auto& h : r.headers)
    if (h.name.size() == name.size() && strncasecmp(h.name.c_str(), name.data(), name.size()) == 0) ++n;
  return n;
}

// The request of a row: method, raw target, Accept (once, or none), Content-Type, and the body
// ("json": its compact text and a line break; else "bytes").
inline void ExpectRequest(const json::Value& row, const fake::RecordedRequest& r) {
  EXPECT_EQ(r.method, Text(row, "method"));
  EXPECT_EQ(r.target, Text(row, "target"));
  EXPECT_EQ(r.header("Accept"), TextOrNull(row, "accept"));
  EXPECT_EQ(CountHeader(r, "Accept"), TextOrNull(row, "accept") ? 1u : 0u);
  EXPECT_EQ(r.header("Content-Type"), TextOrNull(row, "type"));
  EXPECT_LE(CountHeader(r, "Content-Type"), 1u);
  std::string body;
  if (const json::Value* j = row.Find("json"))
    body = json::ToCompact(*j) + "\n";
  else
    body = Text(row, "bytes");
  EXPECT_EQ(r.body, body);
}

}  // namespace tessel::wire
