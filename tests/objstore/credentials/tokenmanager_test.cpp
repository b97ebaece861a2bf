// The token manager against the identity route of the local platform: what goes on the wire,
// how many exchanges happen, refresh outcomes, retries and the background refresh, with the
// clock, the back-off sleeps and the timer injected.
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "core/utils.h"
#include "fakeplatform/identity_tokens.h"
#include "fakeplatform/test_env.h"
#include "objstore/sorvane/credentials/settings.h"
#include "objstore/sorvane/credentials/veloriniam/tokenmanager/tokenmanager.h"

namespace tessel::objstore::credentials::veloriniam::tokenmanager {
namespace {

using namespace std::chrono_literals;
using fake::IdentityTokens;

// A timer the test fires by hand; it remembers the waits it was armed with.
struct FakeTimers {
  struct State {
    std::vector<std::chrono::nanoseconds> waits;
    bool armed = false;
    std::function<void()> fn;
  };
  class Handle : public timer::Timer {
   public:
    explicit Handle(std::shared_ptr<State> s) : s_(std::move(s)) {}
    void Reset(std::chrono::nanoseconds d) override {
      s_->waits.push_back(d);
      s_->armed = true;
    }
    void Stop() override { s_->armed = false; }

   private:
    std::shared_ptr<State> s_;
  };
  timer::Factory Factory() {
    return [this](std::chrono::nanoseconds d, std::function<void()> fn) -> std::unique_ptr<timer::Timer> {
      auto s = std::make_shared<State>();
      s->waits.push_back(d);
      s->armed = true;
      s->fn = std::move(fn);
      made.push_back(s);
      return std::make_unique<Handle>(s);
    };
  }
  void Fire() {
    ASSERT_FALSE(made.empty());
    made.back()->armed = false;
    made.back()->fn();
  }
  std::vector<std::shared_ptr<State>> made;
};

class TokenManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform.Start());
    tokens.now = [this] { return Seconds(); };
    tokens.Install(platform);
    CredentialSettings s;
    s.client_id = "cid";
    s.client_secret = "csecret";
    s.sleep = [this](std::chrono::nanoseconds d) { slept.push_back(d); };
    s.timer = timers.Factory();
    SetCredentialSettings(s);
  }
  void TearDown() override { ResetCredentialSettings(); }

  int64_t Seconds() {
    std::lock_guard lk(mu);
    return std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  }
  void Advance(std::chrono::seconds d) {
    std::lock_guard lk(mu);
    now += d;
  }
  std::shared_ptr<API> Manager(std::optional<int> max_retries = std::nullopt, std::string endpoint = "") {
    sorvane::Config config;
    config.MaxRetries = max_retries;
    Clock clock = [this] {
      std::lock_guard lk(mu);
      return now;
    };
    return NewTokenManagerFromAPIKey(config, "KEY", endpoint.empty() ? platform.http_url() + "/identity/token" : endpoint,
                                     nullptr, nullptr, clock, nullptr);
  }
  static std::string Code(const ErrorRef& e) {
    auto* c = sorvaneerr::AsError(e);
    return c ? c->Code() : "";
  }
  static std::string Cause(const ErrorRef& e) {
    auto* c = sorvaneerr::AsError(e);
    return c && c->OrigErr() ? c->OrigErr()->ErrorText() : "";
  }

  fake::TempHome home;
  fake::Platform platform;
  IdentityTokens tokens;
  FakeTimers timers;
  std::vector<std::chrono::nanoseconds> slept;
  std::mutex mu;
  TimePoint now = TimePoint{} + std::chrono::seconds(1'800'000'000);
};

TEST_F(TokenManagerTest, WireFormAndExchangeCounts) {
  auto tm = Manager();
  auto first = tm->Get();
  ASSERT_EQ(first.error, nullptr) << first.error->ErrorText();
  EXPECT_EQ(first.token.AccessToken, "access-1");
  EXPECT_EQ(tm->Get().token.AccessToken, "access-1");
  ASSERT_EQ(tokens.Count(IdentityTokens::kAPIKeyGrant), 1) << "a usable token is handed out without a request";
  auto reqs = platform.Requests("POST", "/identity/token");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, "apikey=KEY&grant_type=urn%3Avelorin%3Aparams%3Aoauth%3Agrant-type%3Aapikey&response_type=cloud_iam");
  EXPECT_EQ(reqs[0].header("Authorization"), "Basic " + core::Base64Encode("cid:csecret"));
  EXPECT_EQ(reqs[0].header("Accept"), "application/json");
  EXPECT_EQ(reqs[0].header("Cache-Control"), "no-Cache");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(timers.made.size(), 1u);
  EXPECT_EQ(timers.made[0]->waits[0], 2700s) << "background refresh due at a quarter of the lifetime before expiry";

  // Within 615 s of expiry a caller refreshes with the refresh token.
  Advance(3600s - 616s);
  EXPECT_EQ(tm->Get().token.AccessToken, "access-1");
  Advance(2s);
  EXPECT_EQ(tm->Get().token.AccessToken, "access-2");
  auto refreshes = tokens.Forms(IdentityTokens::kRefreshGrant);
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(refreshes[0], (std::vector<std::pair<std::string, std::string>>{
                              {"grant_type", "refresh_token"}, {"refresh_token", "refresh-1"}, {"response_type", "cloud_iam"}}));
}

TEST_F(TokenManagerTest, TwoFirstCallersMakeOneExchange) {
  platform.AddRoute("POST", "/slow/token", {[&] {
                      fake::Answer a = fake::Answer::Json(200, tokens.IssueBody());
                      a.delay_ms = 200;
                      return a;
                    }()});
  auto tm = Manager(std::nullopt, platform.http_url() + "/slow/token");
  auto a = std::async(std::launch::async, [&] { return tm->Get(); });
  auto b = std::async(std::launch::async, [&] { return tm->Get(); });
  EXPECT_EQ(a.get().token.AccessToken, b.get().token.AccessToken);
  EXPECT_EQ(platform.Requests("POST", "/slow/token").size(), 1u);
}

TEST_F(TokenManagerTest, RefreshOutcomes) {
  const struct {
    const char* name;
    fake::Answer answer;
    std::string access;  // the token the caller receives, or empty for a failure
    std::string cause;   // beginning of the failure's cause
    int api_key_exchanges;
  } cases[] = {
      {"refreshed", fake::Answer::Json(200, R"({"access_token":"fresh","refresh_token":"r2","expiration":1800009999})"),
       "fresh", "", 1},
      {"refresh token refused", fake::Answer::Json(400, R"({"errorCode":"BXNIM0407E","errorMessage":"bad"})"), "access-2", "",
       2},
      {"unauthorised", fake::Answer::Json(401, R"({"context":{"a":1},"errorCode":"E1","errorMessage":"no"})"), "",
       R"({"context":{"a":1},"errorCode":"E1","errorMessage":"no"})", 1},
      {"server failure", fake::Answer::Text(500, "down"), "", "Response: Bad Status Code: 500", 1},
      {"answer not JSON", fake::Answer::Text(200, "<html>"), "", "invalid character '<'", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IdentityTokens fresh;
    fresh.now = [this] { return Seconds(); };
    fresh.Install(platform);
    fresh.Script(IdentityTokens::kRefreshGrant, {c.answer});
    auto tm = Manager();
    ASSERT_EQ(tm->Get().token.AccessToken, "access-1");
    Advance(3590s);
    TokenResult r = tm->Get();
    if (c.access.empty()) {
      EXPECT_EQ(Code(r.error), "ErrFetchingIAMToken");
      EXPECT_TRUE(Cause(r.error).starts_with(c.cause)) << Cause(r.error);
    } else {
      ASSERT_EQ(r.error, nullptr) << r.error->ErrorText();
      EXPECT_EQ(r.token.AccessToken, c.access);
    }
    EXPECT_EQ(fresh.Count(IdentityTokens::kAPIKeyGrant), c.api_key_exchanges);
    EXPECT_EQ(fresh.Count(IdentityTokens::kRefreshGrant), 1);
    Advance(-3590s);
  }
}

TEST_F(TokenManagerTest, RetriesWithGrowingWaits) {
  tokens.Script(IdentityTokens::kAPIKeyGrant, {fake::Answer::Text(500, "busy")});
  auto tm = Manager(3);
  TokenResult r = tm->Get();
  EXPECT_EQ(Code(r.error), "ErrFetchingIAMToken");
  EXPECT_EQ(slept, (std::vector<std::chrono::nanoseconds>{500ms, 875ms, 1531250us}));
  auto forms = tokens.Forms(IdentityTokens::kAPIKeyGrant);
  ASSERT_EQ(forms.size(), 4u);
  EXPECT_EQ(forms[3], forms[0]) << "each retry sends the whole form";

  slept.clear();
  auto once = Manager();
  once->Get();
  EXPECT_TRUE(slept.empty());
  EXPECT_EQ(tokens.Count(IdentityTokens::kAPIKeyGrant), 5) << "without retries one attempt";

  tokens.Script(IdentityTokens::kAPIKeyGrant, {fake::Answer::Text(503, "x"), fake::Answer::Text(503, "x"),
                                                fake::Answer::Json(200, tokens.IssueBody())});
  EXPECT_EQ(Manager(3)->Get().error, nullptr) << "a later attempt that succeeds ends the retries";
}

TEST_F(TokenManagerTest, BackgroundRefreshByTheTimer) {
  auto tm = Manager();
  ASSERT_EQ(tm->Get().token.AccessToken, "access-1");
  ASSERT_EQ(timers.made.size(), 1u);
  Advance(1000s);
  timers.Fire();  // early: nothing to do, the timer is armed again
  EXPECT_EQ(tokens.Count(IdentityTokens::kRefreshGrant), 0);
  EXPECT_EQ(timers.made[0]->waits.back(), 1700s);
  Advance(1700s);
  timers.Fire();
  EXPECT_EQ(tokens.Count(IdentityTokens::kRefreshGrant), 1);
  EXPECT_EQ(timers.made[0]->waits.back(), 2700s) << "armed for the new token";
  EXPECT_EQ(tm->Get().token.AccessToken, "access-2");

  // A failing background refresh is tried again a second later.
  tokens.Script(IdentityTokens::kRefreshGrant, {fake::Answer::Text(500, "x")});
  Advance(2700s);
  timers.Fire();
  EXPECT_EQ(timers.made[0]->waits.back(), 1s);
  tm->StopBackgroundRefresh();
  EXPECT_FALSE(timers.made[0]->armed);
}

TEST_F(TokenManagerTest, NoTimerWhenSwitchedOffOrWithoutExpiration) {
  auto off = Manager();
  off->StopBackgroundRefresh();
  ASSERT_EQ(off->Get().error, nullptr);
  EXPECT_TRUE(timers.made.empty());

  tokens.lifetime = 0;
  auto forever = Manager();
  ASSERT_EQ(forever->Get().token.AccessToken, "access-2");
  Advance(std::chrono::hours(24 * 365));
  EXPECT_EQ(forever->Get().token.AccessToken, "access-2");
  EXPECT_TRUE(timers.made.empty());
  EXPECT_EQ(tokens.Count(IdentityTokens::kRefreshGrant), 0);
}

TEST_F(TokenManagerTest, BoundedRefreshesAndEarlyCalls) {
  // Tokens that are due as soon as they are issued: one Get makes three refreshes, then hands
  // out the newest.
  tokens.lifetime = 5;
  auto tm = Manager();
  ASSERT_EQ(tm->Get().token.AccessToken, "access-1");
  TokenResult r = tm->Get();
  ASSERT_EQ(r.error, nullptr);
  EXPECT_EQ(r.token.AccessToken, "access-4");
  EXPECT_EQ(tokens.Count(IdentityTokens::kRefreshGrant), 3);

  // Refresh before any token makes the API-key exchange; starting the background refresh then
  // only sets the switch.
  const size_t timers_before = timers.made.size();
  auto early = Manager();
  early->StartBackgroundRefresh();
  EXPECT_EQ(timers.made.size(), timers_before);
  EXPECT_EQ(early->Refresh(), nullptr);
  EXPECT_EQ(tokens.Count(IdentityTokens::kAPIKeyGrant), 2);
}

TEST_F(TokenManagerTest, EndpointsRefusedBeforeSending) {
  const struct {
    std::string endpoint;
    std::string cause;
  } cases[] = {
      {"http://[::1", "parse"},
      {"http://198.51.100.7/identity/token", ""},
  };
  for (const auto& c : cases) {
    TokenResult r = Manager(std::nullopt, c.endpoint)->Get();
    EXPECT_EQ(Code(r.error), "ErrFetchingIAMToken") << c.endpoint;
    EXPECT_TRUE(Cause(r.error).starts_with(c.cause)) << Cause(r.error);
  }
  EXPECT_TRUE(platform.Requests().empty());
}

TEST(WaitingTime, Schedule) {
  const TimePoint t0 = TimePoint{} + 1000000s;
  const Clock clock = [&] { return t0; };
  const auto exp = [&](std::chrono::seconds life) {
    return std::chrono::duration_cast<std::chrono::seconds>((t0 + life).time_since_epoch()).count();
  };
  const struct {
    std::chrono::seconds life;
    bool advisory;
    std::optional<std::chrono::nanoseconds> wait;
  } cases[] = {
      {3600s, true, 2700s},                        // background refresh
      {3600s, false, 3600s - Scale(3600s, 0.17)},  // callers: 612 s before expiry
      {10s, true, 7s},
      {10s, false, 7s},
      {0s, true, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = waitingTime(c.life, c.life.count() ? exp(c.life) : 0, c.advisory ? DefaultAdvisoryTimeoutFunc : nullptr,
                           DefaultMandatoryTimeoutFunc, clock);
    EXPECT_EQ(got, c.wait) << c.life.count();
  }
  EXPECT_EQ(Scale(500ms, 1.75), 875ms);
  EXPECT_EQ(getTTL(0, clock), 0ns);
}

}  // namespace
}  // namespace tessel::objstore::credentials::veloriniam::tokenmanager
