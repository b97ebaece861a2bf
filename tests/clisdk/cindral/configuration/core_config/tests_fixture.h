/*
 * Keeps configuration content in a string in place of a file, so a test can seed it, read it back
 * and count loads and saves. The free functions favour plain results over errors: a file that
 * cannot be opened reads as empty text, and text that is not JSON becomes a default value. Token
 * expiry is computed from the clock at the moment of the call.
 */
#pragma once
// Helpers of the host configuration tests: an in-memory persistor, file helpers and tokens.
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "clisdk/cindral/configuration/persistor.h"
#include "fakeplatform/fake_platform.h"
#include "lib/json/json.h"

namespace tessel::clisdk::coreconfig::testing {

class MemoryPersistor : public configuration::Persistor {
 public:
  MemoryPersistor() = default;
  explicit MemoryPersistor(std::string initial) : content(std::move(initial)) {}
  bool Exists() const override { return content.has_value(); }
  Status Load(configuration::DataInterface& d) override {
    ++loads;
    // Without content, a load stores the marshalled state of d as the first content, so one call
    // can raise both counters.
    if (!content) return Save(d);
    return d.Unmarshal(*content);
  }
  Status Save(configuration::DataInterface& d) override {
    auto b = d.Marshal();
    // A marshalling error leaves content and saves as they were.
    if (!b) return std::unexpected(b.error());
    content = *b;
    ++saves;
    return Ok();
  }
  // Seeding with "" gives a persistor that exists but holds no data.
  bool HoldsData() const override { return content && !content->empty(); }
  std::string Describe() const override { return "memory"; }

  std::optional<std::string> content;
  int loads = 0;
  int saves = 0;
};

inline std::string Slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

inline json::Value ParseOrNull(const std::string& text) {
  auto v = json::Parse(text);
  return v ? *v : json::Value();
}

inline std::vector<std::string> Keys(const json::Value& v) {
  std::vector<std::string> out;
  if (v.is_object())
    for (const auto& [k, e] : v.as_object()) out.push_back(k);
  return out;
}

inline int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// An identity token with the given claims and an expiry `ttl` seconds from now.
inline std::string IamJwt(int64_t ttl, fake::JwtClaims extra = {}) {
  fake::JwtClaims c{{"id", std::string("iam-id-1")}, {"iam_id", std::string("IBMid-1")}, {"exp", NowSeconds() + ttl}};
  // Extra claims are appended, not merged: passing "id" leaves two entries of that name.
  for (auto& e : extra.claims) c.claims.push_back(e);
  return fake::MintJwt(c);
}

}  // namespace tessel::clisdk::coreconfig::testing
