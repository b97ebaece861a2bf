#pragma once
// The token lifecycle, run against every kind of token authenticator: each kind's test binary
// instantiates these scenarios with its own KindCase list.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/base_service.h"
#include "core/auth/auth_test_support.h"
#include "core/url.h"

namespace tessel::authtest {

struct Subject {
  std::shared_ptr<core::TokenAuthenticator> auth;
  core::TokenLifecycle* lifecycle = nullptr;
};

class LifecycleTest;

struct KindCase {
  std::string name;
  // The request that hands out the access token.
  std::string method;
  std::string path;
  // A failed refresh removes the cached token, so the next call fetches at once.
  bool forgets_on_failure = false;
  // Installs the routes; every token the issuing route hands out goes through Issuer::Record.
  std::function<void(LifecycleTest&)> install;
  std::function<Subject(LifecycleTest&)> make;
  // The error text of a 500 "boom" answer of the issuing route.
  std::function<std::string(LifecycleTest&)> boom_text;
};

// Every kind's token lives 3600 s and is due for refresh 2880 s after it was handed out.
inline constexpr int64_t kLifetime = 3600;
inline constexpr int64_t kRefreshAfter = 2880;

class LifecycleTest : public AuthTest, public ::testing::WithParamInterface<KindCase> {
 protected:
  void SetUp() override {
    AuthTest::SetUp();
    GetParam().install(*this);
  }
  Subject Make() { return GetParam().make(*this); }
  size_t Fetches() { return platform.Requests(GetParam().method, GetParam().path).size(); }

 public:
  Issuer issuer;
};

inline void PrintTo(const KindCase& k, std::ostream* os) { *os << k.name; }
inline std::string KindName(const ::testing::TestParamInfo<KindCase>& info) { return info.param.name; }

TEST_P(LifecycleTest, FirstTokenIsFetchedThenCached) {
  Subject s = Make();
  auto token = s.auth->GetToken();
  ASSERT_TRUE(token) << token.error().message();
  EXPECT_EQ(*token, issuer.Issued(0));
  EXPECT_EQ(Fetches(), 1u);

  core::HttpRequest request;
  request.url = *core::URL::Parse("https://api.example.com/v2/projects");
  request.header.Set("Authorization", "Basic old");
  ASSERT_TRUE(s.auth->Authenticate(request));
  EXPECT_EQ(request.header.Get("Authorization"), "Bearer " + issuer.Issued(0));
  EXPECT_EQ(s.auth->CachedAccessToken(), issuer.Issued(0));
  EXPECT_EQ(Fetches(), 1u);
}

TEST_P(LifecycleTest, RefreshRunsInTheBackgroundBeforeExpiry) {
  Subject s = Make();
  ASSERT_TRUE(s.auth->GetToken());
  Advance(kRefreshAfter - 1);
  ASSERT_EQ(*s.auth->GetToken(), issuer.Issued(0));
  s.lifecycle->WaitForBackground();
  EXPECT_EQ(Fetches(), 1u) << "refresh started before the refresh time";

  Advance(2);
  // Every caller within the claim window goes on with the old token; one refresh starts.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(*s.auth->GetToken(), issuer.Issued(0));
  s.lifecycle->WaitForBackground();
  EXPECT_EQ(Fetches(), 2u);
  EXPECT_EQ(*s.auth->GetToken(), issuer.Issued(1));
  s.lifecycle->WaitForBackground();
  EXPECT_EQ(Fetches(), 2u);
}

TEST_P(LifecycleTest, ExpiredTokenIsFetchedSynchronously) {
  Subject s = Make();
  ASSERT_TRUE(s.auth->GetToken());
  Advance(kLifetime);  // the expiry second itself no longer counts
  auto token = s.auth->GetToken();
  ASSERT_TRUE(token) << token.error().message();
  EXPECT_EQ(*token, issuer.Issued(1));
  EXPECT_EQ(Fetches(), 2u);
}

TEST_P(LifecycleTest, TwentyConcurrentFirstCallsMakeOneRequest) {
  Subject s = Make();
  issuer.delay_ms = 100;
  std::vector<std::string> tokens(20);
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i)
    threads.emplace_back([&, i] {
      auto t = s.auth->GetToken();
      tokens[i] = t ? *t : "error: " + t.error().message();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(Fetches(), 1u);
  for (const auto& t : tokens) EXPECT_EQ(t, issuer.Issued(0));
}

TEST_P(LifecycleTest, InstancesOfOneKindFetchOneAfterTheOther) {
  Subject a = Make();
  Subject b = Make();
  issuer.delay_ms = 150;
  std::thread ta([&] { EXPECT_TRUE(a.auth->GetToken()); });
  std::thread tb([&] { EXPECT_TRUE(b.auth->GetToken()); });
  ta.join();
  tb.join();
  EXPECT_EQ(Fetches(), 2u);
  EXPECT_EQ(issuer.max_in_flight.load(), 1);
}

TEST_P(LifecycleTest, FailedFetchIsTheResult) {
  Subject s = Make();
  issuer.fail = 1;
  auto token = s.auth->GetToken();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message(), GetParam().boom_text(*this));
  const auto* auth_error = token.error().As<core::AuthenticationError>();
  ASSERT_NE(auth_error, nullptr);
  ASSERT_NE(auth_error->Response, nullptr);
  EXPECT_EQ(auth_error->Response->StatusCode, 500);
  EXPECT_EQ(auth_error->Response->RawResult, "boom");
  EXPECT_EQ(s.auth->CachedAccessToken(), std::nullopt);

  // Through a service, the failure names the step and keeps the answer.
  auto service = core::NewBaseService(std::make_shared<core::ServiceOptions>(
      core::ServiceOptions{platform.http_url(), s.auth, false}));
  ASSERT_TRUE(service);
  issuer.fail = 1;
  core::HttpRequest request;
  request.url = *core::URL::Parse(platform.http_url() + "/never");
  auto result = (*service)->Request(request);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->message(),
            "An error occurred while performing the 'authenticate' step: " + GetParam().boom_text(*this));
  ASSERT_NE(result.response, nullptr);
  EXPECT_EQ(result.response->StatusCode, 500);
  EXPECT_TRUE(platform.Requests("*", "/never").empty());
}

TEST_P(LifecycleTest, FailedBackgroundRefresh) {
  Subject s = Make();
  ASSERT_TRUE(s.auth->GetToken());
  Advance(kRefreshAfter + 1);
  issuer.fail = 1;
  EXPECT_EQ(*s.auth->GetToken(), issuer.Issued(0));
  s.lifecycle->WaitForBackground();
  ASSERT_EQ(Fetches(), 2u);

  if (GetParam().forgets_on_failure) {
    // The failure removed the token: the next call fetches before it answers.
    EXPECT_EQ(s.auth->CachedAccessToken(), std::nullopt);
    const std::string token = *s.auth->GetToken();
    EXPECT_EQ(token, issuer.Issued(1));
    EXPECT_EQ(Fetches(), 3u);
    return;
  }
  // The old token stays in use; the next attempt comes a claim window after the failed one.
  Advance(59);
  EXPECT_EQ(*s.auth->GetToken(), issuer.Issued(0));
  s.lifecycle->WaitForBackground();
  EXPECT_EQ(Fetches(), 2u);
  Advance(2);
  EXPECT_EQ(*s.auth->GetToken(), issuer.Issued(0));
  s.lifecycle->WaitForBackground();
  EXPECT_EQ(Fetches(), 3u);
  EXPECT_EQ(*s.auth->GetToken(), issuer.Issued(1));
}

}  // namespace tessel::authtest
