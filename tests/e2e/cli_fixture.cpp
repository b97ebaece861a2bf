// The end-to-end suites' fixture, compiled once instead of in each suite's unit.
#include "e2e/cli_fixture.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace tessel::e2e {

// Order matters here: the routes and the key file must be in place before the program first runs,
// and user u1 must exist before profile p1 names it. A failed ASSERT returns from this function at
// once, so later steps are skipped.
void Cli::SetUpTestSuite() {
  platform_ = new fake::Platform();
  home_ = new testing::TempDir();
  ASSERT_TRUE(platform_->Start());
  // `exp` 4102444800 is the start of the year 2100 in UTC, so the token does not run out during a
  // suite.
  token_ = fake::MintJwt(fake::JwtClaims{{"uid", std::string("1000331001")}, {"iat", int64_t{1700000000}},
                                         {"exp", int64_t{4102444800}}});
  platform_->AddRoute("GET", "/diag", {Answer::Text(200, "4.6.1.0 local")});
  platform_->AddRoute("GET", "/v2/spaces/heartbeat", {Answer::Json(200, R"({"version":"2.0"})")});
  platform_->AddRoute("POST", "/oriel-api/v1/authorize", {Answer::Json(200, R"({"token":")" + token_ + "\"}")});
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the key
  // file before the program reads it.
  std::ofstream(home_->path() + "/key") << "the passphrase of this suite";
  for (const auto& args : {std::vector<std::string>{"config", "user", "set", "u1", "--username", "alice",
                                                    "--apikey", "K-secret-1"},
                           std::vector<std::string>{"config", "profile", "set", "p1", "--url",
                                                    platform_->http_url(), "--user", "u1"}}) {
    RunResult r = testing::RunProgram(kTessel, args, BaseEnv(), home_->path());
    ASSERT_EQ(r.status, 0) << fmt::format("{}", fmt::join(args, " ")) << "\n" << r.err;
  }
}

// The pointers are static and shared by the suites built on Cli, so they go back to null until the
// next set-up fills them.
void Cli::TearDownTestSuite() {
  delete platform_;
  delete home_;
  platform_ = nullptr;
  home_ = nullptr;
}

void Cli::Route(const std::string& method, const std::string& path, Answer answer) {
  platform_->AddRoute(method, path, {std::move(answer)});
}

void Cli::Route(const std::string& method, const std::string& path, std::vector<Answer> answers) {
  platform_->AddRoute(method, path, std::move(answers));
}

std::string Cli::WriteFile(const std::string& name, const std::string& text) {
  const std::string path = home_->path() + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

Outcome Cli::Run(const std::vector<std::string>& args, const Env& extra) {
  // Drops the requests of earlier runs, so that `api` counts this run alone.
  platform_->Clear();
  Env env = BaseEnv();
  // Assignment lets `extra` replace a base variable of the same name.
  for (const auto& [k, v] : extra) env[k] = v;
  Outcome o;
  o.run = testing::RunProgram(kTessel, args, env, home_->path());
  for (auto& r : platform_->Requests()) {
    if (r.path == "/oriel-api/v1/authorize" || r.path == "/diag" || r.path == "/v2/spaces/heartbeat") continue;
    o.api.push_back(std::move(r));
  }
  return o;
}

void Cli::ExpectWire(const fake::RecordedRequest& r, const Wire& w) {
  EXPECT_EQ(r.method, w.method);
  EXPECT_EQ(r.target, w.target);
  EXPECT_EQ(r.body, w.body);
  EXPECT_EQ(r.header("Authorization"), std::optional<std::string>("Bearer " + token_));
  EXPECT_EQ(r.header("X-Original-User-Agent"), std::optional<std::string>(w.user_agent));
  // The header must be there with an empty value; a missing one gives nullopt and fails.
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

std::string Cli::What(const std::vector<std::string>& args) { return fmt::format("{}", fmt::join(args, " ")); }

}  // namespace tessel::e2e
