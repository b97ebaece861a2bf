#pragma once
// Tables of operations on the wire, shared by the service tests: a row names an operation, the
// options it sets (by field name, each through the field's own decoder; a stream takes the
// text as its bytes) and the request that must arrive at the local platform.
#include <gtest/gtest.h>
#include <strings.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>

#include "core/io.h"
#include "fakeplatform/fake_platform.h"
#include "lib/json/json.h"
#include "sdk/runtime/operation.h"

namespace tessel::wire {

// What a call handed back.
struct Outcome {
  std::optional<::tessel::Error> error;
  std::shared_ptr<core::DetailedResponse> response;
  std::string result;               // the result record's name, "none", "json" or "stream"
  std::string stream;               // the bytes of a stream result
  bool result_in_response = false;  // the response's Result holds that same record or stream
};

template <class T>
Outcome Of(sdk::runtime::Response<T> r) {
  Outcome out{r.error, r.response, "", "", false};
  if (!r.result) return out;
  if constexpr (std::is_same_v<T, json::Value>) {
    out.result = "json";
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
