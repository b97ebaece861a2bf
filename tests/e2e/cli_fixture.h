#pragma once
// The real program against the local test platform, reached through a profile made with
// `config user set` and `config profile set`. One platform and one home serve a whole suite,
// so each case costs one run of the program.
#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "fakeplatform/fake_platform.h"
#include "plugin/run_program.h"

namespace tessel::e2e {

using fake::Answer;
using testing::Env;
using testing::RunResult;

inline const std::string kTessel = TESSEL_BIN;
inline const std::string kUserAgent = std::string("tessel/") + TESSEL_VERSION_TEXT;

inline std::string Failure(const std::string& context, const std::string& error) {
  return "FAILED\n" + context + ":\n" + error + "\n\n";
}

// What one service request must look like on the wire.
struct Wire {
  std::string method;
  std::string target;  // raw path and query
  std::string body;    // exact bytes
  std::string content_type;             // empty: no Content-Type header
  std::string accept = "application/json";  // empty: no Accept header
};

struct Outcome {
  RunResult run;
  std::vector<fake::RecordedRequest> api;  // service requests, without login and release probes
};

class Cli : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    platform_ = new fake::Platform();
    home_ = new testing::TempDir();
    ASSERT_TRUE(platform_->Start());
    token_ = fake::MintJwt(fake::JwtClaims{{"uid", std::string("1000331001")}, {"iat", int64_t{1700000000}},
                                           {"exp", int64_t{4102444800}}});
    platform_->AddRoute("GET", "/diag", {Answer::Text(200, "4.6.1.0 local")});
    platform_->AddRoute("GET", "/v2/spaces/heartbeat", {Answer::Json(200, R"({"version":"2.0"})")});
    platform_->AddRoute("POST", "/oriel-api/v1/authorize", {Answer::Json(200, R"({"token":")" + token_ + "\"}")});
    std::ofstream(home_->path() + "/key") << "the passphrase of this suite";
    for (const auto& args : {std::vector<std::string>{"config", "user", "set", "u1", "--username", "alice",
                                                      "--apikey", "K-secret-1"},
                             std::vector<std::string>{"config", "profile", "set", "p1", "--url",
                                                      platform_->http_url(), "--user", "u1"}}) {
      RunResult r = testing::RunProgram(kTessel, args, BaseEnv(), home_->path());
      ASSERT_EQ(r.status, 0) << fmt::format("{}", fmt::join(args, " ")) << "\n" << r.err;
    }
  }
  static void TearDownTestSuite() {
    delete platform_;
    delete home_;
    platform_ = nullptr;
    home_ = nullptr;
  }

 protected:
  static Env BaseEnv() { return {{"TESSEL_ENCRYPTION_KEY_PATH", home_->path() + "/key"}}; }
  static const std::string& Home() { return home_->path(); }
  static fake::Platform& Platform() { return *platform_; }
  static std::string Url() { return platform_->http_url(); }

  static void Route(const std::string& method, const std::string& path, Answer answer) {
    platform_->AddRoute(method, path, {std::move(answer)});
  }
  static void Route(const std::string& method, const std::string& path, std::vector<Answer> answers) {
    platform_->AddRoute(method, path, std::move(answers));
  }

  // A file in the suite's home, for `@file` values.
  static std::string WriteFile(const std::string& name, const std::string& text) {
    const std::string path = home_->path() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  static Outcome Run(const std::vector<std::string>& args, const Env& extra = {}) {
    platform_->Clear();
    Env env = BaseEnv();
    for (const auto& [k, v] : extra) env[k] = v;
    Outcome o;
    o.run = testing::RunProgram(kTessel, args, env, home_->path());
    for (auto& r : platform_->Requests()) {
      if (r.path == "/oriel-api/v1/authorize" || r.path == "/diag" || r.path == "/v2/spaces/heartbeat") continue;
      o.api.push_back(std::move(r));
    }
    return o;
  }

  // The request as the wire carried it, with the headers every command of the groups sends.
  static void ExpectWire(const fake::RecordedRequest& r, const Wire& w) {
    EXPECT_EQ(r.method, w.method);
    EXPECT_EQ(r.target, w.target);
    EXPECT_EQ(r.body, w.body);
    EXPECT_EQ(r.header("Authorization"), std::optional<std::string>("Bearer " + token_));
    EXPECT_EQ(r.header("X-Original-User-Agent"), std::optional<std::string>(kUserAgent));
    EXPECT_EQ(r.header("ML-Instance-ID"), std::optional<std::string>(""));
    if (w.accept.empty()) {
      EXPECT_EQ(r.header("Accept"), std::nullopt);
    } else {
      EXPECT_EQ(r.header("Accept"), std::optional<std::string>(w.accept));
    }
    if (w.content_type.empty()) {
      EXPECT_EQ(r.header("Content-Type"), std::nullopt);
    } else {
      EXPECT_EQ(r.header("Content-Type"), std::optional<std::string>(w.content_type));
    }
  }

  static std::string What(const std::vector<std::string>& args) { return fmt::format("{}", fmt::join(args, " ")); }

  // The runs of one command case in each output format it gives an expected text for: the
  // arguments with the format flags, and that text.
  struct FormatRun {
    std::vector<std::string> args;
    const std::string* out;
  };
  template <class Case>
  static std::vector<FormatRun> FormatRuns(const Case& c) {
    const std::pair<std::vector<std::string>, const std::optional<std::string>*> formats[] = {
        {{}, &c.table}, {{"--output", "json"}, &c.json}, {{"--output", "yaml"}, &c.yaml}};
    std::vector<FormatRun> runs;
    for (const auto& [flags, out] : formats) {
      if (!out->has_value()) continue;
      std::vector<std::string> args = c.args;
      args.insert(args.end(), flags.begin(), flags.end());
      runs.push_back({std::move(args), &**out});
    }
    return runs;
  }

  inline static fake::Platform* platform_ = nullptr;
  inline static testing::TempDir* home_ = nullptr;
  inline static std::string token_;
};

// Answers of the local platform shared by the suites.
namespace answers {

inline const std::string kProject1 =
    R"({"metadata":{"guid":"p-1","url":"/v2/projects/p-1","created_at":"2026-12-01T10:00:00.000Z"},)"
    R"("entity":{"name":"Churn model","description":"Customer churn study","public":false,"tools":["jupyter","spark"]}})";
inline const std::string kProject2 =
    R"({"metadata":{"guid":"p-2","created_at":"2026-12-02T11:30:00.000Z"},)"
    R"("entity":{"name":"Forecast","description":"A demand forecast for the next quarter, by region and product","public":true}})";
inline const std::string kProjects =
    R"({"total_results":2,"bookmark":"bm-2","resources":[)" + kProject1 + "," + kProject2 + "]}";
inline const std::string kProjectMembers =
    R"({"members":[{"id":"1000331001","user_name":"alice","role":"admin","state":"ACTIVE","type":"user"},)"
    R"({"id":"1000331002","user_name":"bob","role":"viewer","state":"ACTIVE","type":"user"}]})";
inline const std::string kProjectMember =
    R"({"id":"1000331001","user_name":"alice","role":"admin","state":"ACTIVE","type":"user","derived":false})";

inline const std::string kSpace1 =
    R"({"metadata":{"id":"s-1","url":"/v2/spaces/s-1","creator_id":"1000331001","created_at":"2026-12-03T09:00:00.000Z"},)"
    R"("entity":{"name":"Production","description":"Scoring","scope":{"bss_account_id":"999"},)"
    R"("stage":{"production":true,"name":"prod"},"status":{"state":"active"},"tags":["a","b"]}})";
inline std::string Space2(const std::string& state) {
  return R"({"metadata":{"id":"s-2","url":"/v2/spaces/s-2","creator_id":"1000331002","created_at":"2026-12-04T09:00:00.000Z"},)"
         R"("entity":{"name":"Staging","scope":{"bss_account_id":"999"},"stage":{"production":false},)"
         R"("status":{"state":")" + state + R"("},"tags":["c"]}})";
}
inline const std::string kSpaces = R"({"first":{"href":"/v2/spaces?limit=2"},"next":{"href":"/v2/spaces?limit=2&start=tok-2"},)"
                                   R"("limit":2,"total_count":3,"resources":[)" + kSpace1 + "," + Space2("preparing") + "]}";
inline const std::string kSpaceMember = R"({"id":"1000331001","role":"admin","state":"active","type":"user"})";
inline const std::string kSpaceMembers =
    R"({"limit":100,"total_count":1,"first":{"href":"/v2/spaces/s-1/members?limit=100"},"resources":[)" + kSpaceMember + "]}";

}  // namespace answers

}  // namespace tessel::e2e
