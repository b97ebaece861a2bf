#pragma once
// The real program against the local test platform, reached through a profile made with
// `config user set` and `config profile set`. One platform and one home serve a whole suite,
// so each case costs one run of the program. The fixture's functions are compiled once
// (cli_fixture.cpp), not in every suite's unit.
#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
  std::string user_agent = kUserAgent;       // X-Original-User-Agent
};

struct Outcome {
  RunResult run;
  std::vector<fake::RecordedRequest> api;  // service requests, without login and release probes
};

class Cli : public ::testing::Test {
 public:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

 protected:
  static Env BaseEnv() { return {{"TESSEL_ENCRYPTION_KEY_PATH", home_->path() + "/key"}}; }
  static const std::string& Home() { return home_->path(); }
  static fake::Platform& Platform() { return *platform_; }
  static std::string Url() { return platform_->http_url(); }

  static void Route(const std::string& method, const std::string& path, Answer answer);
  static void Route(const std::string& method, const std::string& path, std::vector<Answer> answers);

  // A file in the suite's home, for `@file` values.
  static std::string WriteFile(const std::string& name, const std::string& text);

  static Outcome Run(const std::vector<std::string>& args, const Env& extra = {});

  // The request as the wire carried it, with the headers every command of the groups sends.
  static void ExpectWire(const fake::RecordedRequest& r, const Wire& w);

  static std::string What(const std::vector<std::string>& args);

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
