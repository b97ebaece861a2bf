// Route files: JSON or YAML, read into the same records tests build in code.
//
//   routes:                      # or a top-level list
//     - method: GET              # default "*"
//       path: /v2/projects/{id}
//       answers:                 # consumed one per request, the last repeats
//         - status: 200
//           headers: {X-Trace: abc}        # or a list of [name, value]
//           body: {"entity": {}}           # text is sent as is; any other value as JSON
//           delay_ms: 10
//     - path: /v2/short          # without "answers" the route itself is the one answer
//       status: 204
// A route may add "sink: true" or "sink: {file: path}": its request bodies are counted and
// hashed (and copied to the file) instead of recorded (see BodySink). "page: {items: resources,
// skip: skip, limit: limit}" (each key optional, these are the defaults) pages its one JSON
// answer: the body's list `items` is cut to the request's query parameters `skip` and `limit`.
// Answer keys: status, headers, body, body_base64, delay_ms, chunked (list of text or
// {data, delay_ms}), close_mid_body, redirect_to. Unknown keys are errors, to catch typos.
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "fakeplatform/internal.h"

namespace tessel::fake {

using OJson = nlohmann::ordered_json;

Answer Answer::Json(int status, std::string body) {
  Answer a;
  a.status = status;
  a.headers.push_back({"Content-Type", "application/json"});
  a.body = std::move(body);
  return a;
}

Answer Answer::Text(int status, std::string body) {
  Answer a;
  a.status = status;
  a.headers.push_back({"Content-Type", "text/plain"});
  a.body = std::move(body);
  return a;
}

namespace {

struct ParseError {
  std::string message;
};

[[noreturn]] void Bad(const std::string& where, const std::string& what) { throw ParseError{where + ": " + what}; }

std::string Str(const OJson& j, const std::string& where) {
  if (!j.is_string()) Bad(where, "must be text");
  return j.get<std::string>();
}

int Int(const OJson& j, const std::string& where) {
  if (!j.is_number_integer()) Bad(where, "must be an integer");
  return j.get<int>();
}

OJson FromYaml(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Map: {
      OJson obj = OJson::object();
      for (const auto& kv : node) obj[kv.first.as<std::string>()] = FromYaml(kv.second);
      return obj;
    }
    case YAML::NodeType::Sequence: {
      OJson arr = OJson::array();
      for (const auto& item : node) arr.push_back(FromYaml(item));
      return arr;
    }
    case YAML::NodeType::Scalar: {
      const std::string& s = node.Scalar();
      if (node.Tag() == "!") return s;  // quoted: always text
      if (s == "~" || s == "null") return nullptr;
      if (s == "true") return true;
      if (s == "false") return false;
      try {
        size_t used = 0;
        long long v = std::stoll(s, &used);
        if (used == s.size()) return v;
        double d = std::stod(s, &used);
        if (used == s.size()) return d;
      } catch (const std::exception&) {
      }
      return s;
    }
    default:
      return nullptr;
  }
}

Headers ParseHeaders(const OJson& j, const std::string& where) {
  Headers out;
  if (j.is_object()) {
    for (const auto& [k, v] : j.items()) out.push_back({k, Str(v, where + "." + k)});
  } else if (j.is_array()) {
    for (const auto& h : j) {
      if (h.is_array() && h.size() == 2) {
        out.push_back({Str(h[0], where), Str(h[1], where)});
      } else if (h.is_object() && h.contains("name") && h.contains("value")) {
        out.push_back({Str(h["name"], where), Str(h["value"], where)});
      } else {
        Bad(where, "each header is [name, value] or {name, value}");
      }
    }
  } else {
    Bad(where, "must be a map or a list");
  }
  return out;
}

const char* const kAnswerKeys[] = {"status",  "headers",        "body",       "body_base64",
                                   "delay_ms", "chunked",       "close_mid_body", "redirect_to"};

bool IsAnswerKey(const std::string& key) {
  for (const char* k : kAnswerKeys) {
    if (key == k) return true;
  }
  return false;
}

Answer ParseAnswer(const OJson& j, const std::string& where) {
  if (!j.is_object()) Bad(where, "an answer must be a map");
  Answer a;
  for (const auto& [key, v] : j.items()) {
    if (!IsAnswerKey(key) && key != "method" && key != "path" && key != "sink" && key != "page")
      Bad(where, "unknown key \"" + key + "\"");
  }
  if (j.contains("status")) a.status = Int(j["status"], where + ".status");
  if (j.contains("headers")) a.headers = ParseHeaders(j["headers"], where + ".headers");
  if (j.contains("body")) {
    const OJson& b = j["body"];
    if (b.is_string()) {
      a.body = b.get<std::string>();
    } else {
      a.body = b.dump();
      if (!FindHeader(a.headers, "Content-Type")) a.headers.push_back({"Content-Type", "application/json"});
    }
  }
  if (j.contains("body_base64")) {
    bool ok = true;
    a.body = internal::Base64Decode(Str(j["body_base64"], where + ".body_base64"), &ok);
    if (!ok) Bad(where + ".body_base64", "is not base64");
  }
  if (j.contains("delay_ms")) a.delay_ms = Int(j["delay_ms"], where + ".delay_ms");
  if (j.contains("chunked")) {
    const OJson& c = j["chunked"];
    if (!c.is_array()) Bad(where + ".chunked", "must be a list");
    for (const auto& item : c) {
      if (item.is_string()) {
        a.chunked.push_back({item.get<std::string>(), 0});
      } else if (item.is_object()) {
        Chunk chunk;
        if (item.contains("data")) chunk.data = Str(item["data"], where + ".chunked.data");
        if (item.contains("delay_ms")) chunk.delay_ms = Int(item["delay_ms"], where + ".chunked.delay_ms");
        a.chunked.push_back(std::move(chunk));
      } else {
        Bad(where + ".chunked", "each chunk is text or {data, delay_ms}");
      }
    }
  }
  if (j.contains("close_mid_body")) {
    if (!j["close_mid_body"].is_boolean()) Bad(where + ".close_mid_body", "must be true or false");
    a.close_mid_body = j["close_mid_body"].get<bool>();
  }
  if (j.contains("redirect_to")) a.redirect_to = Str(j["redirect_to"], where + ".redirect_to");
  return a;
}

// The count in a query parameter; none or not a count: `absent`.
size_t QueryCount(const RecordedRequest& r, const std::string& name, size_t absent) {
  const auto v = r.QueryParam(name);
  if (!v || v->empty() || v->find_first_not_of("0123456789") != std::string::npos) return absent;
  try {
    return static_cast<size_t>(std::stoull(*v));
  } catch (const std::exception&) {
    return absent;
  }
}

// The handler of a paged route: its answer with the list cut to the request's skip and limit.
Handler Pager(const OJson& spec, const std::vector<Answer>& answers, const std::string& where) {
  if (!spec.is_object()) Bad(where, "must be a map of items, skip and limit");
  std::string names[3] = {"resources", "skip", "limit"};
  const char* keys[3] = {"items", "skip", "limit"};
  for (const auto& [key, v] : spec.items()) {
    size_t i = 0;
    while (i < 3 && key != keys[i]) ++i;
    if (i == 3) Bad(where, "unknown key \"" + key + "\"");
    names[i] = Str(v, where + "." + key);
  }
  if (answers.size() != 1) Bad(where, "a paged route has one answer");
  const Answer whole = answers.front();
  const OJson body = OJson::parse(whole.body, nullptr, false);
  if (!body.is_object() || !body.contains(names[0]) || !body[names[0]].is_array())
    Bad(where, "the answer's body has no list \"" + names[0] + "\"");
  return [whole, body, items = names[0], skip = names[1], limit = names[2]](const RecordedRequest& r) {
    const OJson& all = body[items];
    const size_t from = std::min(QueryCount(r, skip, 0), all.size());
    const size_t count = std::min(QueryCount(r, limit, all.size()), all.size() - from);
    OJson page = body;
    page[items] = OJson::array();
    for (size_t i = from; i < from + count; ++i) page[items].push_back(all[i]);
    Answer a = whole;
    a.body = page.dump();
    return a;
  };
}

Route ParseRoute(const OJson& j, const std::string& where) {
  if (!j.is_object()) Bad(where, "a route must be a map");
  Route r;
  if (!j.contains("path")) Bad(where, "\"path\" is missing");
  r.path = Str(j["path"], where + ".path");
  if (r.path.empty() || r.path[0] != '/') Bad(where + ".path", "must start with /");
  if (j.contains("method")) r.method = Str(j["method"], where + ".method");
  bool shorthand = false;
  for (const auto& [key, v] : j.items()) {
    if (key == "path" || key == "method" || key == "answers" || key == "sink" || key == "page") continue;
    if (!IsAnswerKey(key)) Bad(where, "unknown key \"" + key + "\"");
    shorthand = true;
  }
  if (j.contains("sink")) {
    const OJson& sink = j["sink"];
    if (sink.is_boolean()) {
      if (sink.get<bool>()) r.sink = BodySink{};
    } else if (sink.is_object() && sink.size() == 1 && sink.contains("file")) {
      r.sink = BodySink{Str(sink["file"], where + ".sink.file")};
    } else {
      Bad(where + ".sink", "must be true, false or {file: path}");
    }
  }
  if (j.contains("answers")) {
    if (shorthand) Bad(where, "give either \"answers\" or one answer's keys");
    const OJson& answers = j["answers"];
    if (!answers.is_array() || answers.empty()) Bad(where + ".answers", "must be a non-empty list");
    for (size_t i = 0; i < answers.size(); ++i) {
      r.answers.push_back(ParseAnswer(answers[i], where + ".answers[" + std::to_string(i) + "]"));
    }
  } else {
    r.answers.push_back(ParseAnswer(j, where));
  }
  if (j.contains("page")) r.handler = Pager(j["page"], r.answers, where + ".page");
  return r;
}

}  // namespace

Result<std::vector<Route>> ParseRoutes(std::string_view text) {
  OJson doc;
  size_t first = text.find_first_not_of(" \t\r\n");
  bool looks_json = first != std::string_view::npos && (text[first] == '{' || text[first] == '[');
  std::string json_error;
  bool parsed = false;
  if (looks_json) {
    try {
      doc = OJson::parse(text);
      parsed = true;
    } catch (const std::exception& e) {
      json_error = e.what();
    }
  }
  if (!parsed) {
    try {
      doc = FromYaml(YAML::Load(std::string(text)));
    } catch (const std::exception& e) {
      return Fail("routes: " + (json_error.empty() ? std::string(e.what()) : json_error));
    }
  }
  try {
    const OJson* list = &doc;
    if (doc.is_object()) {
      if (!doc.contains("routes") || doc.size() != 1) return Fail("routes: expected a list or {routes: [...]}");
      list = &doc["routes"];
    }
    if (!list->is_array()) return Fail("routes: expected a list of routes");
    std::vector<Route> out;
    for (size_t i = 0; i < list->size(); ++i) out.push_back(ParseRoute((*list)[i], "routes[" + std::to_string(i) + "]"));
    return out;
  } catch (const ParseError& e) {
    return Fail(e.message);
  } catch (const std::exception& e) {
    return Fail(std::string("routes: ") + e.what());
  }
}

std::string Base64UrlEncode(std::string_view bytes) {
  std::string s = internal::Base64Encode(bytes);
  while (!s.empty() && s.back() == '=') s.pop_back();
  for (char& c : s) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return s;
}

std::string MintJwt(std::string_view claims_json, std::string_view header_json) {
  std::string token = Base64UrlEncode(header_json) + "." + Base64UrlEncode(claims_json) + ".";
  bool unsigned_token = false;
  try {
    auto h = OJson::parse(header_json);
    unsigned_token = h.is_object() && h.contains("alg") && h["alg"] == "none";
  } catch (const std::exception&) {
  }
  if (!unsigned_token) token += Base64UrlEncode("not a real signature, tests only");
  return token;
}

std::string MintJwt(const JwtClaims& claims, std::string_view header_json) {
  OJson j = OJson::object();
  for (const auto& [key, value] : claims.claims) {
    std::visit([&](const auto& v) { j[key] = v; }, value);
  }
  return MintJwt(j.dump(), header_json);
}

}  // namespace tessel::fake
